# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Installation layout, and the tests of it and of the Debian packages (debian/).
#
# Every rule is guarded by the target it installs, so the tree configures and packages
# whatever subset of the tools is there.
#
#   bin/        filesum, bench_in, bench_out; bench_sweep (bench/CMakeLists.txt installs it)
#   sbin/       netsteer: set-user-ID root, runnable by one group only (root:GROUP 4750);
#               see below for who sets that mode
#   share/man/  filesum(1), bench_in(1), bench_out(1), bench_sweep(1), netsteer(8)
#   FileMeta    into the site folder of each Python it was built for:
#                 python2.7  lib/python2.7/dist-packages
#                 python3    lib/python3/dist-packages when the prefix is /usr (Debian's
#                            folder for modules that carry their ABI tag), otherwise
#                            lib/python3.X/dist-packages, which Debian's python3 searches
#                            under /usr/local
#               The choice is made when installing, from the prefix given then.

set(_hv_programs)
foreach(tool filesum bench_in bench_out)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
    list(APPEND _hv_programs ${tool})
  endif()
endforeach()

# The members of this group may launch netsteer; nobody else can execute it.
set(NETSTEER_GROUP "halvorn" CACHE STRING "Group whose members may launch netsteer")
if(NOT NETSTEER_GROUP MATCHES "^[a-z_][a-z0-9_-]*$" OR NETSTEER_GROUP MATCHES "^.................................")
  message(FATAL_ERROR "NETSTEER_GROUP '${NETSTEER_GROUP}': a group name is up to 32 lower-case letters, "
                      "digits, '_' or '-', not starting with a digit or '-'")
endif()

if(TARGET netsteer)
  # The copy client runs as an ordinary user; the helper must gain root on its own,
  # for the members of NETSTEER_GROUP only. The file is installed without the
  # set-user-ID bit, and only a root install into its final place (no DESTDIR) then
  # makes it root:GROUP 4750, creating the group when missing. A staged install
  # leaves that to the package's maintainer scripts. An older copy is removed first,
  # so that nothing is ever written into a set-user-ID file.
  install(CODE "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/netsteer\")" COMPONENT netsteer)
  install(TARGETS netsteer RUNTIME DESTINATION sbin COMPONENT netsteer
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
  # Only what netsteer/setuid-check passes gets the bit: the installed file itself, read as
  # the loader reads it (no run path, no library from outside the system's folders, no
  # instrumentation runtime, hardened). Anything else is installed without the bit. A root
  # install then gives it with netsteer_setuid_install, which judges and changes the file it
  # opened once, below folders only root can write to.
  string(CONFIGURE [[
    set(_hv_group "@NETSTEER_GROUP@")
    set(_hv_helper "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/sbin/netsteer")
    set(_hv_check "@PROJECT_SOURCE_DIR@/netsteer/setuid-check")
    set(_hv_cxx "CXX=@CMAKE_CXX_COMPILER@ @CMAKE_CXX_COMPILER_ARG1@")
    execute_process(COMMAND env ${_hv_cxx} /bin/sh ${_hv_check} ${_hv_helper}
                    RESULT_VARIABLE _hv_status ERROR_VARIABLE _hv_refusal ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT _hv_status EQUAL 0 AND _hv_refusal STREQUAL "")
      set(_hv_refusal "the check failed (status ${_hv_status})")
    elseif(_hv_status EQUAL 0)
      set(_hv_refusal "")
    endif()
    execute_process(COMMAND id -u OUTPUT_VARIABLE _hv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _hv_refusal STREQUAL "")
      # Instrumentation runtimes take files and options from the caller's environment.
      message(WARNING "netsteer is not a release build: installed without the set-user-ID bit, "
                      "which it must never get: ${_hv_refusal}")
    elseif(NOT "$ENV{DESTDIR}" STREQUAL "")
      message(STATUS "netsteer staged without the set-user-ID bit; where it is installed, "
                     "root:${_hv_group} mode 4750 (the Debian package sets that)")
    elseif(NOT _hv_uid STREQUAL "0")
      message(WARNING "installing netsteer as user ${_hv_uid}: installed without the set-user-ID "
                      "bit, it refuses every command with status 3 until root makes it "
                      "root:${_hv_group} mode 4750")
    else()
      execute_process(COMMAND getent group ${_hv_group} OUTPUT_QUIET RESULT_VARIABLE _hv_missing)
      if(_hv_missing)
        # Debian's addgroup where adduser is installed, else groupadd (passwd), which
        # every Debian has; both take --system NAME.
        find_program(_hv_addgroup NAMES addgroup groupadd PATHS /usr/sbin /sbin)
        set(_hv_failed 1)
        if(_hv_addgroup)
          execute_process(COMMAND ${_hv_addgroup} --system ${_hv_group} RESULT_VARIABLE _hv_failed)
        endif()
        if(_hv_failed)
          message(FATAL_ERROR "cannot create the group ${_hv_group} for netsteer")
        endif()
      endif()
      execute_process(COMMAND env ${_hv_cxx} "$<TARGET_FILE:netsteer_setuid_install>" ${_hv_check}
                              ${_hv_group} ${_hv_helper}
                      RESULT_VARIABLE _hv_status ERROR_VARIABLE _hv_refusal ERROR_STRIP_TRAILING_WHITESPACE)
      if(_hv_status EQUAL 0)
        message(STATUS "netsteer: root:${_hv_group} mode 4750; admit a user with 'adduser USER ${_hv_group}'")
      elseif(_hv_status EQUAL 1)
        message(WARNING "netsteer: installed without the set-user-ID bit: ${_hv_refusal}")
      else()
        message(FATAL_ERROR "cannot make ${_hv_helper} root:${_hv_group} mode 4750: ${_hv_refusal}")
      endif()
    endif()]] _hv_code @ONLY)
  install(CODE "${_hv_code}" COMPONENT netsteer)
  install(FILES ${PROJECT_SOURCE_DIR}/netsteer/netsteer.8 DESTINATION share/man/man8 COMPONENT netsteer)
  list(APPEND _hv_programs netsteer)
endif()
set(_hv_page_filesum ${PROJECT_SOURCE_DIR}/filesum/filesum.1)
set(_hv_page_bench_in ${PROJECT_SOURCE_DIR}/bench/bench_in.1)
set(_hv_page_bench_out ${PROJECT_SOURCE_DIR}/bench/bench_out.1)
foreach(tool filesum bench_in bench_out)
  if(TARGET ${tool})
    install(FILES ${_hv_page_${tool}} DESTINATION share/man/man1)
  endif()
endforeach()

# The FileMeta builds of filemeta/ for Debian's python2.7 and python3 (their debug builds
# serve the tests only). From Python 3.11 on the Python 3 module keeps to the stable ABI
# (FileMeta.abi3.so), which every later Python 3 loads too.
set(_hv_filemeta2 "")
set(_hv_filemeta3 "")
if(TARGET filemeta_py2)
  set(_hv_filemeta2 filemeta_py2)
endif()
if(TARGET filemeta_py3)
  set(_hv_filemeta3 filemeta_py3)
  get_target_property(_hv_python3_version filemeta_py3 HALVORN_PYTHON_VERSION)
endif()

if(_hv_filemeta2)
  install(TARGETS ${_hv_filemeta2} LIBRARY DESTINATION lib/python2.7/dist-packages)
endif()
if(_hv_filemeta3)
  # Decided when installing, from the prefix given then.
  string(CONFIGURE [[
    string(REGEX REPLACE "(.)/+$" "\\1" _hv_prefix "${CMAKE_INSTALL_PREFIX}")
    if(_hv_prefix STREQUAL "/usr")
      set(HALVORN_PYTHON3_SITE lib/python3/dist-packages)
    else()
      set(HALVORN_PYTHON3_SITE lib/python@_hv_python3_version@/dist-packages)
    endif()]] _hv_code @ONLY)
  install(CODE "${_hv_code}")
  install(TARGETS ${_hv_filemeta3} LIBRARY DESTINATION "\${HALVORN_PYTHON3_SITE}")
endif()

# What the tests need to know about this build.
list(JOIN _hv_programs " " _hv_program_words)
set(_hv_env "PROGRAMS='${_hv_program_words}'\nNETSTEER_GROUP=${NETSTEER_GROUP}\n")
if(TARGET netsteer-launch)
  string(APPEND _hv_env "NETSTEER_LAUNCH=$<TARGET_FILE:netsteer-launch>\n")
endif()
if(_hv_filemeta2)
  string(APPEND _hv_env "FILEMETA2=/usr/lib/python2.7/dist-packages/$<TARGET_FILE_NAME:${_hv_filemeta2}>\n")
endif()
if(_hv_filemeta3)
  string(APPEND _hv_env "FILEMETA3=/usr/lib/python3/dist-packages/$<TARGET_FILE_NAME:${_hv_filemeta3}>\n")
  string(APPEND _hv_env "FILEMETA3_VERSION=${_hv_python3_version}\n")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/build.env CONTENT "${_hv_env}")

if(HALVORN_TESTS)
  add_test(NAME packaging_manpages
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/check_manpages.sh ${PROJECT_BINARY_DIR}/packaging/build.env
                   ${_hv_page_filesum} ${_hv_page_bench_in} ${_hv_page_bench_out}
                   ${PROJECT_SOURCE_DIR}/netsteer/netsteer.8)
  add_test(NAME packaging_stage
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/stage_test.sh ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND})
  # Every installed ELF file free of the C++ runtime. A sanitizer build links it through
  # the sanitizer runtimes, so only the plain build is checked.
  set(_hv_cxx_program "")
  foreach(_t filesum_test bench_in_test netsteer_test filemeta_get_name_test)
    if(TARGET ${_t} AND NOT _hv_cxx_program)
      set(_hv_cxx_program $<TARGET_FILE:${_t}>)
    endif()
  endforeach()
  if(_hv_cxx_program AND NOT HALVORN_SANITIZE)
    add_test(NAME packaging_runtime_libs
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/runtime_libs_test.sh ${PROJECT_BINARY_DIR}
                     ${CMAKE_COMMAND} ${_hv_cxx_program})
  endif()

  # The Debian packages (debian/), built once as make package builds them (packaging_debs)
  # for every test that reads packages, and once more to show that they are reproducible.
  # The tests that build packages carry the label packages, those that need root the label
  # root: make test leaves both out.
  set(_hv_debs ${PROJECT_BINARY_DIR}/packaging/debs)
  # Every file carries its licence and copyright (REUSE).
  add_test(NAME packaging_reuse COMMAND ${PROJECT_SOURCE_DIR}/packaging/reuse_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(packaging_reuse PROPERTIES SKIP_RETURN_CODE 77)
  # Facts stated in more than one file agree with the one place each is kept.
  add_test(NAME packaging_facts COMMAND ${PROJECT_SOURCE_DIR}/packaging/facts_test.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME packaging_version
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/check_version.sh ${PROJECT_SOURCE_DIR}/debian/changelog
                   ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
  add_test(NAME packaging_debs COMMAND ${PROJECT_SOURCE_DIR}/packaging/reproducible_test.sh --build ${_hv_debs})
  add_test(NAME packaging_reproducible COMMAND ${PROJECT_SOURCE_DIR}/packaging/reproducible_test.sh ${_hv_debs})
  add_test(NAME packaging_lintian COMMAND ${PROJECT_SOURCE_DIR}/packaging/lintian_test.sh ${_hv_debs})
  add_test(NAME packaging_lifecycle
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/package_test.sh ${_hv_debs} ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND})
  add_test(NAME packaging_sanitized_refused COMMAND ${PROJECT_SOURCE_DIR}/packaging/sanitized_test.sh)
  add_test(NAME packaging_hardening COMMAND ${PROJECT_SOURCE_DIR}/packaging/hardening_test.sh ${_hv_debs})
  add_test(NAME packaging_piuparts COMMAND ${PROJECT_SOURCE_DIR}/packaging/piuparts_test.sh ${_hv_debs})
  # The packages carry this tree's launch name, which the lifecycle test's launcher uses.
  set_tests_properties(packaging_debs packaging_reproducible PROPERTIES
    ENVIRONMENT "CMAKE_ARGS=-DNETSTEER_LAUNCH_NAME=${NETSTEER_LAUNCH_NAME}")
  set_tests_properties(packaging_debs PROPERTIES FIXTURES_SETUP halvorn_debs)
  set_tests_properties(packaging_reproducible packaging_lintian packaging_lifecycle packaging_hardening
                       packaging_piuparts PROPERTIES FIXTURES_REQUIRED halvorn_debs)
  set_tests_properties(packaging_debs packaging_reproducible packaging_lintian packaging_lifecycle
                       packaging_sanitized_refused packaging_hardening packaging_piuparts
                       PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS packages)
  set_tests_properties(packaging_lifecycle packaging_piuparts PROPERTIES LABELS "packages;root")
  # Seconds each takes on a 2-core machine, so that a first run starts the long ones first
  # (later runs go by CTest's own record); packaging_debs, which the others wait for, at once.
  set_tests_properties(packaging_debs PROPERTIES COST 1000)
  set_tests_properties(packaging_sanitized_refused PROPERTIES COST 300)
  set_tests_properties(packaging_lifecycle packaging_piuparts packaging_reproducible PROPERTIES COST 60)
  set_tests_properties(packaging_lintian PROPERTIES COST 20)
  # It installs the packages into /usr and purges them again, beside the other tests: they
  # use this tree's programs and modules by their paths. Only the virtual environments of
  # filemeta_py3_* also see Debian's site-packages, where python3-filemeta lands.
  set_tests_properties(packaging_lifecycle PROPERTIES RESOURCE_LOCK debian_site_packages)
endif()
