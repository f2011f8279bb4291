// Where the stub's delay-imported DLLs come from (see src/CMakeLists.txt):
// the system directory, by full path, whenever the first call happens, also
// before wWinMain has restricted the DLL search of the process.
#include "base/system_library.h"

#include <windows.h>

#include <delayimp.h>

#include <cstddef>

namespace {

// "<name>" of an ASCII DLL name without a path into `out`; false otherwise.
bool plain_dll_name(const char* dll, wchar_t* out, std::size_t units) {
    std::size_t i = 0;
    for (; dll[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(dll[i]);
        if (i + 1 >= units || c >= 0x80 || c == '\\' || c == '/' || c == ':') return false;
        out[i] = static_cast<wchar_t>(c);
    }
    out[i] = L'\0';
    return i > 0;
}

FARPROC WINAPI delay_load_notify(unsigned note, PDelayLoadInfo info) {
    if (note != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    wchar_t name[64];  // no heap here
    if (plain_dll_name(info->szDll, name, sizeof name / sizeof name[0])) {
        if (HMODULE module = zep::load_system_library(name)) return reinterpret_cast<FARPROC>(module);
    }
    // Not in the system directory: the helper's own LoadLibrary comes next,
    // and it must not look in the current or the program's folder.
    zep::restrict_dll_search();
    return nullptr;
}

}  // namespace

// Read by the delay-load helper of the C runtime; a constant, so it is in
// place before any code of the program runs.
PfnDliHook __pfnDliNotifyHook2 = delay_load_notify;  // extern "C" through <delayimp.h>
