#include "library/process_functions.h"

#include "base/process_iterator.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "library/lua_args.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <windows.h>

#include <string>
#include <vector>

namespace zep {
namespace library {

namespace {

const char kBlanks[] = " \t\n\v\f\r";

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Whether something exists at the path. A path the file facility refuses
// (the empty path, a malformed name) is logged and counts as missing.
bool path_exists(const std::string& path) {
    try {
        return Poco::File(path).exists();
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("cannot test the path \"%s\": %s", path, e.displayText());
        return false;
    }
}

// The pieces as the launched program must receive them: an empty piece is
// passed as "" (unquoted, an empty argument would vanish from the command
// line and the later ones would move up).
Poco::Process::Args command_line_arguments(const std::vector<std::string>& pieces) {
    Poco::Process::Args args;
    args.reserve(pieces.size());
    for (const std::string& piece : pieces) args.push_back(piece.empty() ? std::string("\"\"") : piece);
    return args;
}

// Launches the program and waits for it when asked. False, with a critical
// record, when it cannot be launched or the wait fails.
bool launch(const char* function, const std::string& command, const std::string& argument_text, bool wait) {
    const Poco::Process::Args args = command_line_arguments(split_arguments(argument_text));
    try {
        Poco::ProcessHandle handle = Poco::Process::launch(command, args);
        if (!wait) return true;
        try {
            handle.wait();
        } catch (const Poco::Exception& e) {
            ZLOG_CRITICAL("%s: waiting for %s failed: %s", std::string(function), command, e.displayText());
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("%s: cannot launch %s: %s", std::string(function), command, e.displayText());
        return false;
    }
}

// Terminates one process by identifier; false, with a critical record, when
// that fails (access denied, no such process).
bool kill_pid(DWORD pid) {
    try {
        Poco::Process::kill(static_cast<Poco::Process::PID>(pid));
        return true;
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("lua_kill_process: cannot kill process %u: %s", static_cast<unsigned>(pid), e.displayText());
        return false;
    }
}

// The window named by class and title; the title is never a null pointer, so
// without one the search is for a window whose title is empty.
HWND find_window(const std::string& class_name, const std::string& title) {
    const std::wstring wide_class = utf8_to_wide(class_name);
    const std::wstring wide_title = utf8_to_wide(title);
    return FindWindowW(wide_class.c_str(), wide_title.c_str());
}

BOOL CALLBACK close_windows_of_process(HWND hwnd, LPARAM lparam) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == static_cast<DWORD>(lparam)) {
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

// Asks every top-level window of the process to close, then makes sure that
// the process ends: 2000 ms, terminate, 2000 ms. True when it has ended (or
// was already gone).
bool end_process(DWORD pid) {
    EnumWindows(close_windows_of_process, static_cast<LPARAM>(pid));
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    if (!process) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return true;  // no such process: it has already gone
        ZLOG_CRITICAL("lua_close_window: cannot open process %u, error %u", static_cast<unsigned>(pid),
                      static_cast<unsigned>(error));
        return false;
    }
    if (WaitForSingleObject(process.get(), 2000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 0);
    const DWORD waited = WaitForSingleObject(process.get(), 2000);
    if (waited == WAIT_OBJECT_0) return true;
    ZLOG_CRITICAL("lua_close_window: process %u is still running after termination (wait result %u, error %u)",
                  static_cast<unsigned>(pid), static_cast<unsigned>(waited), static_cast<unsigned>(GetLastError()));
    return false;
}

}  // namespace

std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> pieces;
    if (trim(text).empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            pieces.push_back(trim(text.substr(start)));
            return pieces;
        }
        pieces.push_back(trim(text.substr(start, comma - start)));
        start = comma + 1;
    }
}

int lua_create_process(lua_State* L) {
    Args args(L, "lua_create_process");
    std::string written;
    if (!args.text(1, "program path", written)) return push_false_result(L);
    Poco::Path path(written);
    if (!path_exists(path.toString())) {
        path = Poco::Path(Poco::Path::expand(written));
        if (!path_exists(path.toString())) {
            ZLOG_CRITICAL("Error createprocess error : %s", written);
            return push_false_result(L);
        }
    }
    std::string argument_text;
    args.try_text(2, argument_text);
    return push_bool(L, launch("lua_create_process", path.toString(Poco::Path::PATH_WINDOWS), argument_text,
                               args.boolean(3)));
}

int lua_exec(lua_State* L) {
    Args args(L, "lua_exec");
    std::string path;
    if (args.try_text(1, path)) path = Poco::Path::expand(path);
    if (!path_exists(path)) return push_bool(L, path == "Startunpin" || path == "Taskbarunpin");
    std::string argument_text;
    args.try_text(2, argument_text);
    return push_bool(L, launch("lua_exec", path, argument_text, args.boolean(3)));
}

// Always false, also after a successful kill.
int lua_kill_process(lua_State* L) {
    Args args(L, "lua_kill_process");
    if (args.is_integer(1)) {
        kill_pid(args.uint32(1));
        return push_false_result(L);
    }
    std::string name;
    if (!args.text(1, "process identifier or executable name", name)) return push_false_result(L);
    const DWORD self = GetCurrentProcessId();
    Poco::NamedProcessIterator it(name);
    while (const PROCESSENTRY32W* entry = it.next_match()) {
        if (entry->th32ProcessID == self) {
            // An updater is often named like the installer: never end ourselves.
            ZLOG_INFO("lua_kill_process: %s matches the installer itself (process %u), not killed", name,
                      static_cast<unsigned>(self));
            continue;
        }
        kill_pid(entry->th32ProcessID);  // a failure is logged; the other matches are still killed
    }
    return push_false_result(L);
}

int lua_get_process_pid_by_filename(lua_State* L) {
    Args args(L, "lua_get_process_pid_by_filename");
    std::string name;
    if (!args.text(1, "executable name", name)) return push_minus_one_result(L);
    ZLOG_CRITICAL("lua_get_process_pid_by_filename: %s", name);
    int count = 0;
    Poco::NamedProcessIterator it(name);
    while (it.next_match()) ++count;
    ZLOG_CRITICAL("find process count : %d", count);
    return push_integer(L, count == 0 ? -1 : count);
}

int lua_get_exe_file_by_pid(lua_State* L) {
    Args args(L, "lua_get_exe_file_by_pid");
    if (!args.is_integer(1)) {
        // Without an identifier there is nothing to look for (0 would name the idle process).
        ZLOG_CRITICAL("lua_get_exe_file_by_pid: argument 1 (process identifier) is %s",
                      std::string(args.present(1) ? "not an integer" : "missing"));
        return push_no_result(L);
    }
    const DWORD pid = args.uint32(1);
    Poco::ProcessIterator it;
    while (const PROCESSENTRY32W* entry = it.next_match()) {
        if (entry->th32ProcessID == pid)
            return push_text(L, wide_to_utf8(std::wstring(entry->szExeFile, wcsnlen(entry->szExeFile, MAX_PATH))));
    }
    return push_no_result(L);
}

int lua_find_window(lua_State* L) {
    Args args(L, "lua_find_window");
    std::string class_name;
    if (!args.text(1, "window class name", class_name)) return push_nil_result(L);
    std::string title;
    args.try_text(2, title);
    HWND hwnd = find_window(class_name, title);
    if (!hwnd) return push_nil_result(L);
    lua_pushlightuserdata(L, hwnd);
    return 1;
}

int lua_close_window(lua_State* L) {
    Args args(L, "lua_close_window");
    HWND hwnd = nullptr;
    const bool window_part = args.given(1);
    if (window_part) {
        std::string class_name;
        if (!args.text(1, "window class name", class_name)) return push_false_result(L);
        std::string title;
        if (args.given(2)) args.try_text(2, title);
        hwnd = find_window(class_name, title);
        if (hwnd == nullptr || hwnd == INVALID_HANDLE_VALUE) return push_true_result(L);
        const UINT message = args.given(3) ? args.uint32(3) : WM_SYSCOMMAND;
        const WPARAM wparam = args.given(4) ? static_cast<WPARAM>(args.uint32(4)) : SC_CLOSE;
        const LPARAM lparam = args.given(5) ? static_cast<LPARAM>(args.int32(5)) : 0;
        PostMessageW(hwnd, message, wparam, lparam);
    }
    if (!args.given(6)) return push_true_result(L);

    DWORD pid = static_cast<DWORD>(-1);
    if (args.is_integer(6)) {
        pid = args.uint32(6);
    } else if (args.is_text(6)) {
        // The owner of the window found above, when its executable has that name.
        std::string name;
        args.try_text(6, name);
        if (hwnd) {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            Poco::FilterProcessId filter(owner);
            Poco::NamedProcessIterator it(name, &filter);
            while (const PROCESSENTRY32W* entry = it.next_match()) pid = entry->th32ProcessID;
        }
        if (pid == GetCurrentProcessId()) {
            ZLOG_INFO("lua_close_window: %s is the installer itself (process %u), not ended", name,
                      static_cast<unsigned>(pid));
            return push_true_result(L);
        }
        if (pid == static_cast<DWORD>(-1)) return push_true_result(L);  // no such process to end
    } else {
        return push_true_result(L);
    }
    return push_bool(L, end_process(pid));
}

}  // namespace library
}  // namespace zep
