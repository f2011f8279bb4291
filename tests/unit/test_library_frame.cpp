// The library frame: registration, the argument rules, the exception wall,
// the basic functions and the folder path service.
#include "base/path_service.h"
#include "base/scramble.h"
#include "base/text.h"
#include "library/lua_args.h"
#include "library/lua_common_functions_lib.h"
#include "log_capture.h"
#include "test_library_fixture.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using zep::library::Args;

// Checks name, order and registration together: entry i of the table must carry the expected name,
// and the global of that name must be the same C function as the table's pointer.
TEST_F(Library, RegistersTheFortyOneGlobalsInOrder) {
    static const char* const expected[] = {
        "lua_regsvr32", "lua_registry_query", "lua_reg_add", "lua_reg_create", "lua_reg_delete",
        "lua_create_shortcut", "lua_create_desktop_shortcut", "lua_create_quick_launch_shortcut",
        "lua_create_startmenu_shortcut", "lua_remove_desktop_shortcut", "lua_create_directory", "lua_copy_file",
        "lua_move_file", "lua_replace_file", "lua_delete_file", "lua_path_exist", "lua_exec", "lua_kill_process",
        "lua_service_control", "lua_get_resource", "lua_get_windows_version", "lua_log", "lua_log_info",
        "lua_log_error", "lua_messagebox", "lua_create_process", "lua_get_commandline_param",
        "lua_enable_privilege", "lua_create_temporary_file", "lua_create_temporary_path",
        "lua_delete_file_after_reboot", "lua_is_wow_64", "lua_get_environment", "lua_get_process_pid_by_filename",
        "lua_get_exe_file_by_pid", "lua_get_current_module_filename", "lua_get_program_files", "lua_find_window",
        "lua_close_window", "lua_create_appid", "lua_sleep"};
    std::size_t count = 0;
    const zep::CommonFunction* table = zep::common_functions(&count);
    // Must stop the test on a mismatch, because the loop runs to count and would index past the
    // end of expected if the table had more entries.
    ASSERT_EQ(count, 41u);
    // Held for the rest of the test, since the loop works on the shared script state directly
    // instead of going through Run.
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(table[i].name, expected[i]) << "entry " << i + 1;
        lua_getglobal(L, expected[i]);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << expected[i];
        EXPECT_EQ(lua_tocfunction(L, -1), table[i].function) << expected[i];
        // lua_getupvalue returns null and pushes nothing when there is no such upvalue, so only
        // the function is on the stack and the single pop below balances it.
        EXPECT_EQ(lua_getupvalue(L, -1, 1), nullptr) << expected[i] << " has an upvalue";
        lua_pop(L, 1);
    }
}

namespace {

// Reads argument 1 by every rule and returns what it found.
int probe(lua_State* L) {
    Args args(L, "probe");
    std::string text;
    const bool has_text = args.try_text(1, text);
    lua_pushboolean(L, args.given(1));
    // Nil stands for "no text", which keeps a table apart from an empty string: {} gives nil and
    // '' gives "". Pushing with a length keeps embedded zero bytes.
    if (has_text) lua_pushlstring(L, text.data(), text.size()); else lua_pushnil(L);
    // Widening from the unsigned value keeps it positive: the argument -1 arrives in the script as
    // 4294967295 here, while the int32 result below arrives as -1.
    lua_pushinteger(L, static_cast<lua_Integer>(args.uint32(1)));
    lua_pushboolean(L, args.boolean(1));
    lua_pushinteger(L, args.int32(1));
    // Must equal the number of pushes above. The script receives them in push order: given, text,
    // uint32, boolean, int32.
    return 5;
}

// Makes the shared helper callable from a chunk. Its return value is the result count that Lua
// expects, so it is handed on as it is.
int pass_back(lua_State* L) { return zep::library::pass_last_argument(L); }

}  // namespace

TEST_F(Library, ArgumentRules) {
    {
        // The inner block releases the lock before Run is called. lua_register sets globals, so
        // the chunk below can call both functions by name.
        zep::EngineLock lock;
        lua_register(zep::script_state(), "probe", probe);
        lua_register(zep::script_state(), "pass_back", pass_back);
    }
    // Integers are cut to their low 32 bits: 2^32+5 is 4294967301 and reads as 5. Numbers without
    // an integer value, such as 3.5, and those out of range, such as 1e300, read as 0. Truth
    // follows Lua: 0, "" and {} count as true, only false and nil do not.
    EXPECT_TRUE(Run(R"lua(
-- value, given, text, uint32, boolean, int32
local cases = {
  {"3", 3, true, "3", 3, true, 3},
  {"3.0", 3.0, true, "3.0", 3, true, 3},
  {"3.5", 3.5, true, "3.5", 0, true, 0},
  {"'12'", "12", true, "12", 12, true, 12},
  {"' 0x10 '", " 0x10 ", true, " 0x10 ", 16, true, 16},
  {"'abc'", "abc", true, "abc", 0, true, 0},
  {"2^32+5", (1 << 32) + 5, true, tostring((1 << 32) + 5), 5, true, 5},
  {"-1", -1, true, "-1", 0xFFFFFFFF, true, -1},
  {"1e300", 1e300, true, tostring(1e300), 0, true, 0},
  {"false", false, true, nil, 0, false, 0},
  {"0", 0, true, "0", 0, true, 0},
  {"''", "", true, "", 0, true, 0},
  {"{}", {}, true, nil, 0, true, 0},
}
for _, c in ipairs(cases) do
  local given, text, u, b, i = probe(c[2])
  eq(given, c[3], c[1] .. " given")
  eq(text, c[4], c[1] .. " text")
  eq(u, c[5], c[1] .. " uint32")
  eq(b, c[6], c[1] .. " boolean")
  eq(i, c[7], c[1] .. " int32")
end
-- nil and absent: not given, no text, 0, false
for label, f in pairs({["nil"] = function() return probe(nil) end, absent = function() return probe() end}) do
  local given, text, u, b = f()
  eq(given, false, label) eq(text, nil, label) eq(u, 0, label) eq(b, false, label)
end
-- reading a number as text leaves the argument a number
local n = 7
probe(n)
eq(math.type(n), "integer", "argument unchanged")
-- passing the last argument back: exactly one result, nil without arguments
eq(pass_back(1, 2, "x"), "x", "last argument")
eq(count(pass_back()), 1, "one result without arguments")
eq(pass_back(), nil, "nil without arguments")
)lua"));
}

TEST_F(Library, LoggingFunctions) {
    // Has to exist before the chunk runs, since the records checked below are the ones logged
    // while it is in place.
    LogCapture log;
    EXPECT_TRUE(Run(R"lua(
eq(count(lua_log("plain %s %d %n text")), 0, "lua_log gives nothing")
eq(lua_log_info("info text"), "info text", "lua_log_info passes the message back")
eq(lua_log_info("first", "second"), "second", "the last argument comes back")
eq(lua_log_error("error text"), "error text", "lua_log_error")
eq(lua_log_info(42), 42, "a number")
)lua"));
    const auto records = log.records();
    // One record for each of the five logging calls in the chunk; the test stops here on any other
    // number because the lines below index the records directly.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].text, "plain %s %d %n text");  // never a format template
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_INFORMATION);
    EXPECT_EQ(records[1].text, "info text");
    // With two arguments the first is logged and the last is returned, so "second" shows up in the
    // script's result but in no record.
    EXPECT_EQ(records[2].text, "first");
    EXPECT_EQ(records[3].text, "error text");
    EXPECT_EQ(records[3].priority, Poco::Message::PRIO_ERROR);
    // The number is logged in its text form, while the script still gets the number 42 back.
    EXPECT_EQ(records[4].text, "42");
}

TEST_F(Library, LoggingRespectsTheLevelAndRefusesMissingText) {
    LogCapture log(Poco::Message::PRIO_WARNING);
    EXPECT_TRUE(Run(R"lua(
lua_log_info("hidden")
lua_log("hidden too")
lua_log_error("shown")
eq(count(lua_log_info()), 0, "no message: no result")
eq(count(lua_log_error({})), 0, "a table is no message")
)lua"));
    const auto records = log.records();
    // Of the five calls, the two information messages fall below the warning level. What remains
    // is the shown error and one refusal for each of the two calls without usable text.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "shown");
    EXPECT_EQ(records[1].text, "lua_log_info: argument 1 (message) is missing");
    // The refusal is logged as critical, so it passes a level that hides the ordinary messages of
    // lua_log_info.
    EXPECT_EQ(records[1].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[2].text, "lua_log_error: argument 1 (message) is not text");
}

TEST_F(Library, SleepPassesItsArgumentBack) {
    // The result is the last argument with its type kept: "2" is accepted as a duration but comes
    // back as text. The durations are a few milliseconds at most, so the test stays quick.
    EXPECT_TRUE(Run(R"lua(
eq(lua_sleep(0), 0, "sleep 0")
eq(lua_sleep(1, "x"), "x", "last argument")
eq(lua_sleep("2"), "2", "text argument")
eq(count(lua_sleep()), 1, "one result")
)lua"));
}

TEST_F(Library, CommandLineWords) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    ASSERT_NE(argv, nullptr);
    // Copied out before LocalFree, because the strings that argv points to live in the same block
    // and go away with it.
    const std::string first = zep::wide_to_utf8(argv[0]);
    LocalFree(argv);
    // The word count includes the program itself, so argv[0] lands at t[1] in the Lua table. The
    // long brackets [==[ ]==] take the path literally; in a quoted Lua string its backslashes
    // would start escapes.
    EXPECT_TRUE(Run("local t = lua_get_commandline_param()\n"
                    "eq(#t, " + std::to_string(argc) + ", 'words')\n"
                    "eq(t[0], nil, 'counts from 1')\n"
                    "eq(t[1], [==[" + first + "]==], 'the program')\n"));
}

TEST_F(Library, EnvironmentExpansion) {
    // Changes the environment of the test process, which is also the one the script functions run
    // in, so the expansion sees it.
    SetEnvironmentVariableW(L"ZEP_LIB_VAR", L"value");
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string windir = zep::wide_to_utf8(windows);
    // The long case is 40000 letters plus the 13 characters of the reference, 40013 in all. It
    // comes back whole with the reference unexpanded, neither cut short nor empty. The WINDIR
    // comparison lowers both sides because the two sources may differ in letter case.
    EXPECT_TRUE(Run("WINDIR_PATH = [==[" + windir + "]==]\n" + R"lua(
local E = lua_get_environment
eq(E("%ZEP_LIB_VAR%\\x"), "value\\x", "reference")
eq(E("a%ZEP_LIB_VAR%b%ZEP_LIB_VAR%"), "avaluebvalue", "two references")
eq(E("%ZEP_NO_SUCH_VAR%\\x"), "%ZEP_NO_SUCH_VAR%\\x", "unknown variable stays")
eq(E("100%"), "100%", "lone percent")
eq(E("ignored", "%ZEP_LIB_VAR%"), "value", "the last argument")
eq(E(5), "5", "number")
eq(E(""), "", "empty")
eq(E("%WINDIR%\\system32"):lower(), (WINDIR_PATH .. "\\system32"):lower(), "WINDIR")
local long = ("a"):rep(40000) .. "%ZEP_LIB_VAR%"
eq(E(long), long, "too long for the buffer: unchanged")
eq(E(), nil, "no argument")
local t = {}
eq(E(t), t, "not text: passed back")
)lua"));
}

namespace {

// Filled by the helper thread and read by the test only after joining it, which is why it needs no
// lock of its own.
struct BoxSeen {
    std::wstring caption, text;
    std::vector<int> buttons;
};

// Called once per child window of the box. Buttons are kept by control identifier, which for a
// message box is also the code it returns, such as IDOK, so the check does not depend on
// translated captions.
BOOL CALLBACK collect_child(HWND child, LPARAM lp) {
    auto* seen = reinterpret_cast<BoxSeen*>(lp);
    wchar_t cls[64] = {}, text[512] = {};
    GetClassNameW(child, cls, 64);
    GetWindowTextW(child, text, 512);
    if (_wcsicmp(cls, L"Button") == 0) seen->buttons.push_back(GetDlgCtrlID(child));
    // Keeps the longest static text. A box can hold more than one static control, and one with
    // empty text, such as an icon, never replaces the message.
    if (_wcsicmp(cls, L"Static") == 0 && wcslen(text) > seen->text.size()) seen->text = text;
    return TRUE;
}

// Carries the wanted process into the enumeration and the window out of it; box stays null when
// nothing matched.
struct FindBox {
    DWORD pid;
    HWND box = nullptr;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM lp) {
    auto* f = reinterpret_cast<FindBox*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    // #32770 is the window class of Windows dialogs, message boxes included. Other programs can
    // have such windows open too, so the process identifier must match before one is read or
    // pressed.
    if (pid == f->pid && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) {
        f->box = hwnd;
        // Returning FALSE ends EnumWindows at the first match; TRUE below moves on to the next
        // window.
        return FALSE;
    }
    return TRUE;
}

// Waits for a message box of this process, records it and presses `answer`.
std::thread answer_box(BoxSeen& seen, int answer, std::atomic<bool>& found) {
    // The thread keeps references to seen and found, so the caller has to join it before those
    // variables go out of scope.
    return std::thread([&seen, answer, &found] {
        // Polls up to 300 times with a 100 ms pause, about 30 seconds. The flag ends the loop
        // early when the caller sets it after a call that showed no box.
        for (int i = 0; i < 300 && !found; ++i) {
            FindBox f{GetCurrentProcessId()};
            EnumWindows(find_box, reinterpret_cast<LPARAM>(&f));
            if (f.box) {
                Sleep(200);
                wchar_t caption[256] = {};
                GetWindowTextW(f.box, caption, 256);
                seen.caption = caption;
                EnumChildWindows(f.box, collect_child, reinterpret_cast<LPARAM>(&seen));
                found = true;
                // Pressed last, because the box and its children are gone once it closes. The
                // message is what a click on that button would send, and posting it does not wait
                // for the box to handle it.
                PostMessageW(f.box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
                return;
            }
            Sleep(100);
        }
    });
}

}  // namespace

TEST_F(Library, MessageBoxArgumentCounts) {
    struct Case {
        const char* call;
        const wchar_t* caption;
        const wchar_t* text;
        // In ascending identifier order, because the recorded buttons are sorted before the
        // comparison: IDOK is 1, IDCANCEL 2, IDYES 6 and IDNO 7.
        std::vector<int> buttons;
        // Both the button the helper presses and the code the script must get back.
        int answer;
    };
    // One to three arguments are used as text, caption and box type. With none or with four, the
    // box still appears but is empty with a single OK button. A nil caption gives an empty one.
    const Case cases[] = {
        {"lua_messagebox('only text')", L"", L"only text", {IDOK}, IDOK},
        {"lua_messagebox('text', 'Caption')", L"Caption", L"text", {IDOK}, IDOK},
        {"lua_messagebox('Proceed?', 'Question', 4)", L"Question", L"Proceed?", {IDYES, IDNO}, IDNO},
        {"lua_messagebox('Proceed?', 'Question', 4, 'extra')", L"", L"", {IDOK}, IDOK},
        {"lua_messagebox()", L"", L"", {IDOK}, IDOK},
        {"lua_messagebox('50%s %d', nil, 1)", L"", L"50%s %d", {IDOK, IDCANCEL}, IDCANCEL},
    };
    for (const Case& c : cases) {
        BoxSeen seen;
        std::atomic<bool> found{false};
        // Started before the chunk, since Run does not return until the box has been answered.
        std::thread helper = answer_box(seen, c.answer, found);
        const bool ok = Run(std::string("RESULT = ") + c.call);
        // Releases a helper that is still polling. The join must come before seen is read and
        // before the ASSERT can leave the function: destroying a thread that was not joined ends
        // the process.
        found = true;
        helper.join();
        ASSERT_TRUE(ok) << c.call;
        EXPECT_EQ(seen.caption, c.caption) << c.call;
        EXPECT_EQ(seen.text, c.text) << c.call;
        std::vector<int> buttons = seen.buttons;
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, c.buttons) << c.call;
        // RESULT is a script global, so the value stored by the first chunk is still there for
        // this second one.
        EXPECT_TRUE(Run("eq(RESULT, " + std::to_string(c.answer) + ", 'button code')")) << c.call;
    }
}

TEST_F(Library, MessageBoxRefusesATableAsText) {
    LogCapture log;
    // No helper thread runs here: the call must return 0 without opening a box, as nobody would
    // press a button.
    EXPECT_TRUE(Run("eq(lua_messagebox({}), 0, 'no box')"));
    EXPECT_EQ(log.find("lua_messagebox: argument 1 (text) is not text").size(), 1u);
}

namespace {

// The resource's bytes with the head descrambled, computed here from the
// image and the table.
std::string expected_resource(unsigned id) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(id), "ZEPTEST");
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
    // Works on a copy, so the resource in the loaded image stays as it is and can be read again
    // for the next comparison.
    std::string bytes(reinterpret_cast<const char*>(data), SizeofResource(self, info));
    // Only the head is changed, and a resource shorter than the head is changed throughout. The
    // mask wraps the index around the table, which equals a modulo as long as the table size is a
    // power of two.
    for (std::size_t i = 0; i < bytes.size() && i < zep::kScrambleHeadLength; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ zep::kScrambleTable[i & (zep::kScrambleTableSize - 1)]);
    return bytes;
}

}  // namespace

TEST_F(Library, GetResourceWritesTheDescrambledResource) {
    const std::string big = expected_resource(1);
    const std::string small = expected_resource(2);
    ASSERT_GT(big.size(), 6000u);
    ASSERT_LT(small.size(), 100u);
    // Lets the first call name its target through an environment reference, so expansion and the
    // creation of the missing folders new\dir are covered in one step.
    SetEnvironmentVariableW(L"ZEP_LIB_SCRATCH", zep::utf8_to_wide(scratch_).c_str());
    LogCapture log;
    // The identifier 65537 has 1 in its low 16 bits, and resource 1 exists. The expected false
    // therefore shows that large identifiers are refused and not cut down to a valid one.
    EXPECT_TRUE(Run(R"lua(
eq(lua_get_resource(1, "ZEPTEST", "%ZEP_LIB_SCRATCH%\\new\\dir\\big.bin"), true, "nested target")
eq(lua_get_resource(1, "ZEPTEST", SCRATCH .. "\\again.bin"), true, "second call")
spit(SCRATCH .. "\\small.bin", "old content that is longer than the resource is")
eq(lua_get_resource(2, "ZEPTEST", SCRATCH .. "\\small.bin"), true, "replaces a file")
eq(lua_get_resource(65536 + 1, "ZEPTEST", SCRATCH .. "\\no1.bin"), false, "identifier 65536 and up")
eq(lua_get_resource(-1, "ZEPTEST", SCRATCH .. "\\no2.bin"), false, "negative identifier")
eq(lua_get_resource(3, "ZEPTEST", SCRATCH .. "\\no3.bin"), false, "no such identifier")
eq(lua_get_resource(1, "OTHER", SCRATCH .. "\\no4.bin"), false, "no such type")
eq(lua_get_resource(1, "ZEPTEST", ""), false, "empty path")
eq(lua_get_resource(1, "ZEPTEST", SCRATCH .. "\\new"), false, "a directory is in the way")
)lua"));
    EXPECT_EQ(read_file(scratch_ + "\\new\\dir\\big.bin"), big);
    EXPECT_EQ(read_file(scratch_ + "\\again.bin"), big);
    EXPECT_EQ(read_file(scratch_ + "\\small.bin"), small);
    // A refused call must leave no file at its target, not even an empty one.
    for (const char* name : {"no1.bin", "no2.bin", "no3.bin", "no4.bin"})
        EXPECT_EQ(GetFileAttributesW(zep::utf8_to_wide(scratch_ + "\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    // No temporary file is left behind.
    WIN32_FIND_DATAW data;
    // Looks only at the top level of the scratch folder. FindFirstFileW reports "nothing found" as
    // INVALID_HANDLE_VALUE, not null, and that value must not be passed to FindClose.
    HANDLE find = FindFirstFileW(zep::utf8_to_wide(scratch_ + "\\tmp*").c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(Library, ExceptionsBecomeFailureResults) {
    LogCapture log;
    EXPECT_TRUE(Run(R"lua(
eq(lua_copy_file(SCRATCH .. "\\missing.txt", SCRATCH .. "\\copy.txt"), false, "copy of a missing file")
eq(lua_replace_file(SCRATCH .. "\\x.txt", SCRATCH .. "\\missing.txt"), false, "rename of a missing file")
eq(lua_path_exist(SCRATCH .. "\\bad<name>"), false, "invalid name")
)lua"));
    const auto copy = log.find("script function lua_copy_file failed:");
    // Guards the access to copy[0] below. The failure reaches the script as a plain false; the
    // cause, with the file's name, is found only in the log.
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_NE(copy[0].text.find("missing.txt"), std::string::npos) << copy[0].text;
    EXPECT_EQ(log.find("script function lua_replace_file failed:").size(), 1u);
}

TEST(PathService, ExecutableAndCache) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    Poco::Path first, second;
    ASSERT_TRUE(zep::PathService::Lookup(zep::FILE_EXE, first));
    ASSERT_TRUE(zep::PathService::Lookup(zep::FILE_EXE, second));
    EXPECT_EQ(first.toString(), zep::wide_to_utf8(module));
    // The repeated lookup has to give the same path whether it is worked out anew or taken from a
    // cache.
    EXPECT_EQ(second.toString(), first.toString());
    EXPECT_TRUE(first.isAbsolute());
}

TEST(PathService, KeysWithoutAnswerLeaveTheOutputAlone) {
    // The cast gives every element the same type, which the braced list needs for its type to be
    // deduced.
    for (zep::PathKey key : {zep::PathKey(zep::DIR_APP_SHORTCUTS), 0, 99, 100, 116, 9999, -1}) {
        // A recognisable path is put in first, so that a failing Lookup that cleared or changed
        // its output would be noticed. LookupString has no such output and reports failure as an
        // empty string.
        Poco::Path out("C:\\untouched\\file.txt");
        EXPECT_FALSE(zep::PathService::Lookup(key, out)) << key;
        EXPECT_EQ(out.toString(), "C:\\untouched\\file.txt") << key;
        EXPECT_EQ(zep::PathService::LookupString(key), "") << key;
    }
}

TEST(PathService, ShellFolders) {
    auto folder = [](int csidl) {
        wchar_t buffer[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
        return zep::wide_to_utf8(buffer);
    };
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    // GetNativeSystemInfo reports the real processor even to a 32-bit process. On 32-bit Windows
    // there is no separate x86 folder, so that key is expected to give the ordinary program files
    // folder.
    const bool wow = info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
    const struct {
        zep::PathKey key;
        int csidl;
    } cases[] = {
        {zep::DIR_USER_DESKTOP, CSIDL_DESKTOPDIRECTORY},
        {zep::DIR_PROGRAM_FILES, CSIDL_PROGRAM_FILES},
        {zep::DIR_PROGRAM_FILESX86, wow ? CSIDL_PROGRAM_FILESX86 : CSIDL_PROGRAM_FILES},
        {zep::DIR_COMMON_START_MENU, CSIDL_COMMON_PROGRAMS},
        {zep::DIR_START_MENU, CSIDL_PROGRAMS},
        {zep::DIR_APP_DATA, CSIDL_APPDATA},
        {zep::DIR_COMMON_DESKTOP, CSIDL_COMMON_DESKTOPDIRECTORY},
    };
    for (const auto& c : cases) EXPECT_EQ(zep::PathService::LookupString(c.key), folder(c.csidl)) << c.key;
    const std::string appdata = folder(CSIDL_APPDATA);
    EXPECT_EQ(zep::PathService::LookupString(zep::DIR_USER_QUICK_LAUNCH),
              appdata + "\\Microsoft\\Internet Explorer\\Quick Launch");
    EXPECT_EQ(zep::PathService::LookupString(zep::DIR_TASKBAR_PINS),
              appdata + "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar");
}

TEST(PathService, ConcurrentFirstUse) {
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = zep::PathService::LookupString(zep::DIR_COMMON_DESKTOP); });
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, results[0]);
    // Equality alone would also hold if all eight lookups had failed and returned empty strings.
    EXPECT_FALSE(results[0].empty());
}

TEST_F(Library, PathQueries) {
    // The first two checks compare the script functions with the path service. The last looks for
    // a fixed piece of text, with Lua patterns switched off by the final true, so two equally
    // wrong answers would not pass.
    EXPECT_TRUE(Run("eq(lua_get_current_module_filename(), [==[" + zep::PathService::LookupString(zep::FILE_EXE) +
                    "]==], 'module')\n"
                    "eq(lua_get_program_files(), [==[" + zep::PathService::LookupString(zep::DIR_PROGRAM_FILESX86) +
                    "]==], 'program files')\n"
                    "eq(lua_get_program_files():find('Program Files', 1, true) ~= nil, true, 'a program-files folder')\n"));
}
