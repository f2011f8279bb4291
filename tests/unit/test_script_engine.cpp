/*
 * Runs small Lua chunks through the engine and checks what comes back by three ways: return
 * values, captured log records and the text given to the fatal error handler. Chunks define
 * globals and functions in the state that script_state() returns, and the engine's readers and
 * callers then work on those names. The fixture swaps in a recording handler and notes the stack
 * height before a test, then restores the handler and compares the height afterwards. Tests that
 * push values themselves therefore have to leave the stack as they found it.
 */
#include "script/lua_script_engine.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Holds one traceback per handler call, so its size tells how many errors were reported since the
// last clear.
std::vector<std::string> g_fatal;
void record_fatal(const std::string& traceback) { g_fatal.push_back(traceback); }

class ScriptEngine : public ::testing::Test {
protected:
    void SetUp() override {
        g_fatal.clear();
        // The setter hands back the handler it replaces, which TearDown puts back so that later
        // tests do not report into g_fatal.
        previous_ = zep::set_fatal_script_error_handler(&record_fatal);
        top_ = lua_gettop(zep::script_state());
    }
    void TearDown() override {
        zep::set_fatal_script_error_handler(previous_);
        EXPECT_EQ(lua_gettop(zep::script_state()), top_) << "the stack was left changed";
    }
    // Loads and also executes the chunk, which is how the tests define their globals. The leading
    // "=" makes Lua use the rest of the name as it is, so messages begin with "test:1:".
    static bool run(const std::string& code, const std::string& chunk = "=test") {
        return zep::load_script_buffer(code.data(), code.size(), chunk);
    }

    zep::FatalScriptErrorHandler previous_ = nullptr;
    int top_ = 0;
};

// The source path that the engine's log records are expected to carry.
const char* const kEngineFile = "src/script/lua_script_engine.cpp";

}  // namespace

TEST_F(ScriptEngine, GlobalReaders) {
    ASSERT_TRUE(run("g_float = 3.5 g_exact = 7.0 g_numtext = '42' g_table = {} g_one = 1 g_true = true "
                    "g_nul = 'ab\\0cd' g_int = 12 g_big = 0x100000005 g_false = false g_text = 'x'"));
    struct IntCase { const char* name; int expected; };
    // A number without an exact integer value gives 0, while a value that is no number gives -1:
    // 3.5 reads as 0, 'x' as -1. 7.0 and '42' convert to integers. 0x100000005 does not fit 32
    // bits and keeps its low half, 5.
    for (const IntCase& c : {IntCase{"g_float", 0}, {"g_exact", 7}, {"g_numtext", 42}, {"g_table", -1},
                             {"g_missing", -1}, {"g_int", 12}, {"g_big", 5}, {"g_text", -1}, {"g_true", -1}})
        EXPECT_EQ(zep::get_global_int(c.name), c.expected) << c.name;

    EXPECT_TRUE(zep::get_global_bool("g_true"));
    // Lua's own truth rule does not apply here: 1, 'x' and a table count as true in a script but
    // read as false.
    for (const char* name : {"g_one", "g_false", "g_text", "g_missing", "g_table"})
        EXPECT_FALSE(zep::get_global_bool(name)) << name;

    // Reading stops at the first zero byte, so "ab\0cd" comes back as two characters.
    EXPECT_EQ(zep::get_global_string("g_nul"), "ab");
    EXPECT_EQ(zep::get_global_string("g_int"), "12");
    EXPECT_EQ(zep::get_global_string("g_float"), "3.5");
    EXPECT_EQ(zep::get_global_string("g_table"), "");
    EXPECT_EQ(zep::get_global_string("g_true"), "");
    EXPECT_EQ(zep::get_global_string("g_missing"), "");
    // A number global keeps its type after being read as text.
    ASSERT_TRUE(run("assert(math.type(g_int) == 'integer')"));

    // The length 9 carries the string past its zero byte: "caf", two bytes for the accented
    // letter, the zero and "tai". Reading ends at the zero, which leaves 5 bytes of UTF-8 or 4
    // wide characters.
    EXPECT_EQ(zep::set_global_string("g_set", std::string("caf\xc3\xa9\0tail", 9)), 0);
    EXPECT_EQ(zep::get_global_string("g_set"), "caf\xc3\xa9");
    EXPECT_EQ(zep::get_global_wstring("g_set"), L"caf\u00e9");
}

TEST_F(ScriptEngine, CompileErrorLogsTheChunkNameAndLeavesTheStack) {
    LogCapture log;
    const std::string code = "x = = 1";
    EXPECT_FALSE(zep::load_script_buffer(code.data(), code.size(), "SCRIPTCONFIGURE"));
    // The record holds the chunk name as it was passed, followed by Lua's own message, which is
    // looked for below.
    auto records = log.find("Error load lua from buffer, SCRIPTCONFIGURE : ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[0].file, kEngineFile);
    EXPECT_NE(records[0].text.find("unexpected symbol"), std::string::npos) << records[0].text;
}

TEST_F(ScriptEngine, EmptyBufferIsRefusedSilently) {
    LogCapture log;
    // A null pointer and a zero length are each enough for refusal, and unlike a compile error
    // neither leaves a log record.
    EXPECT_FALSE(zep::load_script_buffer(nullptr, 10, "SCRIPTCOMMON"));
    EXPECT_FALSE(zep::load_script_buffer("x=1", 0, "SCRIPTCOMMON"));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ScriptEngine, CallScriptFunctionResultsAndLogLines) {
    ASSERT_TRUE(run("calls = 0 function hook() calls = calls + 1 end not_a_function = 5"));
    {
        LogCapture log;
        EXPECT_EQ(zep::call_script_function("hook"), 0);
        EXPECT_EQ(zep::get_global_int("calls"), 1);
        EXPECT_EQ(log.find("call lua script function : hook start").size(), 1u);
        EXPECT_EQ(log.find("call lua script function : hook finished").size(), 1u);
    }
    {
        LogCapture log;
        // A nil global gives -1, an error line and no "finished" line.
        EXPECT_EQ(zep::call_script_function("undefined_hook"), -1);
        auto errors = log.find("call lua script function error, function name undefined_hook");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].priority, Poco::Message::PRIO_CRITICAL);
        EXPECT_TRUE(log.find("undefined_hook finished").empty());
    }
    {
        LogCapture log;
        // The global exists but holds 5, which cannot be called. Unlike the nil case the result is
        // 0 and the "finished" line still appears, next to one line that names the function.
        EXPECT_EQ(zep::call_script_function("not_a_function"), 0);
        EXPECT_EQ(log.find("function name not_a_function").size(), 1u);
        EXPECT_EQ(log.find("not_a_function finished").size(), 1u);
    }
    {
        LogCapture log(Poco::Message::PRIO_CRITICAL);  // information lines are not produced
        EXPECT_EQ(zep::call_script_function("hook"), 0);
        EXPECT_TRUE(log.records().empty());
    }
    // Neither an undefined name nor a value that cannot be called reaches the fatal handler.
    EXPECT_TRUE(g_fatal.empty());
}

// A "strict globals" metatable on _G raises for every unknown name, read or
// written. The engine's operations must fail softly instead of aborting.
TEST_F(ScriptEngine, StrictGlobalsMakeOperationsFailSoftly) {
    // The known names must be assigned before the metatable is set, since __newindex raises for
    // new ones. hook_ran is among them so that known_hook can later change it: assigning to an
    // existing key does not call __newindex.
    ASSERT_TRUE(run("known = 'k' known_n = 5 known_b = true function known_hook() hook_ran = 1 end hook_ran = 0 "
                    "setmetatable(_G, {__index = function(_, k) error('undefined global ' .. tostring(k), 2) end, "
                    "__newindex = function(_, k) error('assignment to undeclared global ' .. tostring(k), 2) end})"));
    {
        LogCapture log;
        EXPECT_EQ(zep::get_global_string("missing"), "");
        EXPECT_EQ(zep::get_global_int("missing"), -1);
        EXPECT_FALSE(zep::get_global_bool("missing"));
        EXPECT_EQ(zep::get_global_wstring("missing"), L"");
        // The result is 0 although the assignment raised; the failure shows in the log alone.
        EXPECT_EQ(zep::set_global_string("fresh", "v"), 0);
        EXPECT_EQ(zep::call_script_function("absent_hook"), -1);
        EXPECT_EQ(log.find("call lua script function error, function name absent_hook").size(), 1u);
        EXPECT_EQ(log.find("undefined global absent_hook").size(), 1u);
        // One line from each of the four readers called above.
        EXPECT_EQ(log.find("undefined global missing").size(), 4u);
        EXPECT_EQ(log.find("assignment to undeclared global fresh").size(), 1u);
    }
    // Known names still work through the same paths.
    EXPECT_EQ(zep::get_global_string("known"), "k");
    EXPECT_EQ(zep::get_global_int("known_n"), 5);
    EXPECT_TRUE(zep::get_global_bool("known_b"));
    EXPECT_EQ(zep::call_script_function("known_hook"), 0);
    EXPECT_EQ(zep::get_global_int("hook_ran"), 1);
    EXPECT_TRUE(g_fatal.empty());
    // The metatable would otherwise stay on the globals after this test and make new names raise
    // in later chunks.
    ASSERT_TRUE(run("setmetatable(_G, nil)"));
}

TEST_F(ScriptEngine, CallProtectedPassesArgumentsAndResults) {
    // With "ab", "cd" and 21, join returns "abcd", 42 and the argument count 3.
    ASSERT_TRUE(run("function join(a, b, c) return a .. b, c * 2, select('#', a, b, c) end "
                    "function fail(x) error({}) end"));
    lua_State* L = zep::script_state();
    // Held while the test works on the stack directly, so that no other thread can change it
    // between two steps.
    zep::EngineLock lock;
    lua_pushinteger(L, 99);  // a value of the caller's below the call
    lua_getglobal(L, "join");
    lua_pushstring(L, "ab");
    lua_pushstring(L, "cd");
    lua_pushinteger(L, 21);
    ASSERT_EQ(zep::call_protected(L, 3, 3), LUA_OK);
    // The function and its arguments are gone, leaving 99 and three results, hence 4 above the
    // start.
    EXPECT_EQ(lua_gettop(L), top_ + 4);
    EXPECT_STREQ(lua_tostring(L, -3), "abcd");
    EXPECT_EQ(lua_tointeger(L, -2), 42);
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    EXPECT_EQ(lua_tointeger(L, -4), 99);
    lua_settop(L, top_ + 1);
    // A failed call leaves only the error value where the function was.
    lua_getglobal(L, "fail");
    lua_pushinteger(L, 1);
    // Two results are asked for, but a failed call leaves one error value in place of the function
    // and its argument: 99 plus the error makes top_ + 2.
    EXPECT_NE(zep::call_protected(L, 1, 2), LUA_OK);
    EXPECT_EQ(lua_gettop(L), top_ + 2);
    EXPECT_EQ(lua_tointeger(L, -2), 99);
    EXPECT_EQ(g_fatal.size(), 1u);
    lua_settop(L, top_);
}

TEST_F(ScriptEngine, ErrorValuesReachTheHandlerAsText) {
    ASSERT_TRUE(run("function fail_table() error({}) end "
                    "function fail_text() error('boom') end "
                    "function fail_tostring() error(setmetatable({}, {__tostring = function() return 'quiet' end})) end"));
    // The result is 0 even though the hook raised, so a caller cannot see a script error from it;
    // the handler gets the traceback.
    EXPECT_EQ(zep::call_script_function("fail_table"), 0);
    ASSERT_EQ(g_fatal.size(), 1u);
    // rfind with position 0 tests that the text starts with this string.
    EXPECT_EQ(g_fatal[0].rfind("(error object is a table value)\nstack traceback:\n", 0), 0u) << g_fatal[0];

    EXPECT_EQ(zep::call_script_function("fail_text"), 0);
    ASSERT_EQ(g_fatal.size(), 2u);
    EXPECT_EQ(g_fatal[1].rfind("test:1: boom\nstack traceback:\n", 0), 0u) << g_fatal[1];
    // Called from the program, the hook's frame has no name.
    EXPECT_NE(g_fatal[1].find("\t[C]in global 'error'\ttest1:in function <test:1>"), std::string::npos) << g_fatal[1];

    // Capture begins here, so the records concern the third call alone.
    LogCapture log;
    EXPECT_EQ(zep::call_script_function("fail_tostring"), 0);
    EXPECT_EQ(g_fatal.size(), 2u) << "a __tostring error value shows no box";
    EXPECT_EQ(log.find("fail_tostring finished").size(), 1u);
}

TEST_F(ScriptEngine, TracebackOfADeepStackSkipsTheMiddle) {
    // "return n" after the inner call keeps it from being a tail call, so every level stays on the
    // stack. Depth 5 gives six dive frames, for n from 5 down to 0.
    ASSERT_TRUE(run("function dive(n) if n == 0 then error('deep') end dive(n - 1) return n end"));
    struct Case { int depth; bool skipped; };
    for (const Case& c : {Case{5, false}, Case{40, true}}) {
        // Cleared for each depth so that the size check below holds in the second round too.
        g_fatal.clear();
        ASSERT_TRUE(run("function go() dive(" + std::to_string(c.depth) + ") end"));
        zep::call_script_function("go");
        ASSERT_EQ(g_fatal.size(), 1u);
        const std::string& tb = g_fatal[0];
        const auto skip = tb.find("\n\t...");
        EXPECT_EQ(skip != std::string::npos, c.skipped) << tb;
        // Entries start with a tab; the skip marker brings one more.
        const auto tabs = std::count(tb.begin(), tb.end(), '\t');
        // Depth 40 makes 43 frames: error, 41 of dive and go. 21 entries are kept, and the marker
        // adds its own tab. Depth 5 makes 8 frames, which are all listed.
        if (c.skipped) EXPECT_EQ(tabs, 21 + 1) << tb;
        else EXPECT_EQ(tabs, c.depth + 3) << tb;  // error, dive x (depth+1), go
    }
}

TEST_F(ScriptEngine, TracebackEntryFormat) {
    ASSERT_TRUE(run("local function inner() error('x') end\nfunction outer()\n inner()\nend", "=chunk"));
    zep::call_script_function("outer");
    ASSERT_EQ(g_fatal.size(), 1u);
    // "\t" short_src, line, ":", "in ", name; entries follow each other directly.
    EXPECT_NE(g_fatal[0].find("\t[C]in global 'error'\tchunk1:in upvalue 'inner'\tchunk3:in function <chunk:2>"), std::string::npos) << g_fatal[0];
}

TEST_F(ScriptEngine, RegisterClassLibraryLeavesTheMethodTable) {
    // A pair of null pointers ends a luaL_Reg list.
    static const luaL_Reg methods[] = {{"answer", [](lua_State* L) { lua_pushinteger(L, 42); return 1; }},
                                       {nullptr, nullptr}};
    static const luaL_Reg meta[] = {{"__len", [](lua_State* L) { lua_pushinteger(L, 7); return 1; }},
                                    {nullptr, nullptr}};
    lua_State* L = zep::script_state();
    zep::EngineLock lock;
    zep::register_class_library(L, methods, "test_meta_table", meta);
    // The method table is the one value left on the stack, and lua_setglobal takes it off again.
    // register_class_metatable leaves nothing, or the height check in TearDown would fail.
    ASSERT_EQ(lua_gettop(L), top_ + 1);
    lua_setglobal(L, "testlib");
    zep::register_class_metatable(L, "second_meta", meta);
    // The metatables are found in the registry by the names given above. An __index that points to
    // the metatable itself lets objects find its functions, and #u gives 7 through __len.
    ASSERT_TRUE(run("assert(testlib.answer() == 42) "
                    "local mt = debug.getregistry().test_meta_table assert(mt.__index == mt) "
                    "local u = setmetatable({}, mt) assert(#u == 7) "
                    "assert(debug.getregistry().second_meta.__index == debug.getregistry().second_meta)"));
}

TEST_F(ScriptEngine, OneThreadAtATime) {
    ASSERT_TRUE(run("g_counter = 1"));
    std::atomic<bool> done{false};
    // Declared outside the block so that the join comes after the lock is released; joining while
    // holding it would deadlock.
    std::thread other;
    {
        zep::EngineLock lock;
        other = std::thread([&] {
            zep::get_global_int("g_counter");
            done = true;
        });
        // Gives the other thread ample time to finish if the lock did not stop it. A slow machine
        // cannot make the check fail wrongly, because done stays false until the thread has got
        // through.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load()) << "a second thread entered the state while it was held";
    }
    other.join();
    EXPECT_TRUE(done.load());
}
