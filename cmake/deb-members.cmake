# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, before checksums.cmake):
# gives the three members of a .deb (debian-binary, control.tar.gz, data.tar.gz) the mode 0644
# that dpkg-deb gives them. cpack writes each as a file first and the ar archive takes that
# file's mode, which the builder's umask decides (0664 under a umask of 002, as many desktops
# have): the same sources would make another package. The ar headers are text, 60 bytes each,
# the mode an octal field of 8 characters at byte 40, so the field is written over with dd.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ ${package} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  file(SIZE ${package} package_size)
  set(mode_file ${CPACK_TOPLEVEL_DIRECTORY}/deb-member-mode)
  file(WRITE ${mode_file} "100644  ")
  set(at 8)
  while(at LESS package_size)
    file(READ ${package} header OFFSET ${at} LIMIT 60)
    string(LENGTH "${header}" header_length)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT header_length EQUAL 60 OR NOT header_end STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
                      INPUT_FILE ${mode_file} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dd failed (${status}) writing the mode of a member of ${package}")
      endif()
    endif()
    # Each member is padded to an even length.
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
