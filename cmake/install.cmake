# SPDX-License-Identifier: Apache-2.0
# Where `cmake --install` puts the program, its manual page, the shell
# completions and the documentation, and the .deb that CPack makes of them.
include(GNUInstallDirs)

install(TARGETS wipewright RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
file(GLOB ww_topic_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${ww_topic_docs} DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")
# The JSON Schemas of the report and the inspection, beside the page that
# describes them (docs/report.md links to them there).
install(FILES docs/schema/report.schema.json docs/schema/file-info.schema.json
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs/schema")

if(WIN32)
  # PowerShell loads the completer from wherever the user's profile says.
  install(FILES completions/wipewright.ps1 DESTINATION "${CMAKE_INSTALL_BINDIR}")
  return()
endif()

# Debian wants manual pages and changelogs compressed, without a name or time
# stamp in the header, so that the package is the same on every build.
find_program(WW_GZIP gzip REQUIRED)
function(ww_gzip src out)
  add_custom_command(OUTPUT "${out}"
                     COMMAND "${WW_GZIP}" -9n -c "${src}" > "${out}"
                     DEPENDS "${src}" VERBATIM)
endfunction()
ww_gzip("${PROJECT_SOURCE_DIR}/docs/wipewright.1" "${PROJECT_BINARY_DIR}/wipewright.1.gz")
ww_gzip("${PROJECT_SOURCE_DIR}/packaging/debian/changelog"
        "${PROJECT_BINARY_DIR}/changelog.Debian.gz")
add_custom_target(ww_compressed_docs ALL
                  DEPENDS "${PROJECT_BINARY_DIR}/wipewright.1.gz"
                          "${PROJECT_BINARY_DIR}/changelog.Debian.gz")

install(FILES "${PROJECT_BINARY_DIR}/wipewright.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES packaging/debian/copyright "${PROJECT_BINARY_DIR}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The places each shell's completion loader searches below a prefix. zsh on
# Debian searches share/zsh/vendor-completions below /usr and
# share/zsh/site-functions below /usr/local; the choice follows the prefix
# the files are installed for (a package's prefix is /usr).
install(FILES completions/wipewright.bash
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME wipewright)
install(FILES completions/wipewright.fish DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
set(ww_zsh_source "${PROJECT_SOURCE_DIR}/completions/_wipewright")
set(ww_datadir "${CMAKE_INSTALL_DATADIR}")
string(CONFIGURE [=[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ww_zsh_dir "${CMAKE_INSTALL_PREFIX}/@ww_datadir@/zsh/vendor-completions")
  else()
    set(ww_zsh_dir "${CMAKE_INSTALL_PREFIX}/@ww_datadir@/zsh/site-functions")
  endif()
  file(INSTALL DESTINATION "${ww_zsh_dir}" TYPE FILE FILES "@ww_zsh_source@")
]=] ww_zsh_install @ONLY)
install(CODE "${ww_zsh_install}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wipewright)
set(CPACK_PACKAGE_VENDOR Tallowick)
# The project's address, not a person's.
set(CPACK_PACKAGE_CONTACT "Wipewright maintainers <maintainers@wipewright.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "overwrite, check and delete one local file, with a report")
# One line each, as a Debian control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Wipewright overwrites one local file in place (random bytes or zeros, one"
       "to seven passes), reads a sample back, renames and deletes it, and saves a"
       "JSON report of the task with its SHA-256 digest."
       ""
       "It works only on the file it checked, refuses links, system folders and"
       "file systems where an overwrite would not land on the old data, and says"
       "plainly what no file-level wipe reaches. Its inspect command shows the"
       "file's device and extents without changing anything.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
