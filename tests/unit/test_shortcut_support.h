#pragma once
// A throwaway folder layout that stands in for the shell's folders while a
// test runs: ShellUtil resolves desktops, start menus, quick launch and the
// taskbar pins below one temporary root, so that a faulty build deletes
// nothing real. Also small helpers for link files.
#include "base/path_service.h"
#include "base/shortcut.h"
#include "base/text.h"
#include "setup_helpers/shell_util.h"

#include <Poco/Path.h>

#include "test_files.h"

#include <windows.h>

#include <fstream>
#include <string>

namespace shortcut_test {

using test_files::remove_tree;

inline std::string& layout_root() {
    static std::string root;
    return root;
}

// The folder of each key below the layout root; key 112 has none.
inline std::string layout_folder(zep::PathKey key) {
    const std::string& r = layout_root();
    switch (key) {
        case zep::DIR_USER_DESKTOP: return r + "\\UserDesktop";
        case zep::DIR_COMMON_DESKTOP: return r + "\\CommonDesktop";
        case zep::DIR_START_MENU: return r + "\\UserMenu\\Programs";
        case zep::DIR_COMMON_START_MENU: return r + "\\CommonMenu\\Programs";
        case zep::DIR_USER_QUICK_LAUNCH: return r + "\\Quick Launch";
        case zep::DIR_TASKBAR_PINS: return r + "\\Quick Launch\\User Pinned\\TaskBar";
        default: return std::string();
    }
}

inline bool layout_lookup(zep::PathKey key, Poco::Path& out) {
    const std::string folder = layout_folder(key);
    if (folder.empty()) return false;
    out = Poco::Path(folder);
    return true;
}

inline bool exists(const std::string& path) {
    return GetFileAttributesW(zep::utf8_to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void make_dirs(const std::string& path) {
    std::string current;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            current = path.substr(0, i);
            if (!current.empty() && current.back() != ':') CreateDirectoryW(zep::utf8_to_wide(current).c_str(), nullptr);
        }
    }
}

inline void put_file(const std::string& path, const std::string& content) {
    std::ofstream out(zep::utf8_to_wide(path).c_str(), std::ios::binary);
    out << content;
}

// A fresh temporary folder, its name unique in this process.
inline std::string fresh_folder(const char* tag) {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string folder = zep::wide_to_utf8(temp) + "zep-" + tag + "-" + std::to_string(GetCurrentProcessId()) +
                               "-" + std::to_string(++counter);
    remove_tree(zep::utf8_to_wide(folder));
    CreateDirectoryW(zep::utf8_to_wide(folder).c_str(), nullptr);
    return folder;
}

// Sets the layout up below `root` (every folder created) and routes
// ShellUtil's folder lookups into it for the life of the object.
class Layout {
public:
    explicit Layout(const std::string& root) {
        layout_root() = root;
        for (zep::PathKey key : {zep::DIR_USER_DESKTOP, zep::DIR_COMMON_DESKTOP, zep::DIR_START_MENU,
                                 zep::DIR_COMMON_START_MENU, zep::DIR_USER_QUICK_LAUNCH, zep::DIR_TASKBAR_PINS})
            make_dirs(layout_folder(key));
        previous_ = zep::ShellUtil::SetFolderLookupForTesting(&layout_lookup);
    }
    ~Layout() { zep::ShellUtil::SetFolderLookupForTesting(previous_); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    std::string operator()(zep::PathKey key) const { return layout_folder(key); }

private:
    zep::ShellUtil::FolderLookup previous_;
};

// A link to `target` written directly through the writer.
inline bool write_link(const std::string& link, const std::string& target, const std::string& arguments = "") {
    zep::Shortcut::ShortcutProperties p;
    p.set_target(Poco::Path(target));
    if (!arguments.empty()) p.set_arguments(arguments);
    return zep::Shortcut::WriteShortcut(Poco::Path(link), p, zep::Shortcut::SHORTCUT_CREATE_ALWAYS);
}

inline zep::Shortcut::ShortcutProperties read_link(const std::string& link, std::uint32_t options = 0x1F) {
    zep::Shortcut::ShortcutProperties p;
    zep::Shortcut::ReadShortcut(Poco::Path(link), options, &p);
    return p;
}

}  // namespace shortcut_test
