qim_test(test_qimlib_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_md5_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/test_params.cpp
  LIBS QimLib70 qimrtl Qt6::Core
  LABELS QimLib)
