/*
 * Resolves the folders in which shortcuts live, writes shortcuts there, and later finds and
 * removes those that start a given program. Folder paths come through g_lookup and ShortcutFolder,
 * which placing, clearing and deleting share. Clearing runs from ClearShortcuts through
 * ForEachMatchingShortcut, which asks a ProgramCompare about a link's target and hands matches to
 * an action; the product folder is deleted afterwards if nothing failed. The application ID
 * functions at the end also name the AppShortcuts folder, so a change in how an ID is built
 * changes which folder is looked for.
 */
#include "setup_helpers/shell_util.h"

#include "base/shortcut.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/windows_version.h"
#include "base/zlog.h"

#include <Poco/Base32Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <sstream>

namespace zep {
namespace ShellUtil {

namespace {

// Swapped at run time by SetFolderLookupForTesting; atomic, so a swap on one thread cannot give
// another thread a torn pointer.
std::atomic<FolderLookup> g_lookup{&PathService::Lookup};

bool lookup(PathKey key, Poco::Path& out) { return g_lookup.load()(key, out); }

std::string location_text(ShortcutLocation location) { return std::to_string(static_cast<int>(location)); }

// A component of a product folder name: not empty, not made of dots and
// blanks only (".", "..", "..." all lead out of the folder), no drive colon,
// no wildcard or reserved character.
bool ordinary_component(const std::string& component) {
    if (component.empty()) return false;
    if (component.find_first_not_of(". ") == std::string::npos) return false;
    for (unsigned char c : component) {
        // The control-character test comes first and also catches a zero byte, which strchr would
        // otherwise match against the terminator of its list. Reading the characters as unsigned
        // keeps UTF-8 bytes from 0x80 up from counting as negative and being refused.
        if (c < 0x20 || std::strchr("<>:\"|?*", c)) return false;
    }
    return true;
}

// Splits a relative folder name into ordinary components; false for anything
// else (absolute, drive or UNC paths, "." and "..", empty components). Trailing
// separators are dropped first.
bool split_subfolder(const std::string& name, std::vector<std::string>& components) {
    std::string text = name;
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    // A name made only of separators is empty by now and is refused, not taken as the base folder
    // itself.
    if (text.empty()) return false;
    components.clear();
    std::string current;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            // An empty piece means a leading or doubled separator, so "\Zep" and "Zep\\Tools" fail
            // here, while "Zep/Tools\" gives "Zep" and "Tools". After a failure components may
            // hold the pieces before the bad one, so it counts only when the result is true.
            if (!ordinary_component(current)) return false;
            components.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // No separator follows the last piece, so the loop leaves it in current, unchecked.
    if (!ordinary_component(current)) return false;
    components.push_back(current);
    return true;
}

// `child` lies strictly below `parent` (both absolute, compared as folders).
bool strictly_below(Poco::Path child, Poco::Path parent) {
    child.makeDirectory();
    parent.makeDirectory();
    const std::string c = child.toString();
    const std::string p = parent.toString();
    return !p.empty() && c.size() > p.size() && c.compare(0, p.size(), p) == 0;
}

// OR-ing 0x20 folds ASCII capitals, as 'L' (0x4C) becomes 'l' (0x6C), so "Zep.LNK" counts as
// already ending in ".lnk".
bool ends_with_lnk(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'l' && (tail[2] | 0x20) == 'n' && (tail[3] | 0x20) == 'k';
}

// Poco gives an extension without its dot, hence three characters here against four in
// ends_with_lnk.
bool is_link_extension(const std::string& extension) {
    return extension.size() == 3 && (extension[0] | 0x20) == 'l' && (extension[1] | 0x20) == 'n' &&
           (extension[2] | 0x20) == 'k';
}

// The identity of a file: volume serial number and file index.
bool read_identity(const Poco::Path& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Attribute access is enough for GetFileInformationByHandle. Without
    // FILE_FLAG_BACKUP_SEMANTICS CreateFileW does not open folders, so a folder gives false here.
    UniqueHandle file(CreateFileW(utf8_to_wide(path.toString()).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    return GetFileInformationByHandle(file.get(), info) != FALSE;
}

bool file_exists(const Poco::Path& path) {
    // Poco::File asserts on an empty path, so that case is sorted out first. A path that cannot be
    // queried counts as missing, which spares the callers a handler of their own.
    if (path.toString().empty()) return false;
    try {
        return Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// remove throws when the link cannot be deleted, so true is reached only on success;
// ForEachMatchingShortcut catches the exception and counts the failure.
bool delete_link(const Poco::Path& link) {
    Poco::File(link).remove(false);
    return true;
}

// A false from the unpin call does not tell "was not pinned" from "failed", so it is only logged
// and the link still counts as handled.
bool unpin_link(const Poco::Path& link) {
    ZLOG_INFO("Trying to unpin from taskbar %s", link.toString());
    if (!Shortcut::UnpinFromTaskbar(link)) ZLOG_INFO("%s wasn't pinned to taskbar (or the unpin failed).", link.toString());
    return true;
}

// NotResolved means that no folder could be determined for the request; Failed means that a folder
// was found but refused or not deleted. ClearShortcuts adds only Failed to removal_failures.
enum class FolderRemoval { Removed, NotResolved, Failed };

FolderRemoval remove_product_folder(ShortcutLocation location, const std::string& subfolder, ShellChange level) {
    if (location != StartMenuSubfolder && location != StartMenuSubfolderAlt && location != AppShortcuts) {
        ZLOG_CRITICAL("Location %d has no product folder to delete", static_cast<int>(location));
        return FolderRemoval::NotResolved;
    }
    // With an empty name ShortcutFolder would answer with the Programs folder itself, so the
    // request ends before a path is built. AppShortcuts needs no name, as its folder follows from
    // the application ID.
    if (location != AppShortcuts && subfolder.empty()) {
        ZLOG_CRITICAL("No product folder name given for location %d: nothing deleted", static_cast<int>(location));
        return FolderRemoval::NotResolved;
    }
    Poco::Path folder;
    if (!ShortcutFolder(location, level, subfolder, &folder)) {
        ZLOG_CRITICAL("Cannot find path at location %d", static_cast<int>(location));
        return FolderRemoval::NotResolved;
    }
    // Never anything but a folder strictly below its base folder.
    Poco::Path base;
    // AppShortcuts asks lookup directly for its base, because ShortcutFolder would return the
    // product folder again and the comparison would then be of a folder with itself.
    const bool have_base = location == AppShortcuts ? lookup(DIR_APP_SHORTCUTS, base)
                                                    : ShortcutFolder(StartMenu, level, std::string(), &base);
    if (!have_base || !strictly_below(folder, base)) {
        ZLOG_CRITICAL("Refused to delete %s: not a product folder", folder.toString());
        return FolderRemoval::Failed;
    }
    try {
        Poco::File directory(folder);
        // A folder that is already gone counts as removed. Otherwise the contents go with it, and
        // a failure arrives as an exception.
        if (directory.exists()) directory.remove(true);
        return FolderRemoval::Removed;
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("Cannot delete the folder %s: %s", folder.toString(), e.displayText());
        return FolderRemoval::Failed;
    }
}

std::string compute_user_suffix() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::string();
    DWORD size = 0;
    // This first call is meant to fail: it only reports the buffer size needed. If not even that
    // works, size stays 0 and the next test ends the function.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) return std::string();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::string();
    // The Sid pointer in TOKEN_USER points into buffer, so buffer must live until the SID has been
    // turned into text.
    const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* raw = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &raw) || !raw) return std::string();
    // ConvertSidToStringSidW leaves the text to its caller to free with LocalFree, so ownership
    // goes to a LocalPtr at once.
    LocalPtr<wchar_t> sid_text(raw);
    const std::string sid = wide_to_utf8(sid_text.get());

    Poco::MD5Engine md5;
    md5.update(sid);
    // The encoder gets the 32-character hex text of the digest, not its 16 bytes. Those 256 bits
    // make 52 base32 characters before padding, so the cut to 20 always finds enough, and with the
    // dot the suffix has 21 bytes. Another encoding or length would change every per-user ID and
    // the folder that AppShortcutsFolder looks for.
    const std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
    std::ostringstream encoded;
    {
        Poco::Base32Encoder encoder(encoded);
        encoder << hex;
        // Writes out the last, incomplete group of bits, so it must come before encoded is read.
        encoder.close();
    }
    return "." + encoded.str().substr(0, 20);
}

// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string utf8_head(const std::string& text, std::size_t bytes) {
    if (bytes >= text.size()) return text;
    // text[end] is the first byte cut off. If it is a continuation byte (10xxxxxx), the cut would
    // split a character and moves back: for the bytes 61 C3 A9 and a limit of 2, end goes from 2
    // to 1 and only 61 remains.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The longest suffix of at most `bytes` bytes that starts on a character boundary.
std::string utf8_tail(const std::string& text, std::size_t bytes) {
    if (bytes >= text.size()) return text;
    // Here the cut moves forward, past the rest of a split character: for C3 A9 61 and a limit of
    // 2, start goes from 1 to 2 and only 61 remains.
    std::size_t start = text.size() - bytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

}  // namespace

// ProgramCompare ------------------------------------------------------------

ProgramCompare::ProgramCompare(const Poco::Path& path) : path_(path), file_(path.toString()) {
    // A missing or unreadable file does not make construction fail; info_ then stays zeroed. The
    // identity is read only here, so it describes the file as it was at construction.
    std::memset(&info_, 0, sizeof(info_));
    if (!file_exists(path_)) {
        ZLOG_CRITICAL("Failed opening %s ; falling back to path string comparisons.", path_.toString());
    } else if (!read_identity(path_, &info_)) {
        std::memset(&info_, 0, sizeof(info_));
        ZLOG_CRITICAL("Failed getting information for %s ; falling back to path string comparisons.",
                      path_.toString());
    }
}

bool ProgramCompare::IsMatch(const std::string& value) const {
    try {
        // A text that Poco cannot parse as a path names no program, so the exception becomes
        // false.
        return IsSameProgram(Poco::Path(value));
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool ProgramCompare::IsSameProgram(const Poco::Path& candidate) const {
    // Equal text settles the matter without touching the disk, so links to a program that is
    // already deleted still match. Past this line both files must exist; then a short 8.3 name or
    // a hard link to the same file matches too.
    if (candidate.toString() == path_.toString()) return true;
    if (!file_exists(path_) || !file_exists(candidate)) return false;
    BY_HANDLE_FILE_INFORMATION other;
    std::memset(&other, 0, sizeof(other));
    if (!read_identity(candidate, &other)) return false;
    // A file index is unique only within its volume, so the serial number has to agree as well.
    return other.dwVolumeSerialNumber == info_.dwVolumeSerialNumber && other.nFileIndexHigh == info_.nFileIndexHigh &&
           other.nFileIndexLow == info_.nFileIndexLow;
}

// Folders -------------------------------------------------------------------

bool ShortcutFolder(ShortcutLocation location, ShellChange level, const std::string& subfolder, Poco::Path* out) {
    if (!out) return false;
    PathKey key = 0;
    switch (location) {
        case Desktop:
            key = level == AllUsers ? DIR_COMMON_DESKTOP : DIR_USER_DESKTOP;
            break;
        case QuickLaunch:
            // One key serves both levels, so level has no effect here; ForEachMatchingShortcut and
            // PlaceShortcut sort out all-users Quick Launch themselves.
            key = DIR_USER_QUICK_LAUNCH;
            break;
        case StartMenu:
        case StartMenuSubfolder:
        case StartMenuSubfolderAlt:
            key = level == AllUsers ? DIR_COMMON_START_MENU : DIR_START_MENU;
            break;
        case TaskbarPins:
            key = DIR_TASKBAR_PINS;
            break;
        case AppShortcuts:
            // Takes its name from the application ID, not from subfolder, and must already exist
            // to be returned, unlike the other locations.
            return AppShortcutsFolder(level, out);
        default:
            return false;
    }
    std::vector<std::string> components;
    // With an empty subfolder the two product locations resolve to the Programs folder itself, so
    // code that deletes must test for an empty name first.
    const bool below = (location == StartMenuSubfolder || location == StartMenuSubfolderAlt) && !subfolder.empty();
    if (below && !split_subfolder(subfolder, components)) {
        ZLOG_CRITICAL("Refused the start-menu folder name \"%s\": not a plain relative folder name", subfolder);
        return false;
    }
    Poco::Path folder;
    // The caller's path is written only after this point, so a failed call leaves it as it was.
    if (!lookup(key, folder) || folder.toString().empty()) return false;
    if (below) {
        folder.makeDirectory();
        for (const std::string& component : components) folder.pushDirectory(component);
    }
    *out = folder;
    return true;
}

bool AppShortcutsFolder(ShellChange level, Poco::Path* out) {
    Poco::Path folder;
    if (!lookup(DIR_APP_SHORTCUTS, folder)) {
        ZLOG_CRITICAL("Could not get application shortcuts location.");
        return false;
    }
    folder.makeDirectory();
    // The folder is "zepbrowser" for all users, with UserSuffix appended for the current user.
    // That is at most 10 + 21 = 31 bytes, so the 64-byte limit of an ID never shortens it.
    folder.pushDirectory(AppIdFor("zepbrowser", level == CurrentUser));
    if (!file_exists(folder)) {
        ZLOG_CRITICAL("No start screen shortcuts.");
        return false;
    }
    if (out) *out = folder;
    return true;
}

std::string ShortcutFileName(const std::string& name) { return ends_with_lnk(name) ? name : name + ".lnk"; }

// Placing -------------------------------------------------------------------

bool PlaceShortcut(ShortcutLocation location, const ShortcutProperties& properties, ShortcutOperation mode) {
    // Relies on the order of the enum: TaskbarPins and AppShortcuts lie above
    // StartMenuSubfolderAlt and are refused, as nothing is placed there.
    if (location < Desktop || location > StartMenuSubfolderAlt) return false;
    const std::string file_name = ShortcutFileName(properties.shortcut_name);

    Poco::Path all_users_path;
    bool have_all_users = false;
    // Resolved for per-user requests too, since SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL looks for
    // an all-users link. For Quick Launch the path stays empty, and an all-users request then
    // fails at the empty-path test below.
    if (location != QuickLaunch) {
        Poco::Path folder;
        if (!ShortcutFolder(location, AllUsers, properties.subfolder, &folder)) return false;
        all_users_path = Poco::Path(folder, file_name);
        have_all_users = true;
    }

    Poco::Path chosen;
    bool write = true;
    if (properties.level == AllUsers) {
        chosen = all_users_path;
    } else if (mode != SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL || !have_all_users || !file_exists(all_users_path)) {
        Poco::Path folder;
        if (!ShortcutFolder(location, CurrentUser, properties.subfolder, &folder)) return false;
        chosen = Poco::Path(folder, file_name);
    } else {
        // Reached only when the all-users link already exists in
        // SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL; the call then succeeds without writing or
        // pinning.
        chosen = all_users_path;
        write = false;
    }
    if (chosen.toString().empty()) return false;

    Shortcut::ShortcutOperation operation;
    switch (mode) {
        case SHELL_SHORTCUT_CREATE_ALWAYS:
        // This mode has had its effect in the choice of the path and from here on acts like a
        // plain create.
        case SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL:
            operation = Shortcut::SHORTCUT_CREATE_ALWAYS;
            break;
        case SHELL_SHORTCUT_REPLACE_EXISTING:
            operation = Shortcut::SHORTCUT_REPLACE_EXISTING;
            break;
        case SHELL_SHORTCUT_UPDATE_EXISTING:
            operation = Shortcut::SHORTCUT_UPDATE_EXISTING;
            break;
        default:
            return false;
    }
    if (!write) return true;

    // A link without target is refused before anything is created.
    if (operation != Shortcut::SHORTCUT_UPDATE_EXISTING && !(properties.options & ShortcutProperties::PROPERTIES_TARGET))
        return false;

    Shortcut::ShortcutProperties link;
    if (properties.options & ShortcutProperties::PROPERTIES_TARGET) {
        link.set_target(properties.target);
        // The program starts in its own folder: for C:\Zep\zep.exe the working directory is
        // C:\Zep\.
        Poco::Path folder(properties.target);
        folder.makeParent();
        folder.makeAbsolute();
        link.set_working_directory(folder);
    }
    if (properties.options & ShortcutProperties::PROPERTIES_ARGUMENTS) link.set_arguments(properties.arguments);
    if (properties.options & ShortcutProperties::PROPERTIES_DESCRIPTION) link.set_description(properties.description);
    if (properties.options & ShortcutProperties::PROPERTIES_ICON) link.set_icon(properties.icon, properties.icon_index);
    if (properties.options & ShortcutProperties::PROPERTIES_APP_ID) link.set_app_id(properties.app_id);

    try {
        // Only creating may make the folder; replacing and updating concern a link that is already
        // there.
        if (operation == Shortcut::SHORTCUT_CREATE_ALWAYS) {
            Poco::Path parent(chosen);
            parent.makeParent();
            parent.makeAbsolute();
            Poco::File(parent).createDirectories();
        }
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("Cannot create the folder of %s: %s", chosen.toString(), e.displayText());
        return false;
    }

    const bool written = Shortcut::WriteShortcut(chosen, link, operation);
    // Pinning is an extra after a successful create: if it fails, that is logged and the result
    // stays true.
    if (written && operation == Shortcut::SHORTCUT_CREATE_ALWAYS && properties.pin_to_taskbar &&
        Shortcut::TaskbarPinningAvailable()) {
        if (!Shortcut::PinToTaskbar(chosen)) ZLOG_INFO("Could not pin %s to the taskbar", chosen.toString());
    }
    return written;
}

// Clearing ------------------------------------------------------------------

bool ForEachMatchingShortcut(const ProgramCompare& predicate, const ShortcutAction& action,
                             ShortcutLocation location, const std::string& subfolder, ShellChange level,
                             ClearReport* report) {
    // Counts as success with nothing to clear. Without this line ShortcutFolder would answer with
    // the current user's Quick Launch folder, and an all-users run would delete links there.
    if (level == AllUsers && location == QuickLaunch) return true;
    Poco::Path folder;
    if (!ShortcutFolder(location, level, subfolder, &folder)) {
        ZLOG_CRITICAL("Cannot find path at location %s", location_text(location));
        return false;
    }
    ZLOG_INFO("delete shortcut localtion_folder : %s", folder.toString());
    if (!file_exists(folder)) return true;  // nothing to clear

    // All paths are collected before an action runs, because deleting links would change the
    // folder under the iterator.
    std::vector<Poco::Path> links;
    try {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it) {
            if (is_link_extension(it.path().getExtension())) links.push_back(it.path());
        }
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("Cannot list the folder %s: %s", folder.toString(), e.displayText());
        return false;
    }

    bool success = true;
    for (const Poco::Path& link : links) {
        Poco::Path target;
        std::string arguments;
        if (!Shortcut::ReadShortcutTarget(link, &target, &arguments)) {
            ZLOG_INFO("Cannot resolve shortcut at %s", link.toString());
            // Not counted in report, which holds failed actions only, but the false result still
            // keeps ClearShortcuts from deleting the folder.
            success = false;
            continue;
        }
        if (!predicate.IsSameProgram(target)) continue;
        bool done = false;
        try {
            // An action may fail by returning false or by throwing; in both cases done stays false
            // and the loop goes on with the next link.
            done = action(link);
        } catch (const Poco::Exception& e) {
            ZLOG_CRITICAL("Cannot remove the shortcut %s: %s", link.toString(), e.displayText());
        } catch (const std::exception& e) {
            ZLOG_CRITICAL("Cannot remove the shortcut %s: %s", link.toString(), std::string(e.what()));
        }
        if (!done) {
            success = false;
            if (report) ++report->removal_failures;
        }
    }
    return success;
}

bool ClearShortcuts(ShortcutLocation location, ShellChange level, const std::string& subfolder,
                    const Poco::Path& target, ClearReport* report) {
    // Taskbar pins came with Windows 7 and the start screen with Windows 8, so older systems have
    // nothing to clear and succeed.
    if (location == TaskbarPins && get_windows_version() < WINDOWS_7) return true;
    if (location == AppShortcuts && get_windows_version() < WINDOWS_8) return true;
    // Without a target no link can be matched, so the product folder is left alone as well.
    if (target.toString().empty()) return true;
    try {
        const ProgramCompare predicate(target);
        const ShortcutAction action = location == TaskbarPins ? ShortcutAction(&unpin_link) : ShortcutAction(&delete_link);
        bool result = ForEachMatchingShortcut(predicate, action, location, subfolder, level, report);
        // The product folder goes only when every link in it was dealt with;
        // without a folder name the links were cleared from the Programs
        // folder itself, which stays.
        const bool product_folder = location == AppShortcuts ||
                                    ((location == StartMenuSubfolder || location == StartMenuSubfolderAlt) &&
                                     !subfolder.empty());
        if (result && product_folder) {
            const FolderRemoval removal = remove_product_folder(location, subfolder, level);
            result = removal == FolderRemoval::Removed;
            if (removal == FolderRemoval::Failed && report) ++report->removal_failures;
        }
        return result;
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("Clearing shortcuts at location %d failed: %s", static_cast<int>(location), e.displayText());
        return false;
    }
}

bool DeleteShortcutFolder(ShortcutLocation location, const std::string& subfolder, ShellChange level) {
    // Goes straight to the folder without looking at link targets; NotResolved and Failed both
    // come back as false.
    return remove_product_folder(location, subfolder, level) == FolderRemoval::Removed;
}

// Application IDs -----------------------------------------------------------

std::string AppIdFor(const std::string& base, bool per_user) {
    // Base and suffix go in as one part, so the 64 bytes cover both together and no dot is added;
    // the suffix brings its own.
    return JoinAppIdParts({per_user ? base + UserSuffix() : base});
}

std::string JoinAppIdParts(const std::vector<std::string>& parts) {
    const std::size_t kMaxBytes = 64;
    if (parts.empty()) return std::string();
    const std::size_t n = parts.size();
    // Parts share equally what the n - 1 dots leave: three parts get (64 - 2) / 3 = 20 bytes each,
    // 62 in all with the dots. The test in front keeps the unsigned subtraction from wrapping when
    // the dots alone would fill the limit.
    const std::size_t limit = n - 1 >= kMaxBytes ? 0 : (kMaxBytes - (n - 1)) / n;
    std::string id;
    // A share below 2 bytes cannot hold both a head and a tail. This starts at 22 parts, where (64
    // - 21) / 22 is 1, and then only the first part is used.
    if (limit < 2) {
        id = utf8_head(parts.front(), kMaxBytes);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& part = parts[i];
            if (i) id += '.';
            // With two parts the limit is 31, so a longer part keeps its first 15 and last 16
            // bytes, or slightly fewer where a character would be split. For the single part of
            // AppIdFor the tail is 32 bytes, which keeps the 21-byte user suffix whole.
            if (part.size() > limit)
                id += utf8_head(part, limit / 2) + utf8_tail(part, (limit + 1) / 2);
            else
                id += part;
        }
    }
    // Both characters take one byte, so the length limit still holds afterwards.
    for (char& c : id) {
        if (c == ' ') c = '_';
    }
    return id;
}

const std::string& UserSuffix() {
    static const std::string suffix = compute_user_suffix();  // once, safely against concurrent first use
    return suffix;
}

FolderLookup SetFolderLookupForTesting(FolderLookup function) {
    // Swaps and returns the old pointer in one step, so a test can hand the result back later to
    // restore it.
    return g_lookup.exchange(function ? function : &PathService::Lookup);
}

}  // namespace ShellUtil
}  // namespace zep
