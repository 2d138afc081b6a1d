# Windows of server access (login, connection choice, ignorable-error
# question, search popup), compressed query replies into a client dataset, and the
# library's script functions.
list(APPEND QIMLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipDataSet.h ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipDataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fm_QimLogin.h ${CMAKE_CURRENT_LIST_DIR}/Fm_QimLogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fm_QimException.h ${CMAKE_CURRENT_LIST_DIR}/Fm_QimException.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Form_ClientIniParamsEx.h ${CMAKE_CURRENT_LIST_DIR}/Form_ClientIniParamsEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fm_Search.h ${CMAKE_CURRENT_LIST_DIR}/Fm_Search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_SessionWindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_DataSetCaches.h ${CMAKE_CURRENT_LIST_DIR}/Kandri_DataSetCaches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_Init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_FsQimRtti.h ${CMAKE_CURRENT_LIST_DIR}/Un_FsQimRtti.cpp)
list(APPEND QIMLIB_LIBS qimkandri qimregistry ZLIB::ZLIB Qt6::Widgets)
list(APPEND QIMLIB_PUBLIC_LIBS qimuikit)
list(APPEND QIMLIB_PUBLIC_LIBS qimcds)
