# SPDX-License-Identifier: GPL-3.0-or-later
# Refuses a weak KD718_PUBLISHER_KEY while configuring: a key of small order
# (the neutral point 01 00..00, say), outside the curve's group of prime order,
# or in non-canonical encoding lets anyone forge signatures that pass. The check
# is the program's own (src/update/SignedProgram.cpp, with libsodium), built and
# run here as a small helper; its verdict is kept per key, so a configure run
# with an unchanged key does not build it again.
#
# The all-zero key is the placeholder of an unconfigured build: accepted here,
# it makes a program that accepts no update at all.
function(kd718_check_publisher_key key)
  if(key MATCHES "^0+$")
    message(STATUS "KD718_PUBLISHER_KEY is the all-zero placeholder: this build accepts no update")
    return()
  endif()
  if(DEFINED CACHE{_KD718_USABLE_PUBLISHER_KEY} AND "${_KD718_USABLE_PUBLISHER_KEY}" STREQUAL "${key}")
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(WARNING "KD718_PUBLISHER_KEY cannot be checked when cross-compiling; "
                    "the program refuses a weak key when it runs (and then accepts no update)")
    return()
  endif()
  set(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  try_run(run_result compile_result
    ${CMAKE_BINARY_DIR}/publisher-key-check
    SOURCES ${top}/cmake/PublisherKeyCheck.cpp ${top}/src/update/SignedProgram.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${top}/src;${SODIUM_INCLUDE_DIRS}"
                "-DLINK_DIRECTORIES=${SODIUM_LIBRARY_DIRS}"
    LINK_LIBRARIES ${SODIUM_LIBRARIES}
    CXX_STANDARD 20
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output
    ARGS ${key})
  if(NOT compile_result)
    message(FATAL_ERROR "Could not build the check of KD718_PUBLISHER_KEY:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "KD718_PUBLISHER_KEY ${key} is not a usable Ed25519 public key: it is of small "
                        "order, outside the group of prime order, or not canonically encoded, so signatures "
                        "could be forged under it. Use the key that kd718-sign --public prints.")
  endif()
  set(_KD718_USABLE_PUBLISHER_KEY "${key}" CACHE INTERNAL "The last KD718_PUBLISHER_KEY found usable")
endfunction()
