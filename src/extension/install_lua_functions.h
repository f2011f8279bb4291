#pragma once
#include "script/lua_script_engine.h"

namespace zep {

// lua_uncompress(source, destination[, overwrite]): unpacks the embedded
// payload (or an archive file) into a folder.
int lua_uncompress(lua_State* L);

}  // namespace zep
