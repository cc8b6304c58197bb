# Installation layout, the Debian package, and the tests of both.
#
# Every rule is guarded by the target it installs, so the tree configures and packages
# whatever subset of the tools is there.
#
#   bin/        filesum, bench_in, bench_out
#   sbin/       netsteer, owned by root, mode 4755 (set-user-ID)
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

if(TARGET netsteer)
  # The copy client runs as an ordinary user; the helper must gain root on its own.
  # A DESTDIR install by an ordinary user keeps that user as owner: the package
  # records root:root whoever builds it.
  install(TARGETS netsteer RUNTIME DESTINATION sbin
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE SETUID)
  install(CODE [[
    execute_process(COMMAND id -u OUTPUT_VARIABLE _hv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT "$ENV{DESTDIR}" AND NOT _hv_uid STREQUAL "0")
      message(WARNING "installing netsteer as user ${_hv_uid}: it is set-user-ID to that user, "
                      "not to root, and refuses every command with status 3 until root owns it")
    endif()]])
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
the copy client starts to change host routes and ARP entries; FileMeta gives Python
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
list(JOIN _hv_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)

# What the tests need to know about this build.
list(JOIN _hv_programs " " _hv_program_words)
set(_hv_env "PACKAGE_NAME=${HALVORN_PACKAGE_NAME}\nPROGRAMS='${_hv_program_words}'\n")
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
  add_test(NAME packaging_install
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/package_test.sh ${PROJECT_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  # It installs into /usr and removes again: nothing else may run beside it.
  set_tests_properties(packaging_install PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 600)
endif()
