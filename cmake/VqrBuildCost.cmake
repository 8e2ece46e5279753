# What keeps a cold build of the suite cheap (CI builds it on two cores with an empty
# compiler cache). Six measures, each with an option to turn it off (figures, and what was
# tried and not taken, in BUILD-COST.md beside this file):
#
# VQR_FAST_LINKER   Links with lld (scripts/deps.sh installs it) when installed; the default
#                   linker otherwise. (Not mold 1.10: it can start the read-only-after-
#                   relocation range a few bytes into an unmapped page before the data
#                   segment, and the loader's mprotect then fails, so that binary never
#                   starts: "cannot apply additional memory protection after relocation".)
# VQR_TEST_FLAGS    Test binaries (vqr_add_gtest) are compiled with -O0 -g1 in RelWithDebInfo
#                   builds: they are glue around the libraries, which keep -O2 -g; -g1 keeps
#                   the line tables that sanitizer reports and backtraces need. A binary
#                   whose tests spend their time in test-side code (reference encoders and
#                   kernels) asks for -O1 with vqr_add_gtest(... OPTIMISED).
#                   VQR_TEST_O0=OFF compiles every test binary at -O1, as before.
# VQR_SANITIZER_LINE_TABLES
#                   Sanitizer builds (VQR_SANITIZE, VQR_TSAN, VQR_FUZZ) compile everything
#                   with -g1: their reports need file, line and inlined frames, which -g1
#                   keeps; no variables (10 to 20 % less compile time, a smaller tree).
# VQR_ASAN_OPT      AddressSanitizer builds (VQR_SANITIZE) compile the code at -O1, as
#                   AddressSanitizer's documentation advises, and the test binaries at -O0:
#                   instrumented test code costs about twice as much to compile at -O1, and
#                   the code under test keeps its optimisation. The codec kernels, built at
#                   -O3 elsewhere (VQR_KERNEL_OPT), take -O1 too.
# VQR_PCH           Test binaries take gtest, gmock and the common standard headers from one
#                   shared precompiled header (REUSE_FROM the small target vqr_test_pch,
#                   compiled with the same flags). Binaries that link Qt are compiled with
#                   -fPIC, which a header made with -fPIE cannot serve: they take none.
#                   (Measured: Qt's module headers precompiled make a 300 MB header whose
#                   loading costs more than parsing the few Qt headers a source includes, so
#                   Qt code has none.)
#
# The precompiled header is included before every source of a test binary (-include), so
# a test source sees the headers of cmake/pch/TestPch.h whether it includes them or not.
# A source that must not (one that defines something before its first include) is taken
# out with
#   set_source_files_properties(<file> PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
# GCC says "warning: ... cmake_pch.hxx.gch: not used because ..." (-Winvalid-pch) when a
# source's flags differ from the header's; the source is then compiled without it, only
# slower. ccache caches both the header and the sources that use it
# (CCACHE_SLOPPINESS=pch_defines,time_macros, set in VqrCcache.cmake).
#
# VQR_TEST_UNITY    Test binaries (vqr_add_gtest) are unity builds: CMake joins their sources
#                   in batches of VQR_TEST_UNITY_BATCH files (one file per batch that
#                   #includes them), so gtest, the standard library, the library's headers
#                   and the header-only test writers are parsed, and their inline functions
#                   and templates emitted, once a batch instead of once a source. The batch
#                   size (16) bounds a compile's memory: about 1 GB at the most, under
#                   AddressSanitizer. A test binary costs about a third of what it did
#                   (figures in BUILD-COST.md). VQR_TEST_UNITY=OFF compiles every test
#                   source on its own, as before.
#
# With unity builds the test sources of one binary share a translation unit: a file's
# helpers (anonymous namespace, static) would meet another file's of the same name, and its
# using-directives would reach the files after it in its batch. So a test source keeps what
# follows its includes (helpers, fixtures, tests, using-directives) in a namespace named
# after the file, `namespace <File>_cpp { ... }`; declarations of the library's own functions
# stay outside it. A source that cannot be joined (its headers' macros break the next file's,
# or it defines something per translation unit on purpose) is kept on its own, with a short
# comment why:
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# CMake keeps sources with compile options or definitions of their own out of the batches;
# they link after the batches (as does the file kept out), so their tests run last.

option(VQR_FAST_LINKER "Link with lld when installed" ON)
option(VQR_TEST_FLAGS "Compile test binaries with -O0 -g1 in RelWithDebInfo builds" ON)
option(VQR_TEST_O0 "With VQR_TEST_FLAGS: test binaries at -O0 (OFF: at -O1)" ON)
option(VQR_PCH "A precompiled gtest/gmock/standard header for the test binaries" ON)
option(VQR_SANITIZER_LINE_TABLES "Sanitizer builds with -g1 (line tables only)" ON)
option(VQR_ASAN_OPT "AddressSanitizer builds: the code at -O1, the test binaries at -O0" ON)
option(VQR_TEST_UNITY "Unity builds of the test binaries" ON)
set(VQR_TEST_UNITY_BATCH 16 CACHE STRING "Test sources joined in one unity batch (VQR_TEST_UNITY)")

if(VQR_SANITIZER_LINE_TABLES AND (VQR_SANITIZE OR VQR_TSAN OR VQR_FUZZ))
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
# VQR_KERNEL_OPT: the codec kernels' own optimisation level (-O3). AddressSanitizer builds
# with VQR_ASAN_OPT take -O1 there too: instrumented at -O3, a kernel source costs up to
# 4.6 times as much to compile.
set(VQR_KERNEL_OPT -O3)
if(VQR_ASAN_OPT AND VQR_SANITIZE)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
  set(VQR_KERNEL_OPT -O1)
endif()

if(VQR_FAST_LINKER)
  find_program(VQR_LLD ld.lld)
  if(VQR_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The test binaries' precompiled header (C++ sources only).
set(_vqr_test_pch "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}/pch/TestPch.h>")

# vqr_test_cost_flags(<target> [OPTIMISED]): the test binaries' compile flags
# (VQR_TEST_FLAGS). OPTIMISED: -O1 outside AddressSanitizer builds, for a binary whose tests
# run mostly test-side code.
function(vqr_test_cost_flags target)
  if(NOT VQR_TEST_FLAGS)
    return()
  endif()
  cmake_parse_arguments(F "OPTIMISED" "" "" ${ARGN})
  if(VQR_ASAN_OPT AND VQR_SANITIZE)
    set(_opt -O0)
  elseif(F_OPTIMISED OR NOT VQR_TEST_O0)
    set(_opt -O1)
  else()
    set(_opt -O0)
  endif()
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${_opt};-g1>")
  # In a unity batch GCC takes the joined sources for headers and warns of every test class
  # whose fixture sits in an anonymous namespace.
  if(VQR_TEST_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# vqr_test_unity(<target>): a test binary as a unity build (VQR_TEST_UNITY).
function(vqr_test_unity target)
  if(NOT VQR_TEST_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${VQR_TEST_UNITY_BATCH})
  # CMake links the batches last first, which would change the order the tests run in: the
  # batches are named groups instead, numbered so that they link in the sources' order.
  if(VQR_TEST_UNITY_BATCH GREATER 0)
    get_target_property(_sources ${target} SOURCES)
    set(_n 0)
    foreach(_src ${_sources})
      if(NOT _src MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      math(EXPR _group "999 - ${_n} / ${VQR_TEST_UNITY_BATCH}")
      set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "b${_group}")
      math(EXPR _n "${_n} + 1")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# vqr_test_pch_host(): the target whose precompiled header the test binaries without Qt
# share. Called once, after find_package(GTest), at the top level.
function(vqr_test_pch_host)
  if(NOT VQR_PCH OR NOT VQR_BUILD_TESTS)
    return()
  endif()
  add_executable(vqr_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/TestPchHost.cpp)
  target_link_libraries(vqr_test_pch PRIVATE GTest::gmock Threads::Threads)
  vqr_test_cost_flags(vqr_test_pch)
  target_precompile_headers(vqr_test_pch PRIVATE ${_vqr_test_pch})
endfunction()

# vqr_test_pch(<target>): gives a test binary its precompiled header. Deferred to the end of
# the folder's build file (vqr_add_gtest), so the libraries it links later count.
function(vqr_test_pch target)
  if(NOT VQR_PCH OR NOT TARGET vqr_test_pch)
    return()
  endif()
  _vqr_links_qt(${target} _qt)
  if(_qt)
    return()
  endif()
  # The shared header serves binaries compiled with the host's options. clang refuses a
  # header made with other -D definitions (GCC checks only the macros the header uses), and
  # a binary with compile options of its own needs a header made with them: those get one
  # of their own.
  get_target_property(_options ${target} COMPILE_OPTIONS)
  get_target_property(_host_options vqr_test_pch COMPILE_OPTIONS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND "${_options}" STREQUAL "${_host_options}")
    target_precompile_headers(${target} REUSE_FROM vqr_test_pch)
    # A source with options of its own (-O3, -mavx2) would load a header made with other
    # options, which GCC does not always refuse: it is compiled without the header.
    get_target_property(_sources ${target} SOURCES)
    foreach(_src ${_sources})
      if(_src MATCHES "^\\$<")
        continue()
      endif()
      get_source_file_property(_opts ${_src} COMPILE_OPTIONS)
      get_source_file_property(_flags ${_src} COMPILE_FLAGS)
      if(_opts OR _flags)
        set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  else()
    target_precompile_headers(${target} PRIVATE ${_vqr_test_pch})
  endif()
endfunction()

# _vqr_links_qt(<target> <out>): whether the target links Qt 5, directly or through the
# suite's own libraries.
function(_vqr_links_qt target out)
  set(_todo ${target})
  set(_seen "")
  set(_found FALSE)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    if(_t MATCHES "^Qt5::")
      set(_found TRUE)
      break()
    endif()
    if(NOT TARGET ${_t})
      continue()
    endif()
    get_target_property(_imported ${_t} IMPORTED)
    if(_imported)
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${_t} LINK_LIBRARIES)
    endif()
    get_target_property(_ilinks ${_t} INTERFACE_LINK_LIBRARIES)
    foreach(_l ${_links} ${_ilinks})
      # Plain names only; generator expressions ($<LINK_ONLY:...>) are skipped.
      if(_l AND NOT _l MATCHES "[$<>]" AND NOT _l MATCHES "-NOTFOUND$")
        list(APPEND _todo ${_l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()
