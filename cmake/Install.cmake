# What `cmake --install` puts into a prefix: a tree that stands alone.
#
#   bin/                          the programs a user or a scheduler starts (links into the private folder)
#   lib/qimexchange/              every program, shared library and loadable module, and the spell
#                                 checker's dictionaries (dict/); the programs find their libraries,
#                                 modules and tools beside themselves, as in the build tree
#   share/qimexchange/demo/       the demo: its runner, configuration scripts and compiled modules
#
# Every installed file finds the installed libraries through a RUNPATH of $ORIGIN and names no build
# folder; the build tree keeps its own RUNPATH. Tests, benchmarks and fuzzers are not installed.
set(QIM_INSTALL_PRIVATE lib/qimexchange)
set(QIM_INSTALL_DEMO share/qimexchange/demo)

# Folders are 755 whatever the installing user's umask (under 077 no other user could start the
# program; files get their modes from the rules below: programs and libraries 755, data 644). The
# install's own folders are set at its end; a folder above them (the prefix, bin/, lib/, share/) only
# where this install made it: one that was there keeps its mode.
set(QIM_INSTALL_OWN_DIRS ${QIM_INSTALL_PRIVATE} ${QIM_INSTALL_PRIVATE}/dict share/qimexchange ${QIM_INSTALL_DEMO}
  ${QIM_INSTALL_DEMO}/config ${QIM_INSTALL_DEMO}/scripts ${QIM_INSTALL_DEMO}/modules)
install(CODE "
  set(QIM_MADE_DIRS \"\")
  foreach(d bin ${QIM_INSTALL_OWN_DIRS})
    set(p \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${d}\")
    while(NOT p STREQUAL \"\" AND NOT EXISTS \"\${p}\")
      list(APPEND QIM_MADE_DIRS \"\${p}\")
      get_filename_component(p \"\${p}\" DIRECTORY)
    endwhile()
  endforeach()
  foreach(d ${QIM_INSTALL_OWN_DIRS})
    list(APPEND QIM_MADE_DIRS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${d}\")
  endforeach()
  list(REMOVE_DUPLICATES QIM_MADE_DIRS)")

# The programs of the product, and the demo's own tools (its runner uses them).
set(QIM_INSTALL_PROGRAMS QimExchange qimexch-compile fsrun qim-regsvr qimserver-demo)
set(QIM_INSTALL_DEMO_TOOLS qimdemo qimdemo-restore qimdemo-bank qimdemo-reconcile qimdemo-doctypes)
# Every shared library and module they load. A library added to the product and missing here is found
# by the install check of .ci/run (the installed program would not start).
set(QIM_INSTALL_LIBRARIES
  qimrtl qimregistry qimxmldom qimolecom qimcrypto qimscript qimcds qimlocaldb qimuikit qimkandri
  qimserver Zembo70 QimLib70 Dorvex70 Brisca70 BriscaIde Hulvi70 Worga70 Lintara
  QimExchBase QimExchShell QimExchEngine QimExchWindows
  Paxel fsrun_gui)

set(targets ${QIM_INSTALL_PROGRAMS} ${QIM_INSTALL_DEMO_TOOLS} ${QIM_INSTALL_LIBRARIES})
foreach(t ${targets})
  if(NOT TARGET ${t})
    message(FATAL_ERROR "install: ${t} is not a target of the build")
  endif()
  # Built with the path it is installed with: all libraries lie beside the
  # programs in the build folder as in the installed one, and CMake pads a
  # build path it rewrites at install with an empty element, which the
  # loader reads as the current folder.
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
endforeach()
install(TARGETS ${targets}
  RUNTIME DESTINATION ${QIM_INSTALL_PRIVATE}
  LIBRARY DESTINATION ${QIM_INSTALL_PRIVATE} NAMELINK_SKIP)

# bin/: relative links, so the prefix may be moved as a whole. They are made in the build folder and
# installed as links, so that install_manifest.txt lists them with the rest.
set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links})
foreach(p ${QIM_INSTALL_PROGRAMS})
  file(CREATE_LINK ../${QIM_INSTALL_PRIVATE}/${p} ${links}/${p} SYMBOLIC)
  install(FILES ${links}/${p} DESTINATION bin)
endforeach()

# The spell checker's default dictionary pair, read beside the library.
if(TARGET spell_dict)
  install(FILES ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/dict/ru-en.aff ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/dict/ru-en.dic
    DESTINATION ${QIM_INSTALL_PRIVATE}/dict)
endif()

# The demo, runnable from the prefix (share/qimexchange/demo/run WORK-FOLDER).
install(PROGRAMS ${CMAKE_SOURCE_DIR}/demo/run DESTINATION ${QIM_INSTALL_DEMO})
install(FILES ${CMAKE_SOURCE_DIR}/demo/config/platpor.pfs ${CMAKE_SOURCE_DIR}/demo/config/mainload.pfs
              ${CMAKE_SOURCE_DIR}/demo/config/doctype.pfs
  DESTINATION ${QIM_INSTALL_DEMO}/config)
install(FILES ${CMAKE_SOURCE_DIR}/demo/scripts/demo.pfs ${CMAKE_SOURCE_DIR}/demo/scripts/bankpacket.pfs
  DESTINATION ${QIM_INSTALL_DEMO}/scripts)
install(FILES ${CMAKE_BINARY_DIR}/demo/platpor.pfe ${CMAKE_BINARY_DIR}/demo/mainload.pfe
              ${CMAKE_BINARY_DIR}/demo/bankpacket.pfe ${CMAKE_BINARY_DIR}/demo/doctype.pfe
  DESTINATION ${QIM_INSTALL_DEMO}/modules)

# Last: the folders' modes (see above).
install(CODE "
  foreach(d \${QIM_MADE_DIRS})
    if(IS_DIRECTORY \"\${d}\")
      file(CHMOD \"\${d}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()")
