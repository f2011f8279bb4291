#pragma once
// Well-known folders by integer key, cached for the run.
//
// PathService::Lookup(key, path) answers an absolute path for the key, or
// false with the output untouched when the folder cannot be determined or no
// provider knows the key. Answers are remembered for the life of the process;
// any thread may ask.
#include <Poco/Path.h>

#include <string>

namespace zep {

using PathKey = int;

// The keys the program asks for.
enum : PathKey {
    FILE_EXE = 7,                 // the running executable (full file path)
    DIR_USER_DESKTOP = 10,        // the user's desktop folder
    DIR_PROGRAM_FILES = 103,      // the program-files folder
    DIR_PROGRAM_FILESX86 = 104,   // the 32-bit program-files folder
    DIR_COMMON_START_MENU = 107,  // the all-users start-menu Programs folder
    DIR_START_MENU = 108,         // the user's start-menu Programs folder
    DIR_APP_DATA = 109,           // the user's roaming application-data folder
    DIR_APP_SHORTCUTS = 112,      // the application-shortcuts folder (no provider)
    DIR_COMMON_DESKTOP = 113,     // the all-users desktop folder
    DIR_USER_QUICK_LAUNCH = 114,  // the user's quick-launch folder
    DIR_TASKBAR_PINS = 115,       // the folder of the links pinned to the taskbar
};

class PathService {
public:
    // True and the absolute path for the key; false leaves `result` as it was.
    static bool Lookup(PathKey key, Poco::Path& result);

    // The path as text, or "" when the lookup fails.
    static std::string LookupString(PathKey key);
};

}  // namespace zep
