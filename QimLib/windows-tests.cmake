qim_test(test_qimlib_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_zip_dataset.cpp
  LIBS QimLib70 qimcds qimkandri qimserver qimrtl qimxmldom Zembo70 Qt6::Core PkgConfig::SQLITE3
  LABELS QimLib TIMEOUT 120)

qim_test(test_qimlib_login_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows.cpp
  LIBS QimLib70 qimcds qimuikit qimkandri qimserver qimrtl qimxmldom qimregistry Zembo70 Qt6::Core Qt6::Widgets Qt6::Test PkgConfig::SQLITE3
  LABELS QimLib TIMEOUT 120)

qim_fuzz(fuzz_zip_dataset SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_zip_dataset.cpp
  LIBS QimLib70 qimcds qimserver qimrtl)

qim_test(test_qimlib_bindings GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_bindings.cpp
  LIBS QimLib70 qimcds qimuikit qimkandri qimserver qimrtl qimxmldom qimscript Zembo70 Qt6::Core Qt6::Widgets PkgConfig::SQLITE3
  LABELS QimLib TIMEOUT 120
  DEPENDS fsrun)
qim_fuzz(fuzz_script_bindings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz/FuzzScriptBindings.cpp
  LIBS QimLib70 qimscript qimrtl Qt6::Core Qt6::Widgets)
