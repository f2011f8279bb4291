// Stand-ins until this area is built: each logs that it is not available
// and returns its failure result.
#include "library/process_functions.h"

#include "base/zlog.h"
#include "library/lua_args.h"

namespace zep {
namespace library {

int lua_exec(lua_State* L) {
    ZLOG_CRITICAL("lua_exec is not available in this build");
    return push_false_result(L);
}

int lua_kill_process(lua_State* L) {
    ZLOG_CRITICAL("lua_kill_process is not available in this build");
    return push_false_result(L);
}

int lua_create_process(lua_State* L) {
    ZLOG_CRITICAL("lua_create_process is not available in this build");
    return push_false_result(L);
}

int lua_get_process_pid_by_filename(lua_State* L) {
    ZLOG_CRITICAL("lua_get_process_pid_by_filename is not available in this build");
    return push_minus_one_result(L);
}

int lua_get_exe_file_by_pid(lua_State* L) {
    ZLOG_CRITICAL("lua_get_exe_file_by_pid is not available in this build");
    return push_no_result(L);
}

int lua_find_window(lua_State* L) {
    ZLOG_CRITICAL("lua_find_window is not available in this build");
    return push_nil_result(L);
}

int lua_close_window(lua_State* L) {
    ZLOG_CRITICAL("lua_close_window is not available in this build");
    return push_false_result(L);
}

}  // namespace library
}  // namespace zep
