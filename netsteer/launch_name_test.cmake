# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The check of the launch name, one row a name: a good one gives its character
# codes, a bad one stops with the message that says what a name must be.
#   cmake -DCHECK=.../launch_name.cmake -P launch_name_test.cmake
cmake_minimum_required(VERSION 3.25)
set(refused "must be 12 printable characters without blanks")
set(rows
    "hvxfer-steer" "0x68,0x76,0x78,0x66,0x65,0x72,0x2d,0x73,0x74,0x65,0x65,0x72"
    [=[a"b\c$d'f!~#]=] "0x61,0x22,0x62,0x5c,0x63,0x24,0x64,0x27,0x66,0x21,0x7e,0x23"
    "short" "${refused}"
    "thirteen-char" "${refused}"
    "with a blank" "${refused}"
    "tab\tinsides" "${refused}"
    "café-steer1" "${refused}"
    "" "${refused}")
# The child's messages as a pipe gets them: GNU make on a terminal exports MAKE_TERMOUT
# and MAKE_TERMERR, and CMake then colours what it prints even into a pipe.
unset(ENV{MAKE_TERMOUT})
unset(ENV{MAKE_TERMERR})
unset(ENV{CLICOLOR_FORCE})
set(failed 0)
list(LENGTH rows count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rows ${i} name)
  list(GET rows ${j} want)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DNAME=${name}" -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(want STREQUAL refused)
    if(status EQUAL 0 OR NOT err MATCHES "${refused}")
      message(SEND_ERROR "'${name}' was not refused: ${status} ${err}")
      set(failed 1)
    endif()
  elseif(NOT status EQUAL 0 OR NOT err STREQUAL "${want}\n")
    message(SEND_ERROR "'${name}' gave ${status} '${err}', not '${want}'")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message("all names checked")
endif()
