# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a throwaway publisher key pair for the tests:
#   cmake -DSIGN=<kd718-sign> -DOUT=<folder> -P MakeTestKey.cmake
# writes OUT/testkey.pem and OUT/TestKey.h (the public key as TEST_PUBLISHER_KEY).
file(MAKE_DIRECTORY "${OUT}")
file(REMOVE "${OUT}/testkey.pem")
execute_process(COMMAND "${SIGN}" --generate "${OUT}/testkey.pem"
  OUTPUT_VARIABLE hex OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT hex MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "kd718-sign --generate failed (${rc}): ${hex}")
endif()
file(WRITE "${OUT}/TestKey.h"
  "// Made by the build: a throwaway publisher key for the tests.\n"
  "#pragma once\n"
  "#define TEST_PUBLISHER_KEY \"${hex}\"\n")
