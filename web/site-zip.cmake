# Makes casleader-VERSION-web.zip of the site, one folder named after the package, and a
# SHA256SUMS beside it, as cmake/zip.cmake makes the other packages' (the time stamps from
# cmake/package-time.cmake, the last commit's time when the builder sets none). The page is made
# rw-r--r-- whatever the umask of the build.
#   cmake -DSOURCE_ROOT=. -DSITE=build/web/site -DPACKAGES=build/web/packages -DVERSION=1.0
#         -P web/site-zip.cmake
cmake_minimum_required(VERSION 3.25)
set(CPACK_CASLEADER_SOURCE_DIR ${SOURCE_ROOT})
include(${SOURCE_ROOT}/cmake/package-time.cmake)
include(${SOURCE_ROOT}/cmake/zip.cmake)

set(name casleader-${VERSION}-web)
set(zip ${PACKAGES}/${name}.zip)
casleader_make_zip(${SITE} ${name} ${zip} ${PACKAGES}/staging
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
casleader_write_sums(${PACKAGES} ${zip})
