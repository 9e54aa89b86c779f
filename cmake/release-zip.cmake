# CPack's last step for the release ZIP, before its checksum: the archive made again
# with its entries in name order and dated in UTC. CPack adds the files in the order
# that the file system lists them and dates them in the packager's time zone, so two
# machines would make two different archives of one build. The entries' time is
# SOURCE_DATE_EPOCH, which the project's CPack configuration sets.
#
# CPack runs this after it made the archive and before it writes the checksum file, so
# the checksum is of these bytes. The sort gives the name order, TZ=UTC0 the UTC dates,
# and the old archive goes first, as tar would otherwise write into CPack's. Changed
# wrongly, windows-x64.rebuild fails (another machine's bytes, order, dates) or
# windows-x64.release (the checksum, what the archive holds).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(GLOB entries RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
  list(SORT entries)
  file(REMOVE ${package})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${CMAKE_COMMAND} -E tar cf ${package} --format=zip -- ${entries}
                  WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
