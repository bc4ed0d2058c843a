# What the Debian packages hold, and CPack's DEB generator that builds them
# (scripts/package.sh): qvorpane-server, libqvorpane and pelmar-host.
include(GNUInstallDirs)

set(QV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# qvorpane-server: the server, its man page, the systemd unit and the default settings.
install(TARGETS qvorpane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
set(QV_MAN_PAGE ${CMAKE_BINARY_DIR}/qvorpane-server.8.gz)
add_custom_command(OUTPUT ${QV_MAN_PAGE}
  COMMAND gzip -9n -c ${QV_PACKAGING_DIR}/qvorpane-server.8 > ${QV_MAN_PAGE}
  DEPENDS ${QV_PACKAGING_DIR}/qvorpane-server.8 VERBATIM)
add_custom_target(qv_man_page ALL DEPENDS ${QV_MAN_PAGE})
install(FILES ${QV_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES ${QV_PACKAGING_DIR}/qvorpane-server.service DESTINATION /lib/systemd/system
  COMPONENT server)
install(FILES ${QV_PACKAGING_DIR}/qvorpane.conf DESTINATION /etc/qvorpane COMPONENT server)

# libqvorpane: the plug-in where pelmar-host looks for it (../lib beside its bin folder),
# and its export header.
install(TARGETS qvorpane LIBRARY DESTINATION lib COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/src/plugin/qvorpane_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvorpane COMPONENT plugin)

# The program that writes generate's --report-pdf with the client's report layer: it needs
# Qt, which the server package does not.
install(TARGETS qvorpane-report-pdf RUNTIME DESTINATION lib/qvorpane COMPONENT plugin)

# pelmar-host
install(TARGETS pelmar-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvorpane)
set(CPACK_PACKAGE_VENDOR "QVorpane")
set(CPACK_PACKAGE_CONTACT "QVorpane maintainers <qvorpane@localhost>")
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
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "QVorpane application server\n The gRPC application server of the QVorpane SAP interface \
generation, run as the systemd service qvorpane-server under its own system user, with \
qvorpane-server generate for scheduled runs.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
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
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
  "QVorpane plug-in\n The plug-in that payroll host programs load for the SAP interface \
generation, with its export header for host developers, and the program that writes \
qvorpane-server generate's error report as PDF.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME pelmar-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION
  "Host program of the QVorpane plug-in\n The least host application that loads the QVorpane \
plug-in and opens its window.")
set(CPACK_COMPONENT_HOST_DEPENDS plugin)

include(CPack)
