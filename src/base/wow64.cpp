/*
 * Asks kernel32 through a pointer fetched at run time, so the program still loads where the
 * function is absent. A missing function counts as WOW64_DISABLED, while a failed call is logged
 * and gives WOW64_UNKNOWN.
 */
#include "base/wow64.h"

#include "base/zlog.h"

namespace zep {

Wow64Status get_wow64_status(HANDLE process) {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return WOW64_DISABLED;
    auto is_wow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
    if (!is_wow64) return WOW64_DISABLED;
    BOOL wow64 = FALSE;
    if (!is_wow64(process, &wow64)) {
        ZLOG_CRITICAL("IsWow64Process failed, error %u", static_cast<unsigned>(GetLastError()));
        return WOW64_UNKNOWN;
    }
    return wow64 ? WOW64_ENABLED : WOW64_DISABLED;
}

}  // namespace zep
