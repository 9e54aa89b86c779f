# Cross build for 32-bit Windows with the i686 MinGW-w64 compiler.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUIZ_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
