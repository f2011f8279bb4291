/*
 * Turns integer keys into absolute paths and keeps each answer in a process-wide map guarded by a
 * mutex. A lookup tries the map first, then asks the providers in array order until one serves the
 * key, makes a relative answer absolute and stores it. Some keys are built on others, so a
 * provider can call back into the lookup; that is why no lock is held while providers run.
 * Failures are not stored, so a later call for the same key tries again.
 */
#include "base/path_service.h"

#include "base/text.h"

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zep {

namespace {

// The full path of the running executable. A path longer than the buffer is
// not cut: the buffer grows until the whole name fits.
bool executable_path(Poco::Path& out) {
    std::vector<wchar_t> buffer(MAX_PATH);
    // Starting from MAX_PATH (260), the sizes tried are 260, 520 and so on up to 16640; the next
    // doubling, 33280, passes the bound and ends the loop.
    while (buffer.size() <= 32768) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return false;
        // A cut name makes the call return the full buffer size, so only a smaller count proves
        // that the name fits. The count leaves out the terminator.
        if (n < buffer.size()) {
            out = Poco::Path(wide_to_utf8(std::wstring(buffer.data(), n)));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

bool shell_folder(int csidl, Poco::Path& out) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
    const std::string text = wide_to_utf8(buffer);
    if (text.empty()) return false;
    out = Poco::Path(text);
    return true;
}

// Decided once per process, on first use.
bool is_64bit_windows() {
    static const bool result = [] {
        SYSTEM_INFO info = {};
        // Unlike GetSystemInfo, this reports the real machine to a 32-bit process running on
        // 64-bit Windows.
        GetNativeSystemInfo(&info);
        return info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
    }();
    return result;
}

// The Windows folder provider: keys 7, 10 and 101 and up.
bool windows_provider(PathKey key, Poco::Path& out) {
    switch (key) {
        case FILE_EXE:
            return executable_path(out);
        case DIR_USER_DESKTOP:
            return shell_folder(CSIDL_DESKTOPDIRECTORY, out);
        case DIR_PROGRAM_FILES:
            return shell_folder(CSIDL_PROGRAM_FILES, out);
        case DIR_PROGRAM_FILESX86:
            // 32-bit Windows has a single program-files folder, so the plain one is asked for
            // there.
            return shell_folder(is_64bit_windows() ? CSIDL_PROGRAM_FILESX86 : CSIDL_PROGRAM_FILES, out);
        case DIR_COMMON_START_MENU:
            return shell_folder(CSIDL_COMMON_PROGRAMS, out);
        case DIR_START_MENU:
            return shell_folder(CSIDL_PROGRAMS, out);
        case DIR_APP_DATA:
            return shell_folder(CSIDL_APPDATA, out);
        case DIR_COMMON_DESKTOP:
            return shell_folder(CSIDL_COMMON_DESKTOPDIRECTORY, out);
        case DIR_USER_QUICK_LAUNCH: {
            Poco::Path base;
            // Lookup takes the state lock again, and std::mutex is not recursive: holding it
            // around a provider would deadlock here.
            if (!PathService::Lookup(DIR_APP_DATA, base)) return false;
            // The shell's text has no trailing separator, so its last part parses as a file name.
            // Without this step setFileName would replace "Roaming" instead of adding below it.
            base.makeDirectory();
            base.pushDirectory("Microsoft");
            base.pushDirectory("Internet Explorer");
            base.setFileName("Quick Launch");
            out = base;
            return true;
        }
        case DIR_TASKBAR_PINS: {
            Poco::Path base;
            // Goes through two more keys, so one successful call leaves three paths in the cache.
            if (!PathService::Lookup(DIR_USER_QUICK_LAUNCH, base)) return false;
            base.makeDirectory();
            base.pushDirectory("User Pinned");
            base.setFileName("TaskBar");
            out = base;
            return true;
        }
        default:  // DIR_APP_SHORTCUTS has no provider
            return false;
    }
}

using Provider = bool (*)(PathKey, Poco::Path&);
const Provider kProviders[] = {windows_provider};

struct ServiceState {
    std::mutex lock;
    std::map<PathKey, Poco::Path> cache;
};

ServiceState& state() {
    static ServiceState s;  // made once, safely against concurrent first use
    return s;
}

}  // namespace

bool PathService::Lookup(PathKey key, Poco::Path& result) {
    ServiceState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.cache.find(key);
        if (it != s.cache.end()) {
            result = it->second;
            return true;
        }
    }
    // Providers run without the lock: two threads may compute the same key,
    // and the later store wins with an equal value.
    Poco::Path path;
    bool served = false;
    for (Provider provider : kProviders) {
        if (provider(key, path)) {
            served = true;
            break;
        }
    }
    if (!served || path.toString().empty()) return false;
    if (path.isRelative()) {
        // Resolved against the current directory at this moment; the stored answer does not follow
        // later directory changes.
        path.makeAbsolute();
        if (path.toString().empty()) return false;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.cache[key] = path;
    }
    result = path;
    return true;
}

std::string PathService::LookupString(PathKey key) {
    Poco::Path path;
    if (!Lookup(key, path)) return std::string();
    return path.toString();
}

}  // namespace zep
