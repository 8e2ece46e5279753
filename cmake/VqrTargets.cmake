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

# vqr_add_gtest(<name> LABEL <label> SOURCES ... LIBS ... [TIMEOUT s] [NO_MAIN])
#   One test binary per library, registered with CTest under the library's label.
function(vqr_add_gtest name)
  if(NOT VQR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_MAIN" "LABEL;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock Threads::Threads)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};${T_LABELS}" TIMEOUT ${T_TIMEOUT})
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
  elseif(VQR_BUILD_TESTS)
    add_executable(fuzz_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${F_CORPUS})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  endif()
endfunction()
