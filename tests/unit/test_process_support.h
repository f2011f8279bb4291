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
inline PROCESS_INFORMATION start_program(const std::string& program, const std::string& arguments);
inline PROCESS_INFORMATION start_child(const std::string& arguments) { return start_program(child_path(), arguments); }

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

// A copy of the child under another file name in `folder` (so that tests
// which count or kill by name see only their own copies); its full path.
inline std::string copy_child(const std::string& folder, const std::string& file_name) {
    const std::string target = folder + "\\" + file_name;
    CopyFileW(zep::utf8_to_wide(child_path()).c_str(), zep::utf8_to_wide(target).c_str(), FALSE);
    return target;
}

// Starts a program with the given command-line tail.
inline PROCESS_INFORMATION start_program(const std::string& program, const std::string& arguments) {
    std::wstring command = L"\"" + zep::utf8_to_wide(program) + L"\" " + zep::utf8_to_wide(arguments);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
    CloseHandle(pi.hThread);
    pi.hThread = nullptr;
    return pi;
}

// Polls for a top-level window; null after the timeout.
inline HWND wait_for_window(const std::wstring& class_name, const wchar_t* title, DWORD timeout_ms = 30000) {
    const DWORD start = GetTickCount();
    for (;;) {
        HWND hwnd = FindWindowW(class_name.c_str(), title);
        if (hwnd || GetTickCount() - start > timeout_ms) return hwnd;
        Sleep(50);
    }
}

// True when the process ended within the timeout.
inline bool ended_within(HANDLE process, DWORD timeout_ms) {
    return WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
}

inline DWORD exit_code(HANDLE process) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

// Ends a test's process whatever state it is in, and closes its handle.
inline void finish(PROCESS_INFORMATION& pi) {
    if (!pi.hProcess) return;
    if (!ended_within(pi.hProcess, 0)) TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    pi.hProcess = nullptr;
}
