# Server access and session: the Kandri unit (session, job call, settings,
# document procedures, XML dates, queries), caches, MD5, command line.
list(APPEND QIMLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueryCachMD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParametersAppClasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_Settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_Procs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_Query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_Replies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipReply.h ${CMAKE_CURRENT_LIST_DIR}/Kandri_ZipReply.cpp)
list(APPEND QIMLIB_LIBS Qt6::Core Qt6::Widgets qimkandri qimprotocol ZLIB::ZLIB)
list(APPEND QIMLIB_PUBLIC_LIBS qimrtl qimxmldom Zembo70)
