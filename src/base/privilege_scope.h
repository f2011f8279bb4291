#pragma once
// Enables one privilege in the process token for the life of the scope and
// puts the previous state back afterwards.
//
//   PrivilegeScope scope(L"SeShutdownPrivilege");
//   if (scope.enabled()) ...
//
// enabled() is true only when the privilege is in force: a name that is not a
// known privilege, a token that cannot be opened or adjusted, and a privilege
// that the token does not hold (the adjustment "succeeds" with
// ERROR_NOT_ALL_ASSIGNED) all give false, and nothing is restored. The scope
// changes the token of the whole process.
#include "base/win_handle.h"

#include <windows.h>

#include <string>

namespace zep {

class PrivilegeScope {
public:
    explicit PrivilegeScope(const std::wstring& name);
    ~PrivilegeScope();
    PrivilegeScope(const PrivilegeScope&) = delete;
    PrivilegeScope& operator=(const PrivilegeScope&) = delete;

    bool enabled() const { return enabled_; }

private:
    UniqueHandle token_;
    bool enabled_ = false;
    TOKEN_PRIVILEGES previous_;  // one entry; PrivilegeCount 0 when the privilege was already enabled
};

}  // namespace zep
