#pragma once
// ascii_string and wide_string: fixed-size, zero-terminated character blocks
// that live in interpreter memory. The userdata block is the characters
// themselves (no header), so its address is what a DLL function receives.
#include "script/lua_script_engine.h"

namespace zep {

extern const char* const kAsciiStringMeta;  // "ascii_string_meta_table"
extern const char* const kWideStringMeta;   // "wide_string_meta_table"

// Library openers: leave the library table ({ new_string }) on the stack.
int luaopen_ascii_string(lua_State* L);
int luaopen_wide_string(lua_State* L);

}  // namespace zep
