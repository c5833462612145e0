# Run by cpack for the Windows package (CPACK_EXTERNAL_PACKAGE_SCRIPT) once the files are staged
# in CPACK_TEMPORARY_DIRECTORY: makes the .zip of them, one folder named after the package, as
# zip.cmake makes every .zip, each file with the mode the install gave it.
include(${CMAKE_CURRENT_LIST_DIR}/zip.cmake)
set(zip ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
casleader_make_zip(${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME} ${zip}
                   ${CPACK_TOPLEVEL_DIRECTORY}/zip)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
