#pragma once
#include <string>

namespace zep {

// Refuses a second installer of the same product on the same desktop: a named
// mutex per product and desktop (kept for the life of the process), plus a
// window lookup.
struct InstanceGuard {
    std::string mutex_name;
    std::string window_class;
    std::string window_title;

    // The mutex says another installer runs, or a window of `window_class`
    // titled exactly `window_title` exists.
    bool is_another_running() const;
    // Brings the other installer's window forward (any title when
    // `window_title` is empty), unless it is missing or hung.
    void activate_other() const;
};

}  // namespace zep
