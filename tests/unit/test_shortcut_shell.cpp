// The shell utilities, inside a throwaway folder layout: folders per location
// and level, placing, matching by target, clearing, the product folder, and
// application IDs.
#include "base/shortcut.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/windows_version.h"
#include "log_capture.h"
#include "setup_helpers/shell_util.h"
#include "test_shortcut_support.h"

#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

using namespace shortcut_test;
namespace SU = zep::ShellUtil;

namespace {

// Each test gets its own folder tree and a Layout that turns ShellUtil's folder lookups towards
// it, so the calls below place and delete links only under root_. COM stays initialised from
// before SetUp until after TearDown, because com_ is a member of the fixture.
class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs its link code
        // without COM.
        ASSERT_TRUE(com_.initialized());
        root_ = fresh_folder("shell");
        // The layout sits below root_, so removing root_ in TearDown takes it away as well.
        layout_.reset(new Layout(root_ + "\\layout"));
        program_ = root_ + "\\Product\\app.exe";
        make_dirs(root_ + "\\Product");
        // The target has to exist, since ProgramCompare opens it and falls back to comparing path
        // text when it cannot. The two bytes are no runnable program, and nothing here starts it.
        put_file(program_, "MZ");
    }
    void TearDown() override {
        // The Layout goes first: its destructor restores the previous folder lookup, so nothing is
        // still routed into the tree when it is deleted.
        layout_.reset();
        remove_tree(zep::utf8_to_wide(root_));
    }
    std::string folder(zep::PathKey key) const { return layout_folder(key); }
    std::string programs() const { return folder(zep::DIR_COMMON_START_MENU); }

    // No working directory and no subfolder are set here. PlaceWritesByLevelAndName relies on the
    // first and expects the folder of the target in its place; a test that wants a product folder
    // fills in `subfolder` itself.
    SU::ShortcutProperties props(const std::string& name, zep::ShellChange level = zep::AllUsers) const {
        SU::ShortcutProperties p(level);
        p.set_target(Poco::Path(program_));
        p.set_arguments("--run");
        p.set_description("Product");
        p.set_shortcut_name(name);
        return p;
    }

    zep::CoInitScope com_;
    std::string root_;
    std::string program_;
    // A pointer, because the Layout can be built only once SetUp knows root_, and TearDown must be
    // able to end it before the tree goes.
    std::unique_ptr<Layout> layout_;
};

// Folds the bool result and the out parameter into one string, so that every case is a single
// comparison. Windows allows no angle brackets in file names, so "<false>" cannot be mistaken for
// a folder.
std::string folder_of(SU::ShortcutLocation location, zep::ShellChange level, const std::string& sub = "") {
    // A call that returned true without setting the path would show up as this text.
    Poco::Path out("untouched");
    if (!SU::ShortcutFolder(location, level, sub, &out)) return "<false>";
    out.makeFile();
    return out.toString();
}

}  // namespace

TEST_F(Shell, FoldersOfEveryLocationAndLevel) {
    using zep::AllUsers;
    using zep::CurrentUser;
    EXPECT_EQ(folder_of(SU::Desktop, CurrentUser), folder(zep::DIR_USER_DESKTOP));
    EXPECT_EQ(folder_of(SU::Desktop, AllUsers), folder(zep::DIR_COMMON_DESKTOP));
    EXPECT_EQ(folder_of(SU::QuickLaunch, CurrentUser), folder(zep::DIR_USER_QUICK_LAUNCH));
    // ShortcutFolder gives the user's folder for both levels. That quick launch has no all-users
    // form shows only in PlaceShortcut, which refuses it, and ClearShortcuts, which leaves the
    // folder alone.
    EXPECT_EQ(folder_of(SU::QuickLaunch, AllUsers), folder(zep::DIR_USER_QUICK_LAUNCH));
    // The plain start-menu location ignores the product name.
    EXPECT_EQ(folder_of(SU::StartMenu, CurrentUser, "MyApp"), folder(zep::DIR_START_MENU));
    EXPECT_EQ(folder_of(SU::StartMenu, AllUsers), folder(zep::DIR_COMMON_START_MENU));
    for (SU::ShortcutLocation sub : {SU::StartMenuSubfolder, SU::StartMenuSubfolderAlt}) {
        EXPECT_EQ(folder_of(sub, CurrentUser, "MyApp"), folder(zep::DIR_START_MENU) + "\\MyApp");
        EXPECT_EQ(folder_of(sub, AllUsers, "MyApp"), programs() + "\\MyApp");
        // A forward slash separates parts just as a backslash does, and one closing separator is
        // accepted: "Vendor/My App\" ends as Vendor\My App.
        EXPECT_EQ(folder_of(sub, AllUsers, "Vendor/My App\\"), programs() + "\\Vendor\\My App");
        // An empty name resolves to the Programs folder itself. Code that deletes a product folder
        // must therefore catch the empty name on its own, as DeleteShortcutFolder does further
        // down.
        EXPECT_EQ(folder_of(sub, AllUsers), programs());
    }
    EXPECT_EQ(folder_of(SU::TaskbarPins, CurrentUser), folder(zep::DIR_TASKBAR_PINS));
    EXPECT_EQ(folder_of(SU::TaskbarPins, AllUsers), folder(zep::DIR_TASKBAR_PINS));
    LogCapture log;
    EXPECT_EQ(folder_of(SU::AppShortcuts, CurrentUser), "<false>");  // no provider for its key
    EXPECT_EQ(log.find("Could not get application shortcuts location.").size(), 1u);
    // AppShortcuts is number 6, as the log text in AppShortcutsNeverResolve shows, so 7 lies one
    // past it and has to fail instead of falling into another case.
    EXPECT_EQ(folder_of(static_cast<SU::ShortcutLocation>(7), AllUsers), "<false>");
}

TEST_F(Shell, FolderNamesThatLeaveTheProgramsFolderAreRefused) {
    // Windows drops trailing dots and spaces from a path part, so "..." and " . " can collapse
    // into the folder itself just as "." does. The rest climb with "..", start from a drive, share
    // or root, hold an empty part, or use a character with a special meaning in Windows paths.
    const char* refused[] = {".", "..", "\\", "/", "x\\..", "..\\x", "x\\.\\y", "...", " . ", "C:\\Windows", "C:",
                             "\\\\server\\share", "\\abs", "a\\\\b", "a:b", "a*b"};
    for (const char* name : refused) {
        EXPECT_EQ(folder_of(SU::StartMenuSubfolderAlt, zep::AllUsers, name), "<false>") << name;
    }
    // Dots inside a part are harmless; a part is refused for being made of dots, not for
    // containing one.
    EXPECT_EQ(folder_of(SU::StartMenuSubfolder, zep::AllUsers, "My.App v1.0"), programs() + "\\My.App v1.0");
    // Two characters of three UTF-8 bytes each: names outside ASCII must come through unchanged.
    EXPECT_EQ(folder_of(SU::StartMenuSubfolder, zep::AllUsers, "\xE4\xB8\xAD\xE6\x96\x87"),
              programs() + "\\\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(Shell, PlaceWritesByLevelAndName) {
    ASSERT_TRUE(SU::PlaceShortcut(SU::Desktop, props("Name"), SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    const std::string all = folder(zep::DIR_COMMON_DESKTOP) + "\\Name.lnk";
    ASSERT_TRUE(exists(all));
    const zep::Shortcut::ShortcutProperties r = read_link(all);
    EXPECT_EQ(r.target.toString(), program_);
    // props never sets a working directory, so this value was derived from the target's folder.
    EXPECT_EQ(r.working_directory.toString(), root_ + "\\Product");
    EXPECT_EQ(r.arguments, "--run");
    EXPECT_EQ(r.description, "Product");

    // The check for an existing suffix ignores letter case: "Name.LNK" stays as it is and does not
    // become Name.LNK.lnk. The level alone moves the link to the user's desktop.
    ASSERT_TRUE(SU::PlaceShortcut(SU::Desktop, props("Name.LNK", zep::CurrentUser), SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(exists(folder(zep::DIR_USER_DESKTOP) + "\\Name.LNK"));

    // Without a name only the suffix is left, so the file is called ".lnk"; a missing name is not
    // an error.
    SU::ShortcutProperties unnamed(zep::AllUsers);
    unnamed.set_target(Poco::Path(program_));
    ASSERT_TRUE(SU::PlaceShortcut(SU::Desktop, unnamed, SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(exists(folder(zep::DIR_COMMON_DESKTOP) + "\\.lnk"));

    // The product folder is created when missing.
    SU::ShortcutProperties menu = props("Name");
    // Layout creates Programs but not MyApp below it, so the folder found afterwards was made by
    // PlaceShortcut.
    menu.subfolder = "MyApp";
    ASSERT_TRUE(SU::PlaceShortcut(SU::StartMenuSubfolderAlt, menu, SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(exists(programs() + "\\MyApp\\Name.lnk"));

    // Quick launch has no all-users folder.
    EXPECT_FALSE(SU::PlaceShortcut(SU::QuickLaunch, props("Q"), SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(SU::PlaceShortcut(SU::QuickLaunch, props("Q", zep::CurrentUser), SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(exists(folder(zep::DIR_USER_QUICK_LAUNCH) + "\\Q.lnk"));

    // Locations that PlaceShortcut does not serve, given as numbers; 6 is AppShortcuts and -1 lies
    // below the range.
    for (int bad : {5, 6, -1}) {
        EXPECT_FALSE(SU::PlaceShortcut(static_cast<SU::ShortcutLocation>(bad), props("X"),
                                       SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    }
    // The operations end at 3, so 4 has to be refused before a file is written.
    EXPECT_FALSE(SU::PlaceShortcut(SU::Desktop, props("X"), static_cast<SU::ShortcutOperation>(4)));
    // This covers the loop above too: no refused location may fall back to the desktop.
    EXPECT_FALSE(exists(folder(zep::DIR_COMMON_DESKTOP) + "\\X.lnk"));
}

TEST_F(Shell, PlaceWithoutTargetLeavesNothingBehind) {
    SU::ShortcutProperties p(zep::AllUsers);
    p.set_shortcut_name("NoTarget");
    p.subfolder = "Fresh";
    EXPECT_FALSE(SU::PlaceShortcut(SU::StartMenuSubfolderAlt, p, SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    // The target is checked before the folder is created, otherwise a failed call would leave an
    // empty product folder in the menu.
    EXPECT_FALSE(exists(programs() + "\\Fresh"));
    // From here the target is valid, so only the folder name can be the cause of the refusal.
    p.subfolder = "..\\Escaped";
    p.set_target(Poco::Path(program_));
    EXPECT_FALSE(SU::PlaceShortcut(SU::StartMenuSubfolderAlt, p, SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    // Joined without a check, CommonMenu\Programs\..\Escaped would end up here, so this is the
    // place to look for a stray folder.
    EXPECT_FALSE(exists(layout_root() + "\\CommonMenu\\Escaped"));
}

// The steps build on each other: the all-users link "Both" made first is the one that blocks the
// per-user link, then is updated, then replaced.
TEST_F(Shell, PlaceModes) {
    // Mode 1: a per-user link only when there is no all-users one of that name.
    ASSERT_TRUE(SU::PlaceShortcut(SU::Desktop, props("Both"), SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    // The call reports success although it writes nothing, because an all-users link of that name
    // already serves the user. A caller cannot read true as "a file was created".
    EXPECT_TRUE(SU::PlaceShortcut(SU::Desktop, props("Both", zep::CurrentUser),
                                  SU::SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL));
    EXPECT_FALSE(exists(folder(zep::DIR_USER_DESKTOP) + "\\Both.lnk"));
    EXPECT_TRUE(SU::PlaceShortcut(SU::Desktop, props("Mine", zep::CurrentUser),
                                  SU::SHELL_SHORTCUT_CREATE_IF_NO_SYSTEM_LEVEL));
    EXPECT_TRUE(exists(folder(zep::DIR_USER_DESKTOP) + "\\Mine.lnk"));

    // Modes 2 and 3 need an existing link.
    SU::ShortcutProperties update(zep::AllUsers);
    // This request has no target. That is allowed for an update, which touches only the properties
    // that were set: the description changes and "--run" stays.
    update.set_shortcut_name("Both");
    update.set_description("updated");
    EXPECT_TRUE(SU::PlaceShortcut(SU::Desktop, update, SU::SHELL_SHORTCUT_UPDATE_EXISTING));
    const zep::Shortcut::ShortcutProperties r = read_link(folder(zep::DIR_COMMON_DESKTOP) + "\\Both.lnk");
    EXPECT_EQ(r.description, "updated");
    EXPECT_EQ(r.arguments, "--run");
    update.set_shortcut_name("Absent");
    EXPECT_FALSE(SU::PlaceShortcut(SU::Desktop, update, SU::SHELL_SHORTCUT_UPDATE_EXISTING));
    // props supplies a target here, so the missing link file is the only reason to fail.
    EXPECT_FALSE(SU::PlaceShortcut(SU::Desktop, props("Absent"), SU::SHELL_SHORTCUT_REPLACE_EXISTING));
    EXPECT_FALSE(exists(folder(zep::DIR_COMMON_DESKTOP) + "\\Absent.lnk"));
    SU::ShortcutProperties replace = props("Both");
    replace.arguments.clear();
    // The option bit, not the text, says whether arguments were given. With the bit off, a replace
    // carries the old link's arguments over, which is why "--run" is still there below.
    replace.options &= ~SU::ShortcutProperties::PROPERTIES_ARGUMENTS;
    EXPECT_TRUE(SU::PlaceShortcut(SU::Desktop, replace, SU::SHELL_SHORTCUT_REPLACE_EXISTING));
    EXPECT_EQ(read_link(folder(zep::DIR_COMMON_DESKTOP) + "\\Both.lnk").arguments, "--run");
}

TEST_F(Shell, PinningIsBestEffort) {
    LogCapture log;
    SU::ShortcutProperties p = props("Pinned");
    p.pin_to_taskbar = true;
    // No subfolder is set, so the link goes straight into Programs. The result must be true even
    // when the pin request fails, because the link itself was written.
    EXPECT_TRUE(SU::PlaceShortcut(SU::StartMenuSubfolderAlt, p, SU::SHELL_SHORTCUT_CREATE_ALWAYS));
    EXPECT_TRUE(exists(programs() + "\\Pinned.lnk"));
    // Asked for only where the system allows it; wine refuses the verb.
    const auto lines = log.find("Could not pin");
    if (zep::Shortcut::TaskbarPinningAvailable()) {
        ASSERT_EQ(lines.size(), 1u);
        // Logged as information only, in line with the call as a whole having succeeded.
        EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

TEST_F(Shell, ProgramCompareByTextThenByIdentity) {
    LogCapture log;
    // The constructor opens the file to learn its identity. When that works it logs nothing, which
    // the next line checks.
    const SU::ProgramCompare same{Poco::Path(program_)};
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(same.IsSameProgram(Poco::Path(program_)));
    std::string upper = program_;
    // toupper is defined only for values that fit an unsigned char (and EOF), so bytes above 0x7F
    // in a UTF-8 path must not reach it as negative numbers.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(same.IsSameProgram(Poco::Path(upper)));  // same file, other letter case
    EXPECT_TRUE(same.IsMatch(upper));
    // The content is the same as that of app.exe, so a match by content would be caught here;
    // identity means the same file on disk.
    put_file(root_ + "\\Product\\other.exe", "MZ");
    EXPECT_FALSE(same.IsSameProgram(Poco::Path(root_ + "\\Product\\other.exe")));
    // A path that cannot be opened has no identity to compare, and its text differs, so the answer
    // is no.
    EXPECT_FALSE(same.IsSameProgram(Poco::Path(root_ + "\\Product\\absent.exe")));
    EXPECT_FALSE(same.IsSameProgram(Poco::Path()));

    const std::string gone = root_ + "\\Product\\gone.exe";
    // The file was never created, so the constructor logs one line and this object compares by
    // text from then on.
    const SU::ProgramCompare missing{Poco::Path(gone)};
    const auto lines = log.find("Failed opening");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Failed opening " + gone + " ; falling back to path string comparisons.");
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_TRUE(missing.IsSameProgram(Poco::Path(gone)));
    std::string gone_upper = gone;
    for (char& c : gone_upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Text comparison is exact, letter case included. The same change of case matched above only
    // because the file could be opened.
    EXPECT_FALSE(missing.IsSameProgram(Poco::Path(gone_upper)));
}

TEST_F(Shell, ClearRemovesMatchingLinksOnly) {
    const std::string desk = folder(zep::DIR_COMMON_DESKTOP);
    std::string upper = program_;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    put_file(root_ + "\\Product\\other.exe", "MZ");
    ASSERT_TRUE(write_link(desk + "\\a.lnk", program_));
    // The text of this target differs from program_ in case, so the link is found only through
    // file identity.
    ASSERT_TRUE(write_link(desk + "\\Cased.lnk", upper));
    ASSERT_TRUE(write_link(desk + "\\Upper.LNK", program_));
    // A link to a real but different program, which has to survive every clearing in this test.
    ASSERT_TRUE(write_link(desk + "\\other.lnk", root_ + "\\Product\\other.exe"));
    put_file(desk + "\\notes.txt", "kept");
    make_dirs(desk + "\\sub");
    ASSERT_TRUE(write_link(desk + "\\sub\\deep.lnk", program_));  // not recursive

    LogCapture log;
    SU::ClearReport report;
    EXPECT_TRUE(SU::ClearShortcuts(SU::Desktop, zep::AllUsers, "", Poco::Path(program_), &report));
    EXPECT_EQ(report.removal_failures, 0);
    EXPECT_FALSE(exists(desk + "\\a.lnk"));
    EXPECT_FALSE(exists(desk + "\\Cased.lnk"));
    EXPECT_FALSE(exists(desk + "\\Upper.LNK"));
    EXPECT_TRUE(exists(desk + "\\other.lnk"));
    EXPECT_TRUE(exists(desk + "\\notes.txt"));
    EXPECT_TRUE(exists(desk + "\\sub\\deep.lnk"));
    // The text must match the logged message letter for letter, as spelled here. One line appears
    // although three links were removed.
    const auto lines = log.find("delete shortcut localtion_folder : ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);

    // Nothing to clear: an empty target, a folder that does not exist.
    EXPECT_TRUE(SU::ClearShortcuts(SU::Desktop, zep::AllUsers, "", Poco::Path(), &report));
    EXPECT_TRUE(exists(desk + "\\other.lnk"));
    // Layout created this folder, so it has to be removed to get the case of a missing desktop.
    remove_tree(zep::utf8_to_wide(folder(zep::DIR_USER_DESKTOP)));
    EXPECT_TRUE(SU::ClearShortcuts(SU::Desktop, zep::CurrentUser, "", Poco::Path(program_), &report));
    // All-users quick launch does not exist: nothing is done.
    ASSERT_TRUE(write_link(folder(zep::DIR_USER_QUICK_LAUNCH) + "\\q.lnk", program_));
    // ShortcutFolder returns the same folder for both levels, so without a level check this call
    // would delete the user's own link. It still counts as success.
    EXPECT_TRUE(SU::ClearShortcuts(SU::QuickLaunch, zep::AllUsers, "", Poco::Path(program_), &report));
    EXPECT_TRUE(exists(folder(zep::DIR_USER_QUICK_LAUNCH) + "\\q.lnk"));
    EXPECT_TRUE(SU::ClearShortcuts(SU::QuickLaunch, zep::CurrentUser, "", Poco::Path(program_), &report));
    EXPECT_FALSE(exists(folder(zep::DIR_USER_QUICK_LAUNCH) + "\\q.lnk"));
    EXPECT_EQ(report.removal_failures, 0);
}

TEST_F(Shell, OneBadLinkDoesNotStopTheOthers) {
    const std::string menu = programs() + "\\MyApp";
    make_dirs(menu);
    put_file(menu + "\\broken.lnk", "not a link");
    ASSERT_TRUE(write_link(menu + "\\a.lnk", program_));
    ASSERT_TRUE(write_link(menu + "\\b.lnk", program_));

    LogCapture log;
    SU::ClearReport report;
    // The unreadable link makes the result false, yet the loop goes on to the remaining links,
    // wherever broken.lnk comes in the order.
    EXPECT_FALSE(SU::ClearShortcuts(SU::StartMenuSubfolderAlt, zep::AllUsers, "MyApp", Poco::Path(program_), &report));
    EXPECT_EQ(report.removal_failures, 0);  // unreadable, not unremovable
    EXPECT_FALSE(exists(menu + "\\a.lnk"));
    EXPECT_FALSE(exists(menu + "\\b.lnk"));
    EXPECT_TRUE(exists(menu + "\\broken.lnk"));  // the product folder stays
    const auto lines = log.find("Cannot resolve shortcut at ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Cannot resolve shortcut at " + menu + "\\broken.lnk");

    // A read-only link cannot be removed: the failure is counted, the rest go.
    remove_tree(zep::utf8_to_wide(menu + "\\broken.lnk"));
    ASSERT_TRUE(write_link(menu + "\\locked.lnk", program_));
    ASSERT_TRUE(write_link(menu + "\\c.lnk", program_));
    // Windows refuses to delete a file with the read-only attribute, which gives a failure to
    // remove without needing special rights.
    SetFileAttributesW(zep::utf8_to_wide(menu + "\\locked.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(SU::ClearShortcuts(SU::StartMenuSubfolderAlt, zep::AllUsers, "MyApp", Poco::Path(program_), &report));
    // A link that matched but could not be removed is counted here, unlike the unreadable one
    // above, which only changed the return value.
    EXPECT_EQ(report.removal_failures, 1);
    // A failed removal also keeps the product folder. Deleting the whole folder anyway would hide
    // the failure.
    EXPECT_TRUE(exists(menu + "\\locked.lnk"));
    EXPECT_FALSE(exists(menu + "\\c.lnk"));

    // Once everything matching is gone, the product folder goes with its contents.
    SetFileAttributesW(zep::utf8_to_wide(menu + "\\locked.lnk").c_str(), FILE_ATTRIBUTE_NORMAL);
    // This is no link and would survive a clearing by itself. It goes because the whole product
    // folder is removed, with whatever else it holds.
    put_file(menu + "\\readme.txt", "x");
    EXPECT_TRUE(SU::ClearShortcuts(SU::StartMenuSubfolderAlt, zep::AllUsers, "MyApp", Poco::Path(program_), &report));
    EXPECT_FALSE(exists(menu));
    // Only the named folder goes; its parent is shared with other programs.
    EXPECT_TRUE(exists(programs()));
    // A product folder that is not there is nothing to remove.
    EXPECT_TRUE(SU::ClearShortcuts(SU::StartMenuSubfolder, zep::AllUsers, "MyApp", Poco::Path(program_), &report));
}

TEST_F(Shell, TheProgramsFolderAndWhatIsAboveItAreNeverDeleted) {
    // Decoys everywhere a faulty resolution could reach.
    put_file(programs() + "\\keep.txt", "x");
    put_file(layout_root() + "\\CommonMenu\\keep.txt", "x");
    // This link matches the target, so if a refused name fell back to the Programs folder,
    // clearing would delete it. Its survival in the loop shows that no such fallback happens.
    ASSERT_TRUE(write_link(programs() + "\\app.lnk", program_));
    ASSERT_TRUE(write_link(programs() + "\\other.lnk", "C:\\windows\\notepad.exe"));
    // Each of these would lead to Programs itself, to a folder above it, or to a drive or share if
    // it were joined or used as it stands.
    const char* refused[] = {".", "..", "\\", "x\\..", "..\\..", "...", "C:\\", "C:", "\\\\server\\share"};
    LogCapture log;
    for (const char* name : refused) {
        EXPECT_FALSE(SU::DeleteShortcutFolder(SU::StartMenuSubfolderAlt, name, zep::AllUsers)) << name;
        EXPECT_FALSE(SU::ClearShortcuts(SU::StartMenuSubfolder, zep::AllUsers, name, Poco::Path(program_))) << name;
        // ASSERT, not EXPECT: the loop stops at the first name that does damage, so the message
        // names the one responsible.
        ASSERT_TRUE(exists(programs() + "\\keep.txt")) << name;
        ASSERT_TRUE(exists(layout_root() + "\\CommonMenu\\keep.txt")) << name;
        ASSERT_TRUE(exists(programs() + "\\app.lnk")) << name;
    }
    EXPECT_FALSE(log.find("Refused the start-menu folder name").empty());

    // Without a name the links in the Programs folder itself are cleared and
    // the folder stays; deleting "the product folder" of no name is refused.
    EXPECT_TRUE(SU::ClearShortcuts(SU::StartMenuSubfolderAlt, zep::AllUsers, "", Poco::Path(program_)));
    EXPECT_FALSE(exists(programs() + "\\app.lnk"));
    EXPECT_TRUE(exists(programs() + "\\other.lnk"));
    // Clearing and deleting differ for the empty name: the first works inside Programs, the second
    // would remove Programs itself and so must fail.
    EXPECT_FALSE(SU::DeleteShortcutFolder(SU::StartMenuSubfolderAlt, "", zep::AllUsers));
    // StartMenu has no product folder, so the location is refused even with a name that would be
    // valid elsewhere.
    EXPECT_FALSE(SU::DeleteShortcutFolder(SU::StartMenu, "MyApp", zep::AllUsers));
    EXPECT_FALSE(SU::DeleteShortcutFolder(SU::Desktop, "", zep::AllUsers));
    EXPECT_TRUE(exists(programs() + "\\keep.txt"));
    EXPECT_TRUE(exists(folder(zep::DIR_COMMON_DESKTOP)));

    // With a nested name only the last part is removed. Vendor stays even though it is now empty,
    // since it may be shared.
    make_dirs(programs() + "\\Vendor\\MyApp");
    EXPECT_TRUE(SU::DeleteShortcutFolder(SU::StartMenuSubfolder, "Vendor\\MyApp", zep::AllUsers));
    EXPECT_FALSE(exists(programs() + "\\Vendor\\MyApp"));
    EXPECT_TRUE(exists(programs() + "\\Vendor"));
}

TEST_F(Shell, TaskbarPinsAreUnpinnedNotDeleted) {
    const std::string pins = folder(zep::DIR_TASKBAR_PINS);
    ASSERT_TRUE(write_link(pins + "\\app.lnk", program_));
    LogCapture log;
    // The result is true even when the shell does not carry out the unpin; the failure appears
    // only in the log.
    EXPECT_TRUE(SU::ClearShortcuts(SU::TaskbarPins, zep::CurrentUser, "", Poco::Path(program_)));
    // Clearing the pins asks the shell to unpin each matching link and leaves the file in place.
    EXPECT_TRUE(exists(pins + "\\app.lnk"));
    if (zep::get_windows_version() >= zep::WINDOWS_7) {
        EXPECT_EQ(log.find("Trying to unpin from taskbar " + pins + "\\app.lnk").size(), 1u);
        // Wine has no handler for the verb.
        EXPECT_EQ(log.find(pins + "\\app.lnk wasn't pinned to taskbar (or the unpin failed).").size(), 1u);
    }
}

TEST_F(Shell, AppShortcutsNeverResolve) {
    LogCapture log;
    const SU::ProgramCompare predicate{Poco::Path(program_)};
    int calls = 0;
    // The callback would count a call and return true, so both the false result and the zero count
    // show that the walk ended before any link was visited.
    EXPECT_FALSE(SU::ForEachMatchingShortcut(
        predicate, [&](const Poco::Path&) { return ++calls > 0; }, SU::AppShortcuts, "", zep::CurrentUser));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.find("Could not get application shortcuts location.").size(), 1u);
    EXPECT_EQ(log.find("Cannot find path at location 6").size(), 1u);
    Poco::Path out("kept");
    EXPECT_FALSE(SU::AppShortcutsFolder(zep::AllUsers, &out));
    // On failure the out parameter keeps what the caller put there.
    EXPECT_EQ(out.toString(), "kept");
}

// Application IDs -----------------------------------------------------------

namespace {

// Every lead byte is followed by exactly its continuation bytes.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3;
        // 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x82 fits none of them and
        // gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second test catches a character cut off at the end of the string, the error a
        // careless cut would cause.
        if (n == 0 || i + n > s.size()) return false;
        // Each continuation byte must start with the bits 10. Only the structure is checked;
        // overlong forms pass.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

TEST(AppId, JoinKeepsWithinSixtyFourBytes) {
    // Different letters at the two ends show which bytes survive. A part that is too long keeps
    // its head and its tail: alone it has 64 bytes, 32 for each end, while two parts share 64 less
    // the dot, and 63 / 2 gives 31.
    const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
    struct Case {
        std::vector<std::string> parts;
        std::string id;
    } cases[] = {
        {{"My App"}, "My_App"},
        {{hundred}, std::string(32, 'a') + std::string(32, 'b')},
        {{std::string(64, 'x')}, std::string(64, 'x')},
        {{std::string(65, 'x')}, std::string(64, 'x')},
        // Two parts hold 31 bytes each: 15 of the head, 16 of the tail.
        {{"Vendor", "Product"}, "Vendor.Product"},
        {{hundred, "x y"}, std::string(15, 'a') + std::string(16, 'b') + ".x_y"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SU::JoinAppIdParts(c.parts), c.id);

    // So many parts that a part would hold less than 2 bytes: the first part, cut.
    std::vector<std::string> many(40, "part");
    // Forty parts need 39 dots, which leaves 25 bytes for all of them, less than one each. The
    // other parts are dropped and the first keeps its leading 64 bytes, 50 a's and 14 b's, with no
    // tail.
    many[0] = hundred;
    EXPECT_EQ(SU::JoinAppIdParts(many), hundred.substr(0, 64));
}

TEST(AppId, CutsFallOnCharacterBoundaries) {
    std::string euros;  // 3 bytes each: a cut at 32 would split one
    for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";
    const std::string id = SU::JoinAppIdParts({euros});
    EXPECT_LE(id.size(), 64u);
    EXPECT_TRUE(valid_utf8(id)) << id;
    // The text is 120 bytes. The head may take 32, but only 10 whole characters fit, 30 bytes. The
    // tail would begin at byte 88, inside the character that starts at 87, so it moves on to 90
    // and also keeps 30. The result is 60 bytes, not 64.
    EXPECT_EQ(id, euros.substr(0, 30) + euros.substr(0, 30));  // 10 characters each side

    // The two-byte character fills bytes 31 and 32, so a head of 32 bytes would split it and must
    // shrink to the 31 a's. The four-byte character at the end has to stay whole in the tail.
    const std::string mixed = std::string(31, 'a') + "\xC3\xA9" + std::string(40, 'b') + "\xF0\x9F\x98\x80";
    const std::string cut = SU::JoinAppIdParts({mixed});
    EXPECT_LE(cut.size(), 64u);
    EXPECT_TRUE(valid_utf8(cut)) << cut;
    EXPECT_EQ(cut.substr(0, 31), std::string(31, 'a'));

    std::string long_first(100, 'z');
    // The same check for the path that keeps only the first part: the character fills bytes 63 and
    // 64, so a cut at 64 would split it and the result ends after 63 z's.
    long_first[63] = '\xC3';
    long_first[64] = '\xA9';
    std::vector<std::string> many(40, "p");
    many[0] = long_first;
    EXPECT_EQ(SU::JoinAppIdParts(many), std::string(63, 'z'));
}

TEST(AppId, UserSuffixComesFromTheSid) {
    const std::string& suffix = SU::UserSuffix();
    // A dot and 20 base32 characters.
    ASSERT_EQ(suffix.size(), 21u);
    EXPECT_EQ(suffix[0], '.');
    for (char c : suffix.substr(1)) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << suffix;
    // Equal addresses mean that both calls return a reference to the same stored string.
    EXPECT_EQ(&SU::UserSuffix(), &suffix);  // built once

    // The same derivation, done here by hand: MD5 of the SID text as hex,
    // base32 (RFC 4648) of those 32 characters, the first 20 of it.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // TOKEN_USER is followed by the SID it points to, at most 68 bytes, so 128 is enough for both.
    unsigned char buffer[128];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size));
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
    const std::string text = zep::wide_to_utf8(sid);
    // ConvertSidToStringSidW allocates the string and leaves it to the caller to free with
    // LocalFree; by now the text has been copied.
    LocalFree(sid);
    Poco::MD5Engine md5;
    md5.update(text);
    // The base32 below runs over these hex digits as characters, not over the 16 digest bytes. The
    // digits must be lower case, as Poco writes them, since upper case would give another suffix.
    const std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
    ASSERT_EQ(hex.size(), 32u);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string encoded;
    unsigned bits = 0, value = 0;
    for (unsigned char c : hex) {
        // Bits collect at the low end and are taken from the top in fives. The first byte gives
        // one character and leaves 3 bits, the second makes 11 bits, gives two characters and
        // leaves 1. Old bits shifted out at the top have already been used.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 5) {
            encoded += alphabet[(value >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Twenty characters use 100 bits, so only the first 13 hex digits matter, and the bit left
    // over at the end needs no padding.
    EXPECT_EQ(suffix, "." + encoded.substr(0, 20));

    // The suffix brings its own dot, so it is appended without another separator.
    EXPECT_EQ(SU::AppIdFor("My App", true), "My_App" + suffix);
    EXPECT_EQ(SU::AppIdFor("My App", false), "My_App");
}
