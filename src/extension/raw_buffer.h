#pragma once
// RawBuffer: a zero-filled block of bytes whose fields scripts read and write
// by byte offset and width. The block has no header: the buffer's address is
// the address of byte 0.
#include "script/lua_script_engine.h"

namespace zep {

extern const char* const kRawBufferMeta;  // "RawBufferMetaTable"

// Library opener: leaves the library table ({ new_raw_buffer }) on the stack.
int luaopen_RawBuffer(lua_State* L);

}  // namespace zep
