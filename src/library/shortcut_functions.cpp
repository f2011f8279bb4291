// Shortcuts on the desktop, in quick launch and the start menu, their removal
// by target, and the per-user application ID. Each function holds COM on the
// calling thread for the length of the call.
#include "library/shortcut_functions.h"

#include "base/win_handle.h"
#include "base/zlog.h"
#include "library/lua_args.h"
#include "setup_helpers/shell_util.h"

#include <Poco/Path.h>

#include <string>

namespace zep {
namespace library {

namespace {

using ShellUtil::ShortcutProperties;

// Fills the fields of a create call from its arguments, starting at `first`:
// target, arguments, app id, shortcut name, description, and for the
// start-menu calls the folder name and the pin flag.
void fill_properties(const Args& args, int first, bool start_menu, ShortcutProperties& properties) {
    std::string text;
    if (args.given(first) && args.try_text(first, text)) properties.set_target(Poco::Path(text));
    if (args.given(first + 1) && args.try_text(first + 1, text)) properties.set_arguments(text);
    if (args.given(first + 2) && args.try_text(first + 2, text)) properties.set_app_id(text);
    if (args.given(first + 3) && args.try_text(first + 3, text)) properties.set_shortcut_name(text);
    if (args.given(first + 4) && args.try_text(first + 4, text)) properties.set_description(text);
    if (start_menu) {
        if (args.given(first + 5) && args.try_text(first + 5, text)) properties.subfolder = text;
        properties.pin_to_taskbar = args.boolean(first + 6);
    }
}

// Places one link; a link that was not written leaves a critical record.
bool place(const char* function, ShellUtil::ShortcutLocation location, const ShortcutProperties& properties) {
    if (ShellUtil::PlaceShortcut(location, properties, ShellUtil::SHELL_SHORTCUT_CREATE_ALWAYS)) return true;
    ZLOG_CRITICAL("%s: the shortcut \"%s\" was not created in ShortcutLocation: %d", std::string(function),
                  ShellUtil::ShortcutFileName(properties.shortcut_name), static_cast<int>(location));
    return false;
}

int create_in(lua_State* L, const char* function, ShellUtil::ShortcutLocation location, ShellChange level,
              bool start_menu) {
    CoInitScope com;
    Args args(L, function);
    ShortcutProperties properties(level);
    fill_properties(args, 1, start_menu, properties);
    return push_bool(L, place(function, location, properties));
}

}  // namespace

int lua_create_shortcut(lua_State* L) {
    CoInitScope com;
    Args args(L, "lua_create_shortcut");
    const std::uint32_t flags = args.given(1) ? args.uint32(1) : 1u;
    ShortcutProperties properties(AllUsers);
    fill_properties(args, 2, true, properties);

    bool all_written = true;
    if (flags & 0x1) {
        ShortcutProperties desktop(properties);
        desktop.pin_to_taskbar = false;
        desktop.level = AllUsers;
        all_written = place("lua_create_shortcut", ShellUtil::Desktop, desktop) && all_written;
    }
    if (flags & 0x2) {
        ShortcutProperties quick_launch(properties);
        quick_launch.level = CurrentUser;
        quick_launch.pin_to_taskbar = false;
        all_written = place("lua_create_shortcut", ShellUtil::QuickLaunch, quick_launch) && all_written;
    }
    if (flags & 0x4) {
        ShortcutProperties start_menu(properties);
        start_menu.level = AllUsers;
        all_written = place("lua_create_shortcut", ShellUtil::StartMenuSubfolderAlt, start_menu) && all_written;
    }
    return push_bool(L, all_written);
}

int lua_create_desktop_shortcut(lua_State* L) {
    return create_in(L, "lua_create_desktop_shortcut", ShellUtil::Desktop, AllUsers, false);
}

int lua_create_quick_launch_shortcut(lua_State* L) {
    return create_in(L, "lua_create_quick_launch_shortcut", ShellUtil::QuickLaunch, CurrentUser, false);
}

int lua_create_startmenu_shortcut(lua_State* L) {
    return create_in(L, "lua_create_startmenu_shortcut", ShellUtil::StartMenuSubfolderAlt, AllUsers, true);
}

int lua_remove_desktop_shortcut(lua_State* L) {
    CoInitScope com;
    Args args(L, "lua_remove_desktop_shortcut");
    std::string text;
    Poco::Path target;
    if (args.given(1) && args.try_text(1, text)) target = Poco::Path(text);
    std::string folder;
    if (args.given(2)) args.try_text(2, folder);

    // Only what could not be removed makes the call fail: links that cannot
    // be read and locations that do not resolve are logged and passed over.
    ShellUtil::ClearReport report;
    for (int location = ShellUtil::Desktop; location <= ShellUtil::AppShortcuts; ++location) {
        const ShellChange level = location == ShellUtil::QuickLaunch ? CurrentUser : AllUsers;
        if (!ShellUtil::ClearShortcuts(static_cast<ShellUtil::ShortcutLocation>(location), level, folder, target,
                                       &report))
            ZLOG_CRITICAL("Failed to delete shortcuts in ShortcutLocation: %d", location);
    }
    return push_bool(L, report.removal_failures == 0);
}

int lua_create_appid(lua_State* L) {
    Args args(L, "lua_create_appid");
    std::string base;
    if (!args.given(1) || !args.try_text(1, base)) return push_nil_result(L);
    return push_text(L, ShellUtil::AppIdFor(base, true));
}

}  // namespace library
}  // namespace zep
