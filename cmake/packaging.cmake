# What `cmake --install` puts where, and the packages `cpack` makes from it: a Debian package
# from a Linux build, a .zip from a Windows build (the windows preset).

# Folders that the install makes are rwxr-xr-x whatever the umask of the build, as Debian wants
# them (a umask of 002 would make them group-writable in the package).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The .zip unpacks into one folder: casleader.exe, the man page as plain text, the README and
  # the licence. The three texts are copied into windows-text/ with CR LF line ends, which every
  # Windows program shows as lines (Notepad before Windows 10's of 2018 shows LF as nothing).
  find_program(GROFF_EXECUTABLE groff REQUIRED)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/casleader.txt
    COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_EXECUTABLE} -DIN=${PROJECT_BINARY_DIR}/casleader.1
            -DOUT=${PROJECT_BINARY_DIR}/casleader.txt -P ${PROJECT_SOURCE_DIR}/cmake/man-to-text.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/casleader.1 ${PROJECT_SOURCE_DIR}/cmake/man-to-text.cmake
    COMMENT "Rendering the man page as plain text"
  )
  set(windows_text_dir ${PROJECT_BINARY_DIR}/windows-text)
  set(windows_texts "")
  foreach(from_and_name IN ITEMS "${PROJECT_BINARY_DIR}/casleader.txt|casleader.txt"
                                 "${PROJECT_SOURCE_DIR}/README.md|README.md"
                                 "${PROJECT_SOURCE_DIR}/LICENSE|LICENSE.txt")
    string(REPLACE "|" ";" from_and_name "${from_and_name}")
    list(GET from_and_name 0 from)
    list(GET from_and_name 1 name)
    add_custom_command(
      OUTPUT ${windows_text_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -DIN=${from} -DOUT=${windows_text_dir}/${name}
              -P ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
      DEPENDS ${from} ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
      COMMENT "Writing ${name} with CR LF line ends"
    )
    list(APPEND windows_texts ${windows_text_dir}/${name})
  endforeach()
  add_custom_target(casleader_windows_text ALL DEPENDS ${windows_texts})
  # Built with the tool, so that a build of the casleader target alone has all that cpack packs.
  add_dependencies(casleader casleader_windows_text)
  install(TARGETS casleader RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
  # cpack stages the files and windows-zip.cmake makes the .zip of them.
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake)
else()
  # The man page and the changelog are installed compressed, as Debian's are (man reads the page
  # either way), with gzip -9n: no file name and no time stamp in the header, so that the same
  # sources make the same package. CMake's own gzip (file(ARCHIVE_CREATE)) stamps the time of the
  # build.
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  # Compresses IN into OUT at configure time, as casleader.1 itself is made.
  function(casleader_gzip in out)
    execute_process(COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${in} OUTPUT_FILE ${out}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE ${out})
      message(FATAL_ERROR "gzip failed (${status}) on ${in}")
    endif()
  endfunction()
  casleader_gzip(${PROJECT_BINARY_DIR}/casleader.1 ${PROJECT_BINARY_DIR}/casleader.1.gz)
  # The licence as Debian's machine-readable copyright file, made from LICENSE: its copyright
  # line, then the text under it with each line indented by one blank and an empty line as " .".
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(licence_copyright "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" licence_text "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " licence_text " ${licence_text}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @licence_copyright@
License: Expat
@licence_text@
")
  install(TARGETS casleader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cpack's, or `cmake --install --strip`) drops the .comment section too:
  # the compiler's and the C library's version strings, which no program reads and which
  # differ between build machines.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section .comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/casleader\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"objcopy failed (\${status}) on the installed casleader\")
      endif()
    endif()")
  install(FILES ${PROJECT_BINARY_DIR}/casleader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The changelog is in Debian's format: a Debian package whose version has no Debian revision is
  # native, and its one changelog, changelog.gz, is read as Debian's. Its newest entry must be
  # this version's, so that a new version is never packaged without one.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/changelog)
  file(READ ${PROJECT_SOURCE_DIR}/changelog changelog)
  string(REGEX MATCH "^[^\n]*" changelog_top "${changelog}")
  string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
  if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${version_pattern}\\) ")
    message(FATAL_ERROR "The newest entry of the changelog is \"${changelog_top}\", not version "
                        "${PROJECT_VERSION}: add an entry for it at the top of changelog")
  endif()
  casleader_gzip(${PROJECT_SOURCE_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES README.md ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME casleader)
set(CPACK_PACKAGE_VENDOR "casleader maintainers")
set(CPACK_PACKAGE_CONTACT "casleader maintainers <maintainers@users.noreply.c-seed-d066f887.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, as its lines stand in the Debian package: each is indented by one blank
# there, and Debian wants no line longer than 80 columns, so these keep under 80.
set(CPACK_PACKAGE_DESCRIPTION
    "casleader reads a .CAS cassette tape image, lists every block and the fields
of every file's name block, checks each checksum, and writes a new image in
which every block is copied byte for byte and everything between blocks is
replaced by fresh runs of the leader byte 0x55, as long as asked for. Tapes
whose leaders and gaps are too short then load reliably.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The time stamps of the packages when the builder sets no SOURCE_DATE_EPOCH (see the file). Once
# the packages are made, dpkg-deb puts the .deb together again from what cpack gave it, without
# what cpack took from the build machine (see deb-repack.cmake), and SHA256SUMS is written
# beside the packages.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)
set(CPACK_CASLEADER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-repack.cmake
                             ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The Depends line from the libraries the executable links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
