# `cmake --install` lays out the programs for Linux users; `cpack -G DEB` builds a Debian
# package from the same rules.
include(GNUInstallDirs)

install(TARGETS orvane orvane-cli helvo-cloud RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The app embeds the agent, so these copies are for deploying it by hand.
install(PROGRAMS ${HELVO_AGENT_ASSETS} DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvane/agent)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/agent/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME agent.md)
install(FILES ${PROJECT_SOURCE_DIR}/cloud/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME cloud.md)

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane maintainers <support@helvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Certifies GPU clusters for production AI work")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop app and command-line tool that deploy an agent to every node of a GPU cluster over SSH, run a validation plan with failure bisection and export a PDF certification report.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies come from the binaries; the programs the app runs and the plugins Qt
# loads at run time (the run history's SQLite driver) come from here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client, qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-inter, fonts-jetbrains-mono")
include(CPack)
