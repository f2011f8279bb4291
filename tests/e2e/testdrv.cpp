// The end-to-end tests' hands under wine: starts a program, watches the
// message boxes it opens (reads caption and text, answers them) and reports
// its exit code. Output: one JSON object per line, UTF-8.
//
//   zep-testdrv run [--timeout SECONDS] [--answer IDOK|IDCANCEL|...] [--desktop NAME] [--follow] PROGRAM [ARGS...]
//
// --follow: when the program ends after starting a program of its own file
// name (an uninstaller that goes on from a copy of itself), the driver
// reports the first exit and then watches that process as it watched the
// first: its boxes, its window for the steps, its exit.
//
// --args-file FILE: the program's arguments are the text of FILE (UTF-8, a
// final line break dropped), put on its command line as they stand, after the
// quoted program: a deployment tool's exact switches (/DIR="C:\Some Place",
// an unquoted last /D=C:\Some Place).
//
// --desktop NAME: runs the program on the desktop NAME (made when missing) and
// watches that desktop. Programs on another desktop do not meet it: not in
// its windows, not in per-desktop objects such as the installer's
// single-instance mutex. Without it, the usual desktop ("Default").
//
// --steps FILE: drives the program's window like a user while boxes are
// watched, one step a line (empty lines and lines from # on are skipped):
//   wait_window CLASS SECONDS   a visible top-level window of that class
//   click X Y                   a left click at client coordinates
//   click_control NAME          a left click in the middle of the control NAME, where the
//                               log says it is ("install window: control NAME at l,t,r,b")
//   select_control NAME         the same, unless the log says it is "(selected)" already
//   read_edit                   reports the text of the window's first Edit
//   set_edit TEXT               sets that text (the user typing it)
//   select_item TEXT            chooses the item TEXT of the window's first drop-down list
//   wait_log SECONDS TEXT       until ./run.log (or the --log file) holds TEXT
//   wait_log_again SECONDS TEXT until it holds TEXT twice
//   wait_box COUNT SECONDS      until COUNT boxes have been seen
//   answer ID|HOLD              the answer from now on (HOLD: none)
//   close | alt_f4              WM_CLOSE | the system menu's close
//   alive                       reports whether the window still exists
//   wait_gone SECONDS           until the window is gone
//   touch PATH | sleep MS
//   screenshot PATH             the window's screen pixels as a BMP file
//   topmost                     keeps the window above other programs' windows
// Each step reports {"event":"step",...} with its result.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string json_string(const std::wstring& w) {
    std::string in = utf8(w), out = "\"";
    for (unsigned char c : in) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::wstring window_text(HWND hwnd) {
    wchar_t buf[8192];
    int n = GetWindowTextW(hwnd, buf, 8192);
    return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring class_name(HWND hwnd) {
    wchar_t buf[256];
    int n = GetClassNameW(hwnd, buf, 256);
    return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

struct Search {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK find_boxes(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == s->pid && IsWindowVisible(hwnd) && class_name(hwnd) == L"#32770") s->found.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK longest_static(HWND child, LPARAM lp) {
    auto* text = reinterpret_cast<std::wstring*>(lp);
    std::wstring cls = class_name(child);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        std::wstring t = window_text(child);
        if (t.size() > text->size()) *text = t;
    }
    return TRUE;
}

// The box reads right to left: MB_RTLREADING / MB_RIGHT show on the box or
// on its text.
BOOL CALLBACK right_to_left_part(HWND child, LPARAM lp) {
    if (_wcsicmp(class_name(child).c_str(), L"Static") == 0 &&
        ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_RIGHT ||
         (GetWindowLongW(child, GWL_EXSTYLE) & (WS_EX_RTLREADING | WS_EX_RIGHT))))
        *reinterpret_cast<bool*>(lp) = true;
    return TRUE;
}

bool reads_right_to_left(HWND box) {
    bool rtl = (GetWindowLongW(box, GWL_EXSTYLE) & (WS_EX_RTLREADING | WS_EX_LAYOUTRTL | WS_EX_RIGHT)) != 0;
    EnumChildWindows(box, right_to_left_part, reinterpret_cast<LPARAM>(&rtl));
    return rtl;
}

BOOL CALLBACK first_combo(HWND child, LPARAM lp) {
    if (_wcsicmp(class_name(child).c_str(), L"ComboBox") != 0) return TRUE;
    *reinterpret_cast<HWND*>(lp) = child;
    return FALSE;
}

int answer_id(const wchar_t* name) {
    struct { const wchar_t* name; int id; } ids[] = {
        {L"IDOK", IDOK}, {L"IDCANCEL", IDCANCEL}, {L"IDYES", IDYES}, {L"IDNO", IDNO},
        {L"IDABORT", IDABORT}, {L"IDRETRY", IDRETRY}, {L"IDIGNORE", IDIGNORE}};
    for (auto& i : ids)
        if (_wcsicmp(i.name, name) == 0) return i.id;
    return _wtoi(name);
}

std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    int slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') { ++slashes; continue; }
        if (c == L'"') out.append(static_cast<std::size_t>(slashes * 2 + 1), L'\\');
        else out.append(static_cast<std::size_t>(slashes), L'\\');
        slashes = 0;
        out += c;
    }
    out.append(static_cast<std::size_t>(slashes * 2), L'\\');
    return out + L"\"";
}

std::mutex g_out;
std::atomic<int> g_answer{IDOK};
std::atomic<int> g_boxes_seen{0};

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

struct WindowSearch {
    DWORD pid;
    std::wstring cls;
    HWND found;
};

BOOL CALLBACK find_window_of(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<WindowSearch*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == s->pid && IsWindowVisible(hwnd) && class_name(hwnd) == s->cls) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK first_edit(HWND child, LPARAM lp) {
    if (_wcsicmp(class_name(child).c_str(), L"Edit") == 0) {
        *reinterpret_cast<HWND*>(lp) = child;
        return FALSE;
    }
    return TRUE;
}

bool wait_until(double seconds, const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        if (GetTickCount() - start > static_cast<DWORD>(seconds * 1000)) return false;
        Sleep(50);
    }
}

template <typename T>
T proc(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// GDI is loaded on demand: the driver links user32 only.
bool screenshot(HWND hwnd, const std::string& path) {
    HMODULE gdi = LoadLibraryW(L"gdi32.dll");
    if (!gdi) return false;
    auto create_dc = proc<HDC(WINAPI*)(HDC)>(gdi, "CreateCompatibleDC");
    auto create_dib = proc<HBITMAP(WINAPI*)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD)>(gdi, "CreateDIBSection");
    auto select = proc<HGDIOBJ(WINAPI*)(HDC, HGDIOBJ)>(gdi, "SelectObject");
    auto blt = proc<BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, DWORD)>(gdi, "BitBlt");
    auto delete_dc = proc<BOOL(WINAPI*)(HDC)>(gdi, "DeleteDC");
    auto delete_object = proc<BOOL(WINAPI*)(HGDIOBJ)>(gdi, "DeleteObject");
    if (!create_dc || !create_dib || !select || !blt || !delete_dc || !delete_object) return false;
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC mem = create_dc(screen);
    void* bits = nullptr;
    HBITMAP bmp = create_dib(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (mem && bmp && bits) {
        HGDIOBJ old = select(mem, bmp);
        ok = blt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
        select(mem, old);
        if (ok) {
            BITMAPFILEHEADER fh{};
            const DWORD size = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
            fh.bfType = 0x4D42;
            fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
            fh.bfSize = fh.bfOffBits + size;
            std::ofstream out(wide(path).c_str(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
            out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
            out.write(static_cast<const char*>(bits), size);
            ok = static_cast<bool>(out);
        }
    }
    if (bmp) delete_object(bmp);
    if (mem) delete_dc(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Tests running beside this one share the display, and their windows open
// in its middle: for its screenshot the window moves to the top left corner,
// where no other window is, one driver at a time, is painted again there, and
// goes back.
bool screenshot_alone(HWND hwnd, const std::string& path) {
    HANDLE turn = CreateMutexW(nullptr, FALSE, L"Local\\zep-testdrv-screenshot");
    if (turn) WaitForSingleObject(turn, 60000);
    RECT home{};
    GetWindowRect(hwnd, &home);
    const UINT flags = SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, flags);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    const bool ok = screenshot(hwnd, path);
    SetWindowPos(hwnd, HWND_NOTOPMOST, home.left, home.top, 0, 0, flags);
    if (turn) {
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
    return ok;
}

void post_click(HWND hwnd, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    Sleep(50);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    Sleep(50);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
    Sleep(150);
}

// The log file wait_log reads (--log).
std::wstring g_log = L"run.log";

// The process the driver watches; --follow moves it on.
std::atomic<DWORD> g_pid{0};

// The desktop of --desktop, which the steps' thread watches too.
HDESK g_desktop = nullptr;

// Runs the steps of `path` against the windows of the watched process.
void run_steps(const std::wstring& path) {
    if (g_desktop) SetThreadDesktop(g_desktop);  // EnumWindows lists the thread's desktop
    std::ifstream in(path.c_str());
    HWND window = nullptr;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string op;
        if (!(words >> op)) continue;
        std::string rest;
        std::getline(words >> std::ws, rest);
        std::istringstream args(rest);
        bool ok = true;
        std::string extra;
        if (op == "wait_window") {
            std::string cls;
            double seconds = 30;
            args >> cls >> seconds;
            ok = wait_until(seconds, [&] {
                WindowSearch s{g_pid.load(), wide(cls), nullptr};
                EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&s));
                window = s.found;
                return window != nullptr;
            });
            if (ok) Sleep(300);  // first paint
        } else if (op == "click") {
            int x = 0, y = 0;
            args >> x >> y;
            ok = window != nullptr;
            if (ok) post_click(window, x, y);
        } else if (op == "click_control" || op == "select_control") {
            std::string name;
            args >> name;
            std::ifstream log(g_log.c_str(), std::ios::binary);
            const std::string marker = "install window: control " + name + " at ";
            int l = 0, t = 0, r = 0, b = 0;
            bool found = false, selected = false;
            for (std::string text; std::getline(log, text);) {
                const std::size_t at = text.find(marker);
                if (at != std::string::npos &&
                    std::sscanf(text.c_str() + at + marker.size(), "%d,%d,%d,%d", &l, &t, &r, &b) == 4) {
                    found = true;  // the last one counts
                    selected = text.find("(selected)", at) != std::string::npos;
                }
            }
            ok = window != nullptr && found;
            if (ok && (op == "click_control" || !selected)) post_click(window, (l + r) / 2, (t + b) / 2);
        } else if (op == "select_item") {
            HWND combo = nullptr;
            if (window) EnumChildWindows(window, first_combo, reinterpret_cast<LPARAM>(&combo));
            const LRESULT index = combo ? SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                       reinterpret_cast<LPARAM>(wide(rest).c_str()))
                                        : CB_ERR;
            ok = index != CB_ERR;
            if (ok) {
                // As the user's choice arrives: the selection, then its notification.
                SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
                SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                             reinterpret_cast<LPARAM>(combo));
            }
        } else if (op == "read_edit" || op == "set_edit") {
            HWND edit = nullptr;
            if (window) EnumChildWindows(window, first_edit, reinterpret_cast<LPARAM>(&edit));
            ok = edit != nullptr;
            if (ok && op == "set_edit") {
                SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(rest).c_str()));
            } else if (ok) {
                wchar_t buf[4096] = {};
                SendMessageW(edit, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
                extra = ",\"text\":" + json_string(buf);
            }
        } else if (op == "wait_log" || op == "wait_log_again") {
            // wait_log_again: TEXT a second time (a window opened again).
            double seconds = 30;
            args >> seconds;
            std::string text;
            std::getline(args >> std::ws, text);
            const int times = op == "wait_log" ? 1 : 2;
            ok = !text.empty() && wait_until(seconds, [&] {
                std::ifstream log(g_log.c_str(), std::ios::binary);
                std::stringstream all;
                all << log.rdbuf();
                const std::string whole = all.str();
                int found = 0;
                for (std::size_t at = whole.find(text); at != std::string::npos && found < times;
                     at = whole.find(text, at + text.size()))
                    ++found;
                return found >= times;
            });
        } else if (op == "wait_box") {
            int count = 1;
            double seconds = 30;
            args >> count >> seconds;
            ok = wait_until(seconds, [&] { return g_boxes_seen.load() >= count; });
        } else if (op == "answer") {
            g_answer = rest == "HOLD" ? 0 : answer_id(wide(rest).c_str());
        } else if (op == "close" || op == "alt_f4") {
            ok = window != nullptr;
            if (ok && op == "close") PostMessageW(window, WM_CLOSE, 0, 0);
            else if (ok) PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            Sleep(300);
        } else if (op == "topmost") {
            // Above the windows of other programs (tests running beside this
            // one), so that its screenshots show only this window.
            ok = window && SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        } else if (op == "alive") {
            ok = window && IsWindow(window);
        } else if (op == "wait_gone") {
            double seconds = 30;
            args >> seconds;
            ok = wait_until(seconds, [&] { return !window || !IsWindow(window); });
        } else if (op == "touch") {
            std::ofstream(wide(rest).c_str()) << "go";
        } else if (op == "sleep") {
            int ms = 0;
            args >> ms;
            Sleep(static_cast<DWORD>(ms));
        } else if (op == "screenshot") {
            ok = window && screenshot_alone(window, rest);
        } else {
            ok = false;
            extra = ",\"error\":\"unknown step\"";
        }
        emit("{\"event\":\"step\",\"line\":" + std::to_string(number) + ",\"op\":" + json_string(wide(op)) +
             ",\"ok\":" + (ok ? "true" : "false") + extra + "}");
    }
    emit("{\"event\":\"steps_done\"}");
}

std::wstring base_name(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A process that `parent` started whose executable has the name `name`.
DWORD child_named(DWORD parent, const std::wstring& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, name.c_str()) == 0) {
            found = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

int run(int argc, wchar_t** argv) {
    double timeout = 60;
    std::wstring steps;
    std::wstring desktop_name;
    std::wstring args_file;
    bool follow = false;
    int i = 2;
    for (; i < argc; ++i) {
        if (wcscmp(argv[i], L"--timeout") == 0 && i + 1 < argc) timeout = _wtof(argv[++i]);
        else if (wcscmp(argv[i], L"--answer") == 0 && i + 1 < argc) g_answer = answer_id(argv[++i]);
        else if (wcscmp(argv[i], L"--steps") == 0 && i + 1 < argc) steps = argv[++i];
        else if (wcscmp(argv[i], L"--desktop") == 0 && i + 1 < argc) desktop_name = argv[++i];
        else if (wcscmp(argv[i], L"--follow") == 0) follow = true;
        else if (wcscmp(argv[i], L"--log") == 0 && i + 1 < argc) g_log = argv[++i];
        else if (wcscmp(argv[i], L"--args-file") == 0 && i + 1 < argc) args_file = argv[++i];
        else break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: zep-testdrv run [--timeout S] [--answer ID] [--desktop NAME] [--steps FILE] [--log FILE] [--follow] [--args-file FILE] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring cmd;
    for (int j = i; j < argc; ++j) cmd += (j > i ? L" " : L"") + quote(argv[j]);
    if (!args_file.empty()) {
        std::ifstream in(args_file.c_str(), std::ios::binary);
        if (!in) {
            std::printf("{\"event\":\"error\",\"text\":\"cannot read the arguments file\"}\n");
            return 3;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string line = text.str();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) cmd += L" " + wide(line);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!desktop_name.empty()) {
        // Kept open until the driver ends, so the desktop outlives the program.
        // The driver's thread moves there too: EnumWindows lists that desktop's windows.
        HDESK desktop = CreateDesktopW(desktop_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (!desktop || !SetThreadDesktop(desktop)) {
            std::printf("{\"event\":\"error\",\"text\":\"desktop %s failed %lu\"}\n", utf8(desktop_name).c_str(),
                        GetLastError());
            return 3;
        }
        si.lpDesktop = &desktop_name[0];
        g_desktop = desktop;
    }
    // --follow: the program runs in a job whose port tells of every process
    // started in it, so that a copy is held (and its exit code kept) even
    // when it ends before the next look at the process list.
    HANDLE job = nullptr, port = nullptr;
    if (follow) {
        job = CreateJobObjectW(nullptr, nullptr);
        port = job ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1) : nullptr;
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
        link.CompletionKey = job;
        link.CompletionPort = port;
        if (!port || !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof link)) {
            if (port) CloseHandle(port);
            port = nullptr;
        }
    }
    PROCESS_INFORMATION pi{};
    const bool suspended = port != nullptr;
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr,
                        &si, &pi)) {
        std::printf("{\"event\":\"error\",\"text\":\"CreateProcess failed %lu\"}\n", GetLastError());
        return 3;
    }
    if (port && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(port);
        port = nullptr;
    }
    if (suspended) ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    const DWORD start = GetTickCount();
    std::vector<HWND> answered, seen_boxes;
    g_pid = pi.dwProcessId;
    if (!steps.empty()) std::thread(run_steps, steps).detach();
    const std::wstring program = base_name(argv[i]);
    // --follow: the copy is watched (its boxes, its window) from the moment
    // it runs, while the first process may still wait for it; the first
    // exit reported is the first process's, then the copy's.
    const DWORD first_pid = pi.dwProcessId;
    HANDLE copy = nullptr;
    DWORD copy_pid = 0;
    bool following = false;
    bool copy_from_job = false;  // told by the job, not found in the process list
    const auto find_copy = [&] {
        if (copy) return;
        DWORD next = 0;
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED data = nullptr;
        while (!next && port && GetQueuedCompletionStatus(port, &message, &key, &data, 0)) {
            const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
            if (message == JOB_OBJECT_MSG_NEW_PROCESS && pid != first_pid) next = pid;
        }
        if (next) {
            copy = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, next);
            wchar_t image[MAX_PATH * 2] = {};
            DWORD size = MAX_PATH * 2;
            if (copy && (!QueryFullProcessImageNameW(copy, 0, image, &size) ||
                         _wcsicmp(base_name(image).c_str(), program.c_str()) != 0)) {
                CloseHandle(copy);  // another program the first one started
                copy = nullptr;
            }
            if (copy) {
                copy_pid = next;
                g_pid = next;
                copy_from_job = true;
                return;
            }
        }
        next = child_named(first_pid, program);
        if (next == 0) return;
        copy = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, next);
        if (!copy) return;
        copy_pid = next;
        g_pid = next;
    };
    for (;;) {
        if (follow && !following) find_copy();
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
            if (!follow || following) break;
            find_copy();
            if (!copy) break;
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            emit("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}");
            emit("{\"event\":\"follow\",\"pid\":" + std::to_string(copy_pid) + ",\"by\":\"" +
                 (copy_from_job ? "job" : "process list") + "\"}");
            pi.hProcess = copy;
            g_pid = copy_pid;
            following = true;
            continue;
        }
        Search s{g_pid.load(), {}};
        EnumWindows(find_boxes, reinterpret_cast<LPARAM>(&s));
        for (HWND box : s.found) {
            bool seen = false, done = false;
            for (HWND a : seen_boxes) seen = seen || a == box;
            for (HWND a : answered) done = done || a == box;
            if (done) continue;
            if (!seen) {
                // Let the box finish making its controls (a busy machine takes longer).
                std::wstring text;
                for (int tries = 0; tries < 30 && (text.empty() || window_text(box).empty()); ++tries) {
                    Sleep(100);
                    text.clear();
                    EnumChildWindows(box, longest_static, reinterpret_cast<LPARAM>(&text));
                }
                emit("{\"event\":\"box\",\"caption\":" + json_string(window_text(box)) +
                     ",\"text\":" + json_string(text) +
                     ",\"rtl\":" + (reads_right_to_left(box) ? "true" : "false") + "}");
                seen_boxes.push_back(box);
                ++g_boxes_seen;
            }
            const int answer = g_answer.load();
            if (answer == 0) continue;  // held by a step
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
            answered.push_back(box);
        }
        if (GetTickCount() - start > static_cast<DWORD>(timeout * 1000)) {
            if (copy && !following) TerminateProcess(copy, 124);
            TerminateProcess(pi.hProcess, 124);
            emit("{\"event\":\"timeout\"}");
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hProcess);
            return 124;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    emit("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return run(argc, argv);
    std::fprintf(stderr, "usage: zep-testdrv run [--timeout S] [--answer ID] [--desktop NAME] [--steps FILE] [--log FILE] [--follow] PROGRAM [ARGS...]\n");
    return 2;
}
