#pragma once
// Shortcuts on the desktop, in quick launch and the start menu, and the application ID.
#include <lua.h>

namespace zep {
namespace library {

int lua_create_shortcut(lua_State* L);
int lua_create_desktop_shortcut(lua_State* L);
int lua_create_quick_launch_shortcut(lua_State* L);
int lua_create_startmenu_shortcut(lua_State* L);
int lua_remove_desktop_shortcut(lua_State* L);
int lua_create_appid(lua_State* L);

}  // namespace library
}  // namespace zep
