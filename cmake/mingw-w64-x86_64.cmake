# Cross build for 64-bit Windows with the x86-64 MinGW-w64 compiler.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUIZ_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
