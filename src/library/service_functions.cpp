// Stand-ins until this area is built: each logs that it is not available
// and returns its failure result.
#include "library/service_functions.h"

#include "base/zlog.h"
#include "library/lua_args.h"

namespace zep {
namespace library {

int lua_service_control(lua_State* L) {
    ZLOG_CRITICAL("lua_service_control is not available in this build");
    return push_false_result(L);
}

}  // namespace library
}  // namespace zep
