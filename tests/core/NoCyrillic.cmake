# SPDX-License-Identifier: GPL-3.0-or-later
# No source or header in the folders of a library's sources holds a Cyrillic
# letter (U+0400 to U+04FF); each one found is named by file and line.
#   cmake -DSOURCES=<the libraries' sources> -DSOURCE_ROOT=<folder they lie under>
#         -P NoCyrillic.cmake
# Every file of those folders is read, not only the listed ones, so a header
# that no target names is read too. Sources outside SOURCE_ROOT (generated
# ones) are not ours to word.
cmake_policy(SET CMP0057 NEW) # IN_LIST
set(folders "")
foreach(source ${SOURCES})
  cmake_path(IS_PREFIX SOURCE_ROOT "${source}" NORMALIZE inside)
  if(inside)
    get_filename_component(folder "${source}" DIRECTORY)
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
if(NOT folders)
  message(FATAL_ERROR "no sources under ${SOURCE_ROOT}")
endif()
set(files "")
foreach(folder ${folders})
  file(GLOB found LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.in")
  list(APPEND files ${found})
endforeach()
list(SORT files)

# In UTF-8 the lead bytes 0xD0 to 0xD3 begin exactly the characters U+0400
# to U+04FF, and no other character holds one of them.
string(ASCII 208 first)
string(ASCII 211 last)
set(lead "[${first}-${last}]")
set(found_any FALSE)
foreach(path ${files})
  file(READ "${path}" rest)
  set(line 1)
  while(rest MATCHES "^([^${first}-${last}]*)${lead}")
    set(before "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(LENGTH "${before}" skip)
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    string(REGEX MATCH "^[^\n]*" shown "${rest}")
    string(REGEX MATCH "[^\n]*$" start "${before}")
    file(RELATIVE_PATH name "${SOURCE_ROOT}/.." "${path}")
    message(SEND_ERROR "${name}:${line}: Cyrillic text: ${start}${shown}")
    set(found_any TRUE)
    # On to the next line.
    string(LENGTH "${shown}" skip)
    string(SUBSTRING "${rest}" ${skip} -1 rest)
  endwhile()
endforeach()
if(found_any)
  message(FATAL_ERROR "the libraries without a window hold Russian text: it belongs to the window (src/app/WindowTexts) or the bench window (src/station/StationTexts)")
endif()
list(LENGTH files count)
message(STATUS "${count} sources and headers hold no Cyrillic text")
