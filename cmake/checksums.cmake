# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS into
# the packages' folder, one line "HASH  NAME" for each package made, as `sha256sum -c` reads it.
# The .json that cpack's External generator (the .zip's) writes beside its package is its own
# record of the build, with the build's paths in it: no package, so not listed.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.json$")
    continue()
  endif()
  file(SHA256 ${package} hash)
  cmake_path(GET package FILENAME name)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
message(STATUS "Checksums: ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
