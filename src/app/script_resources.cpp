/*
 * Looks up scripts embedded in the executable and runs them. False covers a missing resource as
 * well as a failed descramble or script, so a caller with an optional script asks
 * has_script_resource first.
 */
#include "app/script_resources.h"

#include "base/resource_store.h"
#include "base/scramble.h"
#include "script/lua_script_engine.h"

#include <windows.h>

#include <algorithm>

namespace zep {

bool run_script_resource(const std::string& type, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!find_named_resource(GetModuleHandleW(nullptr), name.c_str(), type.c_str(), &data, &size)) return false;
    // An empty resource has nothing to descramble and goes to the engine with size 0.
    if (data && size) {
        const std::uint32_t n = std::min(size, kScrambleWholeLimit);
        if (!descramble_head(data, size, n)) return false;
    }
    return load_script_buffer(reinterpret_cast<const char*>(data), size, type + name);
}

bool has_script_resource(const std::string& type, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    return find_named_resource(GetModuleHandleW(nullptr), name.c_str(), type.c_str(), &data, &size);
}

}  // namespace zep
