#include "base/system_library.h"

#include <cwchar>

namespace zep {

bool restrict_dll_search() {
    SetDllDirectoryW(L"");  // no current directory in the search order
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    auto set_default = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                    reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                              : nullptr;
    return set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {

// "<system directory>\<name>" into `out` (`units` units); false when it does
// not fit. Uses no heap: the crash handler loads its DLL through it.
bool format_system_path(const wchar_t* name, wchar_t* out, std::size_t units) {
    const UINT n = GetSystemDirectoryW(out, static_cast<UINT>(units));
    if (n == 0 || n >= units) return false;
    std::size_t pos = n;
    if (out[pos - 1] != L'\\') out[pos++] = L'\\';
    const std::size_t len = wcslen(name);
    if (pos + len + 1 > units) return false;
    wmemcpy(out + pos, name, len + 1);
    return true;
}

}  // namespace

std::wstring system_library_path(const wchar_t* name) {
    wchar_t path[MAX_PATH + 64];
    return format_system_path(name, path, MAX_PATH + 64) ? std::wstring(path) : std::wstring();
}

HMODULE load_system_library(const wchar_t* name) {
    wchar_t path[MAX_PATH + 64];
    if (!format_system_path(name, path, MAX_PATH + 64)) return nullptr;
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace zep
