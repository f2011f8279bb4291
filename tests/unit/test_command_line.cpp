// The stub's own command-line splitting gives what the system's
// CommandLineToArgvW gives, for the quoting and backslash cases that differ
// between splitting rules.
#include "app/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> system_split(const wchar_t* command_line) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(command_line, &count);
    std::vector<std::wstring> out;
    if (!words) return out;
    for (int i = 0; i < count; ++i) out.emplace_back(words[i]);
    LocalFree(words);
    return out;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(CommandLine, SplitsLikeTheSystem) {
    const wchar_t* const cases[] = {
        L"setup.exe",
        L"setup.exe /log_enable",
        L"\"C:\\Program Files\\setup.exe\" /log_enable --debug",
        L"\"C:\\dir with space\\setup.exe\"x y",
        L"C:\\a\\setup.exe\targ1   arg2\t ",
        L" leading blank",
        L"\"unterminated program",
        L"setup.exe \"quoted arg\" plain\"mid quote\"tail",
        L"setup.exe a\\\\b c\\\\\\\\d",                      // backslashes without quotes stay
        L"setup.exe a\\\"b",                                  // \" is a literal quote
        L"setup.exe a\\\\\"b c\"",                            // \\" halves and opens
        L"setup.exe a\\\\\\\"b",                              // \\\" gives \ and a quote
        L"setup.exe \"\" x",                                  // empty argument
        L"setup.exe \"\"\"\" x",                              // four quotes
        L"setup.exe \"a\"\"b\" c",                            // "" inside quotes
        L"setup.exe \"\"\"a\"\"\"",                           // runs of three
        L"setup.exe \"a b\\\\\" c",                           // trailing backslashes in quotes
        L"setup.exe \"unterminated arg with  blanks",
        L"setup.exe /path=\"C:\\My Dir\\\\\" /x",
        L"setup.exe \xe4\xf6\x4e2d\x6587 \"\x4e2d \x6587\"",  // beyond ASCII
    };
    for (const wchar_t* line : cases) {
        EXPECT_EQ(zep::split_command_line(line, L"unused"), system_split(line)) << narrow(line);
    }
}

TEST(CommandLine, EmptyGivesTheProgramPath) {
    const std::vector<std::wstring> expected{L"C:\\x\\setup.exe"};
    EXPECT_EQ(zep::split_command_line(L"", L"C:\\x\\setup.exe"), expected);
    EXPECT_EQ(zep::split_command_line(nullptr, L"C:\\x\\setup.exe"), expected);
}
