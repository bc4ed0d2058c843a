# What the Debian packages hold, and CPack's DEB generator that builds them
# (scripts/package.sh): qvorpane-server, libqvorpane and pelmar-host.
include(GNUInstallDirs)

set(QV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Each package's /usr/share/doc/<package>: the copyright and the changelog (gzipped, as
# Debian's policy wants it).
set(QV_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${QV_CHANGELOG}
  COMMAND gzip -9n -c ${QV_PACKAGING_DIR}/changelog > ${QV_CHANGELOG}
  DEPENDS ${QV_PACKAGING_DIR}/changelog VERBATIM)
foreach(component_package server:qvorpane-server plugin:libqvorpane host:pelmar-host)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${QV_PACKAGING_DIR}/copyright ${QV_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # Built for the sites that run QVorpane, never uploaded to Debian: no ITP bug to close.
  file(WRITE ${CMAKE_BINARY_DIR}/lintian/${package}
    "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${CMAKE_BINARY_DIR}/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

# The manual pages, written at build time from the programs' own help so that they never
# tell something else: qvorpane-server's from the texts of its --help (qv_server_manual),
# pelmar-host's by help2man from its --help and the sections of pelmar-host.h2m.
string(TIMESTAMP QV_MANUAL_DATE "%Y-%m-%d" UTC) # SOURCE_DATE_EPOCH when set
set(QV_SERVER_MAN ${CMAKE_BINARY_DIR}/qvorpane-server.8)
set(QV_HOST_MAN ${CMAKE_BINARY_DIR}/pelmar-host.1)
add_custom_command(OUTPUT ${QV_SERVER_MAN}.gz
  COMMAND $<TARGET_FILE:qv_server_manual> ${QV_MANUAL_DATE} ${PROJECT_VERSION} > ${QV_SERVER_MAN}
  COMMAND gzip -9n -c ${QV_SERVER_MAN} > ${QV_SERVER_MAN}.gz
  DEPENDS qv_server_manual VERBATIM)
configure_file(${QV_PACKAGING_DIR}/pelmar-host.h2m.in ${CMAKE_BINARY_DIR}/pelmar-host.h2m @ONLY)
# help2man writes its headings in Spanish under a Spanish locale, which the build makes for
# itself (package locales) rather than ask the machine to have one.
set(QV_MAN_LOCALES ${CMAKE_BINARY_DIR}/man-locales)
add_custom_command(OUTPUT ${QV_MAN_LOCALES}/es_ES.UTF-8/LC_CTYPE
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_MAN_LOCALES}
  COMMAND localedef -i es_ES -f UTF-8 ${QV_MAN_LOCALES}/es_ES.UTF-8 VERBATIM)
# Run by its name from PATH, so that the page names the program, not the build's path.
add_custom_command(OUTPUT ${QV_HOST_MAN}.gz
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LOCPATH=${QV_MAN_LOCALES}
    "PATH=$<TARGET_FILE_DIR:pelmar-host>:$ENV{PATH}"
    help2man --locale=es_ES.UTF-8 --no-info --section=1
    --include=${CMAKE_BINARY_DIR}/pelmar-host.h2m --output=${QV_HOST_MAN} pelmar-host
  COMMAND gzip -9n -c ${QV_HOST_MAN} > ${QV_HOST_MAN}.gz
  DEPENDS pelmar-host ${CMAKE_BINARY_DIR}/pelmar-host.h2m ${QV_MAN_LOCALES}/es_ES.UTF-8/LC_CTYPE
  VERBATIM)
# Built by scripts/package.sh (and package-test), so that a build without help2man works.
add_custom_target(qv_man_page DEPENDS ${QV_SERVER_MAN}.gz ${QV_HOST_MAN}.gz ${QV_CHANGELOG})

# qvorpane-server: the server, its manual page, the systemd unit and the default settings.
install(TARGETS qvorpane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${QV_SERVER_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES ${QV_PACKAGING_DIR}/qvorpane-server.service DESTINATION /lib/systemd/system
  COMPONENT server)
install(FILES ${QV_PACKAGING_DIR}/qvorpane.conf DESTINATION /etc/qvorpane COMPONENT server)

# libqvorpane: the plug-in is a module that hosts load with dlopen, not a library to link:
# it goes into a folder of its own beside the linker's (/usr/lib/<triplet>/qvorpane, where
# pelmar-host looks), so no ldconfig trigger is needed; its export header too.
install(TARGETS qvorpane LIBRARY DESTINATION ${QV_PLUGIN_FOLDER} COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/src/plugin/qvorpane_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvorpane COMPONENT plugin)
# The program that writes generate's --report-pdf with the client's report layer: it needs
# Qt, which the server package does not.
install(TARGETS qvorpane-report-pdf RUNTIME DESTINATION lib/qvorpane COMPONENT plugin)

# pelmar-host and its manual page.
install(TARGETS pelmar-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(FILES ${QV_HOST_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvorpane)
set(CPACK_PACKAGE_VENDOR "QVorpane")
# Whoever builds the packages for a site names themselves here.
set(QV_PACKAGE_MAINTAINER "QVorpane developers <qvorpane@example.org>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE qvorpane)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server plugin host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The dependencies of the plug-in that dpkg-shlibdeps finds also in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME qvorpane-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "QVorpane application server
The gRPC application server of the QVorpane SAP interface generation, run as
the systemd service qvorpane-server under its own system user, with
qvorpane-server generate for scheduled runs.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
# generate --report-pdf runs the report program of the plug-in package.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "libqvorpane (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${QV_PACKAGING_DIR}/debian-server/conffiles ${QV_PACKAGING_DIR}/debian-server/postinst
  ${QV_PACKAGING_DIR}/debian-server/prerm ${QV_PACKAGING_DIR}/debian-server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME libqvorpane)
# Qt's SQL drivers are loaded at run time, so dpkg-shlibdeps cannot see them: SQLite is what
# the plug-in's direct connections use; the PostgreSQL and ODBC ones only where configured.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SUGGESTS "libqt6sql6-psql, libqt6sql6-odbc")
# The report asks for Arial, which fontconfig answers with its metric twin.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION "QVorpane plug-in
The plug-in that payroll host programs load for the SAP interface generation,
with its export header for host developers, and the program that writes
qvorpane-server generate's error report as PDF.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME pelmar-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION "Host program of the QVorpane plug-in
The least host application that loads the QVorpane plug-in and opens its
window.")
set(CPACK_COMPONENT_HOST_DEPENDS plugin)

include(CPack)
