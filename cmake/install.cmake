# Install rules: the program, its man page, the manual and the example files, in the
# places GNUInstallDirs names. Include after the dialsift target is defined.
include(GNUInstallDirs)

install(TARGETS dialsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/dialsift.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# CMAKE_INSTALL_DOCDIR is share/doc/dialsift.
install(FILES ${PROJECT_SOURCE_DIR}/docs/DIALSIFT.DOC
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/njbbs.txt
              ${PROJECT_SOURCE_DIR}/examples/dialsift.xch
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
