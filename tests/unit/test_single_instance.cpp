// The named-mutex guard: the names it builds and what a second guard of the
// same name sees. The loading of system DLLs by full path.
#include "base/single_instance.h"
#include "base/system_library.h"
#include "log_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Poco::Util::CheckSingleInstance;
using Poco::Util::kInstanceNameUnits;
using Poco::Util::make_instance_name;

namespace {

// Filling the buffer with # first makes leftovers visible: an untouched or only partly written
// buffer would show in the compared string. The result must be the caller's own buffer; a null
// result becomes an empty string.
std::wstring name_of(const wchar_t* base, int flags) {
    wchar_t buffer[kInstanceNameUnits];
    wmemset(buffer, L'#', kInstanceNameUnits);
    const wchar_t* result = make_instance_name(base, buffer, flags);
    EXPECT_EQ(result, buffer);
    return result ? std::wstring(result) : std::wstring();
}

// Accepts lowercase digits only. An empty string also passes, so the callers check the length as
// well.
bool is_hex(const std::wstring& text) { return text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos; }

}  // namespace

TEST(InstanceName, ScopesAppendTheirParts) {
    EXPECT_EQ(name_of(L"Zep_Guid{X}", 0), L"Zep_Guid{X}");
    EXPECT_EQ(name_of(L"Zep_Guid{X}", CheckSingleInstance::SCOPE_DESKTOP), L"Zep_Guid{X}-Default");
    // A null base adds nothing, but the dash in front of the scope part stays.
    EXPECT_EQ(name_of(nullptr, CheckSingleInstance::SCOPE_DESKTOP), L"-Default");

    const std::wstring logon = name_of(L"p", CheckSingleInstance::SCOPE_LOGON);
    // One unit for "p", one for the dash and 16 hex digits. The size is asserted first because
    // substr(2) below relies on it.
    ASSERT_EQ(logon.size(), 1u + 1u + 16u) << std::string(logon.begin(), logon.end());
    EXPECT_EQ(logon.substr(0, 2), L"p-");
    EXPECT_TRUE(is_hex(logon.substr(2)));

    wchar_t user[65];
    DWORD user_len = 65;
    ASSERT_TRUE(GetUserNameW(user, &user_len));
    // Zeroed so that an unset USERDOMAIN leaves an empty domain; the expected name is then "p-"
    // followed directly by "-" and the user.
    wchar_t domain[65] = {};
    GetEnvironmentVariableW(L"USERDOMAIN", domain, 65);
    EXPECT_EQ(name_of(L"p", CheckSingleInstance::SCOPE_USER), std::wstring(L"p-") + domain + L"-" + user);

    // With both flags the desktop part comes before the logon part. The digits after the ten units
    // of "p-Default-" depend on the session, so only the prefix is compared.
    const std::wstring all = name_of(L"p", CheckSingleInstance::SCOPE_DESKTOP | CheckSingleInstance::SCOPE_LOGON);
    EXPECT_EQ(all.substr(0, 10), L"p-Default-");
}

TEST(InstanceName, MissingBufferIsAnInvalidParameter) {
    // Clears an error left by an earlier call, so the code read below must come from this one.
    SetLastError(0);
    EXPECT_EQ(make_instance_name(L"p", nullptr, CheckSingleInstance::SCOPE_DESKTOP), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(InstanceName, TooLongNamesBecomeADigestOfTheWholeName) {
    LogCapture log;
    // 251 units fit with "-Default" (259 and the zero); one more does not.
    const std::wstring fits(251, L'a');
    EXPECT_EQ(name_of(fits.c_str(), CheckSingleInstance::SCOPE_DESKTOP), fits + L"-Default");
    EXPECT_TRUE(log.find("too long").empty());

    // 252 units and the 8 of "-Default" make 260, which leaves no room for the zero. The digest
    // then replaces the whole name, prefix and suffix included.
    const std::wstring long_a(252, L'a');
    const std::wstring digest_a = name_of(long_a.c_str(), CheckSingleInstance::SCOPE_DESKTOP);
    EXPECT_EQ(digest_a.size(), 32u);
    EXPECT_TRUE(is_hex(digest_a));
    // The digest must be repeatable, or two processes with the same long name would create
    // different mutexes.
    EXPECT_EQ(name_of(long_a.c_str(), CheckSingleInstance::SCOPE_DESKTOP), digest_a);

    // Names that differ only past the room of the buffer stay apart.
    std::wstring long_b(1000, L'a'), long_c(1000, L'a');
    long_c[999] = L'c';
    const std::wstring digest_b = name_of(long_b.c_str(), CheckSingleInstance::SCOPE_DESKTOP);
    const std::wstring digest_c = name_of(long_c.c_str(), CheckSingleInstance::SCOPE_DESKTOP);
    EXPECT_NE(digest_b, digest_c);
    EXPECT_NE(digest_b, digest_a);
    // One record for each of the four calls with a long name: long_a twice, long_b and long_c.
    EXPECT_EQ(log.find("too long").size(), 4u);
}

TEST(CheckSingleInstance, SecondGuardOfTheSameNameSeesTheFirst) {
    // Held by pointer so that this guard can be destroyed in the middle of the test.
    auto first = std::make_unique<CheckSingleInstance>("zep-unit-guard", CheckSingleInstance::SCOPE_DESKTOP);
    EXPECT_NE(first->mutex, nullptr);
    EXPECT_FALSE(first->already_running);

    {
        // The inner scope closes this guard's handle before the last check. A named mutex lives
        // until its last handle is closed, so both first and second must be gone before the name
        // is free again.
        CheckSingleInstance second("zep-unit-guard", CheckSingleInstance::SCOPE_DESKTOP);
        EXPECT_TRUE(second.already_running);
        CheckSingleInstance other("zep-unit-guard-other", CheckSingleInstance::SCOPE_DESKTOP);
        EXPECT_FALSE(other.already_running);
        // 400 characters go through the digest, so this pair shows that two guards still meet on a
        // shortened name.
        CheckSingleInstance long_one(std::string(400, 'g'), CheckSingleInstance::SCOPE_DESKTOP);
        EXPECT_FALSE(long_one.already_running);
        CheckSingleInstance long_two(std::string(400, 'g'), CheckSingleInstance::SCOPE_DESKTOP);
        EXPECT_TRUE(long_two.already_running);
    }

    first.reset();
    CheckSingleInstance again("zep-unit-guard", CheckSingleInstance::SCOPE_DESKTOP);
    EXPECT_FALSE(again.already_running);
}

TEST(CheckSingleInstance, NameTheMutexCannotHaveCountsAsNoOtherAndIsLogged) {
    LogCapture log(Poco::Message::PRIO_CRITICAL);
    // A backslash in a kernel object name separates a namespace, and "zep" is none, so the mutex
    // cannot be created. Both guards then report no other instance, and each logs one record.
    CheckSingleInstance first("zep\\unit", CheckSingleInstance::SCOPE_DESKTOP);
    CheckSingleInstance second("zep\\unit", CheckSingleInstance::SCOPE_DESKTOP);
    EXPECT_EQ(first.mutex, nullptr);
    EXPECT_FALSE(first.already_running);
    EXPECT_FALSE(second.already_running);
    const auto records = log.find("single instance mutex zep\\unit-Default cannot be created");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[0].file, "src/base/single_instance.cpp");
}

// The DLL search rules live beside the guard in the platform layer.
TEST(SystemLibrary, LoadsTheSystemDirectorysCopyByFullPath) {
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::wstring path = zep::system_library_path(L"dbghelp.dll");
    // GetSystemDirectoryW returns the length without the zero, so n units are exactly the
    // directory.
    EXPECT_EQ(path, std::wstring(system_dir, n) + L"\\dbghelp.dll");

    HMODULE module = zep::load_system_library(L"dbghelp.dll");
    ASSERT_NE(module, nullptr);
    wchar_t loaded[MAX_PATH];
    const DWORD len = GetModuleFileNameW(module, loaded, MAX_PATH);
    // Compared without regard to case, as the loader may report the path in other letter case than
    // the one asked for.
    EXPECT_EQ(_wcsicmp(std::wstring(loaded, len).c_str(), path.c_str()), 0);
    EXPECT_NE(GetProcAddress(module, "MiniDumpWriteDump"), nullptr);
    FreeLibrary(module);

    EXPECT_EQ(zep::load_system_library(L"zep-no-such-library.dll"), nullptr);
}
