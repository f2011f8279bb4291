#pragma once
// The registry: query, add, create and delete keys and values, and the
// registration of COM server DLLs.
#include <windows.h>

#include <lua.h>

#include <string>

namespace zep {
namespace library {

int lua_regsvr32(lua_State* L);
int lua_registry_query(lua_State* L);
int lua_reg_add(lua_State* L);
int lua_reg_create(lua_State* L);
int lua_reg_delete(lua_State* L);

// The root key by its full name ("HKEY_LOCAL_MACHINE", ...), compared
// case-sensitively; null (and a log line) for any other text.
HKEY parse_root_key(const std::string& text);

// Hexadecimal text to bytes, two characters a byte, the last byte of an
// odd-length text from its single final character ("0aFF1" -> 0A FF 01).
// False for a character that is not a hexadecimal digit.
bool parse_hex_bytes(const std::string& text, std::string& bytes);

}  // namespace library
}  // namespace zep
