# Run by cpack for the Windows package (CPACK_EXTERNAL_PACKAGE_SCRIPT) once the files are staged
# in CPACK_TEMPORARY_DIRECTORY: makes the .zip, one folder named after the package, with
# Info-ZIP's zip. CPack's own ZIP keeps the staging folder's order, which is the file system's,
# and each file's owner; here the members come in the order of their names, each stamped with
# SOURCE_DATE_EPOCH (package-time.cmake sets it) in UTC, and zip -X keeps no owner and no time
# beyond the one of the zip format, so that two builds of one commit make the same .zip.
find_program(zip_executable zip)
if(NOT zip_executable)
  message(FATAL_ERROR "Making the .zip needs Info-ZIP's zip (Debian: zip)")
endif()
set(top ${CPACK_TOPLEVEL_DIRECTORY}/zip)
set(folder ${top}/${CPACK_PACKAGE_FILE_NAME})
set(zip ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
file(REMOVE_RECURSE ${top} ${zip})
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/ DESTINATION ${folder})
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${top} ${folder}/*)
list(SORT members)
# The zip format keeps local time to the even second: the time is given in UTC, rounded down to
# an even second so that zip has nothing to round.
math(EXPR even_time "$ENV{SOURCE_DATE_EPOCH} / 2 * 2")
set(ENV{SOURCE_DATE_EPOCH} ${even_time})
string(TIMESTAMP touch_time "%Y%m%d%H%M.%S" UTC)
set(ENV{TZ} UTC0)
execute_process(COMMAND touch -t ${touch_time} ${members} WORKING_DIRECTORY ${top}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch failed (${status}) on the files of the .zip")
endif()
list(JOIN members "\n" member_lines)
file(WRITE ${top}.list "${member_lines}\n")
execute_process(COMMAND ${zip_executable} -X -D -9 -q ${zip} -@ INPUT_FILE ${top}.list
                WORKING_DIRECTORY ${top} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed (${status}) making ${zip}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
