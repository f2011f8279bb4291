#include "extension/extension_libs_table.h"

#include "base/zlog.h"

namespace zep {

void register_extensions() {
    // Stand-in until the value types, the DLL table and the function library
    // are registered here.
    ZLOG_INFO("register extensions (not built yet): no value types or library functions registered");
}

}  // namespace zep
