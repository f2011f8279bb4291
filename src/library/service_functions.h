#pragma once
// Starting and stopping Windows services.
#include <lua.h>

namespace zep {
namespace library {

int lua_service_control(lua_State* L);

}  // namespace library
}  // namespace zep
