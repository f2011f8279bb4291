#include "extension/install_lua_functions.h"

#include "base/run_state.h"
#include "base/resource_store.h"
#include "base/zlog.h"
#include "extension/install_progress.h"
#include "payload/payload_extract.h"
#include "script/lua_guard.h"
#include "script/lua_script_engine.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdint>
#include <string>

namespace zep {

namespace {

constexpr const char* kPayloadName = "SETUP.PKG";
constexpr const char* kPayloadType = "APP";
constexpr std::uint32_t kPayloadHead = 5120;

// A string argument, or a number in its text form.
bool text_argument(lua_State* L, int index, std::string* out) {
    // lua_tolstring turns a number into a string in its own stack slot. That slot is an argument
    // of this call, so no table traversal is disturbed.
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out->assign(text, length);
    return true;
}

// Creates the destination with its parents unless something of that name exists.
bool prepare_destination(const std::string& destination) {
    if (destination.empty()) {
        ZLOG_CRITICAL("lua_uncompress: the destination is empty");
        return false;
    }
    try {
        Poco::File folder(destination);
        // A plain file of that name passes here as well; the extractor then rejects it because it
        // is not a folder.
        if (!folder.exists()) folder.createDirectories();
        return true;
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("lua_uncompress: cannot create the destination %s: %s", destination, e.displayText());
    }
    return false;
}

// A cancelled extraction is the run's failure with 1602 (a failure recorded
// before stays the one that counts).
void note_cancel(lua_State* L, int result) {
    if (result != kExtractCancelled) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_getfield(L, -1, "global_exit_code");
    const lua_Integer code = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (code == kExitDone || code == kExitRestartNeeded) {
        lua_pushinteger(L, kExitCancelled);
        lua_setfield(L, -2, "global_exit_code");
        lua_pushstring(L, "The installation was cancelled.");
        lua_setfield(L, -2, "global_failure_text");
    }
    lua_pop(L, 1);
}

bool uncompress(lua_State* L) {
    const bool from_file = lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);

    std::string destination_argument;
    if (!text_argument(L, 2, &destination_argument)) {
        ZLOG_CRITICAL("lua_uncompress: the destination (argument 2) is not a text");
        return false;
    }
    const std::string destination = Poco::Path::expand(destination_argument);
    if (!prepare_destination(destination)) return false;
    set_replace_in_use_at_restart(get_global_bool("global_replace_in_use_at_restart"));
    set_payload_journal(get_global_string("global_payload_journal"));

    if (from_file) {
        std::string source_argument;
        const bool have_source = text_argument(L, 1, &source_argument);
        const std::string source = have_source ? Poco::Path::expand(source_argument) : std::string();
        if (source.empty() || !Poco::File(source).exists()) {
            ZLOG_CRITICAL("error file not exit");
            return false;
        }
        if (const int r = extract_7z_file(source, destination)) {
            note_cancel(L, r);
            ZLOG_CRITICAL("decompress 7z to dir(%s) failed", destination);
            return false;
        }
        return true;
    }

    // The head of the resource is cleared in place once; the store remembers
    // that, so a second extraction in the same run reads the same clear bytes.
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!load_resource_head(kPayloadName, kPayloadType, kPayloadHead, &data, &size) || !data || size == 0) {
        ZLOG_CRITICAL("LoadResource failed! resource name %s", kPayloadName);
        return false;
    }
    if (const int r = extract_7z_memory(data, size, destination)) {
        note_cancel(L, r);
        ZLOG_CRITICAL("decompress 7z to dir(%s) failed", destination);
        return false;
    }
    return true;
}

}  // namespace

int lua_uncompress(lua_State* L) {
    return lua_guard(
        L,
        [](lua_State* state) {
            const int count = lua_gettop(state);
            bool ok = true;
            if (count >= 2 && count <= 5) {
                begin_payload_progress();
                ok = uncompress(state);
                end_payload_progress(ok);
            }
            lua_pushboolean(state, ok ? 1 : 0);
            return 1;
        },
        push_false_result);
}

}  // namespace zep
