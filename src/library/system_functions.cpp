#include "library/system_functions.h"

#include "base/privilege_scope.h"
#include "base/text.h"
#include "base/windows_version.h"
#include "base/wow64.h"
#include "base/zlog.h"
#include "library/lua_args.h"

#include <string>

namespace zep {
namespace library {

int lua_get_windows_version(lua_State* L) { return push_integer(L, get_windows_version()); }

int lua_is_wow_64(lua_State* L) { return push_bool(L, get_wow64_status(GetCurrentProcess()) == WOW64_ENABLED); }

// The privilege name is the next-to-last argument: with two arguments the
// first (lua_enable_privilege("SeShutdownPrivilege", true)). With fewer than
// two there is no such argument, and the token is left alone.
int lua_enable_privilege(lua_State* L) {
    Args args(L, "lua_enable_privilege");
    if (args.count() < 2) {
        ZLOG_CRITICAL("lua_enable_privilege: expects the privilege name and a second argument, got %d argument(s)",
                      args.count());
        return push_false_result(L);
    }
    std::string name;
    if (!args.text(-2, "privilege name", name)) return push_false_result(L);
    PrivilegeScope scope(utf8_to_wide(name));
    return push_bool(L, scope.enabled());
}

}  // namespace library
}  // namespace zep
