#pragma once
// Logging, the message box, sleeping, the command line, the environment and
// the program's own resources.
#include <lua.h>

namespace zep {
namespace library {

int lua_log(lua_State* L);
int lua_log_info(lua_State* L);
int lua_log_error(lua_State* L);
int lua_messagebox(lua_State* L);
int lua_sleep(lua_State* L);
int lua_get_commandline_param(lua_State* L);
int lua_get_environment(lua_State* L);
int lua_get_resource(lua_State* L);

}  // namespace library
}  // namespace zep
