#pragma once
// Registers the installer function library (the lua_ functions). Until the
// library lands this is a stand-in that registers nothing and logs one line;
// the library's own lua_common_functions_lib will replace this file.

namespace zep {

void register_common_functions();

}  // namespace zep
