# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Which builds of netsteer may be made set-user-ID root. Only a release build passes:
#   - its type is Release, RelWithDebInfo, MinSizeRel or None (Debian's: the flags alone);
#   - every compile and link flag is one that release builds are known to use (the list
#     below); anything else, such as --coverage, -fprofile-instr-generate, -fsanitize=...,
#     -pg or -finstrument-functions, fails the check;
#   - the program holds no instrumentation runtime: sanitizers, gcov, the LLVM profile
#     runtime, gprof's mcount, function-entry hooks. Their symbols, the libraries they
#     need and the names of the environment variables they read are looked for in the
#     whole file, so a stripped program is caught by the last.
# Such runtimes take file names and options from the environment of whoever starts the
# program, which for a set-user-ID program is anyone allowed to run it.
#
# The install script includes this file and calls netsteer_setuid_refusal(). The build
# records its type and flags in netsteer/setuid-build-CONFIG.txt (netsteer/CMakeLists.txt),
# one line each:
#   type: CONFIG
#   flags: WORDS     flags as the shell splits them (CMAKE_CXX_FLAGS and the like)
#   option: FLAG     one compile or link option of a target
#
# As a script, for the package build (packaging/refuse_sanitized.sh):
#   cmake [-DNETSTEER_BUILD_RECORD=FILE] [-DNETSTEER_BINARY=FILE] -P setuid_guard.cmake
# prints the reason on standard error when the build fails the check, and nothing else.

cmake_policy(VERSION 3.25)

# Flags that instrument the program, named as such in the reason.
set(_ng_instrumenting
    "^(--coverage|-p|-pg|-fprofile-(arcs|generate|instr-generate|values|update)(=.*)?|-fcs-profile-generate(=.*)?|-ftest-coverage|-fcoverage-mapping|-fsanitize.*|-finstrument-functions.*|-fxray-instrument|-fpatchable-function-entry=.*)$")

# What a release build uses: warnings, optimisation, debug information, macros,
# hardening, code generation that adds nothing at run time.
set(_ng_release_flags
    "^-O([1-3sz]|fast)?$"
    "^-g([0-3]|gdb[0-3]?|dwarf(-[2-5])?|z(=[a-z]+)?|split-dwarf|(no-)?column-info|(no-)?record-gcc-switches)?$"
    "^-W[a-z][A-Za-z0-9_+=-]*$"
    "^-[DU][A-Za-z_][A-Za-z0-9_]*(=.*)?$"
    "^-std=(c|gnu)(\\+\\+)?[0-9a-z]+$"
    "^-pedantic(-errors)?$"
    "^-(pipe|pie|fPIE|fpie|fPIC|fpic|fno-plt)$"
    "^-fstack-(protector(-strong|-all)?|clash-protection)$"
    "^-fcf-protection(=(full|branch|return|none))?$"
    "^-f(file|debug|macro)-prefix-map=.*$"
    "^-f(no-)?(omit-frame-pointer|exceptions|rtti|asynchronous-unwind-tables|unwind-tables|strict-aliasing|common|semantic-interposition|delete-null-pointer-checks|fat-lto-objects|math-errno)$"
    "^-f(wrapv|function-sections|data-sections|use-linker-plugin|hardened|visibility-inlines-hidden|(no-)?color-diagnostics)$"
    "^-fvisibility=(default|hidden|internal|protected)$"
    "^-flto(=(auto|jobserver|thin|full|[0-9]+))?$"
    "^-fdiagnostics-color(=(auto|always|never))?$"
    "^-fzero-call-used-regs=[a-z-]+$"
    "^-ftrivial-auto-var-init=(zero|pattern|uninitialized)$"
    "^-fstrict-flex-arrays(=[0-3])?$"
    "^-fuse-ld=(bfd|gold|lld|mold)$"
    "^-m(arch|tune|cpu|branch-protection)=[A-Za-z0-9_.,+-]+$"
    "^-m(no-omit-leaf-frame-pointer|shstk|64)$"
    "^--?param=ssp-buffer-size=[0-9]+$"
    "^-Wp,-D(_FORTIFY_SOURCE=[0-3]|_GLIBCXX_ASSERTIONS)$")

# The linker options a release build passes with -Wl, one comma-separated word each.
set(_ng_linker_words
    "^(-z|relro|now|noexecstack|defs|separate-code|-O[0-2]|--as-needed|--no-as-needed|--build-id(=[a-z0-9x]+)?)$"
    "^(--hash-style=(gnu|sysv|both)|--sort-common|--gc-sections|--icf=(all|safe)|-Bsymbolic-functions|--no-undefined)$"
    "^(--(enable|disable)-new-dtags|--compress-debug-sections=[a-z-]+|-pie)$")

# What an instrumented program holds, with the name of what put it there: runtime symbols
# (static or dynamic), the libraries it needs, the environment variables the runtime reads.
# LLVM's profile runtime also writes gcov's files, so it is looked for first.
set(_ng_runtimes
    "__(asan|ubsan|tsan|msan|lsan|hwasan|dfsan|memprof|nsan|rtsan|tysan|sanitizer|sancov)_|lib(asan|ubsan|tsan|lsan|hwasan)\\.so|(A|UB|T|M|L|HWA|DF)SAN_OPTIONS"
    "a sanitizer runtime"
    "__llvm_profile_|__llvm_prf_|LLVM_PROFILE_FILE|libclang_rt\\.profile"
    "a profile runtime"
    "__gcov_|llvm_gcda_|llvm_gcov_|libgcov|GCOV_PREFIX"
    "a coverage (gcov) runtime"
    "^_*mcount$|__monstartup|_mcleanup|GMON_OUT_PREFIX"
    "gprof's profiling code"
    "__cyg_profile_func_|__xray_"
    "function-entry instrumentation"
    "libclang_rt\\."
    "a compiler runtime library")

# _ng_flag_refusal(FLAG OUTVAR): why FLAG keeps the build from the bit, or "".
function(_ng_flag_refusal flag out)
  set(${out} "" PARENT_SCOPE)
  if(flag MATCHES "${_ng_instrumenting}")
    set(${out} "the flag ${flag} instruments the program" PARENT_SCOPE)
    return()
  endif()
  if(flag MATCHES "^-Wl,(.*)$")
    string(REPLACE "," ";" words "${CMAKE_MATCH_1}")
    foreach(word IN LISTS words)
      set(known FALSE)
      foreach(pattern IN LISTS _ng_linker_words)
        if(word MATCHES "${pattern}")
          set(known TRUE)
        endif()
      endforeach()
      if(NOT known)
        set(${out} "the linker option ${word} (of ${flag}) is not one a release build is known to use"
            PARENT_SCOPE)
        return()
      endif()
    endforeach()
    return()
  endif()
  foreach(pattern IN LISTS _ng_release_flags)
    if(flag MATCHES "${pattern}")
      return()
    endif()
  endforeach()
  set(${out} "the flag ${flag} is not one a release build is known to use" PARENT_SCOPE)
endfunction()

# netsteer_build_refusal(RECORD OUTVAR): why the build recorded in RECORD may not be made
# set-user-ID, or "" when its type and every flag pass.
function(netsteer_build_refusal record out)
  if(NOT EXISTS "${record}")
    set(${out} "no record of the build's type and flags (${record})" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${record}" lines)
  set(type_seen FALSE)
  foreach(line IN LISTS lines)
    set(flags "")
    if(line MATCHES "^type: (.*)$")
      set(type_seen TRUE)
      set(type "${CMAKE_MATCH_1}")
      string(TOLOWER "${type}" lower)
      if(NOT lower MATCHES "^(release|relwithdebinfo|minsizerel|none)$")
        set(${out} "the build type '${type}' is not Release, RelWithDebInfo, MinSizeRel or None"
            PARENT_SCOPE)
        return()
      endif()
    elseif(line MATCHES "^flags: (.*)$")
      separate_arguments(flags UNIX_COMMAND "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^option: SHELL:(.*)$")
      separate_arguments(flags UNIX_COMMAND "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^option: LINKER:(.*)$")
      set(flags "-Wl,${CMAKE_MATCH_1}")
    elseif(line MATCHES "^option: (.+)$")
      set(flags "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^(flags|option): ?$")
      set(${out} "the record ${record} has a line it does not know: ${line}" PARENT_SCOPE)
      return()
    endif()
    foreach(flag IN LISTS flags)
      _ng_flag_refusal("${flag}" why)
      if(why)
        set(${out} "${why}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  if(NOT type_seen)
    set(${out} "the record ${record} names no build type" PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# netsteer_binary_refusal(FILE OUTVAR): what instrumentation FILE holds, or "".
function(netsteer_binary_refusal file out)
  if(NOT EXISTS "${file}")
    set(${out} "${file} is missing" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${file}" found REGEX "__|lib|_OPTIONS|_PREFIX|_FILE|mcount")
  set(rules ${_ng_runtimes})
  while(rules)
    list(POP_FRONT rules pattern what)
    foreach(text IN LISTS found)
      if(text MATCHES "${pattern}")
        set(${out} "the program holds ${what} (${CMAKE_MATCH_0})" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# netsteer_setuid_refusal(RECORD FILE OUTVAR): why the installed FILE, built as RECORD
# says, may not be made set-user-ID, or "". An empty RECORD checks the file alone.
function(netsteer_setuid_refusal record file out)
  set(why "")
  if(NOT record STREQUAL "")
    netsteer_build_refusal("${record}" why)
  endif()
  if(why STREQUAL "")
    netsteer_binary_refusal("${file}" why)
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED NETSTEER_BUILD_RECORD AND NOT DEFINED NETSTEER_BINARY)
    message(NOTICE "usage: cmake [-DNETSTEER_BUILD_RECORD=FILE] [-DNETSTEER_BINARY=FILE] -P setuid_guard.cmake")
    return()
  endif()
  set(_ng_why "")
  if(DEFINED NETSTEER_BUILD_RECORD)
    netsteer_build_refusal("${NETSTEER_BUILD_RECORD}" _ng_why)
  endif()
  if(_ng_why STREQUAL "" AND DEFINED NETSTEER_BINARY)
    netsteer_binary_refusal("${NETSTEER_BINARY}" _ng_why)
  endif()
  if(NOT _ng_why STREQUAL "")
    message(NOTICE "${_ng_why}")
  endif()
endif()
