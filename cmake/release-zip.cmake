# CPack's last step for the release ZIP, before its checksum: the archive made the same
# bytes on every machine and for every packer. CPack adds the files in the order that the
# file system lists them, dates them in the packer's time zone, and records the packer's
# user and group ids; strip-nondeterminism puts the entries in name order, dates them from
# SOURCE_DATE_EPOCH in UTC (which the project's CPack configuration sets), clears the ids
# and gives every file mode 644, or 755 where it is executable.
#
# CPack runs this after it made the archive and before it writes the checksum file, so
# the checksum is of these bytes. Changed wrongly, windows-x64.rebuild fails (another
# machine's or packer's bytes, order, dates) or windows-x64.release (the checksum).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${QUIZ_STRIP_NONDETERMINISM} --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
