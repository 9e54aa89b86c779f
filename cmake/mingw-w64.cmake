# Shared by the MinGW-w64 toolchain files, which set QUIZ_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)

# Looked for on PATH, where a contributor installs it and tests/run-all.sh looks too. The
# toolchain is read before the project's own CMakeLists.txt, so it reads the packages itself.
include(${CMAKE_CURRENT_LIST_DIR}/packages.cmake)
find_program(QUIZ_MINGW_CXX ${QUIZ_MINGW_TRIPLET}-g++ NO_CMAKE_SYSTEM_PATH)
quiz_require_program(QUIZ_MINGW_CXX ${QUIZ_MINGW_TRIPLET}-g++)

set(CMAKE_C_COMPILER ${QUIZ_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUIZ_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QUIZ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
