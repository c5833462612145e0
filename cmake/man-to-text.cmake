# Renders the man page IN as plain text into OUT with GROFF: no escape sequences, no
# overstriking, so that any text viewer shows it.
#   cmake -DGROFF=groff -DIN=casleader.1 -DOUT=casleader.txt -P man-to-text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN} OUTPUT_FILE ${OUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "groff failed (${status}) on ${IN}")
endif()
