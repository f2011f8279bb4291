/*
 * Asks the system for its version, turns the numbers into an ordered code and shares the result
 * through one atomic pointer. Readers return at once when the pointer is set; otherwise they build
 * a record and try to install it, and the loser of that race discards its own. An installed record
 * is not changed afterwards, so readers need no lock.
 */
#include "base/windows_version.h"

#include <windows.h>

#include <atomic>

namespace zep {

namespace {

std::atomic<WindowsVersionInfo*> g_record{nullptr};

WindowsVersionInfo* build_record() {
    auto* info = new WindowsVersionInfo();
    OSVERSIONINFOEXW os = {};
    // GetVersionExW rejects a structure whose size is not filled in.
    os.dwOSVersionInfoSize = sizeof(os);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&os));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (ok) {
        info->major = os.dwMajorVersion;
        info->minor = os.dwMinorVersion;
        info->build = os.dwBuildNumber;
    }
    // After a failed query the numbers are still 0, which classifies as WINDOWS_PRE_XP.
    info->version = classify_windows_version(info->major, info->minor, info->build);
    return info;
}

}  // namespace

WindowsVersion classify_windows_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    if (major < 5) return WINDOWS_PRE_XP;
    if (major == 5) {
        if (minor == 0) return WINDOWS_PRE_XP;
        if (minor == 1) return WINDOWS_XP;
        return WINDOWS_SERVER_2003;
    }
    if (major == 6) {
        if (minor == 0) return WINDOWS_VISTA;
        if (minor == 1) return WINDOWS_7;
        if (minor == 2) return WINDOWS_8;
        return WINDOWS_8_1;
    }
    if (major == 10) {
        // Each bound is the first build of the next code: 14393 fails the second test and gives
        // WINDOWS_10_RS1.
        if (build < 10586) return WINDOWS_10;
        if (build < 14393) return WINDOWS_10_TH2;
        if (build < 15063) return WINDOWS_10_RS1;
        return WINDOWS_10_RS2;
    }
    return WINDOWS_LAST;  // 7, 8, 9, or 11 and above
}

const WindowsVersionInfo& windows_version_info() {
    WindowsVersionInfo* current = g_record.load(std::memory_order_acquire);
    if (current) return *current;
    WindowsVersionInfo* mine = build_record();
    WindowsVersionInfo* expected = nullptr;
    if (g_record.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return *mine;
    delete mine;  // another thread installed its record first
    // The failed exchange stored the winner's pointer in expected.
    return *expected;
}

WindowsVersion get_windows_version() { return windows_version_info().version; }

void reset_windows_version_for_testing() { delete g_record.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace zep
