// The texts of the crash report: the dump's path and the message, for
// directories of every length.
#include "app/crash_dump.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields not set here stay zero. Month, day, and hour have one digit, so the expected
// 20220310_023154 also shows that each is padded to two.
SYSTEMTIME sample_time() {
    SYSTEMTIME t{};
    t.wYear = 2022;
    t.wMonth = 3;
    t.wDay = 10;
    t.wHour = 2;
    t.wMinute = 31;
    t.wSecond = 54;
    return t;
}

}  // namespace

TEST(CrashDump, DumpPathIsTheDirectoryAndTheLocalTime) {
    wchar_t out[260];
    ASSERT_TRUE(zep::format_dump_path(out, 260, L"C:\\Users\\me\\Downloads", sample_time()));
    EXPECT_STREQ(out, L"C:\\Users\\me\\Downloads\\20220310_023154.dmp");
    // The separator is added even to an empty directory, so the result begins with a backslash.
    ASSERT_TRUE(zep::format_dump_path(out, 260, L"", sample_time()));
    EXPECT_STREQ(out, L"\\20220310_023154.dmp");
}

TEST(CrashDump, LongDirectoriesAreNeverCut) {
    const std::wstring dir = L"C:\\" + std::wstring(400, L'd');
    const std::wstring expected = dir + L"\\20220310_023154.dmp";
    // The directory has 403 units and the file part 20, so 424 with the terminating null is the
    // smallest buffer that must succeed, well past MAX_PATH.
    std::vector<wchar_t> out(expected.size() + 1, L'#');
    ASSERT_TRUE(zep::format_dump_path(out.data(), out.size(), dir.c_str(), sample_time()));
    EXPECT_EQ(std::wstring(out.data()), expected);

    // One unit short: refused, and the buffer is left empty rather than holding a cut name.
    std::vector<wchar_t> short_out(expected.size(), L'#');
    EXPECT_FALSE(zep::format_dump_path(short_out.data(), short_out.size(), dir.c_str(), sample_time()));
    EXPECT_EQ(short_out[0], L'\0');
    // The filler in the last unit shows that a refused call did not write up to the end of the
    // buffer.
    EXPECT_EQ(short_out.back(), L'#');
}

TEST(CrashDump, MessageNamesTheDumpOrSaysThereIsNone) {
    const std::wstring path = L"C:\\" + std::wstring(300, L'p') + L"\\20220310_023154.dmp";
    std::vector<wchar_t> out(path.size() + 64);
    ASSERT_TRUE(zep::format_crash_message(out.data(), out.size(), path.c_str(), 0));
    EXPECT_EQ(std::wstring(out.data()), L"I'm so sorry, but the program crashed.\r\ndump file : " + path);

    // A null path selects the second wording, which carries the error code; ERROR_ACCESS_DENIED is
    // 5.
    ASSERT_TRUE(zep::format_crash_message(out.data(), out.size(), nullptr, ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::wstring(out.data()),
              L"I'm so sorry, but the program crashed.\r\nno dump file was written (error 5)");

    // The first line with its line break already takes 40 units, so not even the null would fit.
    wchar_t tiny[40];
    EXPECT_FALSE(zep::format_crash_message(tiny, 40, path.c_str(), 0));
    EXPECT_EQ(tiny[0], L'\0');
}
