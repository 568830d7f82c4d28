# The core includes no header of the virtual KD718, the traces or the
# programs' choice of devices: every header that its sources included, as the
# compiler listed them in its dependency files.
#   cmake -DOBJECTS=path/to/kd718_core.dir -P WithoutDevices.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DepFiles.cmake)
foreach(depfile ${depfiles})
  file(STRINGS "${depfile}" lines REGEX "[/ ]src/(sim|trace|wiring)/[^ ]*\\.h")
  if(lines)
    list(GET lines 0 first)
    message(FATAL_ERROR "${depfile} includes a header of the devices library:\n${first}")
  endif()
endforeach()
list(LENGTH depfiles count)
message(STATUS "${count} core sources include no header of sim, trace or wiring")
