# Writes OUT, a C++ source defining NAME (bytes) and NAME##Size from the file IN.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <cstddef>\nnamespace zep::pack {\nextern const unsigned char ${NAME}[] = {\n${bytes}0};\nextern const std::size_t ${NAME}Size = ${size};\n}  // namespace zep::pack\n")
file(RENAME "${OUT}.tmp" "${OUT}")
