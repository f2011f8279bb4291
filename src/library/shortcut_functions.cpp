// Stand-ins until this area is built: each logs that it is not available
// and returns its failure result.
#include "library/shortcut_functions.h"

#include "base/zlog.h"
#include "library/lua_args.h"

namespace zep {
namespace library {

int lua_create_shortcut(lua_State* L) {
    ZLOG_CRITICAL("lua_create_shortcut is not available in this build");
    return push_false_result(L);
}

int lua_create_desktop_shortcut(lua_State* L) {
    ZLOG_CRITICAL("lua_create_desktop_shortcut is not available in this build");
    return push_false_result(L);
}

int lua_create_quick_launch_shortcut(lua_State* L) {
    ZLOG_CRITICAL("lua_create_quick_launch_shortcut is not available in this build");
    return push_false_result(L);
}

int lua_create_startmenu_shortcut(lua_State* L) {
    ZLOG_CRITICAL("lua_create_startmenu_shortcut is not available in this build");
    return push_false_result(L);
}

int lua_remove_desktop_shortcut(lua_State* L) {
    ZLOG_CRITICAL("lua_remove_desktop_shortcut is not available in this build");
    return push_false_result(L);
}

int lua_create_appid(lua_State* L) {
    ZLOG_CRITICAL("lua_create_appid is not available in this build");
    return push_nil_result(L);
}

}  // namespace library
}  // namespace zep
