# The Debian packages of the tools that the builds and their tests use are listed once, in
# tests/packages.txt: a tool that is missing is named here with the package that holds it.
set(QUIZ_PACKAGES_FILE ${CMAKE_CURRENT_LIST_DIR}/../tests/packages.txt)

# The name and the package of the program row of tests/packages.txt whose name matches `pattern`.
function(quiz_package_row pattern name_variable package_variable)
  file(STRINGS ${QUIZ_PACKAGES_FILE} row REGEX "^program +${pattern} ")
  string(REGEX REPLACE "^program +([^ ]+) +([^ ]+).*" "\\1;\\2" row "${row}")
  list(GET row 0 name)
  list(GET row 1 package)
  set(${name_variable} ${name} PARENT_SCOPE)
  set(${package_variable} ${package} PARENT_SCOPE)
endfunction()

# Stops the configure where `variable`, which find_program set for the program `name` of
# tests/packages.txt, found nothing: CMake's own error names the program, not its package.
function(quiz_require_program variable name)
  if(NOT ${variable})
    string(REGEX REPLACE "([+.])" "\\\\\\1" pattern "${name}")
    quiz_package_row("${pattern}" _ package)
    message(FATAL_ERROR "${name} is missing (install ${package})")
  endif()
endfunction()
