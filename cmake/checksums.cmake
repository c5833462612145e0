# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS into
# the packages' folder, one line for each package made (zip.cmake writes it).
# The .json that cpack's External generator (the .zip's) writes beside its package is its own
# record of the build, with the build's paths in it: no package, so not listed.
include(${CMAKE_CURRENT_LIST_DIR}/zip.cmake)
set(packages "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.json$")
    list(APPEND packages ${package})
  endif()
endforeach()
casleader_write_sums(${CPACK_PACKAGE_DIRECTORY} ${packages})
message(STATUS "Checksums: ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
