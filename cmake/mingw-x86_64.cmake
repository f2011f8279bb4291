# Cross toolchain: 64-bit Windows (the Windows packer), mingw-w64 with posix threads, fully static.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZEP_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${ZEP_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEP_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${ZEP_TRIPLE}-windres)
set(CMAKE_MC_COMPILER  /usr/bin/${ZEP_TRIPLE}-windmc)
set(CMAKE_AR           /usr/bin/${ZEP_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${ZEP_TRIPLE}-ranlib CACHE FILEPATH "")

# ZEP_DEPS_PREFIX: the cross-built dependencies (see deps/bootstrap.sh).
if(DEFINED ENV{ZEP_DEPS_PREFIX} AND NOT ZEP_DEPS_PREFIX)
  set(ZEP_DEPS_PREFIX $ENV{ZEP_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ZEP_TRIPLE} ${ZEP_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
