// The Windows version code: classification, the one record per process, and
// what programs see in the prefix's Windows 7 and Windows 10 modes.
#include "base/windows_version.h"
#include "test_process_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One row of the table below: a version triple and the code expected for it.
struct VersionCase {
    unsigned major, minor, build;
    int code;
};

}  // namespace

TEST(WindowsVersionCode, ClassifiesEveryRange) {
    // Most rows sit in pairs on both sides of a limit: build 10585 of 10.0 gives 7 and 10586 gives
    // 8, 14392 and 14393 part 8 from 9, 15062 and 15063 part 9 from 10. Versions before 5.1 give
    // 0. Majors 7, 8, 9 and those above 10 give 11, up to the largest unsigned value.
    const VersionCase cases[] = {
        {0, 0, 0, 0},        {4, 10, 1998, 0},     {5, 0, 2195, 0},      {5, 1, 2600, 1},
        {5, 2, 3790, 2},     {5, 7, 0, 2},         {6, 0, 6002, 3},      {6, 1, 7601, 4},
        {6, 2, 9200, 5},     {6, 3, 9600, 6},      {6, 4, 9841, 6},      {10, 0, 10240, 7},
        {10, 0, 10585, 7},   {10, 0, 10586, 8},    {10, 0, 14392, 8},    {10, 0, 14393, 9},
        {10, 0, 15062, 9},   {10, 0, 15063, 10},   {10, 0, 22631, 10},   {10, 1, 0, 7},
        {7, 0, 0, 11},       {8, 1, 0, 11},        {9, 0, 0, 11},        {11, 0, 0, 11},
        {0xFFFFFFFFu, 0, 0, 11},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(zep::classify_windows_version(c.major, c.minor, c.build), c.code)
            << c.major << "." << c.minor << "." << c.build;
}

TEST(WindowsVersionCode, RecordMatchesTheVersionQuery) {
    zep::reset_windows_version_for_testing();
    OSVERSIONINFOW os = {};
    // GetVersionExW fails unless the size is filled in before the call.
    os.dwOSVersionInfoSize = sizeof(os);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExW(&os));
#pragma GCC diagnostic pop
    const zep::WindowsVersionInfo& info = zep::windows_version_info();
    EXPECT_EQ(info.major, os.dwMajorVersion);
    EXPECT_EQ(info.minor, os.dwMinorVersion);
    EXPECT_EQ(info.build, os.dwBuildNumber);
    EXPECT_EQ(info.version, zep::classify_windows_version(os.dwMajorVersion, os.dwMinorVersion, os.dwBuildNumber));
    EXPECT_EQ(zep::get_windows_version(), info.version);
    // Later calls read the same record.
    EXPECT_EQ(&zep::windows_version_info(), &info);
}

TEST(WindowsVersionCode, ConcurrentFirstCallsShareOneRecord) {
    for (int round = 0; round < 20; ++round) {
        // Without the reset only the first round would race for the first call; later rounds would
        // find the record already made.
        zep::reset_windows_version_for_testing();
        std::atomic<bool> go{false};
        std::vector<const zep::WindowsVersionInfo*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                // The threads spin until all eight exist, so their calls start close together
                // instead of one after the other.
                while (!go.load()) {
                }
                // Each thread writes its own slot of a vector sized beforehand, so the slots need
                // no lock; they are read after the joins.
                seen[i] = &zep::windows_version_info();
            });
        go = true;
        for (std::thread& t : threads) t.join();
        for (const zep::WindowsVersionInfo* record : seen) EXPECT_EQ(record, seen[0]);
        EXPECT_EQ(&zep::windows_version_info(), seen[0]);
    }
}

// The child program declares Windows 10 in its manifest, so it sees what the
// prefix (or its per-program setting) claims to be.
class WindowsVersionMode : public ::testing::Test {
protected:
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

    static void set_mode(const wchar_t* version) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminator: "win7" is 5 characters, 10 bytes.
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    // The setting belongs to the child's file name, so this test program keeps its own version.
    static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\zep_test_child.exe";
};

TEST_F(WindowsVersionMode, SevenEightOneAndTen) {
    // The mode is set before the child starts. The expected values are codes from the table above:
    // 4 for 6.1, 6 for 6.3, and 10 for a 10.0 whose build is 15063 or later.
    set_mode(L"win7");
    EXPECT_EQ(run_child("version"), 4);
    set_mode(L"win81");
    EXPECT_EQ(run_child("version"), 6);
    set_mode(L"win10");
    EXPECT_EQ(run_child("version"), 10);
}
