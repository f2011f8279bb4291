#pragma once
// The shortcut policy of the installer: where a product keeps its shortcuts
// for the current user or for all users, how a shortcut file is named and
// placed, how every shortcut that starts a given program is found and
// removed (or unpinned), and the per-user application user model ID.
//
// Link files are written and read only through the shortcut writer
// (base/shortcut.h); folders come from the path service (base/path_service.h).
// The caller initialises COM on the calling thread.
#include "base/path_service.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace zep {

// The install level of a shortcut.
enum ShellChange : std::int32_t {
    CurrentUser = 1,
    AllUsers = 2,
};

namespace ShellUtil {

enum ShortcutLocation : std::int32_t {
    Desktop = 0,
    QuickLaunch = 1,
    StartMenu = 2,               // the Programs folder of the start menu
    StartMenuSubfolder = 3,      // the product's folder below it
    StartMenuSubfolderAlt = 4,   // the same as StartMenuSubfolder
    TaskbarPins = 5,
    AppShortcuts = 6,
};

// How PlaceShortcut treats an existing shortcut.
enum ShortcutOperation : std::int32_t {
    SHELL_SHORTCUT_CREATE_ALWAYS = 0,              // create, overwriting
    SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL = 1,  // per user only when no all-users link of that name exists
    SHELL_SHORTCUT_REPLACE_EXISTING = 2,
    SHELL_SHORTCUT_UPDATE_EXISTING = 3,
};

// One requested shortcut. A field counts only when its bit is set in options
// (level, subfolder and pin_to_taskbar have no bit).
struct ShortcutProperties {
    enum Option : std::uint32_t {
        PROPERTIES_TARGET = 0x01,
        PROPERTIES_ARGUMENTS = 0x02,
        PROPERTIES_DESCRIPTION = 0x04,
        PROPERTIES_ICON = 0x08,
        PROPERTIES_APP_ID = 0x10,
        PROPERTIES_SHORTCUT_NAME = 0x20,
    };

    explicit ShortcutProperties(ShellChange level_in) : level(level_in) {}

    void set_target(const Poco::Path& value) {
        target = value;
        options |= PROPERTIES_TARGET;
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
    void set_shortcut_name(const std::string& value) {
        shortcut_name = value;
        options |= PROPERTIES_SHORTCUT_NAME;
    }

    ShellChange level;
    Poco::Path target;
    std::string arguments;
    std::string description;
    Poco::Path icon;
    std::int32_t icon_index = 0;
    std::string app_id;
    std::string shortcut_name;  // with or without ".lnk"
    std::string subfolder;      // the product's folder for StartMenuSubfolder(Alt)
    bool pin_to_taskbar = false;
    std::uint32_t options = 0;
};

class RegistryValuePredicate {
public:
    virtual ~RegistryValuePredicate() = default;
    virtual bool IsMatch(const std::string& value) const = 0;
};

// Tells whether a path names the compared program: by equal path text, or
// else by file identity (volume serial number and file index).
class ProgramCompare : public RegistryValuePredicate {
public:
    explicit ProgramCompare(const Poco::Path& path);
    bool IsMatch(const std::string& value) const override;
    bool IsSameProgram(const Poco::Path& candidate) const;

private:
    Poco::Path path_;
    Poco::File file_;
    BY_HANDLE_FILE_INFORMATION info_;
    bool require_arguments_ = false;
};

// What a clearing run could not remove, for callers that tell this apart from
// links that could not be read or locations that cannot be resolved.
struct ClearReport {
    int removal_failures = 0;
};

// A link path -> handled.
using ShortcutAction = std::function<bool(const Poco::Path&)>;

// The folder of a location at a level; for StartMenuSubfolder(Alt) with a
// subfolder name, the product folder below the Programs folder. A subfolder
// name must be relative and made of ordinary components (no ".", "..", drive,
// root or empty component); another name gives false.
bool ShortcutFolder(ShortcutLocation location, ShellChange level, const std::string& subfolder, Poco::Path* out);

// Creates (modes 0 and 1), replaces (2) or updates (3) a shortcut in
// location 0 to 4; pins a newly created one when asked and the system allows.
bool PlaceShortcut(ShortcutLocation location, const ShortcutProperties& properties, ShortcutOperation mode);

// Removes the links to `target` in a location (unpins them in TaskbarPins)
// and, in StartMenuSubfolder(Alt) and AppShortcuts, the product's folder.
bool ClearShortcuts(ShortcutLocation location, ShellChange level, const std::string& subfolder,
                    const Poco::Path& target, ClearReport* report = nullptr);

// Runs `action` on every .lnk file of the location's folder whose target is
// the compared program. False when the folder cannot be resolved, a link
// cannot be read or the action fails for one (the others are still visited).
bool ForEachMatchingShortcut(const ProgramCompare& predicate, const ShortcutAction& action,
                             ShortcutLocation location, const std::string& subfolder, ShellChange level,
                             ClearReport* report = nullptr);

// Removes the product's folder of StartMenuSubfolder(Alt) (a subfolder name is
// required) or AppShortcuts, with everything in it. Never anything else.
bool DeleteShortcutFolder(ShortcutLocation location, const std::string& subfolder, ShellChange level);

bool AppShortcutsFolder(ShellChange level, Poco::Path* out);

// The application user model ID for a base name, per user or not.
std::string AppIdFor(const std::string& base, bool per_user);
// Joins parts with "." so that the ID stays within 64 bytes; long parts lose
// their middle; spaces become "_". Cuts fall on UTF-8 character boundaries.
std::string JoinAppIdParts(const std::vector<std::string>& parts);
// "." and 20 characters derived from the user's SID; "" when it cannot be read.
// Built once per process.
const std::string& UserSuffix();

// The file name of a shortcut: the name with ".lnk" unless it already ends so.
std::string ShortcutFileName(const std::string& name);

// Tests only: the folder lookup that ShortcutFolder uses (nullptr restores the
// path service). Returns the previous one.
using FolderLookup = bool (*)(PathKey key, Poco::Path& out);
FolderLookup SetFolderLookupForTesting(FolderLookup lookup);

}  // namespace ShellUtil
}  // namespace zep
