#include "extension/extension_libs_table.h"

#include "base/zlog.h"
#include "extension/install_lua_functions.h"
#include "script/lua_script_engine.h"

namespace zep {

void register_extensions() {
    EngineLock lock;
    lua_State* L = script_state();
    lua_register(L, "lua_uncompress", lua_uncompress);
    // Stand-in until the value types, the DLL table and the function library
    // are registered here.
    ZLOG_INFO("register extensions (not built yet): no value types or library functions registered");
}

}  // namespace zep
