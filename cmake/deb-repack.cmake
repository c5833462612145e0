# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, before checksums.cmake):
# puts the .deb together again with dpkg-deb, from the files and the control that cpack gave it,
# so that it depends on the sources alone. What cpack's own .deb took from the build machine:
# - Installed-Size, which cpack sums from the sizes the file system gives, its folders' too (4
#   KiB each on ext4, less on a tmpfs); it is counted here as dpkg-gencontrol counts it: each
#   file's size in KiB rounded up, and 1 KiB for each folder;
# - the modes of the ar members, which came from the umask; dpkg-deb gives them 0644;
# - the modes in the tree, which an extraction by someone other than root takes from the umask:
#   here every folder is rwxr-xr-x, every file rw-r--r--, or rwxr-xr-x when it is executable.
# dpkg-deb sorts the files, stamps the members with SOURCE_DATE_EPOCH (package-time.cmake sets
# it) and, with --root-owner-group, gives every file to root.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/repack)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${root} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract failed (${status}) on ${package}")
  endif()

  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
  set(folders ${root})
  set(files "")
  set(installed_kib 1)  # the top folder
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${entry})
      message(FATAL_ERROR "${package} holds a symbolic link, ${entry}, which this does not repack")
    elseif(IS_DIRECTORY ${entry})
      list(APPEND folders ${entry})
      if(NOT entry MATCHES "/DEBIAN$")
        math(EXPR installed_kib "${installed_kib} + 1")
      endif()
    else()
      list(APPEND files ${entry})
      if(NOT entry MATCHES "/DEBIAN/")
        file(SIZE ${entry} size)
        math(EXPR installed_kib "${installed_kib} + (${size} + 1023) / 1024")
      endif()
    endif()
  endforeach()
  set(rwxr_xr_x OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                WORLD_EXECUTE)
  set(rw_r__r__ OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(CHMOD ${folders} PERMISSIONS ${rwxr_xr_x})
  foreach(file IN LISTS files)
    execute_process(COMMAND test -x ${file} RESULT_VARIABLE not_executable)
    if(not_executable)
      file(CHMOD ${file} PERMISSIONS ${rw_r__r__})
    else()
      file(CHMOD ${file} PERMISSIONS ${rwxr_xr_x})
    endif()
  endforeach()

  file(READ ${root}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_kib}\n" new_control
         "${control}")
  if(new_control STREQUAL control AND NOT control MATCHES "\nInstalled-Size: ${installed_kib}\n")
    message(FATAL_ERROR "${package}: its control file has no Installed-Size line")
  endif()
  file(WRITE ${root}/DEBIAN/control "${new_control}")

  file(REMOVE ${package})
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${root} ${package}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build failed (${status}) making ${package}")
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
