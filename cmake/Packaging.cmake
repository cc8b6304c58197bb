# Installation layout, the Debian package, and the tests of both.
#
# Every rule is guarded by the target it installs, so the tree configures and packages
# whatever subset of the tools is there.
#
#   bin/        filesum, bench_in, bench_out
#   sbin/       netsteer: set-user-ID root, runnable by one group only (root:GROUP 4750);
#               see below for who sets that mode
#   share/man/  filesum(1), bench_in(1), bench_out(1), netsteer(8)
#   FileMeta    into the site folder of each Python it was built for:
#                 python2.7  lib/python2.7/dist-packages
#                 python3    lib/python3/dist-packages when the prefix is /usr (Debian's
#                            folder for modules that carry their ABI tag), otherwise
#                            lib/python3.X/dist-packages, which Debian's python3 searches
#                            under /usr/local
#               The choice is made when installing, from the prefix given then.

set(HALVORN_PACKAGE_NAME "halvorn-tools" CACHE STRING "Name of the Debian package")
set(HALVORN_PACKAGE_MAINTAINER "Halvorn tools team <halvorn-tools@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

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
  install(CODE "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/netsteer\")")
  install(TARGETS netsteer RUNTIME DESTINATION sbin
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
  # The install script runs without this project's policies: there, if(ON) and
  # if(1) are false (CMP0012), so the setting is tested as a variable's value,
  # which every policy reads alike. Independently, a helper that carries a
  # sanitizer runtime, however it was built, never gets the bit.
  set(_hv_sanitized FALSE)
  if(HALVORN_SANITIZE)
    set(_hv_sanitized TRUE)
  endif()
  string(CONFIGURE [[
    set(_hv_group "@NETSTEER_GROUP@")
    set(_hv_helper "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/sbin/netsteer")
    set(_hv_sanitized @_hv_sanitized@)
    file(STRINGS "${_hv_helper}" _hv_runtime REGEX "__(asan|ubsan|tsan|msan|lsan)_" LIMIT_COUNT 1)
    execute_process(COMMAND id -u OUTPUT_VARIABLE _hv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_hv_sanitized OR _hv_runtime)
      # A sanitizer runtime reads its options from the caller's environment.
      message(WARNING "netsteer is a sanitizer build: installed without the set-user-ID bit")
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
      execute_process(COMMAND chown root:${_hv_group} ${_hv_helper} RESULT_VARIABLE _hv_failed)
      if(NOT _hv_failed)
        execute_process(COMMAND chmod 4750 ${_hv_helper} RESULT_VARIABLE _hv_failed)
      endif()
      if(_hv_failed)
        message(FATAL_ERROR "cannot make ${_hv_helper} root:${_hv_group} mode 4750")
      endif()
      message(STATUS "netsteer: root:${_hv_group} mode 4750; admit a user with 'adduser USER ${_hv_group}'")
    endif()]] _hv_code @ONLY)
  install(CODE "${_hv_code}")
  install(FILES ${PROJECT_SOURCE_DIR}/netsteer/netsteer.8 DESTINATION share/man/man8)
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

# The FileMeta builds of modules/ for Debian's python2.7 and python3 (their debug builds
# serve the tests only). The Python 3 module's suffix names the minor version it is for.
set(_hv_filemeta2 "")
set(_hv_filemeta3 "")
if(TARGET filemeta_py2)
  set(_hv_filemeta2 filemeta_py2)
endif()
if(TARGET filemeta_py3)
  get_target_property(_suffix filemeta_py3 SUFFIX)
  if(_suffix MATCHES "^\\.cpython-3([0-9]+)-")
    set(_hv_filemeta3 filemeta_py3)
    set(_hv_python3_version "3.${CMAKE_MATCH_1}")
  else()
    message(WARNING "FileMeta for Python 3 has the suffix '${_suffix}': not installed")
  endif()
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

# The Debian package: everything under /usr, files owned by root, dependencies on the
# libraries the programs link found by dpkg-shlibdeps, and on the interpreters the
# modules were built for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HALVORN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvorn")
set(CPACK_PACKAGE_CONTACT ${HALVORN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native tools of the Halvorn tape-backed mass storage system")
set(CPACK_PACKAGE_DESCRIPTION
    "filesum prints the seeded Adler-32 of a file; bench_in and bench_out drive a tape
device or a file with fixed-size transfers; netsteer is the set-user-ID helper that
the copy client starts to change host routes and ARP entries, runnable by the members
of the group ${NETSTEER_GROUP} only; FileMeta gives Python
programs the extended attributes of files.")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(_hv_depends "")
if(_hv_filemeta2)
  # At least the release it was built and tested with.
  set(_hv_python2_dep "python2.7")
  if(FILEMETA_PYTHON2)
    execute_process(COMMAND ${FILEMETA_PYTHON2} -c "import platform; print(platform.python_version())"
                    OUTPUT_VARIABLE _hv_python2_version OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _hv_failed)
    if(NOT _hv_failed AND _hv_python2_version MATCHES "^2\\.7\\.[0-9]+$")
      set(_hv_python2_dep "python2.7 (>= ${_hv_python2_version})")
    endif()
  endif()
  list(APPEND _hv_depends "${_hv_python2_dep}")
endif()
if(_hv_filemeta3)
  # A module with an ABI tag loads only into that minor version.
  string(REGEX REPLACE "^3\\.([0-9]+)$" "\\1" _minor ${_hv_python3_version})
  math(EXPR _next "${_minor} + 1")
  list(APPEND _hv_depends "python3 (>= ${_hv_python3_version}~)" "python3 (<< 3.${_next})")
endif()
if(TARGET netsteer)
  # The maintainer scripts create the group with addgroup and set the helper's
  # owner and mode through dpkg-statoverride, so that an administrator's own
  # override survives upgrades. The package itself holds the helper without the
  # set-user-ID bit.
  list(APPEND _hv_depends adduser)
  set(_hv_helper_path ${CPACK_INSTALL_PREFIX}/sbin/netsteer)
  foreach(script postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${PROJECT_BINARY_DIR}/packaging/debian/${script}
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/debian/${script})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
list(JOIN _hv_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)

# What the tests need to know about this build.
list(JOIN _hv_programs " " _hv_program_words)
set(_hv_env "PACKAGE_NAME=${HALVORN_PACKAGE_NAME}\nPROGRAMS='${_hv_program_words}'\nNETSTEER_GROUP=${NETSTEER_GROUP}\n")
if(TARGET netsteer-launch)
  string(APPEND _hv_env "NETSTEER_LAUNCH=$<TARGET_FILE:netsteer-launch>\n")
endif()
if(_hv_filemeta2)
  string(APPEND _hv_env "FILEMETA2=/usr/lib/python2.7/dist-packages/$<TARGET_FILE_NAME:${_hv_filemeta2}>\n")
endif()
if(_hv_filemeta3)
  string(APPEND _hv_env "FILEMETA3=/usr/lib/python3/dist-packages/$<TARGET_FILE_NAME:${_hv_filemeta3}>\n")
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
  add_test(NAME packaging_install
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/package_test.sh ${PROJECT_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_COMMAND})
  # It installs into /usr and removes again: nothing else may run beside it.
  set_tests_properties(packaging_install PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 600)
endif()
