#include "app/script_resources.h"

#include "base/resource_store.h"
#include "base/scramble.h"
#include "base/zlog.h"
#include "script/lua_script_engine.h"
#include "script/script_library.h"

#include <windows.h>

#include <algorithm>

namespace zep {

namespace {

// The library the stub carries, offered to the scripts before the first of
// them runs. A prelude written by a packer for a stub without it defines
// the same modules itself, after this.
void provide_library_once() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!find_named_resource(GetModuleHandleW(nullptr), kScriptLibraryName, kScriptLibraryType, &data, &size)) {
        ZLOG_WARNING("this program carries no script library (%s/%s)", kScriptLibraryType, kScriptLibraryName);
        return;
    }
    EngineLock lock;
    std::string error;
    if (!provide_script_library(script_state(), data, size, &error)) {
        ZLOG_CRITICAL("the script library (%s/%s) is damaged: %s", kScriptLibraryType, kScriptLibraryName, error);
    }
}

}  // namespace

bool run_script_resource(const std::string& type, const std::string& name) {
    provide_library_once();
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!find_named_resource(GetModuleHandleW(nullptr), name.c_str(), type.c_str(), &data, &size)) return false;
    if (data && size) {
        const std::uint32_t n = std::min(size, kScrambleWholeLimit);
        if (!descramble_head(data, size, n)) return false;
    }
    if (is_packed_script(data, size)) {
        std::string text, error;
        if (!unpack_script(data, size, kScrambleWholeLimit, &text, &error)) {
            ZLOG_CRITICAL("script resource %s%s is damaged: %s", type, name, error);
            return false;
        }
        return load_script_buffer(text.data(), text.size(), type + name);
    }
    return load_script_buffer(reinterpret_cast<const char*>(data), size, type + name);
}

bool has_script_resource(const std::string& type, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    return find_named_resource(GetModuleHandleW(nullptr), name.c_str(), type.c_str(), &data, &size);
}

}  // namespace zep
