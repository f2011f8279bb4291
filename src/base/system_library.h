#pragma once
// Where the program's DLLs come from. An installer usually starts from a
// folder full of downloaded files; a DLL planted there must never be loaded
// in place of a system one.
#include <windows.h>

#include <string>

namespace zep {

// Restricts the default DLL search of the process to the system directory
// (where the system offers it) and takes the current directory out of the
// search in any case. A name given with a full path still loads from there.
// Call before anything loads a DLL at run time. False when only the current
// directory could be taken out.
bool restrict_dll_search();

// The full path of `name` in the system directory ("" when it cannot be read).
std::wstring system_library_path(const wchar_t* name);

// Loads a system DLL from the system directory by its full path; its own
// imports are looked for there first. Null on failure (last error set).
HMODULE load_system_library(const wchar_t* name);

}  // namespace zep
