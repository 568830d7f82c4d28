# SPDX-License-Identifier: GPL-3.0-or-later
# The libraries loaded with the program before it runs: libcurl and the
# libraries it needs are not among them (the first request loads libcurl), nor
# libsodium (the first signature check loads it), nor hidapi and libudev (the
# real HID controller loads them).
#   cmake -DPROGRAM=path/to/KD718.exe -P LibrariesOnDemand.cmake
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
foreach(library libcurl libssl libnghttp2 libssh2 libldap libgssapi_krb5 libsodium libhidapi-hidraw libudev)
  if(loaded MATCHES "${library}[-.]")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start:\n${loaded}")
  endif()
endforeach()
