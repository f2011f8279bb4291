#pragma once
// Reading the arguments of a library function, by one set of rules:
//
// - text: a string, or a number turned into its text by the interpreter
//   (on a copy, so the argument itself stays a number);
// - integer: a number with an integral value or a string that reads as one,
//   anything else 0; used as a 32-bit Windows value (its low 32 bits);
// - boolean: false for nil, false and an absent argument, true otherwise;
// - an optional argument counts when it is present and not nil.
//
// Negative indices count from the top of the stack (-1 is the last argument).
// A required argument that is missing or not of its kind is logged with the
// function's and the argument's names; the caller returns its failure result.
//
//   Args args(L, "lua_copy_file");
//   std::string source, destination;
//   if (!args.text(1, "source", source) || !args.text(2, "destination", destination))
//       return push_false_result(L);
#include "base/zlog.h"
#include "script/lua_guard.h"

#include <lauxlib.h>
#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zep {
namespace library {

class Args {
public:
    Args(lua_State* L, const char* function) : L_(L), function_(function) {}

    lua_State* state() const { return L_; }
    const char* function() const { return function_; }

    // The number of arguments given.
    int count() const { return lua_gettop(L_); }

    // The argument exists on the stack (it may be nil).
    bool present(int idx) const { return absolute(idx) != 0; }

    // Present and not nil: an optional argument that counts.
    bool given(int idx) const {
        const int i = absolute(idx);
        return i != 0 && !lua_isnil(L_, i);
    }

    // The argument as text when it is a string or a number.
    bool is_text(int idx) const {
        const int i = absolute(idx);
        if (i == 0) return false;
        const int type = lua_type(L_, i);
        return type == LUA_TSTRING || type == LUA_TNUMBER;
    }

    // Reads text without logging; false when the argument has none.
    bool try_text(int idx, std::string& out) const {
        if (!is_text(idx)) return false;
        lua_pushvalue(L_, absolute(idx));  // lua_tolstring converts numbers in place
        std::size_t length = 0;
        const char* text = lua_tolstring(L_, -1, &length);
        out.assign(text, length);
        lua_pop(L_, 1);
        return true;
    }

    // A required text argument; logs when it is missing or not text.
    bool text(int idx, const char* what, std::string& out) const {
        if (try_text(idx, out)) return true;
        ZLOG_CRITICAL("%s: argument %d (%s) is %s", std::string(function_), idx, std::string(what),
                      std::string(present(idx) ? "not text" : "missing"));
        return false;
    }

    // An optional text argument: `fallback` when it does not count. An
    // argument that counts but is not text is logged and gives the fallback.
    std::string text_or(int idx, const char* what, const std::string& fallback = std::string()) const {
        std::string out;
        if (!given(idx)) return fallback;
        if (try_text(idx, out)) return out;
        ZLOG_CRITICAL("%s: argument %d (%s) is not text", std::string(function_), idx, std::string(what));
        return fallback;
    }

    // Integral value or 0, as a 64-bit interpreter integer.
    lua_Integer integer(int idx) const {
        const int i = absolute(idx);
        if (i == 0) return 0;
        int isnum = 0;
        const lua_Integer value = lua_tointegerx(L_, i, &isnum);
        return isnum ? value : 0;
    }
    // The integer as a 32-bit Windows value: its low 32 bits.
    std::uint32_t uint32(int idx) const { return static_cast<std::uint32_t>(integer(idx)); }
    std::int32_t int32(int idx) const { return static_cast<std::int32_t>(uint32(idx)); }

    // True when the argument reads as an integer (a number with an integral
    // value, or a string that reads as one).
    bool is_integer(int idx) const {
        const int i = absolute(idx);
        if (i == 0) return false;
        int isnum = 0;
        lua_tointegerx(L_, i, &isnum);
        return isnum != 0;
    }

    bool boolean(int idx) const {
        const int i = absolute(idx);
        return i != 0 && lua_toboolean(L_, i);
    }

private:
    // The stack index of argument idx, or 0 when there is no such argument.
    int absolute(int idx) const {
        const int top = lua_gettop(L_);
        if (idx > 0) return idx <= top ? idx : 0;
        if (idx < 0) return -idx <= top ? top + idx + 1 : 0;
        return 0;
    }

    lua_State* L_;
    const char* function_;
};

// Results.
inline int push_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}
inline int push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}
inline int push_integer(lua_State* L, lua_Integer value) {
    lua_pushinteger(L, value);
    return 1;
}

// Failure results beyond those of script/lua_guard.h (false, nil, none).
inline int push_true_result(lua_State* L) { return push_bool(L, true); }
inline int push_zero_result(lua_State* L) { return push_integer(L, 0); }
inline int push_minus_one_result(lua_State* L) { return push_integer(L, -1); }
inline int push_empty_text_result(lua_State* L) { return push_text(L, std::string()); }

// "Passes its last argument back": pushes nothing and reports one result, so
// the caller receives the last argument unchanged. With no argument at all the
// result is nil (never a value from below the function's frame).
inline int pass_last_argument(lua_State* L) {
    if (lua_gettop(L) == 0) lua_pushnil(L);
    return 1;
}

}  // namespace library
}  // namespace zep
