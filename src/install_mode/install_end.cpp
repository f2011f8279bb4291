#include "install_mode/install_end.h"

#include "base/run_state.h"
#include "base/zlog.h"
#include "install_mode/install_mode.h"
#include "script/lua_script_engine.h"

namespace zep {

void finish_installation() {
    EngineLock lock;
    static bool finished = false;
    if (finished) return;
    finished = true;
    lua_State* L = script_state();
    if (cancel_requested() && !run_failed()) {
        ZLOG_INFO("the installation was cancelled, exit code %d", kExitCancelled);
        set_exit_code_unless_failed(kExitCancelled);
        set_global_string("global_failure_text", "The installation was cancelled.");
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, "zep_finish_install");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (call_protected(L, 0, 0) != LUA_OK) lua_pop(L, 1);
}

}  // namespace zep
