// Stand-ins until this area is built: each logs that it is not available
// and returns its failure result.
#include "library/system_functions.h"

#include "base/zlog.h"
#include "library/lua_args.h"

namespace zep {
namespace library {

int lua_get_windows_version(lua_State* L) {
    ZLOG_CRITICAL("lua_get_windows_version is not available in this build");
    return push_zero_result(L);
}

int lua_enable_privilege(lua_State* L) {
    ZLOG_CRITICAL("lua_enable_privilege is not available in this build");
    return push_false_result(L);
}

int lua_is_wow_64(lua_State* L) {
    ZLOG_CRITICAL("lua_is_wow_64 is not available in this build");
    return push_false_result(L);
}

}  // namespace library
}  // namespace zep
