qim_test(test_qimlib_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_zip_dataset.cpp
  LIBS QimLib70 qimcds qimkandri qimserver qimrtl qimxmldom Zembo70 Qt6::Core PkgConfig::SQLITE3
  LABELS QimLib TIMEOUT 120)

qim_fuzz(fuzz_zip_dataset SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_zip_dataset.cpp
  LIBS QimLib70 qimcds qimrtl)
