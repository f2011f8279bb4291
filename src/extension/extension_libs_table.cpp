#include "extension/extension_libs_table.h"

#include "base/zlog.h"
#include "library/lua_common_functions_lib.h"
#include "extension/dll_interface.h"
#include "extension/install_lua_functions.h"
#include "extension/install_progress.h"
#include "extension/raw_buffer.h"
#include "extension/string_values.h"
#include "script/lua_guard.h"

#include <windows.h>

#include <string>

namespace zep {

namespace {

const char* const kExtensionLibsMeta = "extension_libs_table";

// The value at idx as text when it is a string or a number.
bool text_argument(lua_State* L, int idx, std::string& out) {
    const int type = lua_type(L, idx);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    lua_pushvalue(L, idx);  // lua_tolstring converts numbers in place: work on a copy
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out.assign(text, length);
    lua_pop(L, 1);
    return true;
}

int push_nil_and_error_code(lua_State* L, DWORD code) {
    lua_pushnil(L);
    lua_pushinteger(L, code);
    return 2;
}

// DllInterface.Load(name) -> value, or nil and an error code. The name is the
// last argument.
int dll_load(lua_State* L) {
    std::string name;
    if (lua_gettop(L) == 0 || !text_argument(L, -1, name)) return push_nil_and_error_code(L, ERROR_INVALID_PARAMETER);
    if (name.empty()) return push_nil_and_error_code(L, GetLastError());
    HMODULE module = load_library_expanded(name);
    if (module == nullptr) return push_nil_and_error_code(L, GetLastError());
    push_dll_interface(L, module);
    return 1;
}

// A value whose module reference was released by UnLoad is marked by its
// user value (the handle itself stays in the block).
bool is_unloaded(lua_State* L, int idx) {
    const bool unloaded = lua_getuservalue(L, idx) == LUA_TBOOLEAN;
    lua_pop(L, 1);
    return unloaded;
}

// value:UnLoad() -> nil. Frees the module once per value: a second UnLoad of
// the same value must not release a reference that another value (or the
// program) holds.
int dll_unload(lua_State* L) {
    if (lua_gettop(L) > 0) {
        const int idx = lua_absindex(L, -1);
        HMODULE* cell = to_dll_interface(L, idx);
        if (cell != nullptr && !is_unloaded(L, idx)) {
            lua_pushboolean(L, 1);
            lua_setuservalue(L, idx);
            FreeLibrary(*cell);
        }
    }
    lua_pushnil(L);
    return 1;
}

// value:Get(name [, result type [, clean-up flag]]) -> bound function and 0,
// or nil and an error.
int dll_get(lua_State* L) {
    const int nargs = lua_gettop(L);
    HMODULE* cell = nargs >= 1 ? to_dll_interface(L, 1) : nullptr;
    if (cell == nullptr) {
        ZLOG_CRITICAL("module %s is nil", kDllInterfaceMeta);
        lua_pushnil(L);
        lua_pushliteral(L, "module is nil");
        return 2;
    }
    if (is_unloaded(L, 1)) {
        ZLOG_CRITICAL("get module function error, the module was unloaded");
        return push_nil_and_error_code(L, ERROR_INVALID_HANDLE);
    }
    std::string name;
    if (nargs < 2 || !text_argument(L, 2, name)) {
        ZLOG_CRITICAL("get module function error, the function name is missing");
        return push_nil_and_error_code(L, ERROR_INVALID_PARAMETER);
    }
    FARPROC function = GetProcAddress(*cell, name.c_str());
    if (function == nullptr) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("get module function error,function : %s is nil", name);
        return push_nil_and_error_code(L, error);
    }
    // With more than four arguments the last two are the result type and flag.
    int result_type_idx = 0, flag_idx = 0;
    if (nargs == 3) {
        result_type_idx = 3;
    } else if (nargs >= 4) {
        result_type_idx = nargs - 1;
        flag_idx = nargs;
    }
    push_bound_function(L, result_type_idx, flag_idx, function);
    lua_pushinteger(L, 0);
    return 2;
}

int push_nil_and_last_error(lua_State* L) { return push_nil_and_error_code(L, GetLastError()); }

int push_nil_and_module_is_nil(lua_State* L) {
    lua_pushnil(L);
    lua_pushliteral(L, "module is nil");
    return 2;
}

int open_dll_interface(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"Load", guarded<dll_load, push_nil_and_last_error>},
        {nullptr, nullptr},
    };
    static const luaL_Reg entries[] = {
        {"UnLoad", guarded<dll_unload, push_nil_result>},
        {"Get", guarded<dll_get, push_nil_and_module_is_nil>},
        {nullptr, nullptr},
    };
    register_class_library(L, methods, kDllInterfaceMeta, entries);
    return 1;
}

// __index of get_extension_lib (table, key): loads the DLL named by the key and
// caches its DllInterface value under the key's unexpanded text. A failure is
// nil and is not cached, so the next access tries again.
int extension_lib_lookup(lua_State* L) {
    std::string name;
    if (!lua_istable(L, 1) || !text_argument(L, 2, name) || name.empty()) return push_nil_result(L);
    HMODULE module = load_library_expanded(name);
    if (module == nullptr) return push_nil_result(L);
    push_dll_interface(L, module);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, 1);
    return 1;
}

void open_library(lua_State* L, const char* name, lua_CFunction opener) {
    luaL_requiref(L, name, opener, 1);
    lua_pop(L, 1);
}

}  // namespace

int luaopen_DllInterface(lua_State* L) { return lua_guard(L, open_dll_interface, push_nil_result); }

void register_extensions() {
    EngineLock lock;
    lua_State* L = script_state();

    lua_register(L, "lua_uncompress", lua_uncompress);
    lua_register(L, "lua_set_progress", lua_set_progress);
    lua_register(L, "lua_set_progress_range", lua_set_progress_range);

    open_library(L, "ascii_string", luaopen_ascii_string);
    open_library(L, "wide_string", luaopen_wide_string);
    open_library(L, "RawBuffer", luaopen_RawBuffer);
    open_library(L, "DllInterface", luaopen_DllInterface);

    static const luaL_Reg lookup[] = {
        {"__index", guarded<extension_lib_lookup, push_nil_result>},
        {nullptr, nullptr},
    };
    register_class_metatable(L, kExtensionLibsMeta, lookup);
    lua_newtable(L);
    luaL_setmetatable(L, kExtensionLibsMeta);
    lua_setglobal(L, "get_extension_lib");

    register_common_functions();
}

}  // namespace zep
