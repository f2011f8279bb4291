// Poco headers come before <windows.h>.
#include <Poco/Path.h>

#include "extension/dll_interface.h"

#include "base/text.h"
#include "script/lua_guard.h"

#include <cstring>
#include <vector>

namespace zep {

const char* const kDllInterfaceMeta = "DllInterfaceMetaTable";

#if !defined(__i386__)
#error "DLL calls are made on the native stack of a 32-bit x86 process"
#endif

std::uint32_t native_call(const void* function, const std::uint32_t* words, std::size_t count) {
    std::uint32_t result;
    // edi keeps the stack pointer across the call (every Windows convention
    // preserves it). The words are pushed from the last to the first, after
    // aligning so that the first word lands on a 16-byte boundary.
    // A function that returns a floating-point value leaves it in st(0); the
    // x87 stack must be empty again for our own code, so whatever the callee
    // left there is popped (fxam tells an empty st(0): C3 and C0 set, C2 clear).
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "leal (,%%ecx,4), %%edx\n\t"
        "subl %%edx, %%esp\n\t"
        "andl $-16, %%esp\n\t"
        "addl %%edx, %%esp\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n"
        "1:\n\t"
        "pushl -4(%%esi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "call *%%ebx\n\t"
        "movl %%edi, %%esp\n\t"
        "movl %%eax, %%edi\n\t"
        "movl $8, %%ecx\n"
        "3:\n\t"
        "fxam\n\t"
        "fnstsw %%ax\n\t"
        "andw $0x4500, %%ax\n\t"
        "cmpw $0x4100, %%ax\n\t"
        "je 4f\n\t"
        "fstp %%st(0)\n\t"
        "decl %%ecx\n\t"
        "jnz 3b\n"
        "4:\n\t"
        "movl %%edi, %%eax\n\t"
        : "=a"(result), "+b"(function), "+S"(words), "+c"(count)
        :
        : "edx", "edi", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"
#if defined(__SSE__)
          // Every SSE register is the callee's to change, too.
          , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
    return result;
}

HMODULE load_library_expanded(const std::string& name) {
    const std::wstring path = utf8_to_wide(Poco::Path::expand(name));
    return LoadLibraryW(path.c_str());
}

void push_dll_interface(lua_State* L, HMODULE module) {
    void* cell = lua_newuserdata(L, sizeof(HMODULE));
    std::memcpy(cell, &module, sizeof(HMODULE));
    luaL_setmetatable(L, kDllInterfaceMeta);
}

HMODULE* to_dll_interface(lua_State* L, int idx) {
    return static_cast<HMODULE*>(luaL_testudata(L, idx, kDllInterfaceMeta));
}

namespace {

// One argument as the 32-bit word the function receives.
std::uint32_t to_word(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNIL:
            return 0;
        case LUA_TBOOLEAN:
            return lua_toboolean(L, idx) ? 1 : 0;
        case LUA_TNUMBER:
            // A float with a fraction has no integer conversion and passes 0.
            return static_cast<std::uint32_t>(static_cast<std::uint64_t>(lua_tointegerx(L, idx, nullptr)));
        case LUA_TSTRING:
            // The string stays on the stack, so its bytes live through the call.
            return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_tostring(L, idx)));
        case LUA_TLIGHTUSERDATA:
        case LUA_TUSERDATA:
            return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, idx)));
        default:
            luaL_error(L, "unknow argument type");
            return 0;
    }
}

bool result_type_is(const char* type, std::size_t length, const char* name) {
    return type != nullptr && length == std::strlen(name) && std::memcmp(type, name, length) == 0;
}

void push_result(lua_State* L, std::uint32_t result) {
    std::size_t length = 0;
    const char* type =
        lua_type(L, lua_upvalueindex(1)) == LUA_TSTRING ? lua_tolstring(L, lua_upvalueindex(1), &length) : nullptr;
    const std::uintptr_t address = result;
    if (result_type_is(type, length, "int")) {
        lua_pushinteger(L, static_cast<std::int32_t>(result));
    } else if (result_type_is(type, length, "uint")) {
        lua_pushinteger(L, result);
    } else if (result_type_is(type, length, "bool")) {
        lua_pushboolean(L, result != 0);
    } else if (result_type_is(type, length, "astr")) {
        if (address == 0)
            lua_pushnil(L);
        else
            lua_pushstring(L, reinterpret_cast<const char*>(address));
    } else if (result_type_is(type, length, "wstr")) {
        if (address == 0) {
            lua_pushnil(L);
        } else {
            const std::string text = wide_to_utf8(reinterpret_cast<const wchar_t*>(address));
            lua_pushlstring(L, text.data(), text.size());
        }
    } else if (result_type_is(type, length, "ptr")) {
        lua_pushlightuserdata(L, reinterpret_cast<void*>(address));
    } else {
        lua_pushnil(L);
    }
}

// The bound function: converts the arguments from the last to the first,
// calls, and returns the converted result and the thread's last-error code.
// Upvalue 2, the clean-up flag, is not consulted: the stack pointer is
// restored after every call, which serves both conventions.
int bound_call(lua_State* L) {
    const void* function = lua_touserdata(L, lua_upvalueindex(3));
    const int nargs = lua_gettop(L);
    // No Windows function takes more; a larger count is a script mistake that
    // would otherwise run far down the native stack.
    if (nargs > kMaxCallWords) luaL_error(L, "too many arguments for a DLL function (%d, at most %d)", nargs, kMaxCallWords);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(nargs));
    for (int i = nargs; i >= 1; --i) words[i - 1] = to_word(L, i);
    const std::uint32_t result = native_call(function, words.data(), words.size());
    const DWORD last_error = GetLastError();
    push_result(L, result);
    lua_pushinteger(L, last_error);
    return 2;
}

int push_nil_and_last_error(lua_State* L) {
    const DWORD last_error = GetLastError();
    lua_pushnil(L);
    lua_pushinteger(L, last_error);
    return 2;
}

}  // namespace

void push_bound_function(lua_State* L, int result_type_idx, int cleanup_flag_idx, FARPROC function) {
    result_type_idx = result_type_idx != 0 ? lua_absindex(L, result_type_idx) : 0;
    cleanup_flag_idx = cleanup_flag_idx != 0 ? lua_absindex(L, cleanup_flag_idx) : 0;
    if (result_type_idx != 0)
        lua_pushvalue(L, result_type_idx);
    else
        lua_pushnil(L);
    if (cleanup_flag_idx != 0)
        lua_pushvalue(L, cleanup_flag_idx);
    else
        lua_pushnil(L);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
    lua_pushcclosure(L, guarded<bound_call, push_nil_and_last_error>, 3);
}

}  // namespace zep
