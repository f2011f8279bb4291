#pragma once
// Processes and windows: launch, kill, find by name or identifier, find and close windows.
#include <lua.h>

#include <string>
#include <vector>

namespace zep {
namespace library {

int lua_exec(lua_State* L);
int lua_kill_process(lua_State* L);
int lua_create_process(lua_State* L);
int lua_get_process_pid_by_filename(lua_State* L);
int lua_get_exe_file_by_pid(lua_State* L);
int lua_find_window(lua_State* L);
int lua_close_window(lua_State* L);

// The argument text of a launch split at every comma, each piece trimmed of
// blanks (space, tab, line feed, vertical tab, form feed, carriage return).
// Empty or blank text gives no arguments; empty pieces are kept.
std::vector<std::string> split_arguments(const std::string& text);

}  // namespace library
}  // namespace zep
