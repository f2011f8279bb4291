#pragma once
// Helpers of the process tests: the child program beside the test executable,
// launched directly (not through the code under test).
#include "base/text.h"

#include <windows.h>

#include <string>

// The folder of the running test executable, no trailing separator (UTF-8).
inline std::string test_exe_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return zep::wide_to_utf8(p.substr(0, p.find_last_of(L"\\/")));
}

inline std::string child_path() { return test_exe_folder() + "\\zep_test_child.exe"; }

// Starts the child with the given arguments (a command-line tail); the
// process information of the started child, or hProcess null.
inline PROCESS_INFORMATION start_child(const std::string& arguments) {
    std::wstring command = L"\"" + zep::utf8_to_wide(child_path()) + L"\" " + zep::utf8_to_wide(arguments);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
    CloseHandle(pi.hThread);
    pi.hThread = nullptr;
    return pi;
}

// Runs the child to its end; its exit code, or -1.
inline int run_child(const std::string& arguments, DWORD timeout_ms = 60000) {
    PROCESS_INFORMATION pi = start_child(arguments);
    if (!pi.hProcess) return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
