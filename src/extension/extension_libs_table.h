#pragma once

namespace zep {

// Equips the interpreter with everything beyond standard Lua that scripts use.
void register_extensions();

}  // namespace zep
