#pragma once
// The installer function library: the 41 lua_ globals that scripts call.
#include <lua.h>

#include <cstddef>

namespace zep {

// One library function: its global name and the function, whose body runs
// inside the exception wall with the function's failure result.
struct CommonFunction {
    const char* name;
    lua_CFunction function;
};

// The library in registration order.
const CommonFunction* common_functions(std::size_t* count);

// Stores every library function as a global of the script state (plain C
// functions, no upvalues), in the order of common_functions().
void register_common_functions();

}  // namespace zep
