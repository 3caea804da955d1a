# Install layout and CPack packages: a ZIP for Windows; a .deb and a .tar.gz
# for Linux that put the program in /opt/vorta_lemsk with a link in /usr/bin
# and the systemd units. The program keeps its settings file beside its
# real executable, so everything it needs lies in one folder.
set(VL_DIST ${PROJECT_SOURCE_DIR}/dist)

if(WIN32)
  set(VL_SAMPLE_DB "localhost:C:\\MyDir\\MyDB.gdb")
  set(VL_SAMPLE_DEST "D:\\Backup\\")
  set(VL_SAMPLE_GBAK "C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe")
  set(VL_SAMPLE_ZIP "C:\\Program Files\\WinZip\\WZZIP.EXE")
else()
  set(VL_SAMPLE_DB "localhost:/var/lib/firebird/data/main.fdb")
  set(VL_SAMPLE_DEST "/var/backups/vorta_lemsk/")
  set(VL_SAMPLE_GBAK "/usr/bin/gbak")
  set(VL_SAMPLE_ZIP "/usr/bin/zip")
endif()
# The settings file is CR LF on both systems, as the program writes it.
configure_file(${VL_DIST}/vorta_lemsk.ini.in ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.ini @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${VL_DIST}/vorta_lemsk.cfg ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.cfg @ONLY
               NEWLINE_STYLE CRLF)

set(CPACK_PACKAGE_NAME vorta_lemsk)
set(CPACK_PACKAGE_VENDOR "vorta_lemsk")
set(CPACK_PACKAGE_CONTACT "vorta_lemsk maintainers <backup@vorta-lemsk.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unattended backups of InterBase and Firebird databases")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS vorta_lemsk RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.ini
                ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.cfg DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Unpacks to one folder that holds everything.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(VL_HOME opt/vorta_lemsk)
  install(TARGETS vorta_lemsk RUNTIME DESTINATION ${VL_HOME})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VL_HOME})
  install(FILES ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.ini ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.cfg
          DESTINATION ${VL_HOME}/examples)
  install(FILES ${VL_DIST}/systemd/vorta_lemsk@.service ${VL_DIST}/systemd/vorta_lemsk@.timer
          DESTINATION lib/systemd/system)
  # Relative, so that the link also works in an unpacked tree; started
  # through it the program still finds its real folder (/proc/self/exe).
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dist/bin)
  file(CREATE_LINK ../../${VL_HOME}/vorta_lemsk ${PROJECT_BINARY_DIR}/dist/bin/vorta_lemsk SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/dist/bin/vorta_lemsk DESTINATION usr/bin)

  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_SET_DESTDIR OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Debian's package names allow no underscore.
  set(CPACK_DEBIAN_PACKAGE_NAME vorta-lemsk)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-utils, zip")
endif()

include(CPack)
