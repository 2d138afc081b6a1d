# Shared helpers of the build.

# qim_library(NAME SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
#   A shared library. Users include its headers by folder:
#   "rtl/Variant.h" for platform libraries, "support/Un_Log.h" for the rest.
function(qim_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
endfunction()

# qim_test(NAME SOURCES ... LIBS ... LABELS ... [ENV ...] [TIMEOUT s])
#   One GoogleTest executable, one ctest entry, labelled after its folder.
#   Every test gets its own registry store and temp folder so tests can
#   run in parallel.
function(qim_test name)
  if(NOT QIM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QIM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QIM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_test(NAME ${name} COMMAND ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${work})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    WORKING_DIRECTORY ${work}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QIM_REGISTRY_FILE=${work}/registry.xml;TMPDIR=${work};XDG_CONFIG_HOME=${work}/config;${A_ENV}")
endfunction()

# qim_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with
#   -DQIM_FUZZ=ON under clang (scripts/fuzz).
function(qim_fuzz name)
  if(NOT QIM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# qim_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (never a test).
function(qim_bench name)
  if(NOT QIM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE QIM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
