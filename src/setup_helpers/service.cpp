/*
 * Starts or stops one named Windows service through the service control manager. The constructor
 * opens both handles, and start and stop return false at once if either is absent. Each then
 * queries the state, sends its request only from the opposite settled state, and polls a few
 * times, sleeping as the service's wait hint suggests.
 */
#include "setup_helpers/service.h"

#include "base/text.h"
#include "base/zlog.h"

namespace zep {

namespace {

// With the longest sleep of 10000 ms, four polls hold the caller for about 40 seconds at most.
const int kPolls = 4;
const DWORD kMinPollSleepMs = 250;
const DWORD kMaxPollSleepMs = 10000;

}  // namespace

ServiceController::ServiceController(const std::wstring& name) {
    manager_.reset(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
    if (!manager_) ZLOG_CRITICAL("error to openscmanagerw");
    if (manager_) service_.reset(OpenServiceW(manager_.get(), name.c_str(), SERVICE_STOP | SERVICE_START |
                                                                                 SERVICE_QUERY_STATUS));
    if (!service_) ZLOG_CRITICAL("error to openservice, service name : %s", wide_to_utf8(name));
}

void ServiceController::close() {
    // The service handle goes before the manager it was opened from. Afterwards start and stop
    // return false.
    service_.reset();
    manager_.reset();
}

// Clamps the hint: 0 gives 250, 2000 stays 2000, 30000 gives 10000.
DWORD ServiceController::poll_sleep_ms(DWORD wait_hint) {
    if (wait_hint < kMinPollSleepMs) return kMinPollSleepMs;
    if (wait_hint > kMaxPollSleepMs) return kMaxPollSleepMs;
    return wait_hint;
}

bool ServiceController::poll(SERVICE_STATUS& status) {
    if (!QueryServiceStatus(service_.get(), &status)) {
        ZLOG_CRITICAL("QueryServiceStatus failed!");
        return false;
    }
    // The sleep follows the query, so the caller judges a state read before the wait.
    Sleep(poll_sleep_ms(status.dwWaitHint));
    return true;
}

bool ServiceController::start() {
    if (!manager_ || !service_) return false;
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service_.get(), &status)) {
        ZLOG_CRITICAL("QueryServiceStatus failed!");
        return false;
    }
    // A service in any other state, such as one already starting, gets no request and is only
    // waited for.
    if (status.dwCurrentState == SERVICE_STOPPED && !StartServiceW(service_.get(), 0, nullptr)) {
        ZLOG_CRITICAL("StartService failed!");
        return false;
    }
    for (int i = 0; i < kPolls; ++i) {
        if (!poll(status)) return false;
        if (status.dwCurrentState == SERVICE_RUNNING) return true;
    }
    return false;
}

bool ServiceController::stop() {
    if (!manager_ || !service_) return false;
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service_.get(), &status)) {
        ZLOG_CRITICAL("QueryServiceStatus failed!");
        return false;
    }
    if (status.dwCurrentState == SERVICE_RUNNING && !ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) {
        ZLOG_CRITICAL("StopService failed!");
        return false;
    }
    for (int i = 0; i < kPolls; ++i) {
        // From here the result is true whatever the polls find, unlike start, which needs to see
        // the service running.
        if (!poll(status)) return true;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
    }
    ZLOG_INFO("the service has not stopped yet (state %u); the stop was requested",
              static_cast<unsigned>(status.dwCurrentState));
    return true;
}

}  // namespace zep
