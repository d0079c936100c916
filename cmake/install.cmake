# Installation and the Debian package.
#
#   cmake --install <build> --prefix P     bin/, share/man/man1/, share/korvane/
#   cpack -G DEB (in <build>)               the same under /usr, plus the unit in
#                                           /lib/systemd/system, the logs' rotation
#                                           in /etc/logrotate.d and the system user
#
# The unit names the installed korvane by its full path, so it is made at
# install time, from the prefix in force then (cmake --install --prefix, or
# the packaging prefix of cpack).
include(GNUInstallDirs)

set(KORVANE_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(KORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/dist)

install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# korvane finds korvane-cmd beside itself.
if(TARGET korvane-cmd)
  install(TARGETS korvane-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# and korvane-smb and korvane-cmd-smb, for drives on SMB shares, beside them.
foreach(program korvane-smb korvane-cmd-smb)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The compiler's .comment notes go, as Debian's dh_strip removes them (the
# package's strip, CPACK_STRIP_FILES below, keeps them).
if(CMAKE_OBJCOPY)
  install(CODE "
    foreach(program korvane korvane-smb korvane-cmd korvane-cmd-smb)
      set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      if(EXISTS \"\${installed}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${installed}\")
      endif()
    endforeach()
  ")
endif()

# The manual pages, compressed as Debian installs them (man reads them so).
find_program(KORVANE_GZIP gzip)
set(korvane_pages)
foreach(page korvane.1 korvane-cmd.1)
  if(KORVANE_GZIP)
    add_custom_command(OUTPUT ${KORVANE_GENERATED_DIR}/${page}.gz
      COMMAND ${KORVANE_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${KORVANE_GENERATED_DIR}/${page}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
    list(APPEND korvane_pages ${KORVANE_GENERATED_DIR}/${page}.gz)
  else()
    list(APPEND korvane_pages ${PROJECT_SOURCE_DIR}/man/${page})
  endif()
endforeach()
add_custom_target(korvane_manual_pages ALL DEPENDS ${korvane_pages})
install(FILES ${korvane_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# korvane-smb and korvane-cmd-smb are korvane and korvane-cmd with the SMB
# side: the page of each is a link to the page of the program without it.
set(korvane_page_suffix .1)
if(KORVANE_GZIP)
  set(korvane_page_suffix .1.gz)
endif()
foreach(pair korvane-smb:korvane korvane-cmd-smb:korvane-cmd)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 program)
  list(GET pair 1 page)
  if(TARGET ${program})
    file(MAKE_DIRECTORY ${KORVANE_GENERATED_DIR})
    file(CREATE_LINK ${page}${korvane_page_suffix} ${KORVANE_GENERATED_DIR}/${program}${korvane_page_suffix} SYMBOLIC)
    install(FILES ${KORVANE_GENERATED_DIR}/${program}${korvane_page_suffix} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# KORVANE.CFG is read line by line with CR LF line ends; the example is kept
# with plain line ends in the repository and given CR LF here.
file(READ ${KORVANE_DIST_DIR}/KORVANE.CFG korvane_cfg)
string(REPLACE "\r\n" "\n" korvane_cfg "${korvane_cfg}")
string(REPLACE "\n" "\r\n" korvane_cfg "${korvane_cfg}")
file(WRITE ${KORVANE_GENERATED_DIR}/KORVANE.CFG "${korvane_cfg}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${KORVANE_DIST_DIR}/KORVANE.CFG)

set(korvane_examples ${CMAKE_INSTALL_DATADIR}/korvane)
install(FILES ${KORVANE_GENERATED_DIR}/KORVANE.CFG ${KORVANE_DIST_DIR}/korvane.env
  DESTINATION ${korvane_examples})
# The logs' rotation: an example of a plain install, logrotate's own in the
# package (a conffile: packaging/conffiles).
install(FILES ${KORVANE_DIST_DIR}/korvane.logrotate DESTINATION ${korvane_examples})
install(FILES ${KORVANE_DIST_DIR}/korvane.logrotate DESTINATION /etc/logrotate.d RENAME korvane
  COMPONENT systemd EXCLUDE_FROM_ALL)

# The unit, with ExecStart= naming korvane under the prefix of this install.
install(CODE "
  set(KORVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${KORVANE_DIST_DIR}/korvane@.service.in\"
    \"${KORVANE_GENERATED_DIR}/korvane@.service\" @ONLY)
")
install(FILES ${KORVANE_GENERATED_DIR}/korvane@.service DESTINATION ${korvane_examples})
# systemd's own folder, for the package only (not part of a plain install).
install(FILES ${KORVANE_GENERATED_DIR}/korvane@.service
  DESTINATION lib/systemd/system COMPONENT systemd EXCLUDE_FROM_ALL)

# The package's maintainer, named in its control file, changelog and
# copyright file: -DKORVANE_MAINTAINER="Name <address>" (make package
# MAINTAINER=...), by default from DEBFULLNAME and DEBEMAIL as Debian's tools
# take it, else the project's placeholder address.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(korvane_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(korvane_default_maintainer "KORVANE maintainers <korvane@example.org>")
endif()
set(KORVANE_MAINTAINER "${korvane_default_maintainer}" CACHE STRING
  "Maintainer of the Debian package: Name <address>")

# The package's documents: copyright, changelog (compressed as Debian installs
# it), and the lintian override that says why korvane-cmd is a static PIE.
set(korvane_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/korvane)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${KORVANE_GENERATED_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${KORVANE_GENERATED_DIR}/changelog @ONLY)
install(FILES ${KORVANE_GENERATED_DIR}/copyright DESTINATION ${korvane_doc_dir})
if(KORVANE_GZIP)
  add_custom_command(OUTPUT ${KORVANE_GENERATED_DIR}/changelog.gz
    COMMAND ${KORVANE_GZIP} -9 -n -c ${KORVANE_GENERATED_DIR}/changelog > ${KORVANE_GENERATED_DIR}/changelog.gz
    DEPENDS ${KORVANE_GENERATED_DIR}/changelog VERBATIM)
  add_custom_target(korvane_changelog ALL DEPENDS ${KORVANE_GENERATED_DIR}/changelog.gz)
  install(FILES ${KORVANE_GENERATED_DIR}/changelog.gz DESTINATION ${korvane_doc_dir})
else()
  install(FILES ${KORVANE_GENERATED_DIR}/changelog DESTINATION ${korvane_doc_dir})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvane COMPONENT systemd EXCLUDE_FROM_ALL)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended file-staging service for request folders")
set(CPACK_PACKAGE_DESCRIPTION "KORVANE carries out file-staging requests that other programs drop
into a shared request folder: it runs each request's commands through its
own batch interpreter (korvane-cmd), waits until no other program holds a
destination open, and deletes the request. It shows an 80x25 status screen
on a terminal and writes its activity lines to a log and, under systemd,
to the journal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
find_program(KORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The binaries as Debian's dh_strip leaves them: no symbols, no .comment.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package holding the default install, the unit and the override.
set(CPACK_COMPONENTS_ALL Unspecified systemd)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
