#pragma once
// Processes and windows: launch, kill, find by name or identifier, find and close windows.
#include <lua.h>

namespace zep {
namespace library {

int lua_exec(lua_State* L);
int lua_kill_process(lua_State* L);
int lua_create_process(lua_State* L);
int lua_get_process_pid_by_filename(lua_State* L);
int lua_get_exe_file_by_pid(lua_State* L);
int lua_find_window(lua_State* L);
int lua_close_window(lua_State* L);

}  // namespace library
}  // namespace zep
