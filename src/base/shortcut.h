#pragma once
// The one place that touches shell-link (.lnk) files: write a link from a
// property set, read properties back, pin a link to the taskbar or unpin it.
//
// Every operation uses the shell's COM objects on the calling thread; the
// caller initialises COM first. Failures are false results; nothing here logs.
//
//   Shortcut::ShortcutProperties p;
//   p.set_target(Poco::Path("C:\\Program Files (x86)\\App\\app.exe"));
//   p.set_arguments("--start");
//   Shortcut::WriteShortcut(Poco::Path("C:\\Users\\Public\\Desktop\\App.lnk"), p,
//                           Shortcut::SHORTCUT_CREATE_ALWAYS);
#include <Poco/Path.h>

#include <cstdint>
#include <string>

#include <windows.h>

struct IPropertyStore;

namespace zep {
namespace Shortcut {

struct ShortcutProperties {
    enum Option : std::uint32_t {
        PROPERTIES_TARGET = 0x01,
        PROPERTIES_WORKING_DIR = 0x02,
        PROPERTIES_ARGUMENTS = 0x04,
        PROPERTIES_DESCRIPTION = 0x08,
        PROPERTIES_ICON = 0x10,  // icon and icon_index together
        PROPERTIES_APP_ID = 0x20,
        PROPERTIES_DUAL_MODE = 0x40,  // accepted, never written to a link
    };

    void set_target(const Poco::Path& value) {
        target = value;
        options |= PROPERTIES_TARGET;
    }
    void set_working_directory(const Poco::Path& value) {
        working_directory = value;
        options |= PROPERTIES_WORKING_DIR;
    }
    void set_arguments(const std::string& value) {
        arguments = value;
        options |= PROPERTIES_ARGUMENTS;
    }
    void set_description(const std::string& value) {
        description = value;
        options |= PROPERTIES_DESCRIPTION;
    }
    void set_icon(const Poco::Path& file, std::int32_t index) {
        icon = file;
        icon_index = index;
        options |= PROPERTIES_ICON;
    }
    void set_app_id(const std::string& value) {
        app_id = value;
        options |= PROPERTIES_APP_ID;
    }
    void set_dual_mode(bool value) {
        dual_mode = value;
        options |= PROPERTIES_DUAL_MODE;
    }

    Poco::Path target;
    Poco::Path working_directory;
    std::string arguments;    // UTF-8
    std::string description;  // UTF-8
    Poco::Path icon;
    std::int32_t icon_index = -1;
    std::string app_id;  // UTF-8, the application user model ID
    bool dual_mode = false;
    std::uint32_t options = 0;
};

enum ShortcutOperation {
    SHORTCUT_CREATE_ALWAYS = 0,     // a new link, replacing any file of that name
    SHORTCUT_REPLACE_EXISTING = 1,  // a new link over an existing one; keeps its arguments when none are set
    SHORTCUT_UPDATE_EXISTING = 2,   // the existing link with only the set properties changed
};

// Writes the link file `shortcut_path`; true when it was saved. A failed write
// leaves an existing file as it was.
bool WriteShortcut(const Poco::Path& shortcut_path, const ShortcutProperties& properties,
                   ShortcutOperation operation);

// Reads the properties whose bits are in `options` from an existing link into
// `out` (its options say what was read); false on any failure.
bool ReadShortcut(const Poco::Path& shortcut_path, std::uint32_t options, ShortcutProperties* out);

// Reads the target (when `target` is given) and the arguments (when
// `arguments` is given); the outputs change only on success.
bool ReadShortcutTarget(const Poco::Path& shortcut_path, Poco::Path* target, std::string* arguments);

// The shell's taskbar verbs on a link file; true when the shell carried them out.
bool PinToTaskbar(const Poco::Path& shortcut_path);
bool UnpinFromTaskbar(const Poco::Path& shortcut_path);

// Programs may pin only before Windows 10 (version code below 7).
bool TaskbarPinningAvailable();
bool TaskbarPinningAvailableFor(int windows_version_code);

// Stores the application user model ID in a link's property store: true only
// when both SetValue and Commit succeeded.
bool SetStoreAppId(IPropertyStore* store, const std::wstring& app_id);

// Seams for tests: the calls through which a write tells the shell about a
// new or changed link, and stores the app id. Each setter returns the
// previous function; nullptr restores the system's own.
using ShellNotifyFunction = void (*)(LONG event, UINT flags, const wchar_t* path);
using StoreAppIdFunction = bool (*)(IPropertyStore* store, const std::wstring& app_id);
ShellNotifyFunction SetShellNotifyForTesting(ShellNotifyFunction function);
StoreAppIdFunction SetStoreAppIdForTesting(StoreAppIdFunction function);

}  // namespace Shortcut
}  // namespace zep
