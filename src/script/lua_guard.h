#pragma once
// The wall between C++ exceptions and the interpreter.
//
// Every lua_CFunction of ours runs its body through lua_guard: a
// Poco::Exception or std::exception that leaves the body is logged at critical
// priority and the function returns its failure result instead. Lua's own
// error object (Lua is compiled as C++, so lua_error throws) is of neither
// type and passes through untouched, running the destructors of the frames it
// leaves on the way.
#include "base/zlog.h"

#include <Poco/Exception.h>
#include <lauxlib.h>
#include <lua.h>

#include <exception>
#include <string>

namespace zep {

namespace detail {

// The name the running C function was called by, for the log line.
inline std::string running_function_name(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
    return "?";
}

}  // namespace detail

// Failure results shared by most functions.
inline int push_nil_result(lua_State* L) {
    lua_pushnil(L);
    return 1;
}
inline int push_no_result(lua_State*) { return 0; }
inline int push_false_result(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

// Runs body(L); on a C++ exception logs it and returns fail(L). Values the body
// pushed before it failed stay below the failure result and are not returned.
template <typename Body, typename Fail>
int lua_guard(lua_State* L, Body&& body, Fail&& fail) {
    try {
        return body(L);
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("script function %s failed: %s", detail::running_function_name(L), e.displayText());
    } catch (const std::exception& e) {
        ZLOG_CRITICAL("script function %s failed: %s", detail::running_function_name(L), e.what());
    }
    return fail(L);
}

// A lua_CFunction whose body runs inside the wall, for luaL_Reg tables:
// {"name", guarded<body, push_nil_result>}.
template <lua_CFunction Body, lua_CFunction Fail>
int guarded(lua_State* L) {
    return lua_guard(L, Body, Fail);
}

}  // namespace zep
