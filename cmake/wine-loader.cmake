# Finds QUIZ_WINE_LOADER, Wine's loader for a program of QUIZ_WINDOWS_BITS bits, which
# runs the built program in the tests so that nothing picks the other size for it.
#
# Looked for on PATH, then in QUIZ_WINE_FOLDERS (by default /usr/lib/wine, where Debian
# keeps its loaders): `wine64`, then `wine` for 64 bits (newer Wine has one loader for
# both sizes), `wine` for 32. What is found must be an ELF executable that can start
# such a program: a 32-bit loader cannot start a 64-bit one, and a launcher script
# (Debian's `wine` on PATH) would pick a loader itself. None found is no error: the
# tests that need one say that it is missing. -DQUIZ_WINE_LOADER=... names another.

function(quiz_wine_loader_fits result candidate)
  file(READ ${candidate} header LIMIT 5 HEX)
  # "\x7fELF", then the class: 01 for 32 bits, 02 for 64.
  if(QUIZ_WINDOWS_BITS EQUAL 64)
    set(classes "02")
  else()
    set(classes "01|02")
  endif()
  if(NOT header MATCHES "^7f454c46(${classes})$")
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT DEFINED QUIZ_WINE_FOLDERS)
  set(QUIZ_WINE_FOLDERS /usr/lib/wine)
endif()
if(QUIZ_WINDOWS_BITS EQUAL 64)
  set(names wine64 wine)
else()
  set(names wine)
endif()
# What the tests call the loader where none is found, to name its package.
list(GET names 0 QUIZ_WINE_LOADER_NAME)
# NAMES_PER_DIR: a folder earlier in the search wins over a name earlier in the list.
find_program(QUIZ_WINE_LOADER NAMES ${names} NAMES_PER_DIR PATHS ${QUIZ_WINE_FOLDERS} VALIDATOR quiz_wine_loader_fits
             DOC "Wine's loader for the tests' runs of quiz.exe")
