#include "script/lua_script_engine.h"

#include "base/run_state.h"
#include "base/text.h"
#include "base/zlog.h"

#include <windows.h>

#include <atomic>

namespace zep {

namespace {

void default_fatal_handler(const std::string& traceback) {
    // The log keeps the traceback; the box shows its bytes as ANSI text, and
    // only when somebody watches (a box in an unattended run is a hang).
    // Nothing cleans up.
    ZLOG_CRITICAL("script error, the run ends with exit code 1: %s", traceback);
    if (unattended())
        ZLOG_CRITICAL("message box not shown (unattended run): [error message] the script error above");
    else
        MessageBoxA(nullptr, traceback.c_str(), "error message", MB_OK | MB_ICONERROR);
    TerminateProcess(GetCurrentProcess(), 1);
    ExitProcess(1);
}

// Atomic because the setter swaps it without taking the engine lock.
std::atomic<FatalScriptErrorHandler> g_fatal_handler{&default_fatal_handler};

lua_State* create_state() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        // Nothing can run without the interpreter; say so and end the run.
        MessageBoxA(nullptr, "The script interpreter could not be created.", "error message",
                    MB_OK | MB_ICONERROR);
        ExitProcess(1);
    }
    luaL_openlibs(L);
    return L;
}

// Made during static initialisation, before the entry point runs.
lua_State* const g_static_state = script_state();

// Runs op(L) inside a protected call without the message handler, so that an
// error raised by a metamethod of _G ("strict globals"), or a memory error,
// becomes a failure of the operation instead of a panic that aborts the
// process. The op's results are left on the stack (nresults of them) when it
// succeeds; on failure nothing is left and the error is logged.
template <typename Op>
bool run_protected(lua_State* L, const char* what, const std::string& name, int nresults, Op& op) {
    // lua_pcall accepts only a plain C function, so the address of op travels as a light userdata
    // argument. That is sound because op outlives the call.
    struct Call {
        static int trampoline(lua_State* S) {
            Op* o = static_cast<Op*>(lua_touserdata(S, 1));
            // Drops the pointer so that op starts on an empty stack.
            lua_settop(S, 0);
            return (*o)(S);
        }
    };
    // Two slots for the function and its argument, plus the results. lua_checkstack reports
    // failure instead of raising, which matters outside the protected call.
    if (!lua_checkstack(L, 2 + nresults)) {
        ZLOG_CRITICAL("%s %s: no room on the interpreter's stack", what, name);
        return false;
    }
    lua_pushcfunction(L, &Call::trampoline);
    lua_pushlightuserdata(L, &op);
    const int status = lua_pcall(L, 1, nresults, 0);
    if (status == LUA_OK) return true;
    // Only a real string is read as text: lua_tostring on a number would convert it in place,
    // which allocates and could raise with no protection here.
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    const std::string error = text ? text : luaL_typename(L, -1);
    lua_pop(L, 1);
    ZLOG_CRITICAL("%s %s failed: %s", what, name, error);
    return false;
}

}  // namespace

// A function-local static, so the mutex exists even when another static initialiser needs it
// first. It must be recursive: load_script_buffer, for one, still holds it when call_protected
// locks again.
std::recursive_mutex& engine_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

lua_State* script_state() {
    static lua_State* const state = create_state();
    return state;
}

// Returns the previous handler so that a caller can put it back; null selects the default.
FatalScriptErrorHandler set_fatal_script_error_handler(FatalScriptErrorHandler handler) {
    return g_fatal_handler.exchange(handler ? handler : &default_fatal_handler);
}

bool load_script_buffer(const char* data, std::size_t size, const std::string& chunk_name) {
    if (data == nullptr || size == 0) return false;
    EngineLock lock;
    lua_State* L = script_state();
    // A compile error never reaches the message handler, so it is logged here. The text is copied
    // before the pop, since Lua may free the string afterwards.
    if (luaL_loadbufferx(L, data, size, chunk_name.c_str(), nullptr) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        std::string error = text ? text : "";
        lua_pop(L, 1);
        ZLOG_CRITICAL("Error load lua from buffer, %s : %s", chunk_name, error);
        return false;
    }
    if (call_protected(L, 0, 0) != LUA_OK) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// The result tells only whether the global was there: a value that is not a function, or a
// function that failed, is still 0. A table with a __call metamethod counts as not a function.
int call_script_function(const std::string& name) {
    EngineLock lock;
    lua_State* L = script_state();
    ZLOG_INFO("call lua script function : %s start", name);
    auto lookup = [&name](lua_State* S) {
        lua_getglobal(S, name.c_str());
        return 1;
    };
    // A lookup that raises (a strict _G) counts as a missing function.
    const bool found = run_protected(L, "read global", name, 1, lookup);
    const int type = found ? lua_type(L, -1) : LUA_TNIL;
    if (type == LUA_TNIL) {
        // After a failed lookup run_protected has left nothing, so a pop here would remove a value
        // belonging to someone else.
        if (found) lua_pop(L, 1);
        ZLOG_CRITICAL("call lua script function error, function name %s", name);
        return -1;
    }
    if (type == LUA_TFUNCTION) {
        if (call_protected(L, 0, 0) != LUA_OK) lua_pop(L, 1);
    } else {
        ZLOG_CRITICAL("call lua script function error, function name %s", name);
        lua_pop(L, 1);
    }
    ZLOG_INFO("call lua script function : %s finished", name);
    return 0;
}

int call_protected(lua_State* L, int nargs, int nresults) {
    EngineLock lock;
    // The handler must sit below the function. With 5 values on the stack and nargs 2, the
    // function is at index 3; the handler takes index 3 and the function moves to 4.
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, script_message_handler);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, nresults, base);
    // Removing the handler leaves the results, or the single error value after a failure, where
    // the function stood.
    lua_remove(L, base);
    return status;
}

int script_message_handler(lua_State* L) {
    std::string text;
    if (const char* msg = lua_tostring(L, 1)) {
        text = msg;
    } else {
        // An error object that yields a string through __tostring becomes the error value as is:
        // no traceback is built, the fatal handler is not called, and the caller of lua_pcall sees
        // an ordinary failure.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        text = "(error object is a ";
        text += luaL_typename(L, 1);
        text += " value)";
    }
    // Level 0 is this handler itself, so the trace starts at 1.
    const std::string traceback = build_traceback(L, L, text.c_str(), 1);
    g_fatal_handler.load()(traceback);
    // A replaced handler may come back: the error value becomes the traceback.
    lua_pushlstring(L, traceback.data(), traceback.size());
    return 1;
}

namespace {

// Finds the deepest stack level by doubling, then bisecting. With levels 0 to 5, the probes 1, 2
// and 4 succeed and 8 fails; bisection between 4 and 8 then ends with le at 6, giving 5.
int last_level(lua_State* L) {
    lua_Debug ar;
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    while (li < le) {
        const int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le - 1;
}

}  // namespace

std::string build_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
    std::string out;
    if (msg) {
        out += msg;
        out += "\n";
    }
    luaL_checkstack(L, 10, nullptr);
    out += "stack traceback:\n";
    const int last = last_level(L1);
    // Long stacks are shortened to the first 10 and last 11 levels. From level 1 with last 30,
    // levels 1 to 10 are listed, then dots, then 20 to 30. Otherwise n starts at -1 and never
    // meets 0.
    int n = (last - level > 21) ? 10 : -1;
    lua_Debug ar;
    while (lua_getstack(L1, level++, &ar)) {
        if (n-- == 0) {
            out += "\n\t...";
            level = last - 10;
            continue;
        }
        lua_getinfo(L1, "Slnt", &ar);
        out += "\t";
        out += ar.short_src;
        if (ar.currentline > 0) {
            out += std::to_string(ar.currentline);
            out += ":";
        }
        out += "in ";
        // A name is known only when Lua can tell how the function was called; otherwise the kind
        // of function decides the wording.
        if (ar.namewhat && *ar.namewhat) {
            out += ar.namewhat;
            out += " '";
            out += ar.name ? ar.name : "?";
            out += "'";
        } else if (ar.what && *ar.what == 'm') {
            out += "main chunk";
        } else if (ar.what && *ar.what != 'C') {
            out += "function <";
            out += ar.short_src;
            out += ":";
            out += std::to_string(ar.linedefined);
            out += ">";
        } else {
            out += "?";
        }
        if (ar.istailcall) out += "\n\t(...tail calls...)";
    }
    return out;
}

bool get_global_bool(const std::string& name) {
    EngineLock lock;
    lua_State* L = script_state();
    auto read = [&name](lua_State* S) {
        lua_getglobal(S, name.c_str());
        // Only a true boolean counts; a number or string reads as false. Returning 1 keeps this
        // value and discards the global beneath it.
        lua_pushboolean(S, lua_type(S, -1) == LUA_TBOOLEAN && lua_toboolean(S, -1));
        return 1;
    };
    if (!run_protected(L, "read global", name, 1, read)) return false;
    const bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

int get_global_int(const std::string& name) {
    EngineLock lock;
    lua_State* L = script_state();
    auto read = [&name](lua_State* S) {
        lua_getglobal(S, name.c_str());
        // Numeric strings are accepted too. The value is kept modulo 2^32, so 4294967295 comes
        // back as -1, the same result as for a missing or non-numeric global.
        if (lua_isnumber(S, -1))
            lua_pushinteger(S, static_cast<std::uint32_t>(lua_tointegerx(S, -1, nullptr)));
        else
            lua_pushinteger(S, -1);
        return 1;
    };
    if (!run_protected(L, "read global", name, 1, read)) return -1;
    const int value = static_cast<int>(static_cast<std::uint32_t>(lua_tointeger(L, -1)));
    lua_pop(L, 1);
    return value;
}

std::string get_global_string(const std::string& name) {
    EngineLock lock;
    lua_State* L = script_state();
    // The number-to-text conversion allocates, so it happens inside the
    // protected call; outside only a string is read.
    auto read = [&name](lua_State* S) {
        const int type = lua_getglobal(S, name.c_str());
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            lua_tostring(S, -1);
        else
            lua_pushliteral(S, "");
        return 1;
    };
    if (!run_protected(L, "read global", name, 1, read)) return std::string();
    std::string value;
    if (const char* text = lua_tostring(L, -1)) value = text;  // up to the first NUL byte
    lua_pop(L, 1);
    return value;
}

std::wstring get_global_wstring(const std::string& name) { return to_wide_string(get_global_string(name)); }

int set_global_string(const std::string& name, const std::string& value) {
    EngineLock lock;
    lua_State* L = script_state();
    auto write = [&name, &value](lua_State* S) {
        // Copies up to the first NUL byte. It allocates, and the assignment may run a __newindex
        // metamethod, so both stay inside the protected call.
        lua_pushstring(S, value.c_str());
        lua_setglobal(S, name.c_str());
        return 0;
    };
    run_protected(L, "write global", name, 0, write);  // a failure is logged; the result stays 0
    return 0;
}

void register_class_library(lua_State* L, const luaL_Reg* methods, const char* name, const luaL_Reg* metamethods) {
    EngineLock lock;
    int count = 0;
    for (const luaL_Reg* r = methods; r && r->name; ++r) ++count;
    lua_createtable(L, 0, count);
    if (methods) luaL_setfuncs(L, methods, 0);
    // Stored in the registry under name, so the metatable outlives the pop below and only the
    // method table remains on the stack. Pointing __index at itself lets userdata find the
    // functions in metamethods as its own methods.
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    if (metamethods) luaL_setfuncs(L, metamethods, 0);
    lua_pop(L, 1);
}

void register_class_metatable(lua_State* L, const char* name, const luaL_Reg* functions) {
    EngineLock lock;
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    if (functions) luaL_setfuncs(L, functions, 0);
    lua_pop(L, 1);
}

std::wstring to_wide_string(const std::string& text) { return utf8_to_wide(text); }

}  // namespace zep
