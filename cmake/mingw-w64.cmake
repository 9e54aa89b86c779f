# Shared by the MinGW-w64 toolchain files, which set QUIZ_MINGW_TRIPLET and
# QUIZ_WINE_LOADER_NAME first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUIZ_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUIZ_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${QUIZ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine's own loader for this word size runs the built program, so that nothing
# picks the other size for it (Debian's `wine` script always takes the 32-bit
# loader when it is installed); other distributions put the loaders on PATH.
# Tests that need it are skipped where it is missing; -DQUIZ_WINE_LOADER=...
# names another.
find_program(QUIZ_WINE_LOADER ${QUIZ_WINE_LOADER_NAME} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(QUIZ_WINE_LOADER ${QUIZ_WINE_LOADER_NAME})
if(QUIZ_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIZ_WINE_LOADER})
endif()
