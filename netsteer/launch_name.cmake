# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The launch name that netsteer and its launcher share, as a build setting.
#
# netsteer_launch_name_bytes(NAME OUT) checks that NAME is 12 printable
# characters without blanks and sets OUT to its character codes, "0x68,0x76,...",
# which the compiler gets in place of a quoted text so that no character needs
# escaping. Run as a script it checks one name:
#   cmake -DNAME=... -P launch_name.cmake
function(netsteer_launch_name_bytes name out)
  string(LENGTH "${name}" length)
  if(NOT length EQUAL 12 OR NOT "${name}" MATCHES "^[!-~]+$")
    message(FATAL_ERROR "NETSTEER_LAUNCH_NAME must be 12 printable characters without blanks, "
                        "not '${name}'")
  endif()
  string(HEX "${name}" hex)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE ",$" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED NAME)
  netsteer_launch_name_bytes("${NAME}" bytes)
  message("${bytes}")
endif()
