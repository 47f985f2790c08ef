# Installation (GNUInstallDirs) and the Debian package (CPack).
#
#   <prefix>/bin                       DKMFDLLDoorlock, dk-pms-client
#   <prefix>/libexec/<package>/        the encoder host and the simulator library
#   /etc/<package>/Install.ini         the installation's settings (a conffile)
#   /var/lib/<package>/                the data folder (created by the package)
#   <prefix>/lib/systemd/system/       the service unit
#   <prefix>/share/doc/<package>/      README, LICENSE, notices, CHANGELOG;
#                                      examples/Option.ini.example; for the
#                                      package copyright and changelog.gz
#   <prefix>/share/man/man1/           the programs' manual pages
set(DK_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${DK_PACKAGE_NAME})
set(DK_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(DK_CONF_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/${DK_PACKAGE_NAME})
# DK_DATA_DIR: CommonConfig.cmake (the program knows it too).
set(DK_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})

if(WIN32)
  # Windows: WindowsDeploy.cmake lays out the installation of the build with
  # Qt, and takes the 32-bit host from the build without Qt, which installs
  # nothing itself.
  return()
endif()

foreach(program DKMFDLLDoorlock dk-pms-client)
  if(TARGET ${program}) # not in the build without Qt
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET dk-encoder-host)
  install(TARGETS dk-encoder-host RUNTIME DESTINATION ${DK_LIBEXEC_DIR})
endif()
if(TARGET MFDLL)
  install(TARGETS MFDLL LIBRARY DESTINATION ${DK_LIBEXEC_DIR})
endif()
install(FILES README.md LICENSE THIRD-PARTY-NOTICES.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT DK_WITH_QT)
  return() # the encoder host and the simulator alone: no settings, no package
endif()
# Every key of Option.ini with its default and meaning (made from the settings schema).
install(FILES ${CMAKE_SOURCE_DIR}/config/Option.ini.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Elsewhere Install.ini stays beside the executable; no service unit, no .deb.
  install(FILES ${CMAKE_SOURCE_DIR}/config/Install.ini DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/config/Install.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/${DK_PACKAGE_NAME}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

set(DK_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/dkmfdlldoorlock.service.in
  ${DK_PACKAGING_OUT}/${DK_PACKAGE_NAME}.service @ONLY)
install(FILES ${DK_PACKAGING_OUT}/${DK_PACKAGE_NAME}.service DESTINATION lib/systemd/system)

# No mail host of its own: ".invalid" (RFC 2606) says so, where "localhost" would
# be taken for a real one.
set(DK_MAINTAINER "DKMFDLLDoorlock developers <doorlock@dkmfdlldoorlock.invalid>")
set(DK_LIBEXEC_FULL_DIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/${DK_PACKAGE_NAME})
# What Debian's policy asks of every package: the copyright file, a changelog
# and the programs' manual pages, compressed as dh_compress does (gzip -9n:
# no name, no time, so that a build gives the same bytes again).
set(dk_compressed)
foreach(page DKMFDLLDoorlock.1 dk-pms-client.1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.in ${DK_PACKAGING_OUT}/man/${page} @ONLY)
  list(APPEND dk_compressed ${DK_PACKAGING_OUT}/man/${page})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${DK_PACKAGING_OUT}/doc/changelog @ONLY)
list(APPEND dk_compressed ${DK_PACKAGING_OUT}/doc/changelog)
foreach(file ${dk_compressed})
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE dk_gzip)
  if(NOT dk_gzip EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${dk_gzip}")
  endif()
endforeach()
install(FILES ${DK_PACKAGING_OUT}/man/DKMFDLLDoorlock.1.gz ${DK_PACKAGING_OUT}/man/dk-pms-client.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${DK_PACKAGING_OUT}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

foreach(script postinst prerm postrm conffiles)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in ${DK_PACKAGING_OUT}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hotel door-lock card interface between the PMS and the card encoder")
set(CPACK_PACKAGE_DESCRIPTION "DKMFDLLDoorlock runs on a hotel's front-desk machine beside the
property-management system (PMS). The PMS sends it one XML request per TCP
connection to issue a guest card for a room and a stay, read the card on the
encoder or cancel it; the program drives the lock vendor's card encoder
through a supervised helper process, keeps each room's check-in stamp and a
record of every card issued (SQLite, PostgreSQL or ODBC, with a local journal
when the store is slow or gone) and writes a daily log.
.
The package runs it as a hardened systemd service under a system user of its
own, with its data in /var/lib/dkmfdlldoorlock, and ships an encoder simulator
so that it can be tried without a real encoder.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# runuser (util-linux) and deb-systemd-helper (init-system-helpers) are in
# essential packages, which no package names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
# Stripped programs, their debug information in the -dbgsym package beside
# it (CPack splits it off and strips the files itself: CPACK_STRIP_FILES would
# leave it nothing to split).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql, libqt6sql6-odbc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${DK_PACKAGING_OUT}/debian/postinst ${DK_PACKAGING_OUT}/debian/prerm ${DK_PACKAGING_OUT}/debian/postrm
  ${DK_PACKAGING_OUT}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
