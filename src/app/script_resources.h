#pragma once
#include <string>

namespace zep {

// Finds the script resource, descrambles it (whole, at most the first
// 100 MiB) and runs it under the chunk name type+name, e.g. SCRIPTCONFIGURE.
bool run_script_resource(const std::string& type, const std::string& name);

// Whether the executable carries that resource at all.
bool has_script_resource(const std::string& type, const std::string& name);

}  // namespace zep
