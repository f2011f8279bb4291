#pragma once
// Starts and stops one Windows service through the Service Control Manager.
//
//   ServiceController service(L"Spooler");
//   bool running = service.start();
//   service.close();   // also done by the destructor
//
// Construction opens the manager and the service; a handle that cannot be
// opened stays null and is logged, and start()/stop() then give false.
#include "base/win_handle.h"

#include <windows.h>

#include <string>

namespace zep {

class ServiceController {
public:
    explicit ServiceController(const std::wstring& name);
    ~ServiceController() { close(); }
    ServiceController(const ServiceController&) = delete;
    ServiceController& operator=(const ServiceController&) = delete;

    // True when the service is running: a stopped service is started, then
    // its status is polled up to four times, each poll followed by a sleep
    // of the service's wait hint (kept within 250 ms ... 10 s).
    bool start();

    // True when the service was stopped or a stop was requested: a running
    // service is asked to stop, then polled the same way until it has stopped.
    bool stop();

    // Closes the service handle, then the manager handle.
    void close();

    // The sleep after one poll for a status's wait hint: a hint of 0 would
    // make the polls run back to back, 0xFFFFFFFF would be INFINITE.
    static DWORD poll_sleep_ms(DWORD wait_hint);

private:
    // One poll: queries the status (false when that fails, with a record),
    // then sleeps for its wait hint.
    bool poll(SERVICE_STATUS& status);

    UniqueServiceHandle manager_;
    UniqueServiceHandle service_;
};

}  // namespace zep
