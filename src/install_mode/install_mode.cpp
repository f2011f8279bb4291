// Poco headers come before <windows.h>.
#include "install_mode/install_mode.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Process.h>

#include "base/path_service.h"
#include "base/run_state.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "install_mode/install_end.h"
#include "script/lua_script_engine.h"
#include "toolkit/skin_language.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

namespace zep {

namespace {

// Both kinds of separator are removed at the end, however many there are: "C:\Apps\/" becomes
// "C:\Apps". A path made only of separators comes back empty, and a drive root loses its backslash
// too.
std::string strip_trailing_separators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// `arg` quoted so that the command-line parser of the C runtime and of
// CommandLineToArgvW reads it back as exactly one argument.
std::wstring quote_argument(const std::wstring& arg) {
    // Backslashes alone need no quoting, because the parsers treat them specially only in front of
    // a double quote. An empty argument does need quotes, or it would vanish from the command
    // line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character is known. In front of a quote, n of
        // them become 2n + 1, so one backslash and a quote are written as three backslashes and a
        // quote. In front of any other character they are written unchanged.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// A failed token query also counts as not elevated, which sends launch_main_application straight
// to the direct start.
bool process_is_elevated() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// Starts the program as the desktop shell's user, so that an elevated
// installer does not hand its rights on to the product. False when there is
// no shell or its token cannot be used; nothing was started then.
bool launch_as_shell_user(const std::wstring& program, const std::wstring& argument) {
    HWND shell = GetShellWindow();
    DWORD shell_pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &shell_pid) || !shell_pid) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid));
    UniqueHandle shell_token, token;
    if (!process || !OpenProcessToken(process.get(), TOKEN_DUPLICATE, shell_token.put())) return false;
    // The shell's token was opened for duplication only. CreateProcessWithTokenW needs a primary
    // token with query, duplicate and assign rights, so the copy is requested with them.
    const DWORD access = TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_ADJUST_DEFAULT |
                         TOKEN_ADJUST_SESSIONID;
    if (!DuplicateTokenEx(shell_token.get(), access, nullptr, SecurityImpersonation, TokenPrimary, token.put()))
        return false;
    // The program is repeated as the first argument, as programs expect. The string must be a
    // writable buffer because the call may modify the command line in place.
    std::wstring command = quote_argument(program) + L" " + quote_argument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessWithTokenW(token.get(), 0, program.c_str(), &command[0], 0, nullptr, nullptr, &startup, &info))
        return false;
    // The caller owns both handles. Closing them does not end the started program.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

std::string default_install_folder(const std::string& base_path) {
    Poco::Path folder;
    if (!PathService::Lookup(DIR_PROGRAM_FILESX86, folder)) {
        ZLOG_CRITICAL("the 32-bit program files folder cannot be determined, using the program files folder");
        if (!PathService::Lookup(DIR_PROGRAM_FILES, folder)) {
            ZLOG_CRITICAL("the program files folder cannot be determined, no default install folder");
            return {};
        }
    }
    std::string path = strip_trailing_separators(folder.toString(Poco::Path::PATH_WINDOWS));
    // A base given with separators ("\\Demo") is joined without doubling them.
    std::size_t start = 0, end = base_path.size();
    while (start < end && (base_path[start] == '\\' || base_path[start] == '/')) ++start;
    while (end > start && (base_path[end - 1] == '\\' || base_path[end - 1] == '/')) --end;
    // A base that is empty or only separators adds nothing, so the program files folder itself is
    // returned. Otherwise exactly one backslash joins the parts: "\Demo\" is appended as "\Demo".
    if (end > start) path += "\\" + base_path.substr(start, end - start);
    return path;
}

// Numbers and numeric strings are accepted, and fractions are rounded up, so 10.2 gives 11. A
// missing global, another type or text that is no number gives the fallback.
std::int64_t get_global_int64(const std::string& name, std::int64_t fallback) {
    EngineLock lock;
    lua_State* L = script_state();
    // Raw access: reading a global never runs script code.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    std::int64_t value = fallback;
    const int type = lua_type(L, -1);
    if (type == LUA_TNUMBER || type == LUA_TSTRING) {
        int is_integer = 0;
        const lua_Integer integer = lua_tointegerx(L, -1, &is_integer);
        if (is_integer) {
            value = integer;
        } else {
            int is_number = 0;
            const lua_Number number = std::ceil(lua_tonumberx(L, -1, &is_number));
            if (is_number && !std::isnan(number)) {
                // The bound is 2^63, because a double cannot hold the largest int64 exactly.
                // Converting a value outside the range would be undefined behaviour, so such
                // values, infinities included, are clamped first.
                if (number >= 9.2233720368547758e18)
                    value = std::numeric_limits<std::int64_t>::max();
                else if (number <= -9.2233720368547758e18)
                    value = std::numeric_limits<std::int64_t>::min();
                else
                    value = static_cast<std::int64_t>(number);
            }
        }
    }
    // Removes the value and the globals table, leaving the shared stack as it was found.
    lua_pop(L, 2);
    return value;
}

bool usable_space(const std::string& path, std::uint64_t* bytes) {
    if (path.empty()) return false;
    try {
        Poco::Path at;
        if (!at.tryParse(path)) return false;
        at.makeAbsolute();
        for (;;) {
            Poco::File file(at);
            if (file.exists()) {
                *bytes = file.usableSpace();
                return true;
            }
            // The root has no parent to climb to, so without this test a missing root would keep
            // the loop running forever.
            if (at.depth() == 0 && at.getFileName().empty()) return false;
            at = at.parent();
        }
    } catch (const Poco::Exception& exc) {
        ZLOG_CRITICAL("free space at %s: %s", path, exc.displayText());
    }
    return false;
}

std::wstring disk_space_message(std::int64_t required) {
    const double megabytes = static_cast<double>(required) * 0.0009765625 * 0.0009765625;
    char number[64];
    std::snprintf(number, sizeof number, "%0.2f", megabytes);
    // The skin's strings may give the text; {megabytes} stands for the figure.
    std::string text = ui::skin_text("disk_space", "The application need {megabytes}MB disk space to install.");
    const std::string token = "{megabytes}";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + std::strlen(number))) {
        text.replace(at, token.size(), number);
    }
    return utf8_to_wide(text);
}

bool check_disk_space() {
    std::string path = get_global_string("global_install_path");
    if (path.empty()) path = get_global_string("native_ui_install_path");
    const std::int64_t required = get_global_int64("global_install_space", -1);
    std::uint64_t free_bytes = 0;
    if (!usable_space(path, &free_bytes)) {
        ZLOG_CRITICAL("free space at install path %s cannot be determined, the installation goes on", path);
        return true;
    }
    const std::int64_t free_signed =
        free_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(free_bytes);
    ZLOG_INFO("install path %s: %s bytes free, %s bytes needed", path, std::to_string(free_signed),
              std::to_string(required));
    if (required > free_signed) {
        message_box(disk_space_message(required), utf8_to_wide(ui::skin_text("disk_space_caption", "info")),
                    MB_ICONINFORMATION | MB_OK | ui::box_direction_flags());
        return false;
    }
    return true;
}

void launch_main_application() {
    const std::string folder = get_global_string("global_install_path");
    const std::string name = get_global_string("global_main_app_name");
    const std::string parameter = get_global_string("global_start_parameter");
    if (name.empty()) {
        ZLOG_CRITICAL("no main application to start (global_main_app_name is empty)");
        return;
    }
    // Declared outside the try block so that the handler can log it. It is still empty if building
    // the path failed, and the bare name is logged instead.
    std::string command;
    try {
        Poco::Path program(folder);
        program.makeDirectory();
        program.append(Poco::Path(name));
        command = program.toString();
        if (process_is_elevated()) {
            // A false result means nothing was started, so falling through to the direct start
            // cannot launch a second copy.
            if (launch_as_shell_user(utf8_to_wide(command), utf8_to_wide(parameter))) {
                ZLOG_INFO("main application started as the desktop user : %s", command);
                return;
            }
            const int error = static_cast<int>(GetLastError());
            ZLOG_INFO("main application cannot be started as the desktop user (error %d), starting it directly",
                      error);
        }
        // The process handle is released at once; nobody waits for the program.
        Poco::Process::launch(command, std::vector<std::string>{parameter});
        ZLOG_INFO("main application started : %s", command);
    } catch (const Poco::Exception& exc) {
        ZLOG_CRITICAL("main application %s cannot be started: %s", command.empty() ? name : command,
                      exc.displayText());
    }
}

bool run_failed() {
    const std::int64_t code = get_global_int64("global_exit_code", 0);
    return code != kExitDone && code != kExitRestartNeeded;
}

void set_exit_code_unless_failed(int code) {
    if (run_failed()) return;
    EngineLock lock;
    lua_State* L = script_state();
    // A raw write (a script may make undeclared globals an error), which
    // cannot raise an error: the table is there and the key is a string.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushliteral(L, "global_exit_code");
    lua_pushinteger(L, code);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

bool run_silent_install() {
    const std::string base_path = get_global_string("global_install_basepath");
    std::string install_path = get_global_string("global_install_path");
    if (install_path.empty()) install_path = default_install_folder(base_path);
    ZLOG_INFO("silent install path : %s", install_path);
    set_global_string("native_ui_install_path", install_path);

    // A step that failed (global_exit_code) ends the installation there;
    // after_complete still runs.
    const char* const steps[] = {"before_install", "install_application", "before_complete"};
    for (const char* step : steps) {
        if (run_failed()) {
            ZLOG_CRITICAL("the installation failed; %s is not called", std::string(step));
            continue;
        }
        call_script_function(step);
    }
    finish_installation();

    if (get_global_bool("global_show_completewindow") && !run_failed()) {
        Poco::Path folder;
        if (!folder.tryParse(install_path)) ZLOG_CRITICAL("install path %s is not a valid path", install_path);
        show_complete_window(folder);
    }
    call_script_function("after_complete");
    return true;
}

}  // namespace zep
