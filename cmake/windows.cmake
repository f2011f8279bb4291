# The Windows tree: the stub, its libraries and the tests that run under wine.

if(NOT ZEP_DEPS_PREFIX)
  message(FATAL_ERROR "ZEP_DEPS_PREFIX is not set: run deps/bootstrap.sh (./zep build does)")
endif()

# Statically linked: setup.exe needs no DLL beside the system's.
# --disable-stdcall-fixup turns a stdcall/cdecl mismatch into a link error.
set(ZEP_WIN_LINK_FLAGS -static -static-libgcc -static-libstdc++
    -Wl,--disable-stdcall-fixup -Wl,--gc-sections)
add_compile_options(-ffunction-sections -fdata-sections)
# Our own code is built for size: the stub's time goes to the decoders (built
# for speed with the dependencies) and to the system. The extraction's own
# files keep -O2 (src/CMakeLists.txt). Link-time optimisation is not used:
# mingw-w64 GCC 12 stops with an internal compiler error on this code.
string(REPLACE "-O3" "-Os" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-O3" "-Os" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
# Records carry the source file relative to the tree, not the build machine's path.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
# POCO includes a few system headers with capital letters that mingw ships in lower case.
include_directories(SYSTEM ${CMAKE_SOURCE_DIR}/deps/case-shims)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)

# POCO (Foundation, Util, JSON), static.
find_package(Poco REQUIRED COMPONENTS Foundation Util JSON
             PATHS ${ZEP_DEPS_PREFIX}/cmake NO_DEFAULT_PATH)

# Lua 5.3, compiled as C++ (headers are included without extern "C").
add_library(zep_lua STATIC IMPORTED)
set_target_properties(zep_lua PROPERTIES
  IMPORTED_LOCATION ${ZEP_DEPS_PREFIX}/lib/liblua5.3.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEP_DEPS_PREFIX}/include/lua5.3)

# libarchive with liblzma and the static zlib.
add_library(zep_archive STATIC IMPORTED)
set_target_properties(zep_archive PROPERTIES
  IMPORTED_LOCATION ${ZEP_DEPS_PREFIX}/lib/libarchive_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEP_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS "LIBARCHIVE_STATIC;LZMA_API_STATIC"
  INTERFACE_LINK_LIBRARIES "${ZEP_DEPS_PREFIX}/lib/liblzma.a;/usr/i686-w64-mingw32/lib/libz.a;bcrypt")

# 7-Zip's C decoders (LZMA, LZMA2, x86 branch filter, CRC-32).
add_library(zep_7zdec STATIC IMPORTED)
set_target_properties(zep_7zdec PROPERTIES
  IMPORTED_LOCATION ${ZEP_DEPS_PREFIX}/lib/lib7zdec.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEP_DEPS_PREFIX}/include/7zip)

find_package(GTest REQUIRED CONFIG PATHS ${ZEP_DEPS_PREFIX} NO_DEFAULT_PATH)

# Windows tests run under wine through this wrapper (prefix, timeout).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/wine/run-wine.sh)
set(ZEP_TEST_TIMEOUT 600 CACHE STRING "Seconds a wine-run test may take")

function(zep_windows_exe target)
  target_link_options(${target} PRIVATE ${ZEP_WIN_LINK_FLAGS})
endfunction()

# A GoogleTest executable run under wine as one ctest test: starting a 32-bit
# wine process is costly where it runs emulated, so the cases of one
# executable share a process (gtest reports each case in the output).
math(EXPR wine_timeout "${ZEP_TEST_TIMEOUT} - 30")
function(zep_unit_test target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  zep_windows_exe(${target})
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ZEP_TEST_TIMEOUT} LABELS windows
                       ENVIRONMENT "ZEP_WINE_TIMEOUT=${wine_timeout}")
endfunction()

add_subdirectory(src)
add_subdirectory(tests/unit)
add_subdirectory(tests/e2e)
