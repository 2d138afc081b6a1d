# Server access and session: the Kandri unit (session, job call, settings,
# document procedures, XML dates, queries), caches, MD5, command line.
list(APPEND QIMLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueryCachMD5.cpp)
list(APPEND QIMLIB_LIBS Qt6::Core)
list(APPEND QIMLIB_PUBLIC_LIBS qimrtl)
