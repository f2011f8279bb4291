#pragma once
// The Windows version code: the running Windows classified by the major and
// minor version and the build that GetVersionExW reports. Callers compare
// codes by order (older than Windows 7: below WINDOWS_7; older than Windows 10:
// below WINDOWS_10).
//
// The code is computed once per process on first use and kept in a record that
// lives until the process ends; any thread may ask, and concurrent first calls
// agree on one record (installed with a compare-and-exchange).
#include <cstdint>

namespace zep {

enum WindowsVersion : int {
    WINDOWS_PRE_XP = 0,         // major version below 5, or 5.0
    WINDOWS_XP = 1,             // 5.1
    WINDOWS_SERVER_2003 = 2,    // 5.2 and above (Server 2003, XP x64)
    WINDOWS_VISTA = 3,          // 6.0
    WINDOWS_7 = 4,              // 6.1
    WINDOWS_8 = 5,              // 6.2
    WINDOWS_8_1 = 6,            // 6.3 and above
    WINDOWS_10 = 7,             // 10.x, build below 10586
    WINDOWS_10_TH2 = 8,         // 10.x, builds 10586 to 14392
    WINDOWS_10_RS1 = 9,         // 10.x, builds 14393 to 15062
    WINDOWS_10_RS2 = 10,        // 10.x, build 15063 and above
    WINDOWS_LAST = 11,          // major version 7, 8, 9, or 11 and above
};

// The process-wide record: what the version query gave (all 0 when it
// failed) and the code.
struct WindowsVersionInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    WindowsVersion version = WINDOWS_PRE_XP;
};

// The code for a version triple (pure; no system call).
WindowsVersion classify_windows_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// The record of this process, built on first use.
const WindowsVersionInfo& windows_version_info();

// The code of the running Windows.
WindowsVersion get_windows_version();

// Tests only: drops the installed record so that the next call builds a new
// one. Not safe while another thread may be reading the record.
void reset_windows_version_for_testing();

}  // namespace zep
