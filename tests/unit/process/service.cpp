// A service for the service-controller tests; its behaviour comes from its
// command line (the registered binary path):
//
//   zep_test_service NAME [start-delay MS] [stop-delay MS] [hint MS]
//                         [running-hint MS] [fail] [pausable]
//
// It reports START_PENDING with the wait hint `hint`, sleeps `start-delay`,
// then reports RUNNING with `running-hint` (or, with "fail", STOPPED with a
// service-specific error). A stop request reports STOP_PENDING with `hint`,
// sleeps `stop-delay` and reports STOPPED. With "pausable" it also accepts
// pause and continue requests.
#include <windows.h>

#include <string>

namespace {

std::wstring g_name;
DWORD g_start_delay = 0;
DWORD g_stop_delay = 0;
DWORD g_hint = 0;
DWORD g_running_hint = 0;
bool g_fail = false;
bool g_pausable = false;

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
DWORD g_checkpoint = 0;

void report(DWORD state, DWORD hint, DWORD specific_error = 0) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | (g_pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    status.dwWin32ExitCode = specific_error ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = specific_error;
    status.dwCheckPoint = (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? ++g_checkpoint : 0;
    status.dwWaitHint = hint;
    SetServiceStatus(g_handle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING, g_hint);
        SetEvent(g_stop);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_PAUSE && g_pausable) {
        report(SERVICE_PAUSED, g_running_hint);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_CONTINUE && g_pausable) {
        report(SERVICE_RUNNING, g_running_hint);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, wchar_t**) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), handler, nullptr);
    if (!g_handle) return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_START_PENDING, g_hint);
    Sleep(g_start_delay);
    if (g_fail) {
        report(SERVICE_STOPPED, 0, 42);
        return;
    }
    report(SERVICE_RUNNING, g_running_hint);
    WaitForSingleObject(g_stop, INFINITE);
    Sleep(g_stop_delay);
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    g_name = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::wstring option = argv[i];
        const DWORD value = i + 1 < argc ? static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10)) : 0;
        if (option == L"fail" || option == L"pausable") {
            (option == L"fail" ? g_fail : g_pausable) = true;
            continue;
        }
        if (option == L"start-delay") g_start_delay = value;
        else if (option == L"stop-delay") g_stop_delay = value;
        else if (option == L"hint") g_hint = value;
        else if (option == L"running-hint") g_running_hint = value;
        ++i;
    }
    SERVICE_TABLE_ENTRYW table[] = {{&g_name[0], service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
