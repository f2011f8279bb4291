/*
 * Only writes an information record; no Lua function becomes available through it.
 */
#include "extension/common_functions_stub.h"

#include "base/zlog.h"

namespace zep {

void register_common_functions() {
    ZLOG_INFO("register common functions (not built yet): no library functions registered");
}

}  // namespace zep
