# The core reaches neither Qt Widgets nor Qt Gui: every header that its
# sources included, as the compiler listed them in its dependency files.
#   cmake -DOBJECTS=path/to/kd718_core.dir -P WidgetFree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DepFiles.cmake)
foreach(depfile ${depfiles})
  file(STRINGS "${depfile}" lines REGEX "/Qt(Widgets|Gui)/")
  if(lines)
    list(GET lines 0 first)
    message(FATAL_ERROR "${depfile} includes a window header:\n${first}")
  endif()
endforeach()
list(LENGTH depfiles count)
message(STATUS "${count} core sources include no Qt Widgets or Qt Gui header")
