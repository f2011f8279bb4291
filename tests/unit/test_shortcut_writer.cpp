// The shortcut writer: real link files written and read back, the shell
// notification it chooses, the app id it asks to store, and the taskbar verbs.
#include "base/shortcut.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "test_shortcut_support.h"

#include <gtest/gtest.h>

#include <propsys.h>
#include <shlobj.h>

#include <string>
#include <vector>

using namespace shortcut_test;
namespace Sc = zep::Shortcut;

namespace {

// One shell notification as the writer sent it. The path is copied, since the pointer is not ours
// to keep, and a null path is stored as empty text.
struct Notice {
    LONG event;
    UINT flags;
    std::wstring path;
};
// Global, because the hooks are plain functions with no link to the fixture. SetUp empties the
// lists, so the counts in each test start at zero.
std::vector<Notice> g_notices;
void record_notice(LONG event, UINT flags, const wchar_t* path) {
    g_notices.push_back({event, flags, path ? path : L""});
}

std::vector<std::wstring> g_app_ids;
// The answer record_app_id gives the writer; a test sets it to false to play a store that fails.
bool g_app_id_result = true;
// Records the text and leaves the property store alone. What is really put into a store is checked
// separately, with FakeStore.
bool record_app_id(IPropertyStore*, const std::wstring& id) {
    g_app_ids.push_back(id);
    return g_app_id_result;
}

// Gives each test a temporary folder and puts recorders in place of the shell notification and the
// app ID store, while the link files themselves are real.
class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com_.initialized());
        dir_ = fresh_folder("writer");
        g_notices.clear();
        g_app_ids.clear();
        g_app_id_result = true;
        // The setters return the function that was in use. TearDown puts it back, otherwise later
        // tests in the same process would go on reporting to these recorders.
        previous_notify_ = Sc::SetShellNotifyForTesting(&record_notice);
        previous_store_ = Sc::SetStoreAppIdForTesting(&record_app_id);
    }
    void TearDown() override {
        Sc::SetShellNotifyForTesting(previous_notify_);
        Sc::SetStoreAppIdForTesting(previous_store_);
        remove_tree(zep::utf8_to_wide(dir_));
    }
    std::string path(const std::string& name) const { return dir_ + "\\" + name; }

    zep::CoInitScope com_;
    std::string dir_;
    Sc::ShellNotifyFunction previous_notify_ = nullptr;
    Sc::StoreAppIdFunction previous_store_ = nullptr;
};

// The five properties that CreateWritesEveryProperty sets and compares. Dual mode is left out and
// read on its own there.
const std::uint32_t kAll = Sc::ShortcutProperties::PROPERTIES_TARGET | Sc::ShortcutProperties::PROPERTIES_WORKING_DIR |
                           Sc::ShortcutProperties::PROPERTIES_ARGUMENTS |
                           Sc::ShortcutProperties::PROPERTIES_DESCRIPTION | Sc::ShortcutProperties::PROPERTIES_ICON;

}  // namespace

TEST_F(Writer, CreateWritesEveryPropertyAndReadsItBack) {
    const std::string target = path("App Folder\\app.exe");
    make_dirs(path("App Folder"));
    // Only the target is created. The icon file below does not exist, as the link just stores its
    // path and index.
    put_file(target, "MZ");
    Sc::ShortcutProperties p;
    p.set_target(Poco::Path(target));
    p.set_working_directory(Poco::Path(path("App Folder\\")));
    // Quotes and accented letters show that the arguments pass through the UTF-8 to UTF-16
    // conversion and back without being altered.
    p.set_arguments("--mode \"quoted text\" \xC3\xA9t\xC3\xA9");
    p.set_description("The app \xE2\x82\xAC");
    p.set_icon(Poco::Path(path("App Folder\\icons.dll")), 3);
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("App.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS));

    Sc::ShortcutProperties r;
    ASSERT_TRUE(Sc::ReadShortcut(Poco::Path(path("App.lnk")), kAll, &r));
    // After a read, `options` tells which properties were filled in, so it must equal the mask
    // that was asked for.
    EXPECT_EQ(r.options, kAll);
    EXPECT_EQ(r.target.toString(), target);
    EXPECT_EQ(r.working_directory.toString(), path("App Folder"));  // one trailing separator removed
    EXPECT_EQ(r.arguments, p.arguments);
    EXPECT_EQ(r.description, p.description);
    EXPECT_EQ(r.icon.toString(), path("App Folder\\icons.dll"));
    EXPECT_EQ(r.icon_index, 3);

    // Dual mode is reported false without asking the link.
    Sc::ShortcutProperties d;
    if (Sc::ReadShortcut(Poco::Path(path("App.lnk")), Sc::ShortcutProperties::PROPERTIES_DUAL_MODE, &d)) {
        EXPECT_EQ(d.options, Sc::ShortcutProperties::PROPERTIES_DUAL_MODE);
        EXPECT_FALSE(d.dual_mode);
    }

    // ReadShortcutTarget copies out only what was asked for.
    Poco::Path t;
    std::string a = "unchanged";
    // A null pointer means that the value is not wanted; the two calls take one value each.
    ASSERT_TRUE(Sc::ReadShortcutTarget(Poco::Path(path("App.lnk")), &t, nullptr));
    EXPECT_EQ(t.toString(), target);
    EXPECT_EQ(a, "unchanged");
    ASSERT_TRUE(Sc::ReadShortcutTarget(Poco::Path(path("App.lnk")), nullptr, &a));
    EXPECT_EQ(a, p.arguments);
}

// The working folder exactly as the link holds it.
std::wstring stored_working_folder(const std::string& link) {
    zep::ComPtr<IShellLinkW> shell_link;
    zep::ComPtr<IPersistFile> file;
    const CLSID shell_link_class = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Creates the link object, asks it for IPersistFile and loads the file, in that order. The ||
    // stops at the first failure, so no step uses an interface that the step before failed to
    // supply.
    if (FAILED(CoCreateInstance(shell_link_class, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkW),
                                reinterpret_cast<void**>(shell_link.put()))) ||
        FAILED(shell_link.as(file)) || FAILED(file->Load(zep::utf8_to_wide(link).c_str(), STGM_READ)))
        return L"<unreadable>";
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(shell_link->GetWorkingDirectory(buffer, MAX_PATH))) return L"<failed>";
    return buffer;
}

// Both the raw text and the result of ReadShortcut are checked because they differ for a drive
// root: "C:\" is stored as "C:" but comes back as "C:\" once it has passed through a Poco path.
TEST_F(Writer, WorkingFolderLosesOneTrailingSeparator) {
    struct Case {
        const char* given;
        const wchar_t* stored;
        const char* read;
    } cases[] = {{"C:\\dir\\", L"C:\\dir", "C:\\dir"}, {"C:\\", L"C:", "C:\\"}, {"C:\\dir", L"C:\\dir", "C:\\dir"}};
    for (const Case& c : cases) {
        Sc::ShortcutProperties p;
        p.set_target(Poco::Path("C:\\windows\\notepad.exe"));
        p.set_working_directory(Poco::Path(c.given));
        ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("w.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS)) << c.given;
        Sc::ShortcutProperties r;
        EXPECT_EQ(stored_working_folder(path("w.lnk")), c.stored) << c.given;
        ASSERT_TRUE(Sc::ReadShortcut(Poco::Path(path("w.lnk")), Sc::ShortcutProperties::PROPERTIES_WORKING_DIR, &r));
        EXPECT_EQ(r.working_directory.toString(), c.read) << c.given;
    }
}

TEST_F(Writer, CreateNeedsATargetAndNotifiesByWhetherTheFileExisted) {
    Sc::ShortcutProperties none;
    // Arguments alone do not make a link; without a target nothing is saved and nobody is
    // notified.
    none.set_arguments("x");
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("none.lnk")), none, Sc::SHORTCUT_CREATE_ALWAYS));
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("none.lnk")), none, Sc::SHORTCUT_REPLACE_EXISTING));
    EXPECT_FALSE(exists(path("none.lnk")));
    EXPECT_TRUE(g_notices.empty());

    // A target that does not exist yet is still written.
    ASSERT_TRUE(write_link(path("n.lnk"), path("not-installed-yet.exe")));
    ASSERT_EQ(g_notices.size(), 1u);
    // The file did not exist before this write, so the shell hears of a new item and gets its
    // path.
    EXPECT_EQ(g_notices[0].event, SHCNE_CREATE);
    EXPECT_EQ(g_notices[0].flags, static_cast<UINT>(SHCNF_PATHW));
    EXPECT_EQ(g_notices[0].path, zep::utf8_to_wide(path("n.lnk")));

    ASSERT_TRUE(write_link(path("n.lnk"), "C:\\windows\\notepad.exe"));
    ASSERT_EQ(g_notices.size(), 2u);
    // The same file is written a second time. Since it already existed, the general "associations
    // changed" event goes out with the ID-list flag in place of the path.
    EXPECT_EQ(g_notices[1].event, SHCNE_ASSOCCHANGED);
    EXPECT_EQ(g_notices[1].flags, static_cast<UINT>(SHCNF_IDLIST));
    EXPECT_EQ(read_link(path("n.lnk")).target.toString(), "C:\\windows\\notepad.exe");

    // A failed save sends nothing: the folder does not exist.
    EXPECT_FALSE(write_link(path("missing\\x.lnk"), "C:\\windows\\notepad.exe"));
    EXPECT_EQ(g_notices.size(), 2u);
    // The writer's operations stop before 3, while ShellUtil has a mode 3, so a number from one
    // enum cannot simply be cast to the other.
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("n.lnk")), none, static_cast<Sc::ShortcutOperation>(3)));
}

TEST_F(Writer, ReplaceKeepsOldArgumentsAndUpdateChangesOnlyWhatIsSet) {
    // Longer than the 260 units a fixed buffer would hold.
    const std::string long_arguments = "--list " + std::string(1500, 'a') + " end";
    // The arguments are 7 + 1500 + 4 = 1511 characters long, so a read through a fixed path-sized
    // buffer would cut them.
    ASSERT_TRUE(write_link(path("r.lnk"), "C:\\windows\\notepad.exe", long_arguments));
    EXPECT_EQ(read_link(path("r.lnk")).arguments, long_arguments);

    Sc::ShortcutProperties replace;
    // No arguments are set here, so the replace has to take them from the old link, at full
    // length.
    replace.set_target(Poco::Path("C:\\windows\\regedit.exe"));
    replace.set_description("replaced");
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("r.lnk")), replace, Sc::SHORTCUT_REPLACE_EXISTING));
    Sc::ShortcutProperties r = read_link(path("r.lnk"));
    EXPECT_EQ(r.target.toString(), "C:\\windows\\regedit.exe");
    EXPECT_EQ(r.arguments, long_arguments);
    EXPECT_EQ(r.description, "replaced");

    // Once the request has arguments of its own, they win over the old ones.
    replace.set_arguments("new");
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("r.lnk")), replace, Sc::SHORTCUT_REPLACE_EXISTING));
    EXPECT_EQ(read_link(path("r.lnk")).arguments, "new");

    Sc::ShortcutProperties update;
    // An update needs no target and leaves both the target and the arguments as they were.
    update.set_description("only this");
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("r.lnk")), update, Sc::SHORTCUT_UPDATE_EXISTING));
    r = read_link(path("r.lnk"));
    EXPECT_EQ(r.description, "only this");
    EXPECT_EQ(r.arguments, "new");
    EXPECT_EQ(r.target.toString(), "C:\\windows\\regedit.exe");

    // This request holds a target, so only the missing link file can make it fail, and the failed
    // call must not create one.
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("gone.lnk")), replace, Sc::SHORTCUT_REPLACE_EXISTING));
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("gone.lnk")), update, Sc::SHORTCUT_UPDATE_EXISTING));
    EXPECT_FALSE(exists(path("gone.lnk")));
}

TEST_F(Writer, AppIdIsAskedForAndItsFailureStopsTheWrite) {
    Sc::ShortcutProperties p;
    p.set_target(Poco::Path("C:\\windows\\notepad.exe"));
    // The ID is given as UTF-8 and must reach the store as UTF-16, where the two bytes at the end
    // become one unit.
    p.set_app_id("Zep.App.\xC3\xA9");
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("id.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS));
    ASSERT_EQ(g_app_ids.size(), 1u);
    EXPECT_EQ(g_app_ids[0], L"Zep.App.\u00e9");

    p.set_app_id("");  // an empty ID is written too
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("id.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS));
    ASSERT_EQ(g_app_ids.size(), 2u);
    EXPECT_EQ(g_app_ids[1], L"");

    // Dual mode alone asks for the store but writes nothing into it.
    Sc::ShortcutProperties dual;
    dual.set_target(Poco::Path("C:\\windows\\notepad.exe"));
    // The count of recorded IDs must stay at 2 after this write.
    dual.set_dual_mode(true);
    ASSERT_TRUE(Sc::WriteShortcut(Poco::Path(path("dual.lnk")), dual, Sc::SHORTCUT_CREATE_ALWAYS));
    EXPECT_EQ(g_app_ids.size(), 2u);

    // A failed ID store fails the write and leaves the old file as it was.
    g_app_id_result = false;
    // The new target differs from the one in the file, so a save that went ahead in spite of the
    // failed store would show when the link is read back.
    p.set_target(Poco::Path("C:\\windows\\regedit.exe"));
    const std::size_t notices = g_notices.size();
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("id.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS));
    EXPECT_FALSE(Sc::WriteShortcut(Poco::Path(path("new-id.lnk")), p, Sc::SHORTCUT_CREATE_ALWAYS));
    // The ID is stored before the link is saved, which is why a failure there can still leave the
    // old file whole.
    EXPECT_EQ(read_link(path("id.lnk")).target.toString(), "C:\\windows\\notepad.exe");
    EXPECT_FALSE(exists(path("new-id.lnk")));
    // No file changed, so no notification may go out.
    EXPECT_EQ(g_notices.size(), notices);
}

namespace {

// A property store that records what it is given and answers as told.
class FakeStore : public IPropertyStore {
public:
    HRESULT set_result = S_OK;
    HRESULT commit_result = S_OK;
    int commits = 0;
    std::vector<std::wstring> values;
    PROPERTYKEY key = {};
    VARTYPE type = VT_EMPTY;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the object lives on the test's stack, so it must not delete itself however
    // often it is released.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
    // Records first and answers afterwards, so the test can look at the key and value even when
    // the call is told to fail.
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY k, REFPROPVARIANT v) override {
        key = k;
        type = v.vt;
        // The text is copied, because the caller owns the PROPVARIANT and may clear it after the
        // call. A value of another type is recorded as a marker instead of being read as a string.
        values.push_back(v.vt == VT_LPWSTR && v.pwszVal ? v.pwszVal : L"<not text>");
        return set_result;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        ++commits;
        return commit_result;
    }
};

}  // namespace

TEST(SetStoreAppId, TrueOnlyWhenSetValueAndCommitSucceed) {
    // Written out by hand, so the key that SetStoreAppId uses is compared with an independent
    // copy.
    const GUID app_user_model = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
    struct Case {
        HRESULT set, commit;
        bool result;
        int commits;
    } cases[] = {
        {S_OK, S_OK, true, 1},
        {E_FAIL, S_OK, false, 0},
        {S_FALSE, S_OK, false, 0},  // Commit only after S_OK exactly
        {S_OK, E_ACCESSDENIED, false, 1},
    };
    for (const Case& c : cases) {
        FakeStore store;
        store.set_result = c.set;
        store.commit_result = c.commit;
        // S_FALSE would pass the SUCCEEDED macro, so the function has to compare the result of
        // SetValue with S_OK itself.
        EXPECT_EQ(zep::Shortcut::SetStoreAppId(&store, L"Zep.Id"), c.result) << std::hex << c.set << " " << c.commit;
        // A failed SetValue must not be followed by Commit, while a failed Commit has been tried
        // once and still gives false.
        EXPECT_EQ(store.commits, c.commits);
        ASSERT_EQ(store.values.size(), 1u);
        EXPECT_EQ(store.values[0], L"Zep.Id");
        EXPECT_EQ(store.type, VT_LPWSTR);
        EXPECT_TRUE(IsEqualGUID(store.key.fmtid, app_user_model));
        EXPECT_EQ(store.key.pid, 5u);
    }
    // A missing store is reported as a failure, not dereferenced.
    EXPECT_FALSE(zep::Shortcut::SetStoreAppId(nullptr, L"x"));
}

TEST_F(Writer, TaskbarVerbsReportTheShellsAnswer) {
    // The version is passed in, so both sides of the limit can be checked on any system: 6 still
    // allows pinning, 7 does not.
    EXPECT_TRUE(Sc::TaskbarPinningAvailableFor(4));
    EXPECT_TRUE(Sc::TaskbarPinningAvailableFor(6));
    EXPECT_FALSE(Sc::TaskbarPinningAvailableFor(7));
    EXPECT_FALSE(Sc::TaskbarPinningAvailableFor(10));
    EXPECT_FALSE(Sc::TaskbarPinningAvailableFor(11));

    ASSERT_TRUE(write_link(path("pin.lnk"), "C:\\windows\\notepad.exe"));
    // Wine has no handler for these verbs: the shell's error reads as false.
    EXPECT_FALSE(Sc::PinToTaskbar(Poco::Path(path("pin.lnk"))));
    EXPECT_FALSE(Sc::UnpinFromTaskbar(Poco::Path(path("pin.lnk"))));
    // The verbs work on the link through the shell; the file has to remain whatever the answer
    // was.
    EXPECT_TRUE(exists(path("pin.lnk")));
}

TEST_F(Writer, ReadingSomethingThatIsNoLinkFails) {
    put_file(path("text.lnk"), "not a shell link");
    Sc::ShortcutProperties r;
    // Filled in beforehand, so that a failed read which cleared or half filled the properties
    // would be noticed.
    r.set_arguments("kept");
    EXPECT_FALSE(Sc::ReadShortcut(Poco::Path(path("text.lnk")), kAll, &r));
    // A file with the wrong content and a file that is not there fail alike, and neither touches
    // the caller's properties.
    EXPECT_FALSE(Sc::ReadShortcut(Poco::Path(path("absent.lnk")), kAll, &r));
    EXPECT_EQ(r.arguments, "kept");
    Poco::Path t("C:\\kept");
    EXPECT_FALSE(Sc::ReadShortcutTarget(Poco::Path(path("text.lnk")), &t, nullptr));
    // The same rule holds for ReadShortcutTarget: the target is written only after a successful
    // read.
    EXPECT_EQ(t.toString(), "C:\\kept");
}
