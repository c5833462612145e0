# The one way a .zip package is made (the Windows package's, by windows-zip.cmake, and the page's,
# by web/site-zip.cmake) and the one way a package folder's SHA256SUMS is written, so that two
# builds of one commit make the same bytes. Included by those scripts and by checksums.cmake.

# Makes ZIP of the files under FROM, in one folder NAME, with Info-ZIP's zip. The files are copied
# into STAGING/NAME first, their modes kept, or made FILE_PERMISSIONS when that is given; STAGING
# is removed afterwards. CMake's and CPack's own zips keep the folder's order, which is the file
# system's, and each file's owner; here the members come in the order of their names, each
# stamped with SOURCE_DATE_EPOCH (package-time.cmake sets it) in UTC, and zip -X keeps no owner
# and no time beyond the one of the zip format.
function(casleader_make_zip from name zip staging)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "FILE_PERMISSIONS")
  find_program(zip_executable zip)
  if(NOT zip_executable)
    message(FATAL_ERROR "Making ${zip} needs Info-ZIP's zip (Debian: zip)")
  endif()
  file(REMOVE_RECURSE ${staging} ${zip})
  if(arg_FILE_PERMISSIONS)
    file(COPY ${from}/ DESTINATION ${staging}/${name} FILE_PERMISSIONS ${arg_FILE_PERMISSIONS})
  else()
    file(COPY ${from}/ DESTINATION ${staging}/${name})
  endif()
  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/${name}/*)
  list(SORT members)
  # The zip format keeps local time to the even second: the time is given in UTC, rounded down to
  # an even second so that zip has nothing to round.
  math(EXPR even_time "$ENV{SOURCE_DATE_EPOCH} / 2 * 2")
  set(ENV{SOURCE_DATE_EPOCH} ${even_time})
  string(TIMESTAMP touch_time "%Y%m%d%H%M.%S" UTC)
  set(ENV{TZ} UTC0)
  execute_process(COMMAND touch -t ${touch_time} ${members} WORKING_DIRECTORY ${staging}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "touch failed (${status}) on the files of ${zip}")
  endif()
  list(JOIN members "\n" member_lines)
  file(WRITE ${staging}.list "${member_lines}\n")
  execute_process(COMMAND ${zip_executable} -X -D -9 -q ${zip} -@ INPUT_FILE ${staging}.list
                  WORKING_DIRECTORY ${staging} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip failed (${status}) making ${zip}")
  endif()
  file(REMOVE_RECURSE ${staging} ${staging}.list)
endfunction()

# Writes FOLDER/SHA256SUMS: one line "HASH  NAME" for each of the packages that follow, as
# `sha256sum -c` reads it.
function(casleader_write_sums folder)
  set(sums "")
  foreach(package IN LISTS ARGN)
    file(SHA256 ${package} hash)
    cmake_path(GET package FILENAME name)
    string(APPEND sums "${hash}  ${name}\n")
  endforeach()
  file(WRITE ${folder}/SHA256SUMS "${sums}")
endfunction()
