#pragma once
// DllInterface values (a block holding one module handle) and the functions
// bound to a module's exports, called on the native stack of this 32-bit
// process with the standard-call or C convention.
#include "script/lua_script_engine.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zep {

extern const char* const kDllInterfaceMeta;  // "DllInterfaceMetaTable"

// The most argument words one call of a bound function passes.
constexpr int kMaxCallWords = 64;

// Expands the environment references of a DLL name (UTF-8) and loads it with
// the system's library loader. Null on failure; GetLastError says why.
HMODULE load_library_expanded(const std::string& name);

// Pushes a new DllInterface value holding the module handle.
void push_dll_interface(lua_State* L, HMODULE module);

// The handle cell of the value at idx when it is a DllInterface value, else null.
HMODULE* to_dll_interface(lua_State* L, int idx);

// Pushes a bound function of the export at `function`: a C closure whose
// upvalues are the values at result_type_idx and cleanup_flag_idx (0 for nil)
// and the address.
void push_bound_function(lua_State* L, int result_type_idx, int cleanup_flag_idx, FARPROC function);

// Calls `function` with `count` 32-bit words, words[0] at the lowest address,
// and returns the 32-bit result. The stack pointer is restored from a saved
// copy afterwards, so it does not matter whether the callee removed its
// arguments (standard call) or left them (C convention).
std::uint32_t native_call(const void* function, const std::uint32_t* words, std::size_t count);

}  // namespace zep
