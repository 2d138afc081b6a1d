qim_test(uikit_data_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/data_test.cpp
  LIBS qimuikit qimcds qimregistry qimrtl Qt6::Test
  LABELS uikit TIMEOUT 120)
