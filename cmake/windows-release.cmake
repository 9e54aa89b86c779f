# The Windows program as it ships: one self-contained quiz.exe with the version
# details and manifest that Windows shows, in a ZIP with its checksum. Two builds
# of one commit give the same bytes.

# The word size, 32 or 64, as the compiler found it, which names the archive.
math(EXPR QUIZ_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
# What the tests expect quiz.exe and its archive to be, x86 or x64: the preset's, which
# a build with the other toolchain must not pass; else the compiler's.
if(QUIZ_WINDOWS_BITS EQUAL 64)
  set(compilers_arch x64)
else()
  set(compilers_arch x86)
endif()
set(QUIZ_WINDOWS_ARCH ${compilers_arch} CACHE STRING "The architecture the tests expect of quiz.exe: x86 or x64")

# The time written into quiz.exe and the archive is the commit's, never the build's
# (the SOURCE_DATE_EPOCH convention; a value in the environment when configuring wins).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUIZ_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_result
                    OUTPUT_VARIABLE QUIZ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit or checkout configures again, so the time follows it.
    if(git_result EQUAL 0 AND EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
  if(NOT QUIZ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # No commit to date it: the same time for every build, the earliest that
    # strip-nondeterminism gives a ZIP entry (1980-01-01 00:01 UTC).
    set(QUIZ_SOURCE_DATE_EPOCH 315576060)
  endif()
endif()

# configure_file, where every @VARIABLE@ of `input` names a variable defined here: configure_file
# puts nothing where it names none, and a misspelt one would ship "quiz 1.0.0 for -bit Windows".
function(quiz_configure_file input output)
  file(READ ${input} text)
  string(REGEX MATCHALL "@[A-Za-z_0-9]+@" placeholders "${text}")
  foreach(placeholder IN LISTS placeholders)
    string(REGEX REPLACE "^@(.*)@$" "\\1" name ${placeholder})
    if(NOT DEFINED ${name})
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${input})
      message(FATAL_ERROR "${shown}: ${placeholder} names no variable that the build defines")
    endif()
  endforeach()
  configure_file(${input} ${output} @ONLY ${ARGN})
endfunction()

enable_language(RC)
string(REPLACE "." "," QUIZ_VERSION_COMMAS "${PROJECT_VERSION}")
quiz_configure_file(${PROJECT_SOURCE_DIR}/src/quiz-win32.manifest.in quiz.exe.manifest)
quiz_configure_file(${PROJECT_SOURCE_DIR}/src/quiz-win32.rc.in quiz.rc)
target_sources(quiz PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quiz.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/quiz.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_BINARY_DIR}/quiz.exe.manifest)

if(MINGW)
  # Nothing to ship beside quiz.exe: the compiler's runtime goes inside it. The
  # linker dates the PE header from SOURCE_DATE_EPOCH.
  target_link_options(quiz PRIVATE -static $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_property(TARGET quiz PROPERTY CXX_LINKER_LAUNCHER
               ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUIZ_SOURCE_DATE_EPOCH})
elseif(MSVC)
  # The resource script already holds the manifest; the linker must not add its own.
  target_link_options(quiz PRIVATE /MANIFEST:NO)
endif()

install(TARGETS quiz RUNTIME DESTINATION .)

# What makes the archive the same bytes for every packer (cmake/release-zip.cmake).
find_program(QUIZ_STRIP_NONDETERMINISM strip-nondeterminism NO_CMAKE_SYSTEM_PATH)
quiz_require_program(QUIZ_STRIP_NONDETERMINISM strip-nondeterminism)

# The order below matters: CPack reads the CPACK_ variables when it is included, and its
# archive name must be set before, for the guide to name it (configure_file after).
# Changed wrongly, windows-x64.release fails (the archive's name, what the guide says
# of it) or windows-x64.rebuild (the archive's bytes and dates).
file(CONFIGURE OUTPUT cpack-project-config.cmake CONTENT [[
# The archive's entries carry the time configured for quiz.exe's header, not the
# files' own, nor another SOURCE_DATE_EPOCH given only for packaging.
set(ENV{SOURCE_DATE_EPOCH} @QUIZ_SOURCE_DATE_EPOCH@)
set(QUIZ_STRIP_NONDETERMINISM @QUIZ_STRIP_NONDETERMINISM@)
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project-config.cmake)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release-zip.cmake)
# The name CPack would give, set here so that the guide can name it too (after
# include(CPack) the variable holds the source archive's): quiz-1.0.0-win32.zip.
set(CPACK_SYSTEM_NAME win${QUIZ_WINDOWS_BITS})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(QUIZ_RELEASE ${CPACK_PACKAGE_FILE_NAME})
set(QUIZ_ARCHIVE ${QUIZ_RELEASE}.zip)
include(CPack)
quiz_configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt README.txt NEWLINE_STYLE CRLF)
# Beside the archive and its checksum, where a person reads it before the download: which
# ZIP to take, and its check before extracting.
quiz_configure_file(${PROJECT_SOURCE_DIR}/packaging/download-windows.txt ${QUIZ_RELEASE}.txt NEWLINE_STYLE CRLF)
quiz_configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
