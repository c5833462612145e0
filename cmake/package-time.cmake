# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE). Every file in the
# packages, and the .deb's own members, are stamped with SOURCE_DATE_EPOCH when it is set; so that
# two builds of one commit make the same packages byte for byte, it is set here when the builder
# has not: to the time of the last commit of the source tree, or, outside a git work tree (an
# exported tree or a tarball), to the date of the changelog's newest entry, as Debian's tools do.
# The packages' file names and contents otherwise depend on the sources alone.

# The time of the last commit when SOURCE is the top of a git work tree, else "" in VAR.
function(casleader_commit_time source var)
  set(${var} "" PARENT_SCOPE)
  find_program(git_executable git)
  if(NOT git_executable)
    return()
  endif()
  # A tree with no .git of its own inside another repository must not take that one's commit.
  execute_process(COMMAND ${git_executable} -C ${source} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${git_executable} -C ${source} log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND time MATCHES "^[0-9]+$")
    set(${var} ${time} PARENT_SCOPE)
  endif()
endfunction()

# The seconds since 1970 of the newest entry's date in the Debian changelog CHANGELOG (its
# " -- NAME <ADDRESS>  Wed, 23 Dec 2026 18:45:41 +0000" line) in VAR; fails if it has none.
function(casleader_changelog_time changelog var)
  file(READ ${changelog} text)
  set(date_pattern "\n -- [^\n]*>  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  string(APPEND date_pattern "([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ")
  string(APPEND date_pattern "([-+])([0-9][0-9])([0-9][0-9])")
  if(NOT text MATCHES "${date_pattern}")
    message(FATAL_ERROR "${changelog}: the newest entry has no \" -- NAME <ADDRESS>  DATE\" line")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: \"${CMAKE_MATCH_2}\" in the newest entry's date is no month")
  endif()
  set(year ${CMAKE_MATCH_3})
  math(EXPR clock "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar, counted in years that
  # begin on 1 March so that a leap day ends its year (the method of H. Hinnant's days_from_civil).
  if(month LESS 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR month_from_march "(${month} + 10) % 12")
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR time "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${clock} - ${offset}")
  set(${var} ${time} PARENT_SCOPE)
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  casleader_commit_time(${CPACK_CASLEADER_SOURCE_DIR} time)
  set(from "the last commit")
  if(time STREQUAL "")
    casleader_changelog_time(${CPACK_CASLEADER_SOURCE_DIR}/changelog time)
    set(from "the changelog's newest entry")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${time})
  message(STATUS "Time stamps of the packages: SOURCE_DATE_EPOCH=${time}, from ${from}")
endif()
