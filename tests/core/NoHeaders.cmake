# SPDX-License-Identifier: GPL-3.0-or-later
# A library's sources include no header matching PATTERN: every header that
# they included, as the compiler listed them in its dependency files.
#   cmake -DOBJECTS=path/to/<library>.dir -DSOURCES=<the library's sources>
#         -DSOURCE_ROOT=<folder the object paths are relative to>
#         -DPATTERN=<regex> -DWHAT=<what the headers are> [-DFROM=<regex>] -P NoHeaders.cmake
# FROM, when given, limits the check to the sources whose path (relative to
# SOURCE_ROOT) it matches.
# Dependency files left in the object folder by sources that have since moved
# to another library are not the library's and are skipped.
cmake_policy(SET CMP0057 NEW) # IN_LIST
file(GLOB_RECURSE all_depfiles RELATIVE "${OBJECTS}" "${OBJECTS}/*.o.d")
set(depfiles "")
foreach(relative ${all_depfiles})
  string(REGEX REPLACE "\\.o\\.d$" "" source "${relative}")
  if(FROM AND NOT source MATCHES "${FROM}")
    continue()
  endif()
  if(NOT SOURCES OR "${SOURCE_ROOT}/${source}" IN_LIST SOURCES)
    list(APPEND depfiles "${OBJECTS}/${relative}")
  endif()
endforeach()
if(NOT depfiles)
  message(FATAL_ERROR "no dependency files under ${OBJECTS}: build the library first")
endif()
foreach(depfile ${depfiles})
  file(STRINGS "${depfile}" lines REGEX "${PATTERN}")
  if(lines)
    list(GET lines 0 first)
    message(FATAL_ERROR "${depfile} includes ${WHAT}:\n${first}")
  endif()
endforeach()
list(LENGTH depfiles count)
message(STATUS "${count} sources include no ${WHAT}")
