#include "extension/install_lua_functions.h"

#include "base/zlog.h"

namespace zep {

int lua_uncompress(lua_State* L) {
    // Stand-in until payload extraction lands.
    ZLOG_CRITICAL("lua_uncompress is not built yet");
    lua_pushboolean(L, 0);
    return 1;
}

}  // namespace zep
