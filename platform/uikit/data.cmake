# Data-aware pieces of the Qt kit: the data grid over a client dataset, the
# check-box trees and the property storage in the registry store.
list(APPEND UIKIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DBGridEh.h ${CMAKE_CURRENT_LIST_DIR}/DBGridEh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBTree.h ${CMAKE_CURRENT_LIST_DIR}/DBTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropStorage.h ${CMAKE_CURRENT_LIST_DIR}/PropStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDBTree.h ${CMAKE_CURRENT_LIST_DIR}/VirtualDBTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormPlacement.h ${CMAKE_CURRENT_LIST_DIR}/FormPlacement.cpp)
list(APPEND UIKIT_LIBS qimregistry qimrtl qimlocaldb)
list(APPEND UIKIT_PUBLIC_LIBS qimcds)
