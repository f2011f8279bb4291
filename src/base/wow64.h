#pragma once
// Whether a process is a 32-bit process on 64-bit Windows.
#include <windows.h>

namespace zep {

enum Wow64Status : int {
    WOW64_DISABLED = 0,  // not a 32-bit process on 64-bit Windows, or no IsWow64Process in kernel32
    WOW64_ENABLED = 1,
    WOW64_UNKNOWN = 2,   // IsWow64Process failed
};

// IsWow64Process is looked up at run time (absent before XP SP2).
Wow64Status get_wow64_status(HANDLE process);

}  // namespace zep
