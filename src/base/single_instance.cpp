// Poco headers come before <windows.h>.
#include "base/single_instance.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "base/text.h"
#include "base/zlog.h"
#include "base/win_handle.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace Poco {
namespace Util {

namespace {

// The name of the calling thread's desktop; empty when it cannot be read.
std::wstring thread_desktop_name() {
    HDESK desktop = GetThreadDesktop(GetCurrentThreadId());  // not to be closed
    if (!desktop) return {};
    DWORD needed = 0;
    // This sizing call is expected to fail; it only fills needed, in bytes, and a zero there means
    // the name cannot be read.
    GetUserObjectInformationW(desktop, UOI_NAME, nullptr, 0, &needed);
    if (needed == 0) return {};
    // One unit more than asked for, never offered to the call below, so the text ends in a zero:
    // 16 bytes give 9 units, of which 8 are offered.
    std::vector<wchar_t> name(needed / sizeof(wchar_t) + 1, L'\0');
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name.data(),
                                   static_cast<DWORD>((name.size() - 1) * sizeof(wchar_t)), &needed))
        return {};
    return name.data();
}

// "-%08x%08x" of the logon's authentication identifier, or empty.
std::wstring logon_suffix() {
    zep::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    TOKEN_STATISTICS stats{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenStatistics, &stats, sizeof stats, &size)) return {};
    // A dash, two groups of eight digits and the zero take 18 units.
    wchar_t text[32];
    std::swprintf(text, 32, L"-%08x%08x", static_cast<unsigned>(stats.AuthenticationId.HighPart),
                  static_cast<unsigned>(stats.AuthenticationId.LowPart));
    return text;
}

// "-<domain>-<user>", or empty when the user name cannot be read.
std::wstring user_suffix() {
    wchar_t user[65] = {};
    DWORD user_len = 65;
    if (!GetUserNameW(user, &user_len)) return {};
    wchar_t domain[65] = {};
    const DWORD domain_len = GetEnvironmentVariableW(L"USERDOMAIN", domain, 65);
    // A result of 65 or more means the value did not fit and the buffer holds nothing usable. The
    // domain is then left empty, as for an unset variable, and user ann gives "--ann".
    if (domain_len >= 65) domain[0] = L'\0';
    return std::wstring(L"-") + domain + L"-" + user;
}

std::wstring md5_hex(const std::wstring& text) {
    Poco::MD5Engine md5;
    md5.update(zep::wide_to_utf8(text));
    return zep::utf8_to_wide(Poco::DigestEngine::digestToHex(md5.digest()));
}

}  // namespace

wchar_t* make_instance_name(const wchar_t* base, wchar_t* buffer, int flags) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring name = base ? base : L"";
    if (flags & CheckSingleInstance::SCOPE_DESKTOP) {
        const std::wstring desktop = thread_desktop_name();
        name += L"-";
        name += desktop.empty() ? std::wstring(L"Win9x") : desktop;
    }
    if (flags & CheckSingleInstance::SCOPE_LOGON) name += logon_suffix();
    if (flags & CheckSingleInstance::SCOPE_USER) name += user_suffix();

    // The terminating zero needs a unit too: 259 units still fit, 260 are replaced by the digest.
    // Cutting instead would let long names with the same beginning collide.
    if (name.size() >= static_cast<std::size_t>(kInstanceNameUnits)) {
        const std::wstring digest = md5_hex(name);
        ZLOG_WARNING("instance name of %u units is too long, using its digest %s", static_cast<unsigned>(name.size()),
                     zep::wide_to_utf8(digest));
        name = digest;
    }
    // copy adds no terminator, hence the next line.
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    return buffer;
}

CheckSingleInstance::CheckSingleInstance(const std::string& base_name, int flags) {
    wchar_t name[kInstanceNameUnits] = {};
    make_instance_name(zep::utf8_to_wide(base_name).c_str(), name, flags);
    HANDLE handle = CreateMutexW(nullptr, TRUE, name);
    // Read at once, since a later call could overwrite it; a non-null handle alone does not tell a
    // new mutex from an existing one.
    const DWORD error = GetLastError();
    mutex = handle;
    // Denied access also means the name exists, but with rights that keep this process out; the
    // handle is then null and the destructor has nothing to close.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        already_running = true;
    } else if (!handle) {
        // Counts as no other instance: the caller goes on.
        ZLOG_CRITICAL("single instance mutex %s cannot be created, error %u", zep::wide_to_utf8(name),
                      static_cast<unsigned>(error));
    }
}

// The system removes the mutex once its last handle is closed, so after that a new guard can come
// up as the first.
CheckSingleInstance::~CheckSingleInstance() {
    if (mutex) CloseHandle(static_cast<HANDLE>(mutex));
    mutex = nullptr;
}

bool check_single_instance(const std::string& base_name, int flags) {
    static const CheckSingleInstance guard(base_name, flags);
    return guard.already_running;
}

}  // namespace Util
}  // namespace Poco
