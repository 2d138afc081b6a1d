qim_test(uikit_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/base_test.cpp
  LIBS qimuikit Qt6::Test
  LABELS uikit
  ENV QIM_SINGLE_INSTANCE_HELPER=${CMAKE_BINARY_DIR}/bin/uikit_single_instance_helper)
if(QIM_BUILD_TESTS)
  add_executable(uikit_single_instance_helper ${CMAKE_CURRENT_LIST_DIR}/tests/single_instance_helper.cpp)
  target_link_libraries(uikit_single_instance_helper PRIVATE qimuikit)
  add_dependencies(uikit_base_test uikit_single_instance_helper)
endif()
qim_test(uikit_form_reader_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/form_reader_test.cpp
  LIBS qimuikit qimrtl
  LABELS uikit)
