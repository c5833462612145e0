# Makes casleader-VERSION-web.zip of the site, one folder named after the package, and a
# SHA256SUMS beside it, reproducibly as the other packages are: the members in the order of
# their names, each stamped with SOURCE_DATE_EPOCH (cmake/package-time.cmake sets it from the
# last commit) in UTC, made by Info-ZIP's zip -X, which keeps no owner.
#   cmake -DSOURCE_ROOT=. -DSITE=build/web/site -DPACKAGES=build/web/packages -DVERSION=1.0
#         -P web/site-zip.cmake
cmake_minimum_required(VERSION 3.25)
find_program(zip_executable zip)
if(NOT zip_executable)
  message(FATAL_ERROR "Making the page's .zip needs Info-ZIP's zip (Debian: zip)")
endif()
set(CPACK_CASLEADER_SOURCE_DIR ${SOURCE_ROOT})
include(${SOURCE_ROOT}/cmake/package-time.cmake)

set(name casleader-${VERSION}-web)
set(top ${PACKAGES}/staging)
set(zip ${PACKAGES}/${name}.zip)
file(REMOVE_RECURSE ${top} ${zip})
file(COPY ${SITE}/ DESTINATION ${top}/${name}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${top} ${top}/${name}/*)
list(SORT members)
# The zip format keeps local time to the even second: the time is given in UTC, rounded down.
math(EXPR even_time "$ENV{SOURCE_DATE_EPOCH} / 2 * 2")
set(ENV{SOURCE_DATE_EPOCH} ${even_time})
string(TIMESTAMP touch_time "%Y%m%d%H%M.%S" UTC)
set(ENV{TZ} UTC0)
execute_process(COMMAND touch -t ${touch_time} ${members} WORKING_DIRECTORY ${top}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch failed (${status}) on the files of the page's .zip")
endif()
list(JOIN members "\n" member_lines)
file(WRITE ${top}.list "${member_lines}\n")
execute_process(COMMAND ${zip_executable} -X -D -9 -q ${zip} -@ INPUT_FILE ${top}.list
                WORKING_DIRECTORY ${top} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed (${status}) making ${zip}")
endif()
file(REMOVE_RECURSE ${top} ${top}.list)
file(SHA256 ${zip} hash)
file(WRITE ${PACKAGES}/SHA256SUMS "${hash}  ${name}.zip\n")
