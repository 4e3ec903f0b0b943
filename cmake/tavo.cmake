# Small helpers shared by the directory CMakeLists files.

# tavo_unit_tests(<name> LIBS <libs...> [SOURCES <files...>] [APART <tests...>]
#                 [SEPARATE] [OPTIMISED])
# Builds the GoogleTest files of the calling directory's tests/ folder (or the
# given SOURCES) into one test program and registers it with ctest.  Each test
# named under APART (Suite.Name) runs as a ctest test of its own,
# <name>.<Name>, beside the rest, so that a long one runs in parallel with the
# others; such a program starts first.  The files of a program compile a few
# to a unit, unless it is SEPARATE (its files' own names clash).  An OPTIMISED
# program keeps the build's optimisation: one whose own code does much of the
# work of its run, such as comparing the programs' outputs.
function(tavo_unit_tests name)
  if(NOT TAVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SEPARATE;OPTIMISED" "" "LIBS;SOURCES;APART" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # Most of a test file's compile is the test framework's headers: a program
  # of many files compiles them a few at a time (TAVO_UNITY_TESTS=OFF compiles
  # each file alone).
  list(LENGTH T_SOURCES count)
  if(TAVO_UNITY_TESTS AND count GREATER 1 AND NOT T_SEPARATE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TAVO_UNITY_TESTS_BATCH})
    # gcc takes a fixture of a file's own that the unit includes for one of a
    # header, and warns that its tests derive from it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # The checking build compiles test sources unoptimised: their assertions are
  # most of the build's work and little of a test's running time, which is in
  # the libraries and the programs they run.  They share the precompiled
  # headers, which are made unoptimised too.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT T_OPTIMISED)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} e2e_harness GTest::gtest GTest::gtest_main)
  if(NOT T_OPTIMISED)
    tavo_test_headers(${name})
  endif()
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(environment "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(NOT T_APART)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    return()
  endif()
  list(JOIN T_APART ":" apart)
  add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${apart} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" COST 1000)
  foreach(test ${T_APART})
    string(REGEX REPLACE "^.*\\." "" short ${test})
    add_test(NAME ${name}.${short} COMMAND ${name} --gtest_filter=${test} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name}.${short} PROPERTIES ENVIRONMENT "${environment}" COST 1000)
  endforeach()
endfunction()

# The test framework's header and the standard headers that most test files
# include are compiled once, by a target of their own, and every test program
# reads them from it: a test file compiles only its own code.  The host is
# compiled as the tests are (unoptimised in the checking build), since the
# compiler takes a precompiled header only under the options it was made with.
set(TAVO_TEST_HEADERS <gtest/gtest.h> <algorithm> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <set> <sstream> <string> <utility> <vector>)
function(tavo_test_headers name)
  if(NOT TARGET tavo_test_headers)
    set(host ${CMAKE_BINARY_DIR}/tavo_test_headers.cpp)
    if(NOT EXISTS ${host})
      file(WRITE ${host} "// The precompiled headers of the test programs are made here.\n")
    endif()
    add_library(tavo_test_headers OBJECT ${host})
    target_link_libraries(tavo_test_headers PRIVATE GTest::gtest)
    target_precompile_headers(tavo_test_headers PRIVATE ${TAVO_TEST_HEADERS})
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(tavo_test_headers PRIVATE -O0)
    endif()
  endif()
  target_precompile_headers(${name} REUSE_FROM tavo_test_headers)
endfunction()

# tavo_program(<exe> <library>): a program is a thin main around its library's
# entry; the main source lives beside the library.
function(tavo_program exe main_source)
  add_executable(${exe} ${main_source})
  target_link_libraries(${exe} PRIVATE ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVO_PROGRAMS ${exe})
endfunction()

# tavo_benchmark(<name> SOURCES <files...> LIBS <libs...>): one benchmark
# program (Google Benchmark or a plain main), built only with TAVO_BENCH and
# run by bench/run.sh.  Benchmarks live in bench/<area>/.
function(tavo_benchmark name)
  cmake_parse_arguments(B "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_compile_definitions(${name} PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             TAVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
