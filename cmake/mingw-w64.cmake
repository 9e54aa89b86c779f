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

# Wine's own loader for this word size runs the built program in the tests, so
# that nothing picks the other size for it. Debian keeps the loaders in
# /usr/lib/wine, and its `wine` on PATH is a script that runs whichever is
# installed, so PATH is searched only where that folder is absent, as on other
# distributions. Tests that need a loader are skipped where it is missing;
# -DQUIZ_WINE_LOADER=... names another.
find_program(QUIZ_WINE_LOADER ${QUIZ_WINE_LOADER_NAME} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT IS_DIRECTORY /usr/lib/wine)
  find_program(QUIZ_WINE_LOADER ${QUIZ_WINE_LOADER_NAME})
endif()
