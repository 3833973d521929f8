# What the two MinGW-w64 toolchain files share: each sets
# CMAKE_SYSTEM_PROCESSOR and QUORV_MINGW_TRIPLE, then includes this.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start the .exe files through Wine (or the
# launcher QUORV_WINE names, as .ci/windows.sh gives it).
find_program(QUORV_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORV_WINE})
