#pragma once
// A named mutex that tells whether another process with the same name (made
// unique per desktop, logon or user) already runs. The mutex is kept open for
// the life of the guard.
#include <string>

namespace Poco {
namespace Util {

class CheckSingleInstanceInterface {
public:
    virtual ~CheckSingleInstanceInterface() { already_running = false; }

    bool already_running = false;
};

class CheckSingleInstance : public CheckSingleInstanceInterface {
public:
    enum Scope { SCOPE_LOGON = 1, SCOPE_DESKTOP = 2, SCOPE_USER = 4 };

    // Creates (or opens) the mutex named after `base_name` (UTF-8) and the
    // scopes in `flags`.
    CheckSingleInstance(const std::string& base_name, int flags);
    ~CheckSingleInstance() override;

    CheckSingleInstance(const CheckSingleInstance&) = delete;
    CheckSingleInstance& operator=(const CheckSingleInstance&) = delete;

    void* mutex = nullptr;
};

// Units of the name buffer, the terminating zero included.
constexpr int kInstanceNameUnits = 260;

// Builds the full mutex name into `buffer` (kInstanceNameUnits units): the
// base name, then "-<desktop>", "-<logon id>", "-<domain>-<user>" as `flags`
// ask. A name that would not fit is replaced by the MD5 digest of the whole
// name (32 hexadecimal digits), never cut. Null when `buffer` is null (the
// last error is then ERROR_INVALID_PARAMETER).
wchar_t* make_instance_name(const wchar_t* base, wchar_t* buffer, int flags);

// The process-wide guard, built on the first call; later calls report the
// first answer whatever their arguments.
bool check_single_instance(const std::string& base_name, int flags);

}  // namespace Util
}  // namespace Poco
