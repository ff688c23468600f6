# CPack settings: `cpack -G DEB` in the release build folder makes a Debian package that
# installs what cmake/install.cmake installs, under /usr, with the files of its component
# debian (copyright, changelog.Debian.gz) in place of LICENSE. .ci/check-package holds it to
# lintian.
set(CPACK_PACKAGE_NAME dialsift)
set(CPACK_PACKAGE_VENDOR "dialsift maintainers")
set(CPACK_PACKAGE_CONTACT "dialsift maintainers <maintainers@dialsift.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the local, area-code or text lines of a BBS list")
# Lines of at most 80 columns: CPack indents each by one blank in the control file.
set(CPACK_PACKAGE_DESCRIPTION
    "dialsift searches a list of dial-up bulletin board systems, one board per line,
for the boards that are a local call from the caller's home area code and
exchanges, the boards of one area code, or the lines holding a text or a whole
word, and saves what it finds to a result file named after the list.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dialsift)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged through DESTDIR, the install scripts see /usr itself as the prefix, so the man page
# names /usr/share/doc/dialsift.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Folders 0755 whatever the umask of the one who builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One package of the components named here; LICENSE (component license) stays out.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The Debian revision: cmake/debian/changelog's first entry names the same version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program loads libarchive when it meets an archive instead of linking it, so
# dpkg-shlibdeps cannot see it: it is named here, at least the version whose header the
# program was built with. dpkg-shlibdeps (from dpkg-dev) adds the exact versions of the
# linked libraries; without it, the two a C++ program on Debian always needs are named.
find_package(LibArchive REQUIRED)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13 (>= ${LibArchive_VERSION})")
# The ARC, PAK, ZOO and ARJ archives are read through unar's helpers when they are there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unar")
find_program(DIALSIFT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DIALSIFT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, ")
endif()

include(CPack)
