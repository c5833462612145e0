# Copies the text file IN to OUT with CR LF line ends, as Windows programs show text best.
#   cmake -DIN=README.md -DOUT=windows-text/README.md -P windows-text.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
