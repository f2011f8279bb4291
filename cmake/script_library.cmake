# Writes OUT, the script library as the stub carries it (resource SCRIPTLIB/ZEP),
# from every .lua file below DIR, in path order:
#
#   ZEPLIB 1\n
#   <count>\n
#   <path> <size>\n            one line per module ("zep/upgrade.lua 11181"), in order
#   \n
#   <the modules' texts one after another, LZMA-compressed: the .lzma format,
#    5 bytes of properties, the 8-byte size, the stream>
#
# The index stays plain so that the stub can name every module without
# decoding anything; the texts are decoded on the first require.
# XZ is the xz program (Debian's xz-utils).
file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*.lua")
list(SORT files)
list(LENGTH files count)
set(index "ZEPLIB 1\n${count}\n")
set(texts "${OUT}.texts")
file(WRITE "${texts}" "")
foreach(rel ${files})
  if(rel MATCHES "[ \n]")
    message(FATAL_ERROR "${DIR}/${rel}: a module's path holds no blank")
  endif()
  file(SIZE "${DIR}/${rel}" size)
  file(READ "${DIR}/${rel}" text)
  file(APPEND "${texts}" "${text}")
  string(APPEND index "${rel} ${size}\n")
endforeach()
string(APPEND index "\n")
file(WRITE "${OUT}.index" "${index}")
# The texts must reach the compressor byte for byte.
set(total 0)
foreach(rel ${files})
  file(SIZE "${DIR}/${rel}" size)
  math(EXPR total "${total} + ${size}")
endforeach()
file(SIZE "${texts}" written)
if(NOT written EQUAL total)
  message(FATAL_ERROR "${texts}: ${written} bytes written for ${total} bytes of modules")
endif()
# pb=0: text has no 4-byte structure; measured 143 bytes smaller than -9e alone.
execute_process(COMMAND "${XZ}" --format=lzma --lzma1=preset=9e,pb=0 --stdout "${texts}"
                OUTPUT_FILE "${OUT}.lzma" RESULT_VARIABLE xz_result)
if(NOT xz_result EQUAL 0)
  message(FATAL_ERROR "${XZ} could not compress ${texts}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${OUT}.index" "${OUT}.lzma"
                OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE cat_result)
if(NOT cat_result EQUAL 0)
  message(FATAL_ERROR "could not write ${OUT}")
endif()
file(REMOVE "${texts}" "${OUT}.index" "${OUT}.lzma")
file(RENAME "${OUT}.tmp" "${OUT}")
