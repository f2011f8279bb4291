#pragma once
// Facts about the running system and token privileges.
#include <lua.h>

namespace zep {
namespace library {

int lua_get_windows_version(lua_State* L);
int lua_enable_privilege(lua_State* L);
int lua_is_wow_64(lua_State* L);

}  // namespace library
}  // namespace zep
