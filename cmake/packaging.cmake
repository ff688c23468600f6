# CPack settings: `cpack -G DEB` in the release build folder makes a Debian package that
# installs what cmake/install.cmake installs, under /usr.
set(CPACK_PACKAGE_NAME dialsift)
set(CPACK_PACKAGE_VENDOR "dialsift maintainers")
set(CPACK_PACKAGE_CONTACT "dialsift maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the local, area-code or text lines of a BBS list")
set(CPACK_PACKAGE_DESCRIPTION
    "dialsift searches a list of dial-up bulletin board systems, one board per line, for\
 the boards that are a local call from the caller's home area code and exchanges, the\
 boards of one area code, or the lines holding a text or a whole word, and saves what it\
 finds to a result file named after the list.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dialsift)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dialsift maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (from dpkg-dev) computes the exact library versions; without it, name the
# two runtime libraries a C++ program on Debian always needs.
find_program(DIALSIFT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIALSIFT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
