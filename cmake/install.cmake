# Install rules: the program, its man page, the manual, the bash completion, the licence and
# the example files, in the places GNUInstallDirs names, and for the Debian package alone
# (component debian) the copyright file, the changelog and the lintian overrides. Include
# after the dialsift target is defined.
include(GNUInstallDirs)

install(TARGETS dialsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# CMAKE_INSTALL_DOCDIR is share/doc/dialsift.
install(FILES ${PROJECT_SOURCE_DIR}/docs/DIALSIFT.DOC
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/njbbs.txt
              ${PROJECT_SOURCE_DIR}/examples/dialsift.xch
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/completions/dialsift.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dialsift)
# The package carries the licence as its copyright file instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# The man page of the build folder, dialsift.1, made from the template docs/dialsift.1.in for
# the prefix configured (what `man -l build/release/dialsift.1` shows before an install).
configure_file(${PROJECT_SOURCE_DIR}/docs/dialsift.1.in ${PROJECT_BINARY_DIR}/dialsift.1 @ONLY)

# The man page and the changelog are compressed while installing, in the build folder; the
# man page is configured then again from its template, for the prefix of that install.
find_program(DIALSIFT_GZIP gzip)
install(CODE "set(DIALSIFT_GZIP \"${DIALSIFT_GZIP}\")
set(DIALSIFT_INSTALL_WORK \"${PROJECT_BINARY_DIR}/install-work\")" ALL_COMPONENTS)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-compressed.cmake ALL_COMPONENTS)
install(CODE "dialsift_install_man_page(\"${PROJECT_SOURCE_DIR}/docs/dialsift.1.in\"
  \"${CMAKE_INSTALL_MANDIR}\" \"${CMAKE_INSTALL_DOCDIR}\")")

# The Debian copyright file: the licence in the machine-readable form, from LICENSE itself.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission[^\n]*\n.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(DIALSIFT_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" licence)
# Each line of the text indented by one blank, an empty line written " ."
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " DIALSIFT_LICENSE_TEXT " ${licence}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "dialsift_install_compressed(\"${CMAKE_CURRENT_LIST_DIR}/debian/changelog\"
  \"${CMAKE_INSTALL_DOCDIR}\" changelog.Debian)" COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian is told to pass over, each with its reason above it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME dialsift
        COMPONENT debian EXCLUDE_FROM_ALL)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
