// System facts and token privileges: lua_get_windows_version, lua_is_wow_64,
// lua_enable_privilege and the privilege scope behind it.
#include "base/privilege_scope.h"
#include "base/windows_version.h"
#include "base/wow64.h"
#include "log_capture.h"
#include "test_library_fixture.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The three answers of privilege_state(). NOT_HELD also stands for a privilege name the system
// does not know and for a token that cannot be read.
enum PrivilegeState { NOT_HELD, DISABLED, ENABLED };

// Reads the state from the process token itself, so the tests do not depend on what PrivilegeScope
// or the script function claims.
PrivilegeState privilege_state(const wchar_t* name) {
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return NOT_HELD;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return NOT_HELD;
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only delivers the size needed for
    // the list.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    PrivilegeState result = NOT_HELD;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
            // A privilege is identified by a LUID of two parts, and both must agree. Being listed
            // without the enabled bit means held but DISABLED.
            if (p.Luid.LowPart == luid.LowPart && p.Luid.HighPart == luid.HighPart)
                result = (p.Attributes & SE_PRIVILEGE_ENABLED) ? ENABLED : DISABLED;
        }
    }
    CloseHandle(token);
    return result;
}

// Switches a privilege the token already holds and returns false if that did not take effect.
// Tests use it to set a known starting state.
bool set_privilege(const wchar_t* name, bool enable) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid);
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges also returns success when the token lacks the privilege, with
    // ERROR_NOT_ALL_ASSIGNED as the last error. That error must be read before CloseHandle, which
    // could overwrite it.
    const BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

}  // namespace

TEST_F(Library, WindowsVersionAndWow64) {
    ASSERT_TRUE(Run("eq(lua_get_windows_version(), " + std::to_string(zep::get_windows_version()) + ", 'code')"));
    // Checked separately because Lua treats 10 and 10.0 as equal, so the comparison above would
    // also accept a float.
    ASSERT_TRUE(Run("eq(math.type(lua_get_windows_version()), 'integer', 'an integer')"));

    // The prefix is 64-bit; this is a 32-bit process.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(zep::get_wow64_status(GetCurrentProcess()), wow64 ? zep::WOW64_ENABLED : zep::WOW64_DISABLED);
    ASSERT_TRUE(Run(std::string("eq(lua_is_wow_64(), ") + (wow64 ? "true" : "false") + ", 'wow64')"));
    // A handle IsWow64Process refuses.
    EXPECT_EQ(zep::get_wow64_status(nullptr), zep::WOW64_UNKNOWN);
}

TEST(PrivilegeScope, EnablesForTheScopeAndRestores) {
    const wchar_t* name = L"SeShutdownPrivilege";
    // The test needs a token that holds this privilege; otherwise the scope would have nothing to
    // switch.
    ASSERT_NE(privilege_state(name), NOT_HELD);
    ASSERT_TRUE(set_privilege(name, false));
    {
        // The end of the inner block destroys the scope, and that is what puts the privilege back
        // before the next check.
        zep::PrivilegeScope scope(name);
        EXPECT_TRUE(scope.enabled());
        EXPECT_EQ(privilege_state(name), ENABLED);
    }
    EXPECT_EQ(privilege_state(name), DISABLED) << "put back";

    // Already enabled: enabled, and still enabled afterwards.
    ASSERT_TRUE(set_privilege(name, true));
    {
        // The scope must restore the earlier state instead of simply disabling: here it finds the
        // privilege enabled and has to leave it so.
        zep::PrivilegeScope scope(name);
        EXPECT_TRUE(scope.enabled());
    }
    EXPECT_EQ(privilege_state(name), ENABLED);
    // Leaves the privilege disabled for tests that run later in the same process.
    set_privilege(name, false);
}

TEST(PrivilegeScope, UnknownAndNotHeldPrivilegesAreNotEnabled) {
    LogCapture log;
    {
        zep::PrivilegeScope scope(L"SeNoSuchPrivilege");
        EXPECT_FALSE(scope.enabled());
    }
    EXPECT_EQ(log.find("unknown privilege SeNoSuchPrivilege").size(), 1u);

    // The token does not hold this one: the adjustment succeeds with
    // ERROR_NOT_ALL_ASSIGNED and changes nothing.
    const wchar_t* not_held = L"SeCreateTokenPrivilege";
    // On a token that does hold the privilege the scope could enable it, so the expectations below
    // would not apply.
    if (privilege_state(not_held) != NOT_HELD) GTEST_SKIP() << "the token holds SeCreateTokenPrivilege";
    {
        zep::PrivilegeScope scope(not_held);
        EXPECT_FALSE(scope.enabled());
    }
    EXPECT_EQ(privilege_state(not_held), NOT_HELD);
}

TEST_F(Library, EnablePrivilegeReadsTheNextToLastArgument) {
    const wchar_t* name = L"SeShutdownPrivilege";
    ASSERT_TRUE(set_privilege(name, false));
    // The name is taken from the next-to-last position: the first of two arguments, the second of
    // three. That is why 'ignored' does no harm.
    ASSERT_TRUE(Run(R"lua(
      eq(lua_enable_privilege('SeShutdownPrivilege', true), true, 'two arguments')
      eq(lua_enable_privilege('ignored', 'SeShutdownPrivilege', 1), true, 'three arguments')
      eq(lua_enable_privilege('SeNoSuchPrivilege', true), false, 'unknown')
    )lua"));
    EXPECT_EQ(privilege_state(name), DISABLED) << "in force only during the call";

    // One argument: there is no next-to-last argument; the token is left alone.
    LogCapture log;
    ASSERT_TRUE(Run(R"lua(
      eq(lua_enable_privilege('SeShutdownPrivilege'), false, 'one argument')
      eq(lua_enable_privilege(), false, 'none')
      eq(lua_enable_privilege({}, true), false, 'not text')
    )lua"));
    // Each of the three calls writes one record, and none of them is about an unknown privilege,
    // so they were turned away before a name was looked up.
    EXPECT_EQ(log.records().size(), 3u);
    EXPECT_TRUE(log.find("unknown privilege").empty());
}
