# The compiler's dependency files of a library's current sources, in
# `depfiles`. Files left in the object folder by sources that have since moved
# to another library are not the library's and are skipped.
#   OBJECTS   path/to/<library>.dir
#   SOURCES   the library's sources (absolute paths), ;-separated
#   SOURCE_ROOT  the folder the object folder's paths are relative to
cmake_policy(SET CMP0057 NEW) # IN_LIST
file(GLOB_RECURSE all_depfiles RELATIVE "${OBJECTS}" "${OBJECTS}/*.o.d")
set(depfiles "")
foreach(relative ${all_depfiles})
  string(REGEX REPLACE "\\.o\\.d$" "" source "${relative}")
  if(NOT SOURCES OR "${SOURCE_ROOT}/${source}" IN_LIST SOURCES)
    list(APPEND depfiles "${OBJECTS}/${relative}")
  endif()
endforeach()
if(NOT depfiles)
  message(FATAL_ERROR "no dependency files under ${OBJECTS}: build the library first")
endif()
