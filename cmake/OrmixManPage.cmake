# Prepares a manual page for installation (cmake -P, from ormix_install_man):
# the version in its .TH line becomes the project's, and on Linux the page
# is compressed as Debian ships manual pages (gzip -9n).
#   -DIN=<page> -DOUT=<file> -DVERSION=<x.y> [-DGZIP=<gzip>]
file(READ "${IN}" page)
string(REGEX REPLACE "(\n?\\.TH [^\n]*\")ORMIX [0-9.]+\"" "\\1ORMIX ${VERSION}\"" page "${page}")
if(GZIP)
  file(WRITE "${OUT}.plain" "${page}")
  execute_process(COMMAND "${GZIP}" -9nf "${OUT}.plain" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUT}.plain")
  endif()
  file(RENAME "${OUT}.plain.gz" "${OUT}")
else()
  file(WRITE "${OUT}" "${page}")
endif()
