# Runs at install time (install(SCRIPT) in install.cmake): helpers for the files that are
# compressed, and for the man page, which can name the manual's folder only once the prefix
# of this install is known (`cmake --install --prefix`, or /usr for the package).

# Installs `source` as `destination`/`name`.gz, `destination` relative to the install prefix
# or absolute, compressed as Debian asks (gzip -9n: neither the name nor a time stamp is
# kept, so the bytes depend on the text alone). Without gzip, the file goes uncompressed.
function(dialsift_install_compressed source destination name)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  set(staged "${DIALSIFT_INSTALL_WORK}/${name}")
  if(DIALSIFT_GZIP)
    execute_process(COMMAND "${DIALSIFT_GZIP}" -9 -n -c "${source}"
                    OUTPUT_FILE "${staged}.gz" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
    set(staged "${staged}.gz")
  else()
    configure_file("${source}" "${staged}" COPYONLY)
  endif()
  file(INSTALL "${staged}" DESTINATION "${destination}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # file(INSTALL) notes the file for install_manifest.txt in this function's scope only.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Installs the man page template `source` (NAME.in) into `mandir`/man1 as NAME, with
# @CMAKE_INSTALL_FULL_DOCDIR@ replaced by the folder `docdir` (relative to the install prefix
# or absolute) stands for here.
function(dialsift_install_man_page source mandir docdir)
  if(IS_ABSOLUTE "${docdir}")
    set(CMAKE_INSTALL_FULL_DOCDIR "${docdir}")
  else()
    set(CMAKE_INSTALL_FULL_DOCDIR "${CMAKE_INSTALL_PREFIX}/${docdir}")
  endif()
  get_filename_component(name "${source}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  configure_file("${source}" "${DIALSIFT_INSTALL_WORK}/configured/${name}" @ONLY)
  dialsift_install_compressed("${DIALSIFT_INSTALL_WORK}/configured/${name}" "${mandir}/man1"
                              "${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
