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

# What Debian's checker (lintian) asks of a package: a machine-readable copyright file, a
# changelog, manual pages, and the reasons for what is unusual on purpose.
set(ORVANE_DEB_RELEASE 1)
set(ORVANE_DEB_VERSION ${PROJECT_VERSION}-${ORVANE_DEB_RELEASE})
set(ORVANE_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${ORVANE_PACKAGING_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${ORVANE_PACKAGING_DIR}/changelog.Debian.gz
  COMMAND sh -c "gzip -9nc changelog > changelog.Debian.gz"
  WORKING_DIRECTORY ${ORVANE_PACKAGING_DIR}
  DEPENDS ${ORVANE_PACKAGING_DIR}/changelog VERBATIM)

# Pages made from each program's --help at build time, so they list the options it has.
set(ORVANE_MAN_PAGES ${ORVANE_PACKAGING_DIR}/orvane.1.gz)
add_custom_command(OUTPUT ${ORVANE_PACKAGING_DIR}/orvane.1.gz
  COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/packaging/man/orvane.1' > orvane.1.gz"
  WORKING_DIRECTORY ${ORVANE_PACKAGING_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/orvane.1 VERBATIM)
function(orvane_man_page name target summary)
  set(page ${ORVANE_PACKAGING_DIR}/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${name} -DSUMMARY=${summary}
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
            -DDESCRIPTION_FILE=${PROJECT_SOURCE_DIR}/packaging/man/${name}.description ${ARGN}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND sh -c "gzip -9nc '${page}' > '${page}.gz'"
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake ${PROJECT_SOURCE_DIR}/packaging/man/${name}.description
    VERBATIM)
  set(ORVANE_MAN_PAGES ${ORVANE_MAN_PAGES} ${page}.gz PARENT_SCOPE)
endfunction()
orvane_man_page(orvane-cli orvane-cli "certify a GPU cluster from the command line" -DSUBCOMMANDS=ON
                -DSEE_ALSO=orvane,helvo-cloud)
orvane_man_page(helvo-cloud helvo-cloud "local implementation of the Orvane cloud service"
                -DSEE_ALSO=orvane,orvane-cli)
add_custom_target(orvane_package_docs ALL DEPENDS ${ORVANE_PACKAGING_DIR}/changelog.Debian.gz ${ORVANE_MAN_PAGES})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ORVANE_PACKAGING_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${ORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME orvane)

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane maintainers <support@helvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Certifies GPU clusters for production AI work")
# Lines of at most 80 columns, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop app and command-line tool that deploy an agent to every node of a GPU\ncluster over SSH, run a validation plan with failure bisection and export a PDF\ncertification report.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVANE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies come from the binaries; the programs the app runs and the plugins Qt
# loads at run time (the run history's SQLite driver) come from here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client, qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-inter, fonts-jetbrains-mono")
include(CPack)
