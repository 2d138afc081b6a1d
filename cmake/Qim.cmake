# Shared helpers of the build.

# qim_include_folder(TARGET SCOPE)
#   Gives TARGET (and, with PUBLIC or INTERFACE, whoever links it) the include
#   folder of the source folder it is defined in, and nothing else: a folder
#   "platform/rtl" is reached as "rtl/...", any other folder by its path from
#   the top ("exchange/engine/..."). Each library gets a folder of its own under
#   the build tree holding one link to its sources, so a target can include the
#   headers of the libraries it links and no others; an include of a library
#   that is not linked fails to compile instead of working by accident.
function(qim_include_folder target scope)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^platform/" "" rel "${rel}")
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${stage}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${stage}/${rel})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${stage}/${rel} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# qim_library(NAME SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
#   A shared library. Users include its headers by folder:
#   "rtl/Variant.h" for platform libraries, "support/Un_Log.h" for the rest.
function(qim_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  qim_include_folder(${name} PUBLIC)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
endfunction()

# qim_test(NAME [GUI] SOURCES ... LIBS ... LABELS ... [ENV ...] [TIMEOUT s] [DEPENDS target ...])
#   One GoogleTest executable, one ctest entry, labelled after its folder.
#   Every run of a test gets a fresh private folder (cmake/run-test): its own
#   registry store, temp, config, cache and data folders and working folder,
#   so tests and whole test runs can go in parallel without sharing a file.
#   GUI: main() makes the QApplication the test's widgets need
#   (cmake/GuiTestMain.cpp); a test that needs another application object
#   writes its own main() with that object on main's stack.
#   DEPENDS: programs the test runs, built before it; each must be a target.
function(qim_test name)
  if(NOT QIM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS}) # a name that is no target fails the configure (CMP0046)
  endif()
  set(test_main GTest::gtest_main)
  if(A_GUI)
    if(NOT TARGET qim_gui_test_main)
      add_library(qim_gui_test_main STATIC ${CMAKE_SOURCE_DIR}/cmake/GuiTestMain.cpp)
      target_link_libraries(qim_gui_test_main PUBLIC Qt6::Widgets GTest::gtest)
    endif()
    set(test_main qim_gui_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock ${test_main})
  target_compile_definitions(${name} PRIVATE
    QIM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QIM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-test $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # the sanitizers' build runs two to three times slower: its limits are twice the plain build's
  if(QIM_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 2")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${A_ENV}")
endfunction()

# qim_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with
#   -DQIM_FUZZ=ON under clang (scripts/fuzz).
function(qim_fuzz name)
  if(NOT QIM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  add_dependencies(fuzz_all ${name})
endfunction()

# qim_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (never a test).
function(qim_bench name)
  if(NOT QIM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qimbench benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE QIM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
