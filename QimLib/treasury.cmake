# Treasury fixed-format files: schemas, data, validation, reports; code
# formatting; XSLT of XML texts.
list(APPEND QIMLIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClassesEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClassesExFastStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FK_Classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FK_Definition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_KBK.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DM_XMLDocuments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FK_ScriptState.cpp)
list(APPEND QIMLIB_LIBS qimrtl)
list(APPEND QIMLIB_PUBLIC_LIBS Qt6::Core qimxmldom)
