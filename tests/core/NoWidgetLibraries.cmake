# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when one of PROGRAMS (a ;-list, passed with | between them) loads Qt
# Widgets or Qt Gui: the tests of the core run without a window.
string(REPLACE "|" ";" _programs "${PROGRAMS}")
set(_failed "")
foreach(_program ${_programs})
  execute_process(COMMAND ldd "${_program}" OUTPUT_VARIABLE _libraries RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    list(APPEND _failed "${_program}: ldd failed (${_status})")
  elseif(_libraries MATCHES "libQt6(Widgets|Gui)[.]so")
    list(APPEND _failed "${_program}: loads ${CMAKE_MATCH_0}")
  endif()
endforeach()
if(_failed)
  string(REPLACE ";" "\n" _failed "${_failed}")
  message(FATAL_ERROR "core tests with a window library:\n${_failed}")
endif()
list(LENGTH _programs _count)
message(STATUS "${_count} core test programs, none with Qt Widgets or Qt Gui")
