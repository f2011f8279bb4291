#include "extension/string_values.h"

#include "base/text.h"
#include "script/lua_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace zep {

const char* const kAsciiStringMeta = "ascii_string_meta_table";
const char* const kWideStringMeta = "wide_string_meta_table";

namespace {

static_assert(sizeof(wchar_t) == 2, "wide_string blocks hold UTF-16 code units");

// 8-bit characters, copied unchanged in both directions.
struct Ascii {
    using Unit = char;
    using Text = std::string;
    static const char* meta() { return kAsciiStringMeta; }
    static Text from_utf8(const std::string& text) { return text; }
    static std::string to_utf8(const Unit* units, std::size_t count) { return std::string(units, count); }
};

// UTF-16 code units; UTF-8 at the edges through POCO's converter.
struct Wide {
    using Unit = wchar_t;
    using Text = std::wstring;
    static const char* meta() { return kWideStringMeta; }
    static Text from_utf8(const std::string& text) { return utf8_to_wide(text); }
    static std::string to_utf8(const Unit* units, std::size_t count) { return wide_to_utf8(std::wstring(units, count)); }
};

template <class K>
struct Block {
    typename K::Unit* units = nullptr;
    std::size_t count = 0;  // block size in units

    // Units before the first zero unit, never past the end of the block.
    std::size_t length() const {
        std::size_t n = 0;
        while (n < count && units[n] != 0) ++n;
        return n;
    }
};

// The block of the value at idx when it is of type K (metatable compared by
// raw equality; the stack is left as it was).
template <class K>
bool to_block(lua_State* L, int idx, Block<K>& out) {
    void* p = luaL_testudata(L, idx, K::meta());
    if (p == nullptr) return false;
    out.units = static_cast<typename K::Unit*>(p);
    out.count = lua_rawlen(L, idx) / sizeof(typename K::Unit);
    return true;
}

// A Lua value read as text of type K: strings up to their first zero byte,
// numbers in the interpreter's own form, values of type K by their content,
// anything else empty.
template <class K>
typename K::Text read_text(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING:
            return K::from_utf8(std::string(lua_tostring(L, idx)));
        case LUA_TNUMBER: {
            lua_pushvalue(L, idx);  // lua_tostring converts in place: work on a copy
            std::string text = lua_tostring(L, -1);
            lua_pop(L, 1);
            return K::from_utf8(text);
        }
        case LUA_TUSERDATA: {
            Block<K> block;
            if (to_block<K>(L, idx, block)) return typename K::Text(block.units, block.length());
            return {};
        }
        default:
            return {};
    }
}

// A new zero-filled block of `units` characters with K's metatable, left on the
// stack. A size the interpreter cannot allocate raises its own memory error.
template <class K>
typename K::Unit* new_block(lua_State* L, std::uint64_t units) {
    const std::uint64_t max_units = std::numeric_limits<std::size_t>::max() / sizeof(typename K::Unit);
    const std::size_t bytes = units <= max_units ? static_cast<std::size_t>(units * sizeof(typename K::Unit))
                                                 : std::numeric_limits<std::size_t>::max();
    void* p = lua_newuserdata(L, bytes);
    std::memset(p, 0, bytes);
    luaL_setmetatable(L, K::meta());
    return static_cast<typename K::Unit*>(p);
}

// new_string(size [, init])
template <class K>
int new_string(lua_State* L) {
    const int nargs = lua_gettop(L);
    lua_Integer size = nargs >= 1 ? lua_tointegerx(L, 1, nullptr) : 0;
    if (nargs < 2 && size <= 0) {
        lua_pushnil(L);
        return 1;
    }
    const typename K::Text init = nargs >= 2 ? read_text<K>(L, 2) : typename K::Text();
    if (size <= static_cast<lua_Integer>(init.size())) size = static_cast<lua_Integer>(init.size()) + 1;
    typename K::Unit* units = new_block<K>(L, static_cast<std::uint64_t>(size));
    std::copy(init.begin(), init.end(), units);
    return 1;
}

template <class K>
int len(lua_State* L) {
    Block<K> block;
    lua_pushinteger(L, to_block<K>(L, 1, block) ? static_cast<lua_Integer>(block.length()) : 0);
    return 1;
}

template <class K>
int tostring(lua_State* L) {
    Block<K> block;
    const std::string text = to_block<K>(L, 1, block) ? K::to_utf8(block.units, block.length()) : std::string();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

void push_char(lua_State* L, char c) {
    if (c == 0)
        lua_pushliteral(L, "");
    else
        lua_pushlstring(L, &c, 1);
}

// __index(value, key): one character by position from 0. A negative position,
// or one past the block (ascii) or past the UTF-8 form's terminator (wide),
// gives nil: nothing outside the value is read.
int ascii_index(lua_State* L) {
    Block<Ascii> block;
    const lua_Integer pos = lua_tointegerx(L, 2, nullptr);
    if (!to_block<Ascii>(L, 1, block) || pos < 0 || static_cast<std::uint64_t>(pos) >= block.count) {
        lua_pushnil(L);
        return 1;
    }
    push_char(L, block.units[pos]);
    return 1;
}

int wide_index(lua_State* L) {
    Block<Wide> block;
    const lua_Integer pos = lua_tointegerx(L, 2, nullptr);
    if (!to_block<Wide>(L, 1, block) || pos < 0) {
        lua_pushnil(L);
        return 1;
    }
    // Positions count bytes of the content's UTF-8 form.
    const std::string text = Wide::to_utf8(block.units, block.length());
    if (static_cast<std::uint64_t>(pos) > text.size()) {
        lua_pushnil(L);
        return 1;
    }
    push_char(L, static_cast<std::uint64_t>(pos) < text.size() ? text[pos] : 0);
    return 1;
}

// __newindex(value, key, text): replaces one character inside the content with
// the first character of the text. Never lengthens or shortens the content; a
// text that is neither string nor number changes nothing.
template <class K>
int newindex(lua_State* L) {
    Block<K> block;
    if (!to_block<K>(L, 1, block)) return 0;
    const int type = lua_type(L, 3);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
    const lua_Integer pos = lua_tointegerx(L, 2, nullptr);
    const typename K::Text text = read_text<K>(L, 3);
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= block.length() || text.empty()) return 0;
    block.units[pos] = text[0];
    return 0;
}

// __concat(left, right): a new value of 4 * L + 4 bytes, L the joined length
// in characters.
template <class K>
int concat(lua_State* L) {
    const typename K::Text left = read_text<K>(L, 1);
    const typename K::Text right = read_text<K>(L, 2);
    const std::uint64_t joined = static_cast<std::uint64_t>(left.size()) + right.size();
    typename K::Unit* units = new_block<K>(L, (4 * joined + 4) / sizeof(typename K::Unit));
    std::copy(left.begin(), left.end(), units);
    std::copy(right.begin(), right.end(), units + left.size());
    return 1;
}

// __eq(left, right): true when left begins with the content of right. An
// operand of another type makes it false.
template <class K>
int eq(lua_State* L) {
    Block<K> left, right;
    bool equal = false;
    if (to_block<K>(L, 1, left) && to_block<K>(L, 2, right)) {
        const std::size_t n = right.length();
        equal = left.length() >= n && std::equal(right.units, right.units + n, left.units);
    }
    lua_pushboolean(L, equal);
    return 1;
}

int push_zero_result(lua_State* L) {
    lua_pushinteger(L, 0);
    return 1;
}

int push_empty_string_result(lua_State* L) {
    lua_pushliteral(L, "");
    return 1;
}

template <class K, lua_CFunction Index>
int open(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"new_string", guarded<new_string<K>, push_nil_result>},
        {nullptr, nullptr},
    };
    static const luaL_Reg metamethods[] = {
        {"__index", guarded<Index, push_nil_result>},
        {"__newindex", guarded<newindex<K>, push_no_result>},
        {"__len", guarded<len<K>, push_zero_result>},
        {"__tostring", guarded<tostring<K>, push_empty_string_result>},
        {"__concat", guarded<concat<K>, push_nil_result>},
        {"__eq", guarded<eq<K>, push_false_result>},
        {nullptr, nullptr},
    };
    register_class_library(L, methods, K::meta(), metamethods);
    return 1;
}

}  // namespace

int luaopen_ascii_string(lua_State* L) { return lua_guard(L, open<Ascii, ascii_index>, push_nil_result); }
int luaopen_wide_string(lua_State* L) { return lua_guard(L, open<Wide, wide_index>, push_nil_result); }

}  // namespace zep
