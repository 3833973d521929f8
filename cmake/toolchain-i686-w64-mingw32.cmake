# 32-bit Windows build with Debian's MinGW-w64 cross compilers; the tests
# run under Wine. The -posix thread variant is used because GoogleTest needs
# the C++ threading library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QUORV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start the .exe files through Wine.
find_program(QUORV_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORV_WINE})
