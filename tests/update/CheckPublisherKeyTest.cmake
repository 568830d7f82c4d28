# SPDX-License-Identifier: GPL-3.0-or-later
# Configuring with a weak KD718_PUBLISHER_KEY fails and names the problem;
# a real key and the all-zero placeholder pass. One build folder for all
# keys, one after the other, as a user reconfigures with another key.
#   cmake -DSOURCE=<tests/update/publisher-key> -DWORK=<folder> -P CheckPublisherKeyTest.cmake
set(zeros 00000000000000000000000000000000000000000000000000000000000000)
set(cases
  "a real key (RFC 8032, test 1)|d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a|accepted"
  "the neutral point|01${zeros}|refused"
  "a point of order 8|c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a|refused"
  "the neutral point, non-canonical|eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f|refused"
  "not a point of the curve|0200000000000000000000000000000000000000000000000000000000000000|refused"
  "the all-zero placeholder|00${zeros}|accepted")
set(failures 0)
file(REMOVE_RECURSE "${WORK}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 key)
  list(GET fields 2 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -DKEY=${key}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(rc EQUAL 0)
    set(got accepted)
  elseif(err MATCHES "is not a usable Ed25519 public key")
    set(got refused)
  else()
    set(got "failed otherwise: ${err}")
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${name} (${key}): expected ${expected}, got ${got}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: ${got}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the publisher key cases went wrong")
endif()
