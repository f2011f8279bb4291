// ascii_string, wide_string, RawBuffer, the registration of the extensions
// and the wall that keeps C++ exceptions out of the interpreter.
#include "log_capture.h"
#include "script/lua_guard.h"
#include "test_values_fixture.h"

#include <Poco/Exception.h>

#include <stdexcept>

// Each extension table must be one and the same object as a global, in package.loaded and through
// require. The metatables are compared by their complete key lists, so an entry added to or
// dropped from a metatable fails here until the list is updated. The keys are sorted first because
// pairs gives no fixed order.
TEST_F(Values, RegistrationMakesGlobalsModulesAndMetatables) {
    // DllInterfaceMetaTable and RawBufferMetaTable are their own __index, which is what lets
    // b:Method() find the accessors. The ascii string metatable uses a function instead, because
    // indexing a string reads a character. The accessor list is built from eight widths with a
    // getter and a setter each, which makes 16 names; four string accessors and __index bring it
    // to 21.
    EXPECT_TRUE(Run(R"lua(
for _, name in ipairs({"ascii_string", "wide_string", "RawBuffer", "DllInterface"}) do
  eq(type(_G[name]), "table", name)
  eq(package.loaded[name], _G[name], "package.loaded." .. name)
  eq(require(name), _G[name], "require " .. name)
end
eq(type(lua_uncompress), "function", "lua_uncompress")
eq(type(ascii_string.new_string), "function", "ascii_string.new_string")
eq(type(wide_string.new_string), "function", "wide_string.new_string")
eq(type(RawBuffer.new_raw_buffer), "function", "RawBuffer.new_raw_buffer")
eq(type(DllInterface.Load), "function", "DllInterface.Load")

local reg = debug.getregistry()
eq(type(get_extension_lib), "table", "get_extension_lib")
eq(getmetatable(get_extension_lib), reg.extension_libs_table, "metatable of get_extension_lib")
eq(type(reg.extension_libs_table.__index), "function", "extension_libs_table.__index")

-- Each metatable holds exactly its entries (luaL_newmetatable adds __name).
local function keys(t)
  local out = {}
  for k in pairs(t) do if k ~= "__name" then out[#out + 1] = k end end
  table.sort(out)
  return table.concat(out, " ")
end
local string_meta = "__concat __eq __index __len __newindex __tostring"
eq(keys(reg.ascii_string_meta_table), string_meta, "ascii_string_meta_table")
eq(keys(reg.wide_string_meta_table), string_meta, "wide_string_meta_table")
eq(type(reg.ascii_string_meta_table.__index), "function", "ascii __index is the reader")
eq(keys(reg.DllInterfaceMetaTable), "Get UnLoad __index", "DllInterfaceMetaTable")
eq(reg.DllInterfaceMetaTable.__index, reg.DllInterfaceMetaTable, "DllInterface __index")
local accessors = {}
for _, width in ipairs({"Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Boolean", "Pointer"}) do
  accessors[#accessors + 1] = "OffsetGetAs" .. width
  accessors[#accessors + 1] = "OffsetSetAs" .. width
end
for _, name in ipairs({"OffsetGetAsAString", "OffsetGetAsWString", "OffsetSetAsAString", "OffsetSetAsWString", "__index"}) do
  accessors[#accessors + 1] = name
end
table.sort(accessors)
eq(keys(reg.RawBufferMetaTable), table.concat(accessors, " "), "RawBufferMetaTable")
eq(reg.RawBufferMetaTable.__index, reg.RawBufferMetaTable, "RawBuffer __index")
)lua"));
}

// Without text the size alone decides the block, and a size that is zero, negative or not
// convertible to an integer yields nil. With text the block grows to hold the text and its
// terminator: A(2, "abc") takes 4 bytes, while A(10, "abc") keeps its 10. Text ends at its first
// zero byte. An explicit nil still counts as a text argument, so A(0, nil) is a one-byte block
// although A(0) is nil.
TEST_F(Values, NewStringBlocks) {
    // Wide sizes count 2-byte units, so W(3, "é") is 6 bytes, and U+1F600 becomes the surrogate
    // pair D83D DE00, stored low byte first, plus a terminating unit. A string of the other type
    // or a buffer contributes empty text. The sizes that must raise are picked to wrap: 1 << 31
    // wide units need 2^32 bytes, which is 0 in a 32-bit size, and the low 32 bits of 1 << 40 are
    // 0 as well.
    EXPECT_TRUE(Run(R"lua(
local A, W = ascii_string.new_string, wide_string.new_string
local z = function(n) return ("00"):rep(n) end
local cases = {
  {"A(0)", A(0), "nil"},
  {"A(-5)", A(-5), "nil"},
  {"A()", A(), "nil"},
  {"A(3.5)", A(3.5), "nil"},
  {"A(260)", A(260), z(260)},
  {"A(3.0)", A(3.0), z(3)},
  {"A('5')", A("5"), z(5)},
  {"A(0, 'abc')", A(0, "abc"), "61626300"},
  {"A(2, 'abc')", A(2, "abc"), "61626300"},
  {"A(3, 'abc')", A(3, "abc"), "61626300"},
  {"A(10, 'abc')", A(10, "abc"), "616263" .. z(7)},
  {"A(-3, 'ab')", A(-3, "ab"), "616200"},
  {"A(0, 'a\\0b')", A(0, "a\0b"), "6100"},
  {"A(0, 7)", A(0, 7), "3700"},
  {"A(0, 12.5)", A(0, 12.5), "31322e3500"},
  {"A(0, 2.0)", A(0, 2.0), "322e3000"},
  {"A(0, nil)", A(0, nil), "00"},
  {"A(0, {})", A(0, {}), "00"},
  {"A(0, true)", A(0, true), "00"},
  {"A(0, ascii)", A(0, A(10, "xy")), "787900"},
  {"A(0, wide)", A(0, W(0, "xy")), "00"},
  {"A(0, buffer)", A(0, RawBuffer.new_raw_buffer(4)), "00"},
  {"W(0)", W(0), "nil"},
  {"W(3)", W(3), z(6)},
  {"W(0, 'é')", W(0, "\u{e9}"), "e9000000"},
  {"W(3, 'é')", W(3, "\u{e9}"), "e900" .. z(4)},
  {"W(0, 'a\\0b')", W(0, "a\0b"), "61000000"},
  {"W(0, U+1F600)", W(0, "\u{1F600}"), "3dd800de0000"},
  {"W(0, 42)", W(0, 42), "340032000000"},
  {"W(0, wide)", W(0, W(8, "q")), "71000000"},
  {"W(0, ascii)", W(0, A(0, "q")), "0000"},
}
for _, c in ipairs(cases) do eq(block_hex(c[2]), c[3], c[1]) end
-- Sizes beyond the address space are the interpreter's memory error, not a
-- block whose byte count wrapped around.
raises("memory allocation error", A, 1 << 40)
raises("memory allocation error", W, 1 << 31)
raises("memory allocation error", RawBuffer.new_raw_buffer, 0xFFFFFFFF)
local reg = debug.getregistry()
eq(getmetatable(A(0, "x")), reg.ascii_string_meta_table, "ascii metatable")
eq(getmetatable(W(0, "x")), reg.wide_string_meta_table, "wide metatable")
)lua"));
}

// Reading accepts positions from 0 up to the terminator, which reads as an empty string; beyond
// it, or below 0, the result is nil. A key that does not convert to an integer, such as "foo" or
// 1.5, counts as 0, while "2" counts as 2. A write stores the first byte of the value's text and
// is ignored at the terminator, for empty text, for text starting with a zero byte and for values
// that are neither string nor number.
TEST_F(Values, AsciiStringIndexLengthAndText) {
    // The accepted writes leave x, 5 and Z, hence 78 35 5a and the untouched terminator. In the
    // filled block position 3 gives nil, not the empty string s[3] gives, because there is no
    // terminator inside the block to stand on. Length and text must stop at the block size instead
    // of searching on for a zero.
    EXPECT_TRUE(Run(R"lua(
local s = ascii_string.new_string(0, "abc")   -- a 4-byte block
local reads = {
  {0, "a"}, {2, "c"}, {3, ""}, {4, nil}, {100, nil}, {-1, nil},
  {"foo", "a"}, {"2", "c"}, {2.0, "c"}, {1.5, "a"},
}
for _, r in ipairs(reads) do eq(s[r[1]], r[2], "s[" .. tostring(r[1]) .. "]") end
eq(#s, 3, "#s")
eq(tostring(s), "abc", "tostring")

-- Assignment replaces one byte inside the content, never more, never less.
local writes = {
  {0, "xyz", "xbc"}, {3, "q", "xbc"}, {1, "", "xbc"}, {1, "\0z", "xbc"}, {-1, "q", "xbc"},
  {1, 5, "x5c"}, {2, {}, "x5c"}, {2, true, "x5c"}, {2, nil, "x5c"}, {"2", "Z", "x5Z"},
}
for _, w in ipairs(writes) do
  s[w[1]] = w[2]
  eq(tostring(s), w[3], "after s[" .. tostring(w[1]) .. "] = " .. tostring(w[2]))
end
eq(block_hex(s), "7835" .. "5a00", "block after the writes")

-- Filled to the last byte without a terminator (as a DLL may leave it): the
-- content ends at the block's end.
local full = ascii_string.new_string(3)
for i = 0, 2 do acc.OffsetSetAsUInt8(full, i, 0x41 + i) end
eq(#full, 3, "#full")
eq(tostring(full), "ABC", "tostring(full)")
eq(full[2], "C", "full[2]")
eq(full[3], nil, "full[3]")
)lua"));
}

// Reads and writes count positions differently. The text "é1" is the bytes c3 a9 31 in UTF-8, so
// w[1] reads a9, the second half of the first character. Assigning to w[1] replaces the second
// 16-bit unit, turning "1" into "2". The length counts units too, giving 2 here and not 3. As with
// the byte strings, only the first unit of the assigned text is stored, and a write at the
// terminator is ignored.
TEST_F(Values, WideStringIndexLengthAndText) {
    // Byte offset 2 is the second unit, so the 0xD800 write replaces "b" by half a surrogate pair.
    // The 32-bit value 0x00420041 lands as 41 00 42 00, which is "A" and "B" at once, and fills
    // the 4-byte block with no room for a terminator.
    EXPECT_TRUE(Run(R"lua(
local w = wide_string.new_string(0, "\u{e9}1")   -- 3 units, 6 bytes
eq(#w, 2, "#w")
eq(tostring(w), "\u{e9}1", "tostring")
-- Positions count bytes of the UTF-8 form.
local reads = {{0, "\xc3"}, {1, "\xa9"}, {2, "1"}, {3, ""}, {4, nil}, {-1, nil}, {"name", "\xc3"}}
for _, r in ipairs(reads) do eq(w[r[1]], r[2], "w[" .. tostring(r[1]) .. "]") end

local writes = {
  {1, "2", "\u{e9}2"}, {0, "\u{fc}x", "\u{fc}2"}, {2, "x", "\u{fc}2"}, {0, "", "\u{fc}2"},
  {1, 7, "\u{fc}7"}, {1, {}, "\u{fc}7"}, {1, false, "\u{fc}7"},
}
for _, wr in ipairs(writes) do
  w[wr[1]] = wr[2]
  eq(tostring(w), wr[3], "after w[" .. tostring(wr[1]) .. "] = " .. tostring(wr[2]))
end

-- A unit the converter cannot turn into UTF-8 (a lone surrogate) reads as "?".
local lone = wide_string.new_string(0, "ab")
acc.OffsetSetAsUInt16(lone, 2, 0xD800)
eq(tostring(lone), "a?", "lone surrogate")

-- Full block without a terminating unit: the content ends at the block's end.
local full = wide_string.new_string(2)
acc.OffsetSetAsUInt32(full, 0, 0x00420041)
eq(#full, 2, "#full")
eq(tostring(full), "AB", "tostring(full)")
)lua"));
}

// Lua takes the left operand's __concat if it has one and otherwise the right one's, so the result
// has the type of the first toolkit string: abc .. wide is ascii and wide .. abc is wide. Strings
// and numbers add their text, while nil, tables and strings of the other type add nothing instead
// of raising an error.
TEST_F(Values, ConcatenationMakesOversizedBlocks) {
    // L counts content units, not bytes. "abc" .. 5 has L = 4 and so a block of 20 bytes, and the
    // wide "éü" has L = 2 and takes 12. Two hex digits stand for one byte, hence the division by
    // 2. A change to the block size also shows in the buffer copies, which take the whole block.
    EXPECT_TRUE(Run(R"lua(
local A, W = ascii_string.new_string, wide_string.new_string
local reg = debug.getregistry()
local abc = A(0, "abc")
local cases = {
  -- label, result, content, block bytes (4 * L + 4), metatable
  {"abc .. 5", abc .. 5, "abc5", 20, reg.ascii_string_meta_table},
  {"abc .. nil", abc .. nil, "abc", 16, reg.ascii_string_meta_table},
  {"abc .. 'x'", abc .. "x", "abcx", 20, reg.ascii_string_meta_table},
  {"'x' .. abc", "x" .. abc, "xabc", 20, reg.ascii_string_meta_table},
  {"1.5 .. abc", 1.5 .. abc, "1.5abc", 28, reg.ascii_string_meta_table},
  {"abc .. abc", abc .. abc, "abcabc", 28, reg.ascii_string_meta_table},
  {"abc .. wide", abc .. W(0, "zz"), "abc", 16, reg.ascii_string_meta_table},
  {"abc .. {}", abc .. {}, "abc", 16, reg.ascii_string_meta_table},
  {"wide .. abc", W(0, "\u{e9}") .. abc, "\u{e9}", 8, reg.wide_string_meta_table},
  {"wide .. 'ü'", W(0, "\u{e9}") .. "\u{fc}", "\u{e9}\u{fc}", 12, reg.wide_string_meta_table},
  {"'ü' .. wide", "\u{fc}" .. W(0, "\u{e9}"), "\u{fc}\u{e9}", 12, reg.wide_string_meta_table},
}
for _, c in ipairs(cases) do
  eq(tostring(c[2]), c[3], c[1] .. " content")
  eq(#block_hex(c[2]) // 2, c[4], c[1] .. " block size")
  eq(getmetatable(c[2]), c[5], c[1] .. " type")
end
-- Zero-filled beyond the content.
eq(block_hex(abc .. "x"), "61626378" .. ("00"):rep(16), "abc .. 'x' block")
)lua"));
}

// The left operand equals the right when it starts with the right one's content. So abc == ab
// holds but ab == abc does not, and an empty string on the right matches whatever string of its
// type is on the left. Scripts must therefore mind the order of the operands.
TEST_F(Values, EqualityIsAPrefixTestWithinOneType) {
    // Lua calls __eq only for two tables or two full userdata that are not the same object. That
    // makes abc == "abc" false without entering the metamethod, and the direct call at the end is
    // how a table gets there. Mixed userdata do reach it: the buffer's metatable has no __eq, so
    // buffer == abc falls back to the string's, which has to check the type itself.
    EXPECT_TRUE(Run(R"lua(
local A, W = ascii_string.new_string, wide_string.new_string
local abc, ab = A(0, "abc"), A(8, "ab")
local cases = {
  {"abc == ab", abc == ab, true},
  {"ab == abc", ab == abc, false},
  {"abc == empty", abc == A(5), true},
  {"empty == abc", A(5) == abc, false},
  {"abc == same", abc == abc, true},
  {"abc == A(abc)", abc == A(0, "abc"), true},
  {"abc == abd", abc == A(0, "abd"), false},
  {"wide prefix", W(0, "\u{e9}x") == W(0, "\u{e9}"), true},
  {"wide reverse", W(0, "\u{e9}") == W(0, "\u{e9}x"), false},
  {"ascii == wide", abc == W(0, "abc"), false},
  {"wide == ascii", W(0, "abc") == abc, false},
  {"ascii == buffer", abc == RawBuffer.new_raw_buffer(4), false},
  {"buffer == ascii", RawBuffer.new_raw_buffer(4) == abc, false},
  {"ascii == string", abc == "abc", false},
}
for _, c in ipairs(cases) do eq(c[2], c[3], c[1]) end
-- Called directly with a value of another type.
eq(debug.getregistry().ascii_string_meta_table.__eq(abc, {}), false, "__eq with a table")
)lua"));
}

// The size is cut to its low 32 bits before it is checked, so 0x100000003 makes 3 bytes and
// 0x100000000 makes nil. Storing -2 at offset 4 writes fe ff ff ff: the byte at 4 reads 254, the
// one at 7 reads 255 or -1 by signedness, and the neighbours at 3 and 8 must still be 0.
TEST_F(Values, RawBufferIntegersAndBooleans) {
    // Each setter runs at offset 1 of a 6-byte block whose middle word was set to aa, so the outer
    // bytes reveal a write that is too wide. 300 is 0x12c and keeps 2c; 70000 is 0x11170 and keeps
    // 70 11. Values that do not convert to an integer store 0. Booleans follow Lua, where 0 and ""
    // are true, and occupy four bytes. Reading one looks at the whole word: a 1 in byte 5 makes
    // the word at 4 equal 0x100, which is true.
    EXPECT_TRUE(Run(R"lua(
local new = RawBuffer.new_raw_buffer
eq(new(0), nil, "new(0)")
eq(new(2.5), nil, "new(2.5)")
eq(new("x"), nil, "new('x')")
eq(block_hex(new(16)), ("00"):rep(16), "new(16)")
eq(block_hex(new("3")), "000000", "new('3')")
eq(block_hex(new(0x100000003)), "000000", "low 32 bits of the size")
eq(new(0x100000000), nil, "size with zero low bits")
eq(getmetatable(new(1)), debug.getregistry().RawBufferMetaTable, "metatable")

local b = new(16)
for _, off in ipairs({0, 4, 8, 12}) do eq(b:OffsetGetAsUInt32(off), 0, "fresh u32 at " .. off) end
b:OffsetSetAsInt32(4, -2)
local reads = {
  {"OffsetGetAsUInt32", 4, 4294967294}, {"OffsetGetAsInt32", 4, -2}, {"OffsetGetAsInt16", 4, -2},
  {"OffsetGetAsUInt16", 4, 65534}, {"OffsetGetAsUInt8", 4, 254}, {"OffsetGetAsUInt8", 7, 255},
  {"OffsetGetAsInt8", 7, -1}, {"OffsetGetAsUInt8", 3, 0}, {"OffsetGetAsUInt8", 8, 0},
  {"OffsetGetAsInt16", 6, -1}, {"OffsetGetAsUInt16", 5, 65535},
}
for _, r in ipairs(reads) do eq(b[r[1]](b, r[2]), r[3], r[1] .. " at " .. r[2]) end

-- Setters store the low bits of the integer conversion, little-endian, unaligned.
local writes = {
  {"OffsetSetAsUInt8", 300, "2c000000"}, {"OffsetSetAsInt8", -1, "ff000000"},
  {"OffsetSetAsUInt16", 70000, "70110000"}, {"OffsetSetAsInt16", -2, "feff0000"},
  {"OffsetSetAsUInt32", 0x11223344, "44332211"}, {"OffsetSetAsInt32", 0x100000005, "05000000"},
  {"OffsetSetAsUInt32", "7", "07000000"}, {"OffsetSetAsUInt32", 2.5, "00000000"},
  {"OffsetSetAsUInt32", {}, "00000000"}, {"OffsetSetAsUInt32", 4294967295, "ffffffff"},
  {"OffsetSetAsBoolean", 0, "01000000"}, {"OffsetSetAsBoolean", "", "01000000"},
  {"OffsetSetAsBoolean", nil, "00000000"}, {"OffsetSetAsBoolean", false, "00000000"},
  {"OffsetSetAsBoolean", true, "01000000"},
}
for _, w in ipairs(writes) do
  local u = new(6)
  u:OffsetSetAsUInt32(1, 0xAAAAAAAA)
  u[w[1]](u, 1, w[2])
  local expected = w[3]
  -- 1- and 2-byte setters leave the rest of the word as it was.
  if w[1]:find("8") then expected = expected:sub(1, 2) .. "aaaaaa"
  elseif w[1]:find("16") then expected = expected:sub(1, 4) .. "aaaa" end
  eq(block_hex(u), "00" .. expected .. "00", w[1] .. "(" .. tostring(w[2]) .. ")")
end

local flags = new(8)
flags:OffsetSetAsUInt8(5, 1)
eq(flags:OffsetGetAsBoolean(0), false, "boolean of 0")
eq(flags:OffsetGetAsBoolean(4), true, "boolean of 0x100 at 4")
)lua"));
}

// OffsetGetAsPointer computes the address of the block plus the offset; it does not load a pointer
// stored there. OffsetSetAsPointer does write into the block, so the test reads the stored address
// back as a 32-bit integer. A bare pointer carries no block size, which is why negative offsets
// work through it: 32 - 22 reaches the same byte 10 that p8 + 2 wrote.
TEST_F(Values, RawBufferPointersAndBlocks) {
    // The copy length is the source's block size, not its text length: "ab" .. "c" copies 16
    // bytes. The source's type does not matter, so the wide setter accepts an ascii block, but Lua
    // strings, bare pointers and nil write nothing. Targets are prefilled with ff to tell copied
    // zeros from untouched bytes. In the 9-byte buffer the text from offset 1 needs 2 + 4 + 2
    // bytes and fits exactly; overwriting its terminator at 7 leaves the block's end as the only
    // stop.
    EXPECT_TRUE(Run(R"lua(
local new = RawBuffer.new_raw_buffer
local b = new(32)
local p0, p8 = b:OffsetGetAsPointer(0), b:OffsetGetAsPointer(8)
eq(type(p0), "userdata", "pointer type")
eq(address_of(p8) - address_of(p0), 8, "pointer distance")
eq(address_of(p0), address_of(b), "pointer at 0 is the block")

-- SetAsPointer stores the address of a userdata value, 0 for anything else.
local s = ascii_string.new_string(0, "abc")
local stores = {{s, address_of(s)}, {p8, address_of(p8)}, {b, address_of(b)}, {"text", 0}, {42, 0}, {nil, 0}}
for i, c in ipairs(stores) do
  b:OffsetSetAsPointer(0, c[1])
  eq(b:OffsetGetAsUInt32(0), c[2], "stored pointer " .. i)
end

-- Through a bare pointer the access is made as asked, also before the pointer.
acc.OffsetSetAsUInt16(p8, 2, 0xBEEF)
eq(b:OffsetGetAsUInt16(10), 0xBEEF, "write through a pointer")
eq(acc.OffsetGetAsUInt16(b:OffsetGetAsPointer(32), -22), 0xBEEF, "read before a pointer")

-- The accessors work on the blocks of the string types too.
eq(acc.OffsetGetAsUInt8(s, 1), 0x62, "byte of an ascii_string")
acc.OffsetSetAsUInt8(s, 1, 0x7a)
eq(tostring(s), "azc", "written into an ascii_string")
eq(acc.OffsetGetAsUInt16(wide_string.new_string(0, "\u{e9}"), 0), 0xe9, "unit of a wide_string")

-- SetAsAString / SetAsWString copy the whole block of a full userdata.
local function filled(n) local u = new(n) for i = 0, n - 1 do u:OffsetSetAsUInt8(i, 0xff) end return u end
local copies = {
  {"wide size 4", "OffsetSetAsWString", wide_string.new_string(4, "\u{e9}"), "e900000000000000"},
  {"joined ascii", "OffsetSetAsWString", ascii_string.new_string(0, "ab") .. "c", "61626300" .. ("00"):rep(12)},
  {"ascii", "OffsetSetAsAString", ascii_string.new_string(0, "hi"), "686900"},
  {"buffer", "OffsetSetAsAString", new(2), "0000"},
  {"Lua string", "OffsetSetAsAString", "text", ""},
  {"light userdata", "OffsetSetAsWString", p0, ""},
  {"nil", "OffsetSetAsAString", nil, ""},
}
for _, c in ipairs(copies) do
  local u = filled(32)
  u[c[2]](u, 8, c[3])
  local hex = block_hex(u)
  eq(hex, ("ff"):rep(8) .. c[4] .. ("ff"):rep(24 - #c[4] // 2), c[1])
end

-- GetAsAString / GetAsWString read up to the terminator or the block's end.
local t = new(10)
t:OffsetSetAsAString(1, ascii_string.new_string(0, "xyz"))
eq(t:OffsetGetAsAString(1), "xyz", "astring")
eq(t:OffsetGetAsAString(0), "", "astring at a zero")
eq(t:OffsetGetAsAString(10), "", "astring at the end")
local full = ascii_string.new_string(0, "ab")
acc.OffsetSetAsUInt8(full, 2, 0x63)
eq(acc.OffsetGetAsAString(full, 0), "abc", "astring without a terminator")
local w = new(9)
w:OffsetSetAsWString(1, wide_string.new_string(0, "\u{e9}\u{1F600}"))
eq(w:OffsetGetAsWString(1), "\u{e9}\u{1F600}", "wstring at an odd offset")
w:OffsetSetAsUInt16(7, 0x41)
eq(w:OffsetGetAsWString(1), "\u{e9}\u{1F600}A", "wstring without a terminator stops at the block's end")
)lua"));
}

// An access is in range when the offset is not negative and offset plus width does not exceed the
// block: 13 + 4 is 17 and fails for 16 bytes, 12 + 4 passes. The offset is checked before any
// narrowing, so 0x100000000 is refused and not taken as 0. Forming a pointer has width 0, which
// permits the end address 16 but not 17. For the string setters the width is the size of the
// source block.
TEST_F(Values, AccessOutsideABlockIsAScriptError) {
    // The default value 0x7f7f7f7f has no zero byte, so an integer setter that wrote before
    // checking would show up in the final all-zero comparison. GetModuleHandleW returns null for a
    // module that is not loaded, which provides a null pointer to test with. Missing arguments are
    // an error, unlike an explicit nil value, which the setters accept.
    EXPECT_TRUE(Run(R"lua(
local b = RawBuffer.new_raw_buffer(16)
local wide6 = wide_string.new_string(3)
local cases = {
  {"OffsetGetAsUInt32", b, 13, "OffsetGetAsUInt32: offset 13 with width 4 is outside the block of 16 bytes"},
  {"OffsetGetAsInt8", b, 16, "OffsetGetAsInt8: offset 16 with width 1 is outside the block of 16 bytes"},
  {"OffsetGetAsInt8", b, -1, "OffsetGetAsInt8: offset -1 with width 1 is outside the block of 16 bytes"},
  {"OffsetGetAsUInt16", b, 0x100000000, "OffsetGetAsUInt16: offset 4294967296 with"},
  {"OffsetSetAsUInt16", b, 15, "OffsetSetAsUInt16: offset 15 with width 2"},
  {"OffsetSetAsBoolean", b, 14, "OffsetSetAsBoolean: offset 14 with width 4"},
  {"OffsetSetAsPointer", b, 13, "OffsetSetAsPointer: offset 13 with width 4"},
  {"OffsetGetAsPointer", b, 17, "OffsetGetAsPointer: offset 17 with width 0"},
  {"OffsetGetAsAString", b, 17, "OffsetGetAsAString: offset 17"},
  {"OffsetGetAsWString", b, -2, "OffsetGetAsWString: offset -2"},
  {"OffsetSetAsAString", b, 1, "OffsetSetAsAString: offset 1 with width 16 is outside the block of 16 bytes", RawBuffer.new_raw_buffer(16)},
  {"OffsetSetAsWString", b, 12, "OffsetSetAsWString: offset 12 with width 6", wide6},
  {"OffsetGetAsUInt32", ascii_string.new_string(0, "abc"), 1, "is outside the block of 4 bytes"},
  {"OffsetSetAsUInt8", wide6, 6, "OffsetSetAsUInt8: offset 6 with width 1 is outside the block of 6 bytes"},
}
for i, c in ipairs(cases) do
  if c[1]:find("Set") then raises(c[4], acc[c[1]], c[2], c[3], c[5] or 0x7f7f7f7f)
  else raises(c[4], acc[c[1]], c[2], c[3]) end
end
eq(block_hex(b), ("00"):rep(16), "nothing was written")
-- Accesses that end exactly at the block's end are in range.
eq(b:OffsetGetAsUInt32(12), 0, "last word")
b:OffsetSetAsAString(0, RawBuffer.new_raw_buffer(16))
eq(address_of(b:OffsetGetAsPointer(16)) - address_of(b), 16, "end pointer")

-- A target without an address, or too few arguments.
raises("OffsetGetAsUInt8: argument is not a buffer or a pointer", acc.OffsetGetAsUInt8, 5, 0)
raises("OffsetSetAsUInt8: argument is not a buffer or a pointer", acc.OffsetSetAsUInt8, "text", 0, 1)
local null = get_extension_lib.kernel32:Get("GetModuleHandleW", "ptr")(wide_string.new_string(0, "zep_no_such_module"))
eq(address_of(null), 0, "a null pointer")
raises("OffsetGetAsUInt8: argument is not a buffer or a pointer", acc.OffsetGetAsUInt8, null, 0)
raises("OffsetGetAsUInt8: expected 2 arguments", acc.OffsetGetAsUInt8, b)
raises("OffsetSetAsAString: expected 3 arguments", acc.OffsetSetAsAString, b, 0)
)lua"));
}

namespace {

// Kept outside the function that raises, because control never returns there after luaL_error.
bool g_destroyed = false;
struct Sentinel {
    // Runs only if the Lua error unwinds the C++ stack as an exception does; a longjmp would skip
    // it.
    ~Sentinel() { g_destroyed = true; }
};

// Poco's what() gives just the exception's name, "File not found"; the file name comes only with
// displayText(), so the expected log text depends on that call.
int throws_poco(lua_State*) { throw Poco::FileNotFoundException("missing.txt"); }
int throws_std(lua_State*) { throw std::runtime_error("bad state"); }
int raises_lua_error(lua_State* L) {
    Sentinel sentinel;
    // luaL_error puts a source position before the message only for Lua code. The function raising
    // here is a C function, so the script sees the bare text.
    return luaL_error(L, "script error from C");
}
// A failure handler returns how many values it pushed. Two of them show that the guard passes that
// count on instead of assuming one.
int push_two(lua_State* L) {
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    return 2;
}

}  // namespace

// Runs three functions through the guard: two throw C++ exceptions, which must turn into the
// failure handler's results plus a log entry, and one raises a Lua error, which must still reach
// pcall and leave no log entry.
TEST_F(Values, TheGuardTurnsExceptionsIntoFailureResults) {
    {
        // Held while the state is used directly; the closing brace releases it before the script
        // runs.
        zep::EngineLock lock;
        lua_State* L = zep::script_state();
        // lua_register is a macro, so the parentheses are needed to keep the comma between the
        // template arguments from splitting them into separate macro arguments.
        lua_register(L, "throws_poco", (zep::guarded<throws_poco, zep::push_nil_result>));
        lua_register(L, "throws_std", (zep::guarded<throws_std, push_two>));
        lua_register(L, "raises_lua_error", (zep::guarded<raises_lua_error, zep::push_nil_result>));
    }
    LogCapture log;
    // The flag outlives a test, so a repeated run in the same process would otherwise start with
    // it set.
    g_destroyed = false;
    // Counting with select tells a single nil from no result at all, which the comparison with nil
    // on its own might not.
    EXPECT_TRUE(Run(R"lua(
eq(select("#", throws_poco()), 1, "one failure result")
eq(throws_poco(), nil, "failure result")
local a, b = throws_std()
eq(a, 1, "first failure result") eq(b, 2, "second failure result")
-- Lua's own error passes the wall untouched.
local ok, err = pcall(raises_lua_error)
eq(ok, false, "lua error raised")
eq(err, "script error from C", "lua error text")
)lua"));
    EXPECT_TRUE(g_destroyed) << "the Lua error skipped a destructor";
    const auto poco = log.find("script function throws_poco failed: File not found: missing.txt");
    // The script calls throws_poco twice, once inside select and once in the comparison. This must
    // stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ(poco.size(), 2u);
    EXPECT_EQ(poco[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(log.find("script function throws_std failed: bad state").size(), 1u);
    // A Lua error is ordinary script control flow, so the guard must not report it as a failure.
    EXPECT_TRUE(log.find("raises_lua_error").empty());
}
