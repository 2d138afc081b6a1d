# Windows of server access (login, connection choice, ignorable-error
# question, search popup) and compressed query replies into a client dataset.
list(APPEND QIMLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipDataSet.h ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipDataSet.cpp)
list(APPEND QIMLIB_LIBS qimkandri ZLIB::ZLIB)
list(APPEND QIMLIB_PUBLIC_LIBS qimcds)
