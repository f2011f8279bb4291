# Writes OUT, a C++ source defining kRegisteredFunctions: every lua_ function
# the reference IN documents (a heading "### `lua_name`"), which the tests
# hold to exactly what setup.exe registers.
file(STRINGS "${IN}" headings REGEX "^### `lua_[A-Za-z0-9_]+`")
set(names "")
set(count 0)
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^### `(lua_[A-Za-z0-9_]+)`.*" "\\1" name "${heading}")
  string(APPEND names "    \"${name}\",\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${IN} documents no lua_ function")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <cstddef>\nnamespace zep::pack {\nextern const char* const kRegisteredFunctions[] = {\n${names}};\nextern const std::size_t kRegisteredFunctionCount = ${count};\n}  // namespace zep::pack\n")
file(RENAME "${OUT}.tmp" "${OUT}")
