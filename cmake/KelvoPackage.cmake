# What a box office installs: the three programs, the launcher and its icons (see
# resources/), the systemd user unit, the system unit template of a server running
# one copy per venue with its system user, the manual pages, the licence, the
# changelog, and the Debian package that CPack makes of them (scripts/package).

# Manual pages and changelog, compressed as Debian wants them (gzip -9, no name or
# time stamp inside, so that two builds give the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(kelvo_man_pages kelvo2 kelvo2-settings kelvo2-extract)
set(kelvo_packaged_docs "")
foreach(page IN LISTS kelvo_man_pages)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1
    COMMENT "Manual page ${page}(1)")
  list(APPEND kelvo_packaged_docs ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The changelog names the version it describes first: it must be this one.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog kelvo_changelog_top LIMIT_COUNT 1)
if(NOT kelvo_changelog_top MATCHES "^kelvo2 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${kelvo_changelog_top}', "
                      "not with version ${PROJECT_VERSION}: add an entry for it")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nf -k ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Changelog")
list(APPEND kelvo_packaged_docs ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(kelvo_packaged_docs ALL DEPENDS ${kelvo_packaged_docs})
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd user unit, naming the installed program.
configure_file(${CMAKE_SOURCE_DIR}/resources/kelvo2.service.in
               ${CMAKE_BINARY_DIR}/systemd/kelvo2.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/kelvo2.service DESTINATION lib/systemd/user)

# The system unit template, one instance per venue, run by the system user that the
# sysusers.d file declares and the package's postinst creates (CPack writes no such
# step by itself). Its memory limits: the peak of one venue's processes measured by
# scripts/measure-performance --venues, with headroom.
set(KELVO_SERVICE_MEMORY_HIGH 768M CACHE STRING "MemoryHigh= of kelvo2@.service")
set(KELVO_SERVICE_MEMORY_MAX 1G CACHE STRING "MemoryMax= of kelvo2@.service")
configure_file(${CMAKE_SOURCE_DIR}/resources/kelvo2@.service.in
               ${CMAKE_BINARY_DIR}/systemd/kelvo2@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/kelvo2@.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/resources/kelvo2.sysusers DESTINATION lib/sysusers.d
        RENAME kelvo2.conf)

# The Debian package.
set(KELVO_PACKAGE_MAINTAINER "Kelvo 2 <kelvo2@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Les auteurs de Kelvo 2")
set(CPACK_PACKAGE_CONTACT ${KELVO_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "imports online ticket reservations into a box-office database")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvo 2 imports, unattended, the online reservations of one theatre into
that theatre's box-office database. Every five minutes it logs into the ticket
portal in an embedded web browser, reads the paginated reservation list, and
writes each new reservation that matches a performance and a price as a new row
of the box-office database (a SQLite file or a PostgreSQL server). Problems are
listed in the window's error pane and announced by desktop notifications.
.
The user interface and the manual pages are in French.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries do not name but the program loads or talks to: the SQL drivers
# (plug-ins), a Secret Service for the passwords, the toolkit's French texts.
# systemd-sysusers creates the service's user from the package's postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-psql, gnome-keyring | keepassxc, qt6-translations-l10n, systemd | systemd-standalone-sysusers")
# The maintainer scripts: postinst creates the user; prerm stops the venues' instances
# on removal; postrm tells the service manager the units are gone.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
