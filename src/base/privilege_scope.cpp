/*
 * Opens the process token, looks up the privilege's identifier, enables it and keeps the previous
 * state for the destructor to put back. Each failure is logged and leaves the scope disabled, so
 * callers must test enabled() before relying on the privilege.
 */
#include "base/privilege_scope.h"

#include "base/text.h"
#include "base/zlog.h"

#include <cstring>

namespace zep {

PrivilegeScope::PrivilegeScope(const std::wstring& name) {
    std::memset(&previous_, 0, sizeof(previous_));
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) {
        ZLOG_CRITICAL("cannot open the process token, error %u", static_cast<unsigned>(GetLastError()));
        return;
    }
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name.c_str(), &wanted.Privileges[0].Luid)) {
        ZLOG_CRITICAL("unknown privilege %s, error %u", wide_to_utf8(name), static_cast<unsigned>(GetLastError()));
        token_.reset();
        return;
    }
    DWORD returned = 0;
    // The call can return TRUE without granting the privilege, and only the last error tells. It
    // is read straight after the call, before logging can overwrite it.
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof(previous_), &previous_, &returned);
    const DWORD error = GetLastError();
    if (!ok || error == ERROR_NOT_ALL_ASSIGNED) {
        // Not held by the token (or the adjustment failed): nothing changed,
        // nothing to put back.
        ZLOG_CRITICAL("cannot enable privilege %s, error %u", wide_to_utf8(name), static_cast<unsigned>(error));
        std::memset(&previous_, 0, sizeof(previous_));
        token_.reset();
        return;
    }
    enabled_ = true;
}

PrivilegeScope::~PrivilegeScope() {
    // A count of 0 means that the privilege was already enabled, so it stays enabled. token_ is
    // still open here because members are destroyed after this body.
    if (enabled_ && previous_.PrivilegeCount > 0)
        AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
}

}  // namespace zep
