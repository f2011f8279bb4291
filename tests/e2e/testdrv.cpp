// The end-to-end tests' hands under wine: starts a program, watches the
// message boxes it opens (reads caption and text, answers them) and reports
// its exit code. Output: one JSON object per line, UTF-8.
//
//   zep-testdrv run [--timeout SECONDS] [--answer IDOK|IDCANCEL|...] [--desktop NAME] PROGRAM [ARGS...]
//
// --desktop NAME: runs the program on the desktop NAME (made when missing) and
// watches that desktop. Programs on another desktop do not meet it: not in
// its windows, not in per-desktop objects such as the installer's
// single-instance mutex. Without it, the usual desktop ("Default").
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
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

int run(int argc, wchar_t** argv) {
    double timeout = 60;
    int answer = IDOK;
    std::wstring desktop_name;
    int i = 2;
    for (; i < argc; ++i) {
        if (wcscmp(argv[i], L"--timeout") == 0 && i + 1 < argc) timeout = _wtof(argv[++i]);
        else if (wcscmp(argv[i], L"--answer") == 0 && i + 1 < argc) answer = answer_id(argv[++i]);
        else if (wcscmp(argv[i], L"--desktop") == 0 && i + 1 < argc) desktop_name = argv[++i];
        else break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: zep-testdrv run [--timeout S] [--answer ID] [--desktop NAME] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring cmd;
    for (int j = i; j < argc; ++j) cmd += (j > i ? L" " : L"") + quote(argv[j]);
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
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("{\"event\":\"error\",\"text\":\"CreateProcess failed %lu\"}\n", GetLastError());
        return 3;
    }
    CloseHandle(pi.hThread);
    const DWORD start = GetTickCount();
    std::vector<HWND> answered;
    for (;;) {
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
        Search s{pi.dwProcessId, {}};
        EnumWindows(find_boxes, reinterpret_cast<LPARAM>(&s));
        for (HWND box : s.found) {
            bool seen = false;
            for (HWND a : answered) seen = seen || a == box;
            if (seen) continue;
            Sleep(100);  // let the box finish painting its controls
            std::wstring text;
            EnumChildWindows(box, longest_static, reinterpret_cast<LPARAM>(&text));
            std::printf("{\"event\":\"box\",\"caption\":%s,\"text\":%s}\n", json_string(window_text(box)).c_str(),
                        json_string(text).c_str());
            std::fflush(stdout);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
            answered.push_back(box);
        }
        if (GetTickCount() - start > static_cast<DWORD>(timeout * 1000)) {
            TerminateProcess(pi.hProcess, 124);
            std::printf("{\"event\":\"timeout\"}\n");
            std::fflush(stdout);
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hProcess);
            return 124;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    std::printf("{\"event\":\"exit\",\"code\":%lu}\n", code);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return run(argc, argv);
    std::fprintf(stderr, "usage: zep-testdrv run [--timeout S] [--answer ID] [--desktop NAME] PROGRAM [ARGS...]\n");
    return 2;
}
