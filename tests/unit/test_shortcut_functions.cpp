// The six shortcut script functions, inside a throwaway folder layout.
#include "base/shortcut.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "log_capture.h"
#include "setup_helpers/shell_util.h"
#include "test_library_fixture.h"
#include "test_shortcut_support.h"

#include <memory>
#include <string>

using namespace shortcut_test;

namespace {

// Each test gets a fresh layout and a program file under scratch_, with their paths set as Lua
// globals. The layout lies inside scratch_, so it is built after the base class's SetUp and
// destroyed before its TearDown.
class Shortcuts : public Library {
protected:
    void SetUp() override {
        Library::SetUp();
        layout_.reset(new Layout(scratch_ + "\\layout"));
        program_ = scratch_ + "\\Product\\app.exe";
        make_dirs(scratch_ + "\\Product");
        // The file serves as a link target and is not run, so two bytes are enough.
        put_file(program_, "MZ");
        // The script sees the layout's folders and the program.
        std::string setup = "PROGRAM = [[" + program_ + "]]\n";
        // Long brackets take the backslashes of a path as they are; in a quoted Lua string they
        // would start escapes.
        setup += "DESKTOP = [[" + layout_folder(zep::DIR_COMMON_DESKTOP) + "]]\n";
        setup += "USER_DESKTOP = [[" + layout_folder(zep::DIR_USER_DESKTOP) + "]]\n";
        setup += "QUICK = [[" + layout_folder(zep::DIR_USER_QUICK_LAUNCH) + "]]\n";
        setup += "PROGRAMS = [[" + layout_folder(zep::DIR_COMMON_START_MENU) + "]]\n";
        EXPECT_TRUE(Run(setup));
    }
    void TearDown() override {
        layout_.reset();
        Library::TearDown();
    }
    std::string desk() const { return layout_folder(zep::DIR_COMMON_DESKTOP); }
    std::string programs() const { return layout_folder(zep::DIR_COMMON_START_MENU); }
    std::string quick() const { return layout_folder(zep::DIR_USER_QUICK_LAUNCH); }

    std::unique_ptr<Layout> layout_;
    std::string program_;
};

// Collects the app ids passed to record_id. It outlives a test, so it must be cleared before use.
std::vector<std::wstring> g_ids;
// Takes the place of the real id writer: it leaves the property store alone and reports success.
bool record_id(IPropertyStore*, const std::wstring& id) {
    g_ids.push_back(id);
    return true;
}

}  // namespace

TEST_F(Shortcuts, CreateShortcutWithAllFlags) {
    g_ids.clear();
    const auto previous = zep::Shortcut::SetStoreAppIdForTesting(&record_id);
    // Flags 7 is 1 for the desktop, 2 for quick launch and 4 for the start menu. The second call
    // writes the same three links again in order to count the results.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_shortcut(7, PROGRAM, "--go", "Zep.App", "App", "The app", "MyApp", true), true, "flags 7")
eq(count(lua_create_shortcut(7, PROGRAM, "--go", "Zep.App", "App", "The app", "MyApp", true)), 1, "one result")
)lua"));
    // Put back before the checks, because a failing ASSERT below would leave the test early.
    zep::Shortcut::SetStoreAppIdForTesting(previous);
    zep::CoInitScope com;  // for reading the links back
    for (const std::string& link : {desk() + "\\App.lnk", quick() + "\\App.lnk", programs() + "\\MyApp\\App.lnk"}) {
        ASSERT_TRUE(exists(link)) << link;
        const zep::Shortcut::ShortcutProperties r = read_link(link);
        EXPECT_EQ(r.target.toString(), program_) << link;
        // The call passes no working directory; the link gets the folder of its target.
        EXPECT_EQ(r.working_directory.toString(), scratch_ + "\\Product") << link;
        EXPECT_EQ(r.arguments, "--go") << link;
        EXPECT_EQ(r.description, "The app") << link;
    }
    EXPECT_FALSE(exists(layout_folder(zep::DIR_USER_DESKTOP) + "\\App.lnk"));
    // Two calls with three links each.
    ASSERT_EQ(g_ids.size(), 6u);  // every link asks for its app id
    for (const std::wstring& id : g_ids) EXPECT_EQ(id, L"Zep.App");
}

TEST_F(Shortcuts, CreateShortcutDefaultsToTheDesktop) {
    // Nil flags act like 1, the desktop alone, while 0 writes nothing and still returns true. 2 |
    // 8 | 16 is 26, of which only bit 2 has an effect. Without a name the extension alone becomes
    // the file name.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_shortcut(nil, PROGRAM, nil, nil, "Only"), true, "flags nil")
eq(exists(DESKTOP .. "\\Only.lnk"), true, "desktop link")
eq(exists(QUICK .. "\\Only.lnk"), false, "no quick launch link")
eq(lua_create_shortcut(0, PROGRAM, nil, nil, "None"), true, "nothing asked for")
eq(exists(DESKTOP .. "\\None.lnk"), false, "flags 0 writes nothing")
eq(lua_create_shortcut(2 | 8 | 16, PROGRAM, nil, nil, "Quick"), true, "other bits ignored")
eq(exists(QUICK .. "\\Quick.lnk"), true, "quick launch link")
eq(exists(DESKTOP .. "\\Quick.lnk"), false, "only bit 2")
eq(lua_create_desktop_shortcut(PROGRAM), true, "no name")
eq(exists(DESKTOP .. "\\.lnk"), true, "a link named .lnk")
)lua"));
}

TEST_F(Shortcuts, EachCreateFunctionUsesItsLocation) {
    // The arguments are target, command line, app id, name and description; the start menu
    // function also takes a product folder. The different command lines let the read-back below
    // tell the three links apart.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_desktop_shortcut(PROGRAM, "-d", "Id", "D", "desc"), true, "desktop")
eq(lua_create_quick_launch_shortcut(PROGRAM, "-q", "Id", "Q", "desc"), true, "quick launch")
eq(lua_create_startmenu_shortcut(PROGRAM, "-s", "Id", "Name", "desc", "MyApp", false), true, "start menu")
eq(exists(DESKTOP .. "\\D.lnk"), true, "all-users desktop")
eq(exists(USER_DESKTOP .. "\\D.lnk"), false, "not the user's desktop")
eq(exists(QUICK .. "\\Q.lnk"), true, "quick launch")
eq(exists(PROGRAMS .. "\\MyApp\\Name.lnk"), true, "product folder created")
)lua"));
    zep::CoInitScope com;  // for reading the links back
    EXPECT_EQ(read_link(desk() + "\\D.lnk").arguments, "-d");
    EXPECT_EQ(read_link(quick() + "\\Q.lnk").arguments, "-q");
    EXPECT_EQ(read_link(programs() + "\\MyApp\\Name.lnk").arguments, "-s");
}

TEST_F(Shortcuts, CreateReportsLinksThatWereNotWritten) {
    LogCapture log;
    // The five log lines expected below come from the first four calls: one each, except that
    // flags 5 asks for the desktop and the start menu and gives two. The last call writes both its
    // links and logs nothing.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_desktop_shortcut(nil, "-x", nil, "NoTarget"), false, "no target")
eq(lua_create_startmenu_shortcut(nil, nil, nil, "NoTarget", nil, "Fresh"), false, "no target, start menu")
eq(lua_create_shortcut(5, nil, nil, nil, "NoTarget", nil, "Fresh"), false, "no target, two links")
eq(lua_create_startmenu_shortcut(PROGRAM, nil, nil, "Out", nil, "..\\Out"), false, "refused folder name")
eq(lua_create_shortcut(3, PROGRAM, nil, nil, "Half", nil, nil), true, "both written")
)lua"));
    EXPECT_FALSE(exists(desk() + "\\NoTarget.lnk"));
    // A link that fails for want of a target must not leave an empty product folder behind.
    EXPECT_FALSE(exists(programs() + "\\Fresh"));
    // This is where "..\Out" would lead from the Programs folder.
    EXPECT_FALSE(exists(layout_root() + "\\CommonMenu\\Out"));
    const auto lines = log.find("was not created in ShortcutLocation");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(lines[0].text, "lua_create_desktop_shortcut: the shortcut \"NoTarget.lnk\" was not created in "
                             "ShortcutLocation: 0");
}

TEST_F(Shortcuts, RemoveClearsEveryLocationAndTheProductFolder) {
    // Links are chosen by target, not by name, so the one to notepad.exe stays. Despite its name
    // the remove function also clears quick launch and the product folder. Having nothing to
    // remove counts as success, with or without a target.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_shortcut(7, PROGRAM, nil, nil, "App", nil, "MyApp"), true, "create")
eq(lua_create_desktop_shortcut("C:\\windows\\notepad.exe", nil, nil, "Other"), true, "another program")
eq(lua_remove_desktop_shortcut(PROGRAM, "MyApp"), true, "remove")
eq(exists(DESKTOP .. "\\App.lnk"), false, "desktop")
eq(exists(QUICK .. "\\App.lnk"), false, "quick launch")
eq(exists(PROGRAMS .. "\\MyApp"), false, "product folder")
eq(exists(DESKTOP .. "\\Other.lnk"), true, "another program's link stays")
eq(lua_remove_desktop_shortcut(), true, "no target: nothing to do")
eq(lua_remove_desktop_shortcut(PROGRAM, "MyApp"), true, "again: nothing left")
)lua"));
}

TEST_F(Shortcuts, RemoveReportsWhatCouldNotBeRemoved) {
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_desktop_shortcut(PROGRAM, nil, nil, "Locked"), true, "create")
eq(lua_create_desktop_shortcut(PROGRAM, nil, nil, "Free"), true, "create")
spit(DESKTOP .. "\\broken.lnk", "not a link")
)lua"));
    // Windows refuses to delete a file that has the read-only attribute, which makes this one link
    // fail.
    SetFileAttributesW(zep::utf8_to_wide(desk() + "\\Locked.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
    LogCapture log;
    // A link that cannot be deleted does not stop the others from going, but it turns the result
    // to false.
    EXPECT_TRUE(Run(R"lua(
eq(lua_remove_desktop_shortcut(PROGRAM), false, "a link stayed")
eq(exists(DESKTOP .. "\\Free.lnk"), false, "the others go")
eq(exists(DESKTOP .. "\\Locked.lnk"), true, "read-only link")
)lua"));
    const auto lines = log.find("Failed to delete shortcuts in ShortcutLocation: 0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_CRITICAL);
    // Lets the next call delete the link, so that its result depends on broken.lnk alone.
    SetFileAttributesW(zep::utf8_to_wide(desk() + "\\Locked.lnk").c_str(), FILE_ATTRIBUTE_NORMAL);
    // An unreadable link is logged but is no failure to remove.
    EXPECT_TRUE(Run(R"lua(eq(lua_remove_desktop_shortcut(PROGRAM), true, "only the unreadable link left"))lua"));
}

TEST_F(Shortcuts, RemoveNeverDeletesOutsideTheProductFolder) {
    // Two marker files catch a delete that goes too far: this one for the Programs folder itself,
    // the next for its parent, which ".." would reach.
    put_file(programs() + "\\keep.txt", "x");
    put_file(layout_root() + "\\CommonMenu\\keep.txt", "x");
    // "x\\.." resolves to the Programs folder itself, while "C:\\" and PROGRAMS are absolute
    // paths. The loop ignores the results and checks only that the marker survives. An empty name
    // still allows links lying directly in Programs to be removed.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_startmenu_shortcut(PROGRAM, nil, nil, "Top"), true, "link in the Programs folder")
for _, name in ipairs({".", "..", "\\", "x\\..", "C:\\", PROGRAMS}) do
  lua_remove_desktop_shortcut(PROGRAM, name)
  eq(exists(PROGRAMS .. "\\keep.txt"), true, name)
end
eq(lua_remove_desktop_shortcut(PROGRAM, ""), true, "no folder name")
eq(exists(PROGRAMS .. "\\Top.lnk"), false, "its links are cleared")
eq(exists(PROGRAMS .. "\\keep.txt"), true, "the Programs folder stays")
)lua"));
    EXPECT_TRUE(exists(layout_root() + "\\CommonMenu\\keep.txt"));
}

TEST_F(Shortcuts, CreateAppId) {
    // The suffix belongs to the current user, so the script gets it as a global instead of a fixed
    // text.
    const std::string suffix = zep::ShellUtil::UserSuffix();
    lua_State* L = zep::script_state();
    lua_pushlstring(L, suffix.data(), suffix.size());
    lua_setglobal(L, "SUFFIX");
    // The space becomes an underscore and the suffix follows. A missing name gives one nil rather
    // than no result, which count() can tell apart. The cut to 64 bytes applies to the whole id.
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_appid("My App"), "My_App" .. SUFFIX, "per user")
eq(lua_create_appid("My App"), lua_create_appid("My App"), "stable")
eq(count(lua_create_appid()), 1, "one result without argument")
eq(lua_create_appid(), nil, "nil without argument")
eq(lua_create_appid(nil), nil, "nil argument")
eq(#lua_create_appid(string.rep("n", 100)), 64, "cut to 64 bytes")
)lua"));
}

TEST_F(Shortcuts, CallersComIsLeftAsItWas) {
    // The thread is in the multithreaded apartment: the function's own
    // initialisation fails with RPC_E_CHANGED_MODE and must not be balanced.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_TRUE(Run(R"lua(
lua_create_desktop_shortcut(PROGRAM, nil, nil, "Mta")
lua_remove_desktop_shortcut(PROGRAM)
)lua"));
    // S_FALSE means that the thread still had COM initialised; S_OK would mean that the calls
    // above had released it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the caller's COM was torn down";
    // One for the CoInitializeEx at the start and one for the check, since S_FALSE also has to be
    // balanced.
    CoUninitialize();
    CoUninitialize();
    // Without COM on the thread each call brings its own and takes it down.
    EXPECT_TRUE(Run(R"lua(eq(lua_create_desktop_shortcut(PROGRAM, nil, nil, "Sta"), true, "own COM"))lua"));
    // S_OK shows that the script call left no COM behind: a leftover would give S_FALSE or
    // RPC_E_CHANGED_MODE.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}
