#pragma once
#include "script/lua_script_engine.h"

namespace zep {

// lua_uncompress(source, destination[, from_file[, unused[, unused]]]) -> boolean
//
// Unpacks a 7z archive into the destination folder, which is created first
// (with its parents) when nothing of that name exists. With from_file the
// boolean true, the archive is the file named by source; otherwise it is the
// program's embedded payload (resource APP/SETUP.PKG) and source is ignored.
// Both paths are UTF-8 and have %NAME% environment references expanded.
// Called with fewer than two or more than five arguments it does nothing and
// returns true. Failures are logged and give false; no error is raised.
int lua_uncompress(lua_State* L);

}  // namespace zep
