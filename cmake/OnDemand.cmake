# SPDX-License-Identifier: GPL-3.0-or-later
# Libraries that the program loads itself at their first use (dlopen) instead
# of with the program: found at configure time, loaded by their SONAME, and
# named among the Debian package's dependencies, since no linked library tells
# dpkg-shlibdeps about them.

# kd718_soname(LIBRARY_FILE OUT_VAR): the SONAME of a shared library; empty
# for a static one, or where objdump cannot tell.
function(kd718_soname file out)
  set(soname "")
  if(CMAKE_OBJDUMP AND file AND NOT file MATCHES "\\.a$")
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE headers ERROR_QUIET)
    if(headers MATCHES "SONAME +([^ \n]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()

# kd718_loaded_on_demand(LIBRARY_FILE FALLBACK_PACKAGE): the package owning
# the file (FALLBACK_PACKAGE where dpkg does not know it) becomes a dependency
# of the Debian package.
function(kd718_loaded_on_demand file fallback)
  set_property(GLOBAL APPEND PROPERTY KD718_LIBRARIES_ON_DEMAND "${file}=${fallback}")
endfunction()

# kd718_on_demand_packages(OUT_VAR): ", package, package ..." for them all.
function(kd718_on_demand_packages out)
  get_property(entries GLOBAL PROPERTY KD718_LIBRARIES_ON_DEMAND)
  set(packages "")
  foreach(entry ${entries})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 package)
    file(REAL_PATH "${file}" real)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner ERROR_QUIET)
    if(owner MATCHES "^([^:,]+)")
      set(package "${CMAKE_MATCH_1}")
    endif()
    string(APPEND packages ", ${package}")
  endforeach()
  set(${out} "${packages}" PARENT_SCOPE)
endfunction()
