// The demo product's main program. It notes every start with its arguments in
// launched.txt beside itself (one line of arguments separated by '|'), then
// greets the user with a box that closes itself after a minute (an update
// closes it sooner: the program runs until then); with
// "--no-window" in its arguments it only takes the note.
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    std::wstring line;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? L"|" : L"") + std::wstring(argv[i]);
        if (std::wstring(argv[i]).find(L"--no-window") != std::wstring::npos) quiet = true;
    }
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring note(self, n);
    note = note.substr(0, note.find_last_of(L'\\') + 1) + L"launched.txt";
    HANDLE file = CreateFileW(note.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                              nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr,
                                nullptr);
        utf8 += "\n";
        DWORD written = 0;
        WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        CloseHandle(file);
    }
    LocalFree(argv);
    if (quiet) return 0;
    // The timed box of user32 when there is one, the plain box otherwise.
    using TimedBox = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);
    const wchar_t* text = L"Zep Demo is installed and running.";
    auto timed = reinterpret_cast<TimedBox>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "MessageBoxTimeoutW")));
    if (timed)
        timed(nullptr, text, L"Zep Demo", MB_OK | MB_ICONINFORMATION, 0, 60000);
    else
        MessageBoxW(nullptr, text, L"Zep Demo", MB_OK | MB_ICONINFORMATION);
    return 0;
}
