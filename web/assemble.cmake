# Puts the page together: index.html with its style, its script, the zip library, and the worker's
# code (the module's bytes as hex digits, its loader, then worker.js) held in a script element the
# page starts the worker from. Beside it, what makes the page installable and usable without a
# network once served: its manifest, its icon and its service worker, named after a hash of them.
# The counts' defaults and bound are the command line's own, read from COUNTS_HEADER
# (cli/command_line.h), so that the page refuses what the tool refuses; the controls of a text's
# direction, which the page replaces in the names of its .zip, are the table the tool's report
# shows as bytes, read from DIRECTION_HEADER (cassette/direction_controls.h).
#   cmake -DSOURCE=web -DMODULE=casleader_web.js -DMODULE_CODE=casleader_web.wasm
#         -DZIP_LIBRARY=... -DZIP_LICENSE=... -DCOUNTS_HEADER=cli/command_line.h
#         -DDIRECTION_HEADER=cassette/direction_controls.h
#         -DVERSION=1.0 -DOUTPUT=site/index.html -P assemble.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE}/index.html page)
file(READ ${SOURCE}/style.css style)
file(READ ${SOURCE}/page.js script)
file(READ ${SOURCE}/worker.js worker)
file(READ ${MODULE} module)
file(READ ${MODULE_CODE} module_code HEX)
file(READ ${ZIP_LIBRARY} zip_library)
file(READ ${ZIP_LICENSE} zip_license)
file(READ ${COUNTS_HEADER} counts_header)
file(READ ${DIRECTION_HEADER} direction_header)

foreach(name DEFAULT_LEADER_SIZE DEFAULT_BLOCK_GAP LARGEST_OPTION_COUNT)
  if(NOT counts_header MATCHES "inline constexpr std::int16_t ${name} = ([0-9]+);")
    message(FATAL_ERROR "${COUNTS_HEADER} holds no ${name} the page can read")
  endif()
  set(${name} ${CMAKE_MATCH_1})
  string(REPLACE "@@${name}@@" "${${name}}" page "${page}")
endforeach()

# The table's {first, last} pairs become a list of [first, last] for the page's script. Anything
# else between its braces is a form this reading does not know, and fails the build.
set(pair "{0x[0-9A-Fa-f]+, 0x[0-9A-Fa-f]+}")
if(NOT direction_header MATCHES "DIRECTION_CONTROLS\\[\\] = {([^;]*)};")
  message(FATAL_ERROR "${DIRECTION_HEADER} holds no DIRECTION_CONTROLS the page can read")
endif()
set(table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "${pair}" pairs "${table}")
string(REGEX REPLACE "${pair}|[ \n,]" "" rest "${table}")
if(NOT pairs OR NOT rest STREQUAL "")
  message(FATAL_ERROR "${DIRECTION_HEADER}: DIRECTION_CONTROLS holds more than {0x..., 0x...} "
                      "pairs, which the page cannot read: \"${rest}\"")
endif()
string(REPLACE "{" "[" pairs "${pairs}")
string(REPLACE "}" "]" pairs "${pairs}")
string(REPLACE ";" ", " pairs "${pairs}")
string(REPLACE "@@DIRECTION_CONTROLS@@" "[${pairs}]" page "${page}")

# Text inside a script element ends at its first "</script": none of it may hold one.
foreach(name script worker module zip_library zip_license)
  string(TOLOWER "${${name}}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${name} holds \"</script\" and cannot be put inside the page")
  endif()
endforeach()
string(FIND "${style}" "</style" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "style.css holds \"</style\"")
endif()

string(REPLACE "@@VERSION@@" "${VERSION}" page "${page}")
string(REPLACE "@@STYLE@@" "${style}" page "${page}")
string(REPLACE "@@ZIP_LICENSE@@" "${zip_license}" page "${page}")
string(REPLACE "@@ZIP_LIBRARY@@" "${zip_library}" page "${page}")
string(REPLACE "@@WORKER@@" "const CASLEADER_WASM = '${module_code}';\n${module}\n${worker}" page
               "${page}")
string(REPLACE "@@PAGE@@" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")

get_filename_component(site ${OUTPUT} DIRECTORY)
file(READ ${SOURCE}/manifest.webmanifest manifest)
file(READ ${SOURCE}/icon.svg icon)
file(READ ${SOURCE}/service-worker.js service_worker)
file(WRITE ${site}/manifest.webmanifest "${manifest}")
file(WRITE ${site}/icon.svg "${icon}")
string(SHA256 site_hash "${page}${manifest}${icon}")
string(SUBSTRING ${site_hash} 0 16 site_hash)
string(REPLACE "@@SITE_HASH@@" "${site_hash}" service_worker "${service_worker}")
file(WRITE ${site}/service-worker.js "${service_worker}")
