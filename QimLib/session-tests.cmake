qim_test(test_qimlib_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_md5_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/test_params.cpp
  LIBS QimLib70 qimrtl Qt6::Core
  LABELS QimLib)

qim_test(test_qimlib_kandri
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_session.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/test_session_units.cpp
  LIBS QimLib70 qimkandri qimserver qimrtl qimxmldom Zembo70 Qt6::Core PkgConfig::SQLITE3
  LABELS QimLib)

qim_fuzz(fuzz_zip_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_zip_reply.cpp LIBS QimLib70 qimserver qimrtl)
