# 32-bit Windows build with Debian's MinGW-w64 cross compilers; the tests
# run under Wine. The -posix thread variant is used because GoogleTest needs
# the C++ threading library.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
