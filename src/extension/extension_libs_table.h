#pragma once
#include "script/lua_script_engine.h"

namespace zep {

// Equips the interpreter with everything beyond standard Lua that scripts
// use, in this order: lua_uncompress; the value types ascii_string,
// wide_string, RawBuffer and DllInterface (globals, also recorded as loaded
// modules); the on-demand DLL table get_extension_lib; the installer function
// library. Called once, before any script chunk runs.
void register_extensions();

// Library opener of DllInterface: leaves the library table ({ Load }) on the
// stack; the metatable "DllInterfaceMetaTable" holds UnLoad and Get.
int luaopen_DllInterface(lua_State* L);

}  // namespace zep
