#pragma once
// Where an archive item may be written: its name checked and turned into a
// path below the destination folder.
#include <string>

namespace zep {

// Turns the name of an archive item into a relative path below the
// destination, components joined with backslashes ("." and empty components
// dropped, ".." resolved). An empty result names the destination itself.
//
// Refused, with the reason in *reason: an absolute name (leading slash or
// backslash), a colon anywhere (drive letters and alternate data streams), a
// ".." that climbs out of the destination, a component that names a device
// (CON, NUL, COM1, LPT1, ... with or without an extension), a component that
// ends with a dot or a space (Windows would drop them and the name would
// change meaning), and characters Windows does not allow in names.
bool item_relative_path(const std::wstring& name, std::wstring* relative, std::string* reason);

// The two functions below exist only in Windows builds.

// An absolute path in the form that every wide Win32 file function takes
// whatever its length: paths of MAX_PATH characters or more get the long-path
// prefix ("\\?\", or "\\?\UNC\" for a share). The path must be absolute,
// with backslashes and without "." or ".." components.
std::wstring win32_long_path(const std::wstring& absolute);

// The absolute form of a folder path (GetFullPathNameW) without a trailing
// backslash, except for a drive root. Empty when the path cannot be resolved.
std::wstring absolute_folder_path(const std::wstring& path);

}  // namespace zep
