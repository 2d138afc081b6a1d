# Base pieces of the Qt kit: exception hook, busy cursor and idle wake,
# dialogs with injectable answers, single instance, keyboard state and
# process starter, the form description reader.
list(APPEND UIKIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExceptionHook.h ${CMAKE_CURRENT_LIST_DIR}/ExceptionHook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Screen.h ${CMAKE_CURRENT_LIST_DIR}/Screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dialogs.h ${CMAKE_CURRENT_LIST_DIR}/Dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Environment.h ${CMAKE_CURRENT_LIST_DIR}/Environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormReader.h ${CMAKE_CURRENT_LIST_DIR}/FormReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComponentStrings.h ${CMAKE_CURRENT_LIST_DIR}/ComponentStrings.cpp)
list(APPEND UIKIT_PUBLIC_LIBS qimrtl Qt6::Core Qt6::Gui Qt6::Widgets)
list(APPEND UIKIT_LIBS Qt6::Network)
