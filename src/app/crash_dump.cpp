#include "app/crash_dump.h"

#include <windows.h>

namespace zep {

namespace {
LONG WINAPI crash_filter(EXCEPTION_POINTERS*) {
    // Stand-in until the minidump writer lands: end the process without
    // wine's or Windows' crash dialog.
    TerminateProcess(GetCurrentProcess(), 0xE0000001);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

void install_crash_handler(bool enable) {
    if (enable) SetUnhandledExceptionFilter(&crash_filter);
}

}  // namespace zep
