// The process and window functions with real processes: copies of the test
// child program, launched, found, closed and killed.
#include "base/process_iterator.h"
#include "base/text.h"
#include "library/process_functions.h"
#include "log_capture.h"
#include "test_library_fixture.h"
#include "test_process_support.h"

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Shared by the name helpers of this file and not reset between tests, so two calls within one run
// cannot return the same text.
int g_unique = 0;

// A name no other test (or test run) uses.
std::string unique_name(const char* stem) {
    // The process id separates test runs that overlap, the counter separates calls within a run:
    // in process 4321 the third call with stem "zpk" gives "zpk4321_3".
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++g_unique);
}

// Lua long-bracket literal of a text.
std::string lua_text(const std::string& text) { return "[==[" + text + "]==]"; }

// Cuts the module path after its last separator. If there were none, find_last_of returns npos,
// npos + 1 wraps to 0 and the whole text is kept.
std::string own_exe_name() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return zep::wide_to_utf8(p.substr(p.find_last_of(L"\\/") + 1));
}

// Fixture for tests that need live child processes. Programs started through start() are owned by
// started_ and ended in TearDown, even when an assertion leaves the test early. Programs launched
// by a script or by start_child() are not recorded here, so such a test has to see to their end
// itself.
class Processes : public Library {
protected:
    void TearDown() override {
        // Runs before the base clean-up, because Windows does not let the file of a running
        // program be deleted and some tests run copies from scratch_. finish() skips an entry
        // whose hProcess is null, so a test may finish a child early.
        for (PROCESS_INFORMATION& pi : started_) finish(pi);
        Library::TearDown();
    }
    // Starts a program and remembers it for clean-up.
    PROCESS_INFORMATION& start(const std::string& program, const std::string& arguments) {
        started_.push_back(start_program(program, arguments));
        // EXPECT rather than ASSERT, since the fatal form needs a function that returns void.
        // After a failed launch the caller gets an entry with null handles, which TearDown
        // ignores.
        EXPECT_TRUE(started_.back().hProcess != nullptr) << program;
        return started_.back();
    }
    // Starts a program that opens a window of a fresh class and waits until the
    // window is there (the program is past its start-up).
    PROCESS_INFORMATION& start_window(const std::string& program) {
        // A fresh class for each call, so the wait below cannot be satisfied by the window of
        // another child running the same program.
        const std::string cls = unique_name("ZepWin");
        PROCESS_INFORMATION& pi = start(program, "window " + cls + " W");
        EXPECT_TRUE(wait_for_window(zep::utf8_to_wide(cls), L"W") != nullptr);
        return pi;
    }
    std::deque<PROCESS_INFORMATION> started_;  // references stay valid as it grows
};

}  // namespace

TEST(ArgumentSplitting, CommasAndBlanks) {
    using V = std::vector<std::string>;
    // Pieces are trimmed at both ends but keep blanks inside, so " \t\n\v\f\rx y\r\n " becomes "x
    // y". A comma separates even when nothing follows: "a," gives two pieces and "," gives two
    // empty ones, while empty or blank text gives no piece at all. Quotes are ordinary characters
    // and stay in the piece.
    struct Case {
        const char* text;
        V pieces;
    } cases[] = {
        {"", V{}},
        {" \t\r\n\v\f", V{}},
        {"a", V{"a"}},
        {"a, b ,,c", V{"a", "b", "", "c"}},
        {"a,", V{"a", ""}},
        {",", V{"", ""}},
        {" \t\n\v\f\rx y\r\n ", V{"x y"}},
        {"\"q\", -f", V{"\"q\"", "-f"}},
    };
    for (const Case& c : cases) EXPECT_EQ(zep::library::split_arguments(c.text), c.pieces) << "[" << c.text << "]";
}

TEST(ProcessIterator, WalksTheSnapshotByNameAndIdentifier) {
    const DWORD self = GetCurrentProcessId();
    std::string name = own_exe_name();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char holds for non-ASCII bytes of the UTF-8 name.
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    int everyone = 0;
    bool saw_self = false;
    Poco::ProcessIterator all;
    ASSERT_TRUE(all.has_snapshot());
    // next_match() returns null at the end of the walk, which ends the loop. No filter is set, so
    // this process and at least one other must turn up.
    while (const PROCESSENTRY32W* entry = all.next_match()) {
        ++everyone;
        saw_self = saw_self || entry->th32ProcessID == self;
    }
    EXPECT_TRUE(saw_self);
    EXPECT_GT(everyone, 1);
    EXPECT_EQ(all.next_match(), nullptr) << "an exhausted walk stays exhausted";

    // Other letter case, with and without a matching identifier filter.
    Poco::FilterProcessId mine(self);
    // The name is in upper case here, so a match shows that letter case is ignored. The identifier
    // filter then leaves one entry even if further copies of this program are running.
    Poco::NamedProcessIterator named(name, &mine);
    const PROCESSENTRY32W* entry = named.next_match();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->th32ProcessID, self);
    EXPECT_EQ(named.next_match(), nullptr);

    // Name and identifier must both match. Should self + 4 happen to belong to some process, its
    // name would still have to equal ours.
    Poco::FilterProcessId other(self + 4);
    Poco::NamedProcessIterator mismatch(name, &other);
    EXPECT_EQ(mismatch.next_match(), nullptr);
    Poco::NamedProcessIterator nobody("no-such-program-" + name);
    EXPECT_EQ(nobody.next_match(), nullptr);
}

TEST_F(Processes, CreateProcessPassesEveryPieceAsAnArgument) {
    const std::string out = scratch_ + "\\argv.txt";
    // The child sees: argv FILE "a b" "" "c" "" — empty pieces stay in place.
    ASSERT_TRUE(Run("eq(lua_create_process(" + lua_text(child_path()) + ", 'argv,' .. " + lua_text(out) +
                    " .. ', a b ,,c,', true), true, 'launched')"));
    // The first line is the number of arguments after the file name, then each one stands in
    // brackets. The text ", a b ,,c," yields "a b", "", "c" and "", hence 4. Reading the file
    // straight away relies on the third script argument, true, which makes the call wait for the
    // child.
    EXPECT_EQ(read_file(out), "4\n[a b]\n[]\n[c]\n[]\n");

    // An empty first piece and quotes inside a piece.
    const std::string out2 = scratch_ + "\\argv2.txt";
    ASSERT_TRUE(Run("eq(lua_create_process(" + lua_text(child_path()) + ", 'argv,' .. " + lua_text(out2) +
                    " .. ',,x', true), true, 'launched')"));
    EXPECT_EQ(read_file(out2), "2\n[]\n[x]\n");
}

TEST_F(Processes, CreateProcessExpandsOnlyAMissingPath) {
    // Set in this process, where the script functions run, so %ZEP_CHILD_DIR% can be resolved
    // without touching the user's settings.
    SetEnvironmentVariableW(L"ZEP_CHILD_DIR", zep::utf8_to_wide(test_exe_folder()).c_str());
    const std::string out = scratch_ + "\\argv.txt";
    // Four backslashes in the C++ literal become two in the Lua source, and Lua's quoted string
    // turns those into the single one of the path.
    ASSERT_TRUE(Run("eq(lua_create_process('%ZEP_CHILD_DIR%\\\\zep_test_child.exe', 'argv,' .. " + lua_text(out) +
                    ", true), true, 'expanded')"));
    // Nothing follows the file name in the argument text, so the child counts 0 further arguments
    // and writes no brackets.
    EXPECT_EQ(read_file(out), "0\n");

    LogCapture log;
    ASSERT_TRUE(Run("eq(lua_create_process('%ZEP_CHILD_DIR%\\\\missing.exe', '', true), false, 'missing')"));
    const auto records = log.find("Error createprocess error : ");
    ASSERT_EQ(records.size(), 1u);
    // The record shows the path as the script gave it, with the variable unexpanded.
    EXPECT_EQ(records[0].text, "Error createprocess error : %ZEP_CHILD_DIR%\\missing.exe");
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[0].file, "src/library/process_functions.cpp");

    // Missing path text: false, never a launch.
    ASSERT_TRUE(Run("eq(lua_create_process(), false, 'no path') eq(lua_create_process({}), false, 'table')"));
    // A null value removes the variable, so later tests in this process do not inherit it.
    SetEnvironmentVariableW(L"ZEP_CHILD_DIR", nullptr);
}

TEST_F(Processes, CreateProcessWithoutWaitReturnsAtOnce) {
    // The copy has a name of its own, so counting and killing by name below cannot hit the child
    // of another test.
    const std::string program = copy_child(scratch_, unique_name("zpw") + ".exe");
    // The third argument is left out, so the call does not wait. Had it waited for the 60000 ms
    // sleep, the child would be gone by the next lookup and the count would not be 1.
    ASSERT_TRUE(Run("eq(lua_create_process(" + lua_text(program) + ", 'sleep, 60000'), true, 'launched')"));
    // It is still running: kill it through its name.
    const std::string name = program.substr(program.find_last_of('\\') + 1);
    ASSERT_TRUE(Run("eq(lua_get_process_pid_by_filename(" + lua_text(name) + "), 1, 'running')"));
    ASSERT_TRUE(Run("lua_kill_process(" + lua_text(name) + ")"));
    // With no process of that name the function gives -1, not 0. The lookup directly after the
    // kill also requires that the process has already left the list.
    ASSERT_TRUE(Run("eq(lua_get_process_pid_by_filename(" + lua_text(name) + "), -1, 'killed')"));
}

TEST_F(Processes, AFileThatCannotBeLaunchedIsAFailure) {
    // The file exists but is no executable, so the failure comes from the launch itself and not
    // from a missing path; the two cases write different records.
    write_file(scratch_ + "\\notes.txt", "not a program");
    LogCapture log;
    ASSERT_TRUE(Run(R"lua(
      eq(lua_create_process(SCRATCH .. '\\notes.txt', 'a', true), false, 'create_process')
      eq(lua_exec(SCRATCH .. '\\notes.txt', 'a', true), false, 'exec')
    )lua"));
    EXPECT_EQ(log.find("lua_create_process: cannot launch").size(), 1u);
    EXPECT_EQ(log.find("lua_exec: cannot launch").size(), 1u);
}

TEST_F(Processes, ExecExpandsFirstAndKnowsTheUnpinNames) {
    LogCapture log;
    // The two unpin names are compared exactly: another letter case or a trailing blank gives
    // false like a path that does not exist. In contrast to lua_create_process, a missing program
    // is not logged here.
    ASSERT_TRUE(Run(R"lua(
      eq(lua_exec('Taskbarunpin', ''), true, 'Taskbarunpin')
      eq(lua_exec('Startunpin', ''), true, 'Startunpin')
      eq(lua_exec('taskbarunpin', ''), false, 'lower case')
      eq(lua_exec('Taskbarunpin ', ''), false, 'trailing blank')
      eq(lua_exec(SCRATCH .. '\\missing.exe', ''), false, 'missing')
    )lua"));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.records().empty()) << log.records().front().text;

    SetEnvironmentVariableW(L"ZEP_CHILD_DIR", zep::utf8_to_wide(test_exe_folder()).c_str());
    const std::string out = scratch_ + "\\argv.txt";
    ASSERT_TRUE(Run("eq(lua_exec('%ZEP_CHILD_DIR%\\\\zep_test_child.exe', 'argv,' .. " + lua_text(out) +
                    " .. ',,', true), true, 'launched')"));
    // The text after the file name is ",,", which makes two empty pieces, and both reach the child
    // as empty arguments.
    EXPECT_EQ(read_file(out), "2\n[]\n[]\n");
    SetEnvironmentVariableW(L"ZEP_CHILD_DIR", nullptr);

    // No path at all: false, logged, nothing launched.
    ASSERT_TRUE(Run("eq(lua_exec(nil, ''), false, 'nil path')"));
}

TEST_F(Processes, KillByNameEndsEveryMatchAndNeverTheInstaller) {
    const std::string file = unique_name("zpk") + ".exe";
    const std::string program = copy_child(scratch_, file);
    // Both references stay usable after the second start, since adding to the end of a deque does
    // not move its elements.
    PROCESS_INFORMATION& a = start_window(program);
    PROCESS_INFORMATION& b = start_window(program);
    std::string upper = file;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    ASSERT_TRUE(Run("eq(lua_get_process_pid_by_filename(" + lua_text(upper) + "), 2, 'two running')"));
    // The script function returns false although both processes end, so its result says nothing
    // about success. The handles and exit codes below are what prove the kill.
    ASSERT_TRUE(Run("eq(lua_kill_process(" + lua_text(upper) + "), false, 'kill result')"));
    EXPECT_TRUE(ended_within(a.hProcess, 10000));
    EXPECT_TRUE(ended_within(b.hProcess, 10000));
    // Exit code 0 is the one the kill is expected to set; finish() would use 1.
    EXPECT_EQ(exit_code(a.hProcess), 0u);
    EXPECT_EQ(exit_code(b.hProcess), 0u);

    // Nothing of that name any more: false, nothing happens.
    ASSERT_TRUE(Run("eq(lua_kill_process(" + lua_text(file) + "), false, 'none left')"));

    // Our own name: the installer survives and says so.
    LogCapture log;
    // If the function did not leave its own process out, the test run would end right here.
    ASSERT_TRUE(Run("eq(lua_kill_process(" + lua_text(own_exe_name()) + "), false, 'self')"));
    EXPECT_EQ(log.find("matches the installer itself").size(), 1u);
}

TEST_F(Processes, KillByIdentifier) {
    PROCESS_INFORMATION& child = start_window(child_path());
    // The number is passed unquoted, so the function gets an identifier instead of a name. The
    // child may therefore keep its shared file name without other copies being affected.
    ASSERT_TRUE(Run("eq(lua_kill_process(" + std::to_string(child.dwProcessId) + "), false, 'kill result')"));
    EXPECT_TRUE(ended_within(child.hProcess, 10000));
    EXPECT_EQ(exit_code(child.hProcess), 0u);
    // Also as text that reads as a number; a process that does not exist is
    // logged, still false.
    LogCapture log;
    ASSERT_TRUE(Run("eq(lua_kill_process('2147483632'), false, 'no such process')"));
    EXPECT_EQ(log.find("cannot kill process 2147483632").size(), 1u);
}

TEST_F(Processes, CountsByNameWithBothRecords) {
    const std::string file = unique_name("zpc") + ".exe";
    LogCapture log;
    // A count of zero reaches the script as -1 but is logged as 0, as the second record below
    // shows.
    ASSERT_TRUE(Run("eq(lua_get_process_pid_by_filename(" + lua_text(file) + "), -1, 'none')"));
    const auto first = log.find("lua_get_process_pid_by_filename: ");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "lua_get_process_pid_by_filename: " + file);
    const auto second = log.find("find process count : ");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "find process count : 0");
    EXPECT_EQ(second[0].priority, Poco::Message::PRIO_CRITICAL);

    const std::string program = copy_child(scratch_, file);
    // No wait for a window is needed: the process is listed as soon as CreateProcessW has
    // returned.
    start(program, "sleep 60000");
    ASSERT_TRUE(Run("eq(lua_get_process_pid_by_filename(" + lua_text(file) + "), 1, 'one')"));
}

TEST_F(Processes, ExeFileByPid) {
    const std::string file = unique_name("zpe") + ".exe";
    PROCESS_INFORMATION& child = start(copy_child(scratch_, file), "sleep 60000");
    ASSERT_TRUE(Run("eq(lua_get_exe_file_by_pid(" + std::to_string(child.dwProcessId) + "), " + lua_text(file) +
                    ", 'child')"));
    // Both sides are lowered because the name in the process list and the one in the module path
    // may differ in letter case.
    ASSERT_TRUE(Run("eq(string.lower(lua_get_exe_file_by_pid(" + std::to_string(GetCurrentProcessId()) +
                    ")), string.lower(" + lua_text(own_exe_name()) + "), 'self')"));
    // Ends the child now and closes its handle, because an open handle keeps the process object
    // and its identifier alive. TearDown skips the entry afterwards.
    finish(child);
    // A gone process and a missing identifier: no result at all.
    ASSERT_TRUE(Run("eq(count(lua_get_exe_file_by_pid(" + std::to_string(child.dwProcessId) + ")), 0, 'gone')"));
    ASSERT_TRUE(Run("eq(count(lua_get_exe_file_by_pid()), 0, 'missing') eq(count(lua_get_exe_file_by_pid('x')), 0, 'x')"));
}

TEST_F(Processes, FindWindowByClassAndTitle) {
    const std::string titled = unique_name("ZepTitled");
    const std::string untitled = unique_name("ZepUntitled");
    start(child_path(), "window " + titled + " \"Hello there\"");
    start(child_path(), "window " + untitled + " \"\"");
    HWND hello = wait_for_window(zep::utf8_to_wide(titled), L"Hello there");
    HWND blank = wait_for_window(zep::utf8_to_wide(untitled), L"");
    ASSERT_TRUE(hello && blank);

    // Held while the test works on the Lua state directly, so nothing else uses the stack between
    // the script run and the reads.
    zep::EngineLock lock;
    ASSERT_TRUE(Run("found = lua_find_window(" + lua_text(titled) + ", 'Hello there')"));
    lua_State* L = zep::script_state();
    lua_getglobal(L, "found");
    // lua_touserdata gives null for a value that is not userdata, and hello is known to be
    // non-null, so this checks the type as well as the handle.
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(hello));
    lua_pop(L, 1);
    // Without a title the window with the empty title is found. A missing title thus means an
    // empty one and not "any title", unlike a null title in FindWindowW; the first check of the
    // next script shows the other side of this.
    ASSERT_TRUE(Run("found = lua_find_window(" + lua_text(untitled) + ")"));
    lua_getglobal(L, "found");
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(blank));
    lua_pop(L, 1);
    // The raw string is closed and reopened around each class name. The ")" in front of lua"
    // belongs to the C++ delimiter, so Lua sees lua_find_window([==[...]==]).
    ASSERT_TRUE(Run(R"lua(found = nil
      eq(lua_find_window()lua" + lua_text(titled) + R"lua(), nil, 'a titled window needs its title')
      eq(lua_find_window()lua" + lua_text(titled) + R"lua(, 'other'), nil, 'other title')
      eq(lua_find_window(), nil, 'no class')
      eq(lua_find_window('', ''), nil, 'empty class')
    )lua"));
}

TEST_F(Processes, CloseWindowWithTheDefaultMessage) {
    const std::string cls = unique_name("ZepClose");
    // The trailing 7 is the exit code the child uses when its window is closed, which tells an
    // orderly end from a termination with code 0.
    PROCESS_INFORMATION& child = start(child_path(), "window " + cls + " \"\" 7");
    ASSERT_TRUE(wait_for_window(zep::utf8_to_wide(cls), L""));
    ASSERT_TRUE(Run("eq(lua_close_window(" + lua_text(cls) + "), true, 'closed')"));
    EXPECT_TRUE(ended_within(child.hProcess, 10000));
    EXPECT_EQ(exit_code(child.hProcess), 7u) << "closed by its own window procedure, not terminated";

    // A message of the script's choice.
    const std::string cls2 = unique_name("ZepClose");
    PROCESS_INFORMATION& second = start(child_path(), "window " + cls2 + " T 8");
    ASSERT_TRUE(wait_for_window(zep::utf8_to_wide(cls2), L"T"));
    // Arguments three to five are the message and its two parameters; 16 is WM_CLOSE.
    ASSERT_TRUE(Run("eq(lua_close_window(" + lua_text(cls2) + ", 'T', 16, 0, 0), true, 'WM_CLOSE')"));
    EXPECT_TRUE(ended_within(second.hProcess, 10000));
    EXPECT_EQ(exit_code(second.hProcess), 8u);
}

TEST_F(Processes, CloseWindowWithoutAWindowLeavesTheProcessAlone) {
    PROCESS_INFORMATION& child = start(child_path(), "sleep 60000");
    // The sixth argument names a live process, but a class was given and no such window exists, so
    // the process is not ended. The result is true all the same.
    ASSERT_TRUE(Run("eq(lua_close_window('NoSuchClassAnywhere', nil, nil, nil, nil, " +
                    std::to_string(child.dwProcessId) + "), true, 'no window')"));
    EXPECT_FALSE(ended_within(child.hProcess, 500));
}

TEST_F(Processes, CloseWindowTerminatesAStubbornProcess) {
    // By identifier, without a window part.
    const std::string cls = unique_name("ZepStubborn");
    // A stubborn child does not end when its window is asked to close. The 5 would be its own exit
    // code, so the 0 expected below can only come from a termination.
    PROCESS_INFORMATION& child = start(child_path(), "window " + cls + " S stubborn 5");
    ASSERT_TRUE(wait_for_window(zep::utf8_to_wide(cls), L"S"));
    ASSERT_TRUE(Run("eq(lua_close_window(nil, nil, nil, nil, nil, " + std::to_string(child.dwProcessId) +
                    "), true, 'ended')"));
    // A timeout of 0 merely looks at the process, so lua_close_window must itself have waited
    // until the child was gone.
    EXPECT_TRUE(ended_within(child.hProcess, 0));
    EXPECT_EQ(exit_code(child.hProcess), 0u) << "terminated with exit code 0";

    // By name: the window's owner when its executable has that name.
    const std::string file = unique_name("zps") + ".exe";
    const std::string cls2 = unique_name("ZepStubborn");
    PROCESS_INFORMATION& named = start(copy_child(scratch_, file), "window " + cls2 + " S stubborn 5");
    ASSERT_TRUE(wait_for_window(zep::utf8_to_wide(cls2), L"S"));
    // The window is found, but its owner's executable is not other.exe. The call still returns
    // true, so only the process handle shows that nothing was ended.
    ASSERT_TRUE(Run("eq(lua_close_window(" + lua_text(cls2) + ", 'S', nil, nil, nil, 'other.exe'), true, 'other name')"));
    EXPECT_FALSE(ended_within(named.hProcess, 500)) << "a name that is not the owner's ends nothing";
    ASSERT_TRUE(Run("eq(lua_close_window(" + lua_text(cls2) + ", 'S', nil, nil, nil, " + lua_text(file) +
                    "), true, 'by name')"));
    EXPECT_TRUE(ended_within(named.hProcess, 0));
}

TEST_F(Processes, CloseWindowOfAGoneProcess) {
    // start_child() does not record the process in started_, so this test waits for the child and
    // closes the handle itself. Closing it matters: an open handle would keep the identifier
    // valid.
    PROCESS_INFORMATION child = start_child("sleep 0");
    ASSERT_TRUE(ended_within(child.hProcess, 30000));
    const DWORD pid = child.dwProcessId;
    CloseHandle(child.hProcess);
    ASSERT_TRUE(Run("eq(lua_close_window(nil, nil, nil, nil, nil, " + std::to_string(pid) + "), true, 'gone')"));
    ASSERT_TRUE(Run("eq(lua_close_window(nil, nil, nil, nil, nil, {}), true, 'neither number nor text')"));
    ASSERT_TRUE(Run("eq(lua_close_window(), true, 'nothing asked')"));
}
