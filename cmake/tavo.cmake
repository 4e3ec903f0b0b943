# Small helpers shared by the directory CMakeLists files.

# tavo_unit_tests(<name> LIBS <libs...> [SOURCES <files...>])
# Builds the GoogleTest files of the calling directory's tests/ folder (or the
# given SOURCES) into one test program and registers it with ctest.
function(tavo_unit_tests name)
  if(NOT TAVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # The checking build compiles test sources unoptimised: their assertions are
  # most of the build's work and none of a test's running time, which is in
  # the libraries and the programs they run.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} e2e_harness GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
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
