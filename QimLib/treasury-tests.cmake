qim_test(treasury_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestClassesEx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestSchema.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestDataFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestValidation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestKBK.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestXslt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestScriptState.cpp
  LIBS QimLib70 qimrtl qimxmldom Qt6::Core
  LABELS QimLib treasury
  TIMEOUT 120)
if(QIM_BUILD_TESTS) # qim_test made the target
  target_compile_definitions(treasury_tests PRIVATE
    TREASURY_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/data/treasury")
endif()
qim_fuzz(fuzz_treasury_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz/FuzzTreasuryReader.cpp
  LIBS QimLib70 qimrtl qimxmldom Qt6::Core)
qim_test(treasury_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/treasury/TestKBKServer.cpp
  LIBS QimLib70 qimkandri qimserver qimrtl qimxmldom Zembo70 Qt6::Core PkgConfig::SQLITE3
  LABELS QimLib treasury)
