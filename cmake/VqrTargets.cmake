include(GenerateExportHeader)

# vqr_export_header(<target> <BASE_NAME>)
#   Writes <build>/generated/<target>/<target>_export.h with <BASE_NAME>_EXPORT,
#   the macro that marks what a shared library exports.
function(vqr_export_header target base)
  set(_dir ${CMAKE_BINARY_DIR}/generated/${target})
  string(TOLOWER ${target} _lower)
  generate_export_header(${target} BASE_NAME ${base}
    EXPORT_FILE_NAME ${_dir}/${_lower}_export.h)
  target_include_directories(${target} PUBLIC ${_dir})
endfunction()

# vqr_add_library(<name> EXPORT_BASE <BASE> SOURCES ... INCLUDE <dir>... [SRC <dir>...]
#                 [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [DEFINES ...])
#   The code is compiled once, into the object library <name>_objects; the shared library
#   <name> (exporting what <BASE>_EXPORT marks) and the static copy <name>_static (for a
#   deliverable that carries its own copy, linked with -Wl,--exclude-libs,ALL) both take
#   those objects. Tests link <name>_objects and add the SRC folders to reach the internals.
#   INCLUDE holds the public headers, SRC the private ones; PRIVATE_LIBS stay inside the
#   shared library but travel with the objects and the static copy. DEFINES are public.
function(vqr_add_library name)
  cmake_parse_arguments(L "" "EXPORT_BASE" "SOURCES;INCLUDE;SRC;PUBLIC_LIBS;PRIVATE_LIBS;DEFINES" ${ARGN})
  if(NOT L_EXPORT_BASE OR NOT L_SOURCES OR NOT L_INCLUDE)
    message(FATAL_ERROR "vqr_add_library(${name}): EXPORT_BASE, SOURCES and INCLUDE are required")
  endif()
  set(_generated ${CMAKE_BINARY_DIR}/generated/${name})

  add_library(${name}_objects OBJECT ${L_SOURCES})
  # The export macro expands to "exported" while the objects are compiled.
  target_compile_definitions(${name}_objects PRIVATE ${name}_EXPORTS PUBLIC ${L_DEFINES})
  target_include_directories(${name}_objects PUBLIC ${L_INCLUDE} ${_generated} PRIVATE ${L_SRC})
  target_link_libraries(${name}_objects PUBLIC ${L_PUBLIC_LIBS} ${L_PRIVATE_LIBS})

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  vqr_export_header(${name} ${L_EXPORT_BASE})
  target_compile_definitions(${name} INTERFACE ${L_DEFINES})
  target_include_directories(${name} PUBLIC ${L_INCLUDE})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_compile_definitions(${name}_static INTERFACE ${L_DEFINES})
  target_include_directories(${name}_static PUBLIC ${L_INCLUDE} ${_generated})
  target_link_libraries(${name}_static PUBLIC ${L_PUBLIC_LIBS} ${L_PRIVATE_LIBS})
endfunction()

# vqr_require_targets(<folder> <target>...)
#   A clear configure error when a folder is built without a library it stands on.
function(vqr_require_targets folder)
  foreach(t ${ARGN})
    if(NOT TARGET ${t})
      message(FATAL_ERROR "${folder} needs the target '${t}'; it is missing from this build "
                          "(check VQR_DIRS and the configure messages above)")
    endif()
  endforeach()
endfunction()

# vqr_sanitizer_environment(<test> [TSAN_SUPPRESSIONS file...] [TSAN_OPTIONS opt...]
#                           [LSAN_SUPPRESSIONS file...] [ASAN_OPTIONS opt...])
#   The sanitizers' settings of one test: the suite's suppression files joined with the
#   test's own into one file per tool (a tool reads a single file), and output that stops
#   the test loudly when a report or an aborted run would otherwise pass unseen.
function(vqr_sanitizer_environment test)
  if(NOT VQR_SANITIZE AND NOT VQR_TSAN AND NOT VQR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(S "" "" "TSAN_SUPPRESSIONS;TSAN_OPTIONS;LSAN_SUPPRESSIONS;ASAN_OPTIONS" ${ARGN})
  set(_env "")
  if(VQR_TSAN)
    set(_supp ${CMAKE_CURRENT_BINARY_DIR}/${test}.tsan.supp)
    _vqr_join_files(${_supp} ${CMAKE_SOURCE_DIR}/cmake/tsan-uninstrumented.supp ${S_TSAN_SUPPRESSIONS})
    list(JOIN S_TSAN_OPTIONS ":" _extra)
    # gcc's built-in symbolizer leaves the frames of stripped system libraries (FFmpeg's
    # av_buffer_unref, av_frame_unref) without a name, so no suppression by function name
    # can match them; llvm-symbolizer names them from the libraries' exported symbols.
    find_program(VQR_LLVM_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14)
    if(VQR_LLVM_SYMBOLIZER)
      string(APPEND _extra ":external_symbolizer_path=${VQR_LLVM_SYMBOLIZER}")
    endif()
    list(APPEND _env "TSAN_OPTIONS=suppressions=${_supp}:halt_on_error=1:second_deadlock_stack=1:${_extra}")
  else()
    set(_supp ${CMAKE_CURRENT_BINARY_DIR}/${test}.lsan.supp)
    _vqr_join_files(${_supp} ${CMAKE_SOURCE_DIR}/cmake/lsan-static-init.supp ${S_LSAN_SUPPRESSIONS})
    list(JOIN S_ASAN_OPTIONS ":" _extra)
    list(APPEND _env "LSAN_OPTIONS=suppressions=${_supp}"
                     "ASAN_OPTIONS=detect_stack_use_after_return=1:${_extra}"
                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${_env})
  # Reports end the test with a failing status (halt_on_error; ThreadSanitizer's exit code
  # at the end). The tool ending the run early (an unloaded library it still tracks, a
  # check of its own) fails the test too, whatever the status. Deliberate crashes of a
  # test's children (the crash-report test) print reports and do not count.
  set_property(TEST ${test} PROPERTY FAIL_REGULAR_EXPRESSION
               "FATAL: ThreadSanitizer|Sanitizer CHECK failed|ThreadSanitizer: CHECK failed|suppression is unloaded")
endfunction()

function(_vqr_join_files out)
  set(_text "")
  foreach(f ${ARGN})
    file(READ ${f} _part)
    string(APPEND _text "${_part}\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  endforeach()
  file(WRITE ${out} "${_text}")
endfunction()

# vqr_add_gtest(<name> LABEL <label> SOURCES ... LIBS ... [TIMEOUT s] [NO_MAIN] [OPTIMISED]
#               [TSAN_OPTIONS opt...] [TSAN_SUPPRESSIONS file...] [LSAN_SUPPRESSIONS file...]
#               [ASAN_OPTIONS opt...])
#   One test binary per library, registered with CTest under the library's label.
function(vqr_add_gtest name)
  if(NOT VQR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_MAIN;OPTIMISED" "LABEL;TIMEOUT"
                        "SOURCES;LIBS;LABELS;TSAN_OPTIONS;TSAN_SUPPRESSIONS;LSAN_SUPPRESSIONS;ASAN_OPTIONS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock Threads::Threads)
  # Headers every test binary may share (testsupport/).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
  # Build cost (VqrBuildCost.cmake): test flags now, the precompiled header once the
  # folder's build file has added the binary's other libraries.
  if(T_OPTIMISED)
    vqr_test_cost_flags(${name} OPTIMISED)
  else()
    vqr_test_cost_flags(${name})
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vqr_test_pch ${name})")
  vqr_test_unity(${name})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # The limit only catches a hang: no test decides its outcome by it, and a binary on a busy
  # two-core machine takes several times what it takes on a free one. A binary's own value
  # counts only above that floor.
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS 2400)
    set(T_TIMEOUT 2400)
  endif()
  # Instrumented code runs several times slower still.
  if(VQR_SANITIZE OR VQR_TSAN OR VQR_FUZZ)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  vqr_sanitizer_environment(${name} TSAN_OPTIONS ${T_TSAN_OPTIONS} TSAN_SUPPRESSIONS ${T_TSAN_SUPPRESSIONS}
                            LSAN_SUPPRESSIONS ${T_LSAN_SUPPRESSIONS} ASAN_OPTIONS ${T_ASAN_OPTIONS})
endfunction()

# vqr_add_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <dir>...)
#   With VQR_FUZZ a libFuzzer binary; otherwise a test that replays every file of the
#   corpus folders (seeds and every crash input kept as a regression case).
function(vqr_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(VQR_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    if(VQR_BUILD_TESTS)
      # The corpus once through the instrumented target, no new inputs.
      add_test(NAME fuzz_${name} COMMAND fuzz_${name} -runs=0 ${F_CORPUS})
      set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
      vqr_sanitizer_environment(fuzz_${name})
    endif()
  elseif(VQR_BUILD_TESTS)
    # The replay main() is compiled once for every target.
    if(NOT TARGET vqr_fuzz_replay_main)
      add_library(vqr_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(fuzz_${name} ${F_SOURCES} $<TARGET_OBJECTS:vqr_fuzz_replay_main>)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${F_CORPUS})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
    vqr_sanitizer_environment(fuzz_${name})
  endif()
endfunction()
