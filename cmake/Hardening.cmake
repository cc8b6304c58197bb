# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Warnings and hardening for every target in the tree, from hardening.flags beside this file
# (setuptools' build of FileMeta reads the same file).
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# halvorn_flags(FILE KEY VAR) sets VAR to the list of flags on the "KEY:" lines of FILE, and
# configures again when FILE changes.
function(halvorn_flags file key var)
  file(STRINGS ${file} lines REGEX "^[ \t]*${key}[ \t]*:")
  set(flags "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX REPLACE "^[ \t]*${key}[ \t]*:" "" line "${line}")
    separate_arguments(line UNIX_COMMAND "${line}")
    list(APPEND flags ${line})
  endforeach()
  set(${var} ${flags} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()

set(HALVORN_HARDENING_FLAGS ${CMAKE_CURRENT_LIST_DIR}/hardening.flags)
halvorn_flags(${HALVORN_HARDENING_FLAGS} compile _hv_flags)
add_compile_options(${_hv_flags})
halvorn_flags(${HALVORN_HARDENING_FLAGS} link _hv_flags)
add_link_options(${_hv_flags})

if(HALVORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
else()
  halvorn_flags(${HALVORN_HARDENING_FLAGS} optimized _hv_flags)
  foreach(flag IN LISTS _hv_flags)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  endforeach()
endif()
