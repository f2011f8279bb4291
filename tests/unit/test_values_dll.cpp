// DllInterface and get_extension_lib: loading, binding and calling exports of
// system DLLs and of the echoing test DLL beside the executable.
#include "log_capture.h"
#include "test_values_fixture.h"

#include <windows.h>

#include <string>

namespace {

// Lua helpers over the test DLL's record (see testdll/echo_dll.c).
const char* const kEchoHelpers = R"lua(
echo = DllInterface.Load("zep_test_echo.dll")
assert(echo, "zep_test_echo.dll did not load")
echo_record = echo:Get("echo_record", "ptr", true)()
as_pointer = echo:Get("echo_return", "ptr")
function rec_calls() return acc.OffsetGetAsUInt32(echo_record, 0) end
function rec_count() return acc.OffsetGetAsUInt32(echo_record, 4) end
function rec_arg(i) return acc.OffsetGetAsUInt32(echo_record, 4 + 4 * i) end
function rec_first_address() return acc.OffsetGetAsUInt32(echo_record, 40) end
)lua";

// GetResultsAndLogLines compares this path with the file stored in the captured log records, so
// moving the code that logs to another source file means changing it here as well.
const char* const kEngineTableFile = "src/extension/extension_libs_table.cpp";

// Returns the folder with its trailing separator, so callers append a bare file name:
// C:\t\tests.exe gives C:\t\. Without a separator find_last_of gives npos, npos + 1 wraps to 0,
// and the result is an empty string.
std::wstring exe_dir() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

}  // namespace

// Loads the echo DLL helpers anew before each test and publishes the process id to the scripts.
// The helpers are Lua globals, so every chunk a test runs can use echo, as_pointer and the rec_
// functions without declaring them.
class Dll : public Values {
protected:
    void SetUp() override {
        Values::SetUp();
        {
            // The braces end this lock before Run takes its own. lua_setglobal pops the pushed
            // integer, so the stack height that Values::SetUp noted still holds when TearDown
            // compares it.
            zep::EngineLock lock;
            lua_pushinteger(zep::script_state(), static_cast<lua_Integer>(GetCurrentProcessId()));
            lua_setglobal(zep::script_state(), "expected_pid");
        }
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with the
        // echo globals unset.
        ASSERT_TRUE(Run(kEchoHelpers));
    }
};

// Each argument is 0x1000 * i + n, different for each position and arity: two arguments are 0x1002
// and 0x2002 with the sum 0x3004. The sum alone would miss swapped arguments, so the recorded
// words are compared one by one. An omitted convention flag and false must both select the
// standard call.
TEST_F(Dll, EveryArityAndConventionReceivesItsArgumentsInOrder) {
    EXPECT_TRUE(Run(R"lua(
for _, conv in ipairs({{"std", nil}, {"std", false}, {"cd", true}}) do
  for n = 0, 8 do
    local name = conv[1] .. n
    local f, code = echo:Get(name, "uint", conv[2])
    eq(code, 0, name .. " Get code")
    local args, sum = {}, 0
    for i = 1, n do args[i] = 0x1000 * i + n; sum = sum + args[i] end
    local calls = rec_calls()
    local result = f(table.unpack(args))
    eq(result, sum, name .. " result")
    eq(rec_calls(), calls + 1, name .. " called once")
    eq(rec_count(), n, name .. " count")
    for i = 1, n do eq(rec_arg(i), args[i], name .. " arg " .. i) end
  end
end
)lua"));
}

// Each Lua value becomes one 32-bit word: nil and false give 0, true gives 1, -1 gives 0xFFFFFFFF,
// and 0x100000005 keeps its low half, 5. A float with an integer value converts (3.0 to 3), while
// 2.5 gives 0. For objects the recorded word is compared with the block's address, and lstrcpyW
// then shows that a callee can write through such an address: "caption" and its terminator need 8
// of the characters made available.
TEST_F(Dll, ArgumentsBecomeWords) {
    EXPECT_TRUE(Run(R"lua(
local std8 = echo:Get("std8", "uint")
std8(nil, true, false, 7, -1, 3.0, 2.5, 0x100000005)
local expected = {0, 1, 0, 7, 0xFFFFFFFF, 3, 0, 5}
for i = 1, 8 do eq(rec_arg(i), expected[i], "scalar arg " .. i) end

-- Userdata pass their blocks, light userdata their pointers, strings their bytes.
local a = ascii_string.new_string(0, "narrow")
local w = wide_string.new_string(0, "wide")
local b = RawBuffer.new_raw_buffer(8)
local p = b:OffsetGetAsPointer(4)
std8("lua text", a, w, b, p, echo, nil, "x")
eq(acc.OffsetGetAsAString(as_pointer(rec_arg(1)), 0), "lua text", "Lua string bytes")
eq(rec_arg(2), address_of(a), "ascii_string block")
eq(rec_arg(3), address_of(w), "wide_string block")
eq(rec_arg(4), address_of(b), "raw buffer block")
eq(rec_arg(5), address_of(b) + 4, "light userdata pointer")
eq(rec_arg(6), address_of(echo), "DllInterface handle cell")
eq(acc.OffsetGetAsUInt32(as_pointer(rec_arg(6)), 0), acc.OffsetGetAsUInt32(echo, 0), "the cell holds the handle")

-- A standard-call export of four words called with a number, two wide strings
-- and a number.
local w2 = wide_string.new_string(0, "caption")
echo:Get("std4", "int")(0, w, w2, 0x40)
eq(rec_count(), 4, "std4 count")
eq(rec_arg(2), address_of(w), "std4 text block")
eq(rec_arg(3), address_of(w2), "std4 caption block")
eq(rec_arg(4), 0x40, "std4 last word")

-- The function writes through the addresses it was given.
local fill = get_extension_lib.kernel32:Get("lstrcpyW", "ptr")
local target = wide_string.new_string(10)
fill(target, w2)
eq(tostring(target), "caption", "filled by the callee")
)lua"));
}

// The bad value is tried as the first and as the last argument, because in the last place the
// words before it have already been acceptable. The call counter must not move in either case. The
// error text is compared whole, so it has to arrive without a script position in front of it.
TEST_F(Dll, UnsupportedArgumentsFailBeforeTheCall) {
    EXPECT_TRUE(Run(R"lua(
local std3 = echo:Get("std3", "int")
local calls = rec_calls()
for i, bad in ipairs({{}, print, coroutine.create(function() end)}) do
  for _, args in ipairs({{bad, 1, 2}, {1, 2, bad}}) do
    local ok, err = pcall(std3, table.unpack(args, 1, 3))
    eq(ok, false, "call " .. i .. " failed")
    eq(err, "unknow argument type", "error text " .. i)
  end
end
eq(rec_calls(), calls, "the function was never called")
)lua"));
}

// echo_return hands its word back unchanged, so each case tests only how the result type reads it:
// -1 is -1 as int and 4294967295 as uint, and 2 is true as bool. Zero gives nil for the two text
// types but a null light userdata for ptr. Type names must match exactly, including case and
// embedded zeros, or the result is nil. For the error code, GetCurrentProcessId leaves the
// thread's last error alone, so the 1234 set before it must still be reported.
TEST_F(Dll, ResultTypesAndTheLastErrorCode) {
    EXPECT_TRUE(Run(R"lua(
local bound = {}
local function ret(rtype) bound[rtype or "none"] = bound[rtype or "none"] or echo:Get("echo_return", rtype) return bound[rtype or "none"] end
local buffer = RawBuffer.new_raw_buffer(4)
local cases = {
  {"int", -1, -1}, {"int", 0x7fffffff, 0x7fffffff}, {"uint", -1, 4294967295},
  {"bool", 2, true}, {"bool", 0, false},
  {"astr", 0, nil}, {"astr", "h\u{e9}llo", "h\u{e9}llo"}, {"astr", ascii_string.new_string(0, "abc"), "abc"},
  {"wstr", 0, nil}, {"wstr", wide_string.new_string(0, "h\u{e9}llo\u{1F600}"), "h\u{e9}llo\u{1F600}"},
  {"ptr", buffer, buffer:OffsetGetAsPointer(0)},
  {"Int", 5, nil}, {"int\0", 5, nil}, {"", 5, nil}, {nil, 5, nil},
}
for i, c in ipairs(cases) do
  local result, code = ret(c[1])(c[2])
  eq(result, c[3], "result type " .. tostring(c[1]) .. " case " .. i)
  eq(math.type(code), "integer", "error code " .. i)
end
local null = ret("ptr")(0)
eq(type(null), "userdata", "a null ptr is a light userdata")
eq(address_of(null), 0, "a null ptr")
-- A result type that is not a string selects nothing.
eq(echo:Get("echo_return", 1, true)(5), nil, "numeric result type")

-- The second result is the thread's last-error code, not cleared before the call.
local k32 = get_extension_lib.kernel32
local set_error = k32:Get("SetLastError")
local r, code = set_error(1234)
eq(r, nil, "SetLastError has no result type") eq(code, 1234, "SetLastError code")
local pid, code2 = k32:Get("GetCurrentProcessId", "int")()
eq(pid, expected_pid, "GetCurrentProcessId") eq(code2, 1234, "code left from before")
set_error(0)
)lua"));
}

// A standard-call function pops its own arguments, a C function leaves them to the caller. With
// the wrong flag, three words would be popped twice or not at all, moving the stack by 12 bytes a
// call. All four variants must therefore see the first argument at the same address through 200
// rounds. The expected result is round + 2 + 3.
TEST_F(Dll, AWrongCleanUpFlagLeavesTheStackBalanced) {
    EXPECT_TRUE(Run(R"lua(
local variants = {
  {"std3 as declared", echo:Get("std3", "int", false)},
  {"std3 with caller clean-up", echo:Get("std3", "int", true)},
  {"cd3 as declared", echo:Get("cd3", "int", true)},
  {"cd3 without caller clean-up", echo:Get("cd3", "int")},
}
local address
for round = 1, 200 do
  for _, v in ipairs(variants) do
    eq(v[2](round, 2, 3), round + 5, v[1] .. " result, round " .. round)
    address = address or rec_first_address()
    eq(rec_first_address(), address, v[1] .. " argument address, round " .. round)
  end
end
)lua"));
}

// The x87 tag word: 0xFFFF when all eight registers are empty.
unsigned x87_tag_word() {
    // In 32-bit protected mode the stored environment takes 28 bytes, with the tag word at offset
    // 8, low byte first. fnstenv also masks the floating-point exceptions after storing, so fldenv
    // loads the environment back to leave the control word as it was.
    unsigned char env[28];
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    return env[8] | (env[9] << 8);
}

// echo_double returns its value in st(0) although it is bound as "int", so the caller has to empty
// that register itself. Inside the script a NaN would show as x == x being false.
TEST_F(Dll, FloatingPointResultsDoNotFillTheX87Stack) {
    // Twelve calls: more than the eight registers, so values left behind
    // would overflow the stack and turn later arithmetic into NaN.
    EXPECT_TRUE(Run(R"lua(
local f = echo:Get("echo_double", "int")
for i = 1, 12 do f(i) end
local x = 0.5
for i = 1, 10 do x = x * 3 + 0.25 end
eq(x == x, true, "arithmetic after the calls gives a number")
)lua"));
    // Each register has two tag bits, both set when it is empty, so a single value left behind
    // makes this differ from 0xFFFF. The x87 state belongs to the thread, so it can be read here
    // after the chunk has returned.
    EXPECT_EQ(x87_tag_word() & 0xFFFFu, 0xFFFFu);
}

// The C convention matters here: cd8 reads 8 of the 64 words and the caller removes them all,
// whereas a standard-call function would pop only its own 8. The result is 1 + 2 + ... + 8 = 36.
// The 100000 words stay below Lua's default stack limit, so the error has to come from the cap and
// not from table.unpack.
TEST_F(Dll, ArgumentCountIsCapped) {
    EXPECT_TRUE(Run(R"lua(
local f = echo:Get("cd8", "int", true)
local words = {}
for i = 1, 64 do words[i] = i end
eq(f(table.unpack(words)), 36, "64 words are accepted (the first 8 are echoed)")
words[65] = 65
raises("too many arguments", f, table.unpack(words))
local huge = {}
for i = 1, 100000 do huge[i] = i end
raises("too many arguments", f, table.unpack(huge))
)lua"));
}

// Windows counts the loads of a module, so a and b hold one reference each. The second UnLoad of a
// must not use up b's reference, which calling f through b proves. The test works on a copy
// because the fixture keeps zep_test_echo.dll itself loaded.
TEST_F(Dll, UnLoadReleasesOnlyTheValuesOwnReference) {
    const std::wstring dir = exe_dir();
    const std::wstring copy = dir + L"zep_test_twice.dll";
    // FALSE lets the copy replace a file left by an earlier run.
    ASSERT_TRUE(CopyFileW((dir + L"zep_test_echo.dll").c_str(), copy.c_str(), FALSE));
    EXPECT_TRUE(Run(R"lua(
local a = DllInterface.Load("zep_test_twice.dll")
local b = DllInterface.Load("zep_test_twice.dll")
local f = b:Get("std2", "int")
eq(a:UnLoad(), nil, "first UnLoad") eq(a:UnLoad(), nil, "second UnLoad of the same value")
eq(f(40, 2), 42, "b's module is still loaded")
local none, code = a:Get("std2", "int")
eq(none, nil, "Get after UnLoad") eq(code, 6, "Get after UnLoad gives the invalid-handle code")
b:UnLoad()
)lua"));
    // GetModuleHandleW does not add a reference, so the check cannot itself keep the module
    // loaded.
    EXPECT_EQ(GetModuleHandleW(L"zep_test_twice.dll"), nullptr) << "the last UnLoad did not free the module";
    // Windows refuses to delete the file of a loaded DLL, so this has to follow the last UnLoad.
    DeleteFileW(copy.c_str());
}

// The expected numbers follow from the texts. The word with the accent has 5 UTF-16 units, and
// MultiByteToWideChar returns 6 because a length of -1 includes the terminator. The wsprintf
// functions return the length without it: 5 for the wide text and 13 for "4294967295|yz", where -1
// is printed as unsigned. They are variadic and so need the C-convention flag. CharUpperW returns
// the address it was given, which is why both the result and the buffer show the change.
TEST_F(Dll, SystemFunctionsOfBothConventions) {
    EXPECT_TRUE(Run(R"lua(
local k32, u32 = get_extension_lib.kernel32, get_extension_lib.user32
local W, A = wide_string.new_string, ascii_string.new_string
eq(k32:Get("lstrlenW", "int")(W(0, "h\u{e9}llo")), 5, "lstrlenW")
eq(k32:Get("lstrlenA", "int")("abc"), 3, "lstrlenA of a Lua string")

-- Six words, narrow text in, wide text out.
local wbuf = W(16)
eq(k32:Get("MultiByteToWideChar", "int")(65001, 0, "h\u{e9}llo", -1, wbuf, 16), 6, "MultiByteToWideChar")
eq(tostring(wbuf), "h\u{e9}llo", "converted text")

-- C-convention (variadic) system functions.
local out = W(32)
eq(u32:Get("wsprintfW", "int", true)(out, W(0, "%d-%s"), 42, W(0, "x\u{e9}")), 5, "wsprintfW")
eq(tostring(out), "42-x\u{e9}", "wsprintfW text")
local aout = A(32)
eq(u32:Get("wsprintfA", "int", true)(aout, "%u|%s", -1, "yz"), 13, "wsprintfA")
eq(tostring(aout), "4294967295|yz", "wsprintfA text")

-- A returned UTF-16 address read back as text; the value was changed in place.
local up = W(0, "abc\u{e9}")
eq(u32:Get("CharUpperW", "wstr")(up), "ABC\u{c9}", "CharUpperW result")
eq(tostring(up), "ABC\u{c9}", "CharUpperW in place")
eq(u32:Get("IsWindow", "bool")(0), false, "IsWindow(0)")
)lua"));
}

// The codes are Windows errors: 126 for a module not found and 87 for an invalid parameter. The
// last error is set to 4321 first, so that the empty name can be seen to report the existing code.
// Each argument list carries n because table.unpack would otherwise lose a trailing nil. block_hex
// writes two digits a byte, so half its length is the size of the value, one 32-bit handle.
TEST_F(Dll, LoadResults) {
    EXPECT_TRUE(Run(R"lua(
local v, code = DllInterface.Load("zep_no_such_dll.dll")
eq(v, nil, "missing dll") eq(code, 126, "missing dll code")

local set_error = get_extension_lib.kernel32:Get("SetLastError")
set_error(4321)
v, code = DllInterface.Load("")
eq(v, nil, "empty name") eq(code, 4321, "empty name gives the current last error")
set_error(0)

for i, args in ipairs({{n = 0}, {n = 1, {}}, {n = 1, true}, {n = 1, nil}}) do
  local r, c = DllInterface.Load(table.unpack(args, 1, args.n))
  eq(r, nil, "bad name " .. i) eq(c, 87, "bad name code " .. i)
end

-- The name is the last argument, so a method call works too.
local k = DllInterface:Load("kernel32")
eq(getmetatable(k), debug.getregistry().DllInterfaceMetaTable, "Load makes a DllInterface value")
local expanded = DllInterface.Load("%SystemRoot%\\system32\\kernel32.dll")
eq(acc.OffsetGetAsUInt32(expanded, 0), acc.OffsetGetAsUInt32(k, 0), "expanded path loads the same module")
eq(#block_hex(expanded) // 2, 4, "the value is one handle")
)lua"));
}

// Argument counts include the value before the colon, so echo:Get("std1") passes two. Every
// failing Get returns nil plus a reason: a text when the module is wrong, or a Windows code, 127
// for a missing export and 87 for a missing name. The script provokes a known number of each
// failure, which the log checks afterwards count.
TEST_F(Dll, GetResultsAndLogLines) {
    LogCapture log;
    EXPECT_TRUE(Run(R"lua(
local Get = debug.getregistry().DllInterfaceMetaTable.Get
for i, bad in ipairs({{}, RawBuffer.new_raw_buffer(4), "kernel32"}) do
  local f, err = Get(bad, "GetTickCount")
  eq(f, nil, "Get on a non-DllInterface " .. i) eq(err, "module is nil", "text " .. i)
end
local f, err = Get()
eq(f, nil, "Get without arguments") eq(err, "module is nil", "text without arguments")

f, err = echo:Get("NoSuchExport", "int")
eq(f, nil, "missing export") eq(err, 127, "missing export code")

for i, args in ipairs({{n = 0}, {n = 1, {}}, {n = 2, nil, "int"}}) do
  local g, e = echo:Get(table.unpack(args, 1, args.n))
  eq(g, nil, "missing name " .. i) eq(e, 87, "missing name code " .. i)
end

-- Argument roles: two arguments give no result type, three the result type,
-- four and more take the last two.
local g, code = echo:Get("std1")
eq(code, 0, "Get code") eq(type(g), "function", "bound function")
eq(g(5), nil, "no result type")
eq(echo:Get("std1", "int")(5), 5, "third argument is the result type")
eq(echo:Get("cd2", "int", true)(5, 6), 11, "four arguments")
eq(echo:Get("cd2", "junk", false, "int", true)(5, 6), 11, "more than four: the last two")
eq(echo:Get("cd2", "int", true, "junk", nil)(5, 6), nil, "more than four: result type before the last")
)lua"));
    const auto module = log.find("module DllInterfaceMetaTable is nil");
    // Three wrong values and the call without arguments make four records. The fatal assertion
    // stops the test before module[0] is read from an empty result.
    ASSERT_EQ(module.size(), 4u);
    EXPECT_EQ(module[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(module[0].file, kEngineTableFile);
    const auto missing = log.find("get module function error,function : NoSuchExport is nil");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(missing[0].file, kEngineTableFile);
    // One record for each of the three argument lists without a usable name.
    EXPECT_EQ(log.find("the function name is missing").size(), 3u);

    // Nothing is written when the logger admits no critical messages.
    LogCapture quiet(Poco::Message::PRIO_FATAL);
    // Both calls take paths that logged above, a missing export and a value that is no module.
    // Fatal ranks above critical in Poco, so neither may leave a record.
    EXPECT_TRUE(Run("assert(echo:Get('NoSuchExport') == nil) assert(echo.Get({}, 'x') == nil)"));
    EXPECT_TRUE(quiet.records().empty());
}

// rawget bypasses __index and so shows only what a lookup has stored. The plain name and the
// %SystemRoot% path are separate keys with separate entries, yet their handles are equal because
// they name one module. Failed lookups must store nothing, and __index called directly on a number
// must return nil instead of raising an error.
TEST_F(Dll, ExtensionLibTableCachesByTheUnexpandedName) {
    EXPECT_TRUE(Run(R"lua(
local t = get_extension_lib
local u1 = t.user32
eq(getmetatable(u1), debug.getregistry().DllInterfaceMetaTable, "a DllInterface value")
eq(rawget(t, "user32"), u1, "cached under the name")
eq(rawequal(t.user32, u1), true, "the same value the second time")

local key = "%SystemRoot%\\system32\\user32.dll"
local u2 = t[key]
eq(rawget(t, key), u2, "cached under the unexpanded name")
eq(acc.OffsetGetAsUInt32(u2, 0), acc.OffsetGetAsUInt32(u1, 0), "the expanded path names the same module")

for i, k in ipairs({"", true, 12.5, "zep_no_such_dll.dll"}) do
  eq(t[k], nil, "lookup " .. i)
end
eq(t[{}], nil, "table key")
eq(rawget(t, ""), nil, "empty name not stored")
eq(rawget(t, "zep_no_such_dll.dll"), nil, "failure not stored")
eq(debug.getregistry().extension_libs_table.__index(42, "kernel32"), nil, "lookup on something not a table")
)lua"));
}

// The file is missing at the first lookup and present at the second, which succeeds only if the
// failure was not cached. After UnLoad the value keeps its handle and its place in the table, so
// neither tells whether the module is still loaded.
TEST_F(Dll, AFailedLookupIsRetriedAndUnLoadFreesTheModule) {
    const std::wstring dir = exe_dir();
    const std::wstring later = dir + L"zep_test_later.dll";
    // A copy left by an earlier run would make the first lookup succeed. The result is ignored
    // because normally there is nothing to delete.
    DeleteFileW(later.c_str());
    ASSERT_TRUE(Run("assert(get_extension_lib['zep_test_later.dll'] == nil)"));
    ASSERT_TRUE(CopyFileW((dir + L"zep_test_echo.dll").c_str(), later.c_str(), FALSE));
    EXPECT_TRUE(Run(R"lua(
local t = get_extension_lib
local v = t["zep_test_later.dll"]
eq(getmetatable(v), debug.getregistry().DllInterfaceMetaTable, "loaded on the second try")
later_handle = acc.OffsetGetAsUInt32(v, 0)
eq(v:UnLoad(), nil, "UnLoad result")
eq(acc.OffsetGetAsUInt32(v, 0), later_handle, "the handle stays in the value")
eq(rawget(t, "zep_test_later.dll"), v, "the value stays cached")
eq(v.UnLoad({}), nil, "UnLoad of something else")
eq(select("#", v.UnLoad()), 1, "UnLoad without arguments")
)lua"));
    EXPECT_EQ(GetModuleHandleW(L"zep_test_later.dll"), nullptr) << "UnLoad did not free the module";
    // This deletion is checked, unlike the first: it also fails if the module is still loaded.
    EXPECT_TRUE(DeleteFileW(later.c_str()));
}
