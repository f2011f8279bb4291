// A small program the process tests launch, find, close and kill.
//
//   zep_test_child version                 exit code: the Windows version code it sees
//   zep_test_child argv FILE [ARGS...]     writes the count and each argument (one a line,
//                                          in brackets, UTF-8) into FILE, exit code 0
//   zep_test_child sleep MS [CODE]         sleeps, then exits with CODE (default 0)
//   zep_test_child window CLASS TITLE [stubborn] [CODE]
//                                          opens a top-level window of that class and title
//                                          and exits with CODE when it is closed; "stubborn"
//                                          ignores WM_CLOSE and SC_CLOSE (only termination ends it)
#include "base/windows_version.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool g_stubborn = false;
int g_code = 0;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_CLOSE && g_stubborn) return 0;
            break;
        case WM_CLOSE:
            if (g_stubborn) return 0;
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(g_code);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int run_window(const wchar_t* class_name, const wchar_t* title) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    if (!RegisterClassW(&wc)) return 90;
    HWND hwnd = CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd) return 91;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 99;
    const std::wstring mode = argv[1];
    if (mode == L"version") return static_cast<int>(zep::get_windows_version());
    if (mode == L"argv" && argc >= 3) {
        FILE* f = _wfopen(argv[2], L"wb");
        if (!f) return 98;
        std::fprintf(f, "%d\n", argc - 3);
        for (int i = 3; i < argc; ++i) std::fprintf(f, "[%s]\n", utf8(argv[i]).c_str());
        std::fclose(f);
        return 0;
    }
    if (mode == L"sleep" && argc >= 3) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return argc >= 4 ? _wtoi(argv[3]) : 0;
    }
    if (mode == L"window" && argc >= 4) {
        for (int i = 4; i < argc; ++i) {
            if (std::wstring(argv[i]) == L"stubborn")
                g_stubborn = true;
            else
                g_code = _wtoi(argv[i]);
        }
        return run_window(argv[2], argv[3]);
    }
    return 97;
}
