#pragma once
#include <string>

namespace zep {

// Refuses a second installer of the same product on the same desktop.
// For now a stand-in that logs what it would check and reports no other
// installer; the named-mutex guard replaces it.
struct InstanceGuard {
    std::string mutex_name;
    std::string window_class;
    std::string window_title;

    bool is_another_running() const;
    void activate_other() const;
};

}  // namespace zep
