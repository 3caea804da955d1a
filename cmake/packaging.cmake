# Install layout and CPack packages: a ZIP for Windows; a .deb and a .tar.gz
# for Linux that put the program in /opt/vorta_lemsk with a link in /usr/bin
# and the systemd units. The program keeps its settings file beside its
# real executable, so everything it needs lies in one folder. The ZIP and
# the .tar.gz each unpack into one folder of their own.
set(VL_DIST ${PROJECT_SOURCE_DIR}/dist)

if(WIN32)
  set(VL_SAMPLE_DB "localhost:C:\\MyDir\\MyDB.gdb")
  set(VL_SAMPLE_DEST "D:\\Backup\\")
  set(VL_SAMPLE_GBAK "C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe")
  set(VL_SAMPLE_ZIP "C:\\Program Files\\WinZip\\WZZIP.EXE")
  set(VL_CFG_EXIT_CODES_NOTE "; On, so that the Task Scheduler's \"Last Run Result\" tells the outcome.")
  set(VL_CFG_EXPORTER "windows_exporter")
  set(VL_CFG_METRICS_DIR "C:\\Program Files\\windows_exporter\\textfile_inputs")
  set(VL_CFG_METRICS_NOTE "; windows_exporter reads this folder unless told otherwise.")
else()
  set(VL_SAMPLE_DB "localhost:/var/lib/firebird/3.0/data/main.fdb")
  set(VL_SAMPLE_DEST "/var/backups/vorta_lemsk/")
  set(VL_SAMPLE_GBAK "/usr/bin/gbak")
  set(VL_SAMPLE_ZIP "/usr/bin/zip")
  set(VL_CFG_EXIT_CODES_NOTE "; On, so that a failed run leaves its systemd service failed.")
  set(VL_CFG_EXPORTER "node_exporter (Debian's prometheus-node-exporter)")
  set(VL_CFG_METRICS_DIR "/var/lib/vorta_lemsk/metrics")
  string(CONCAT VL_CFG_METRICS_NOTE
      "; The .deb makes the folder below (root's, mode 755); node_exporter reads\r\n"
      "; it with --collector.textfile.directory=/var/lib/vorta_lemsk/metrics\r\n"
      "; (Debian: ARGS in /etc/default/prometheus-node-exporter).")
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
  # The reference pages the README links to, beside it.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
  if(VL_ISAL)
    # ISA-L is linked into the program: its licence goes along.
    get_filename_component(vl_isal_home ${VL_ISAL_INCLUDE} DIRECTORY)
    install(FILES ${vl_isal_home}/LICENSE DESTINATION . RENAME ISA-L-LICENSE.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Unpacks to one folder that holds everything.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(VL_HOME opt/vorta_lemsk)
  set(VL_DEBIAN ${VL_DIST}/debian)
  install(TARGETS vorta_lemsk RUNTIME DESTINATION ${VL_HOME})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VL_HOME})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VL_HOME}/docs
          FILES_MATCHING PATTERN "*.md")
  install(FILES ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.ini ${VL_DIST}/prometheus/vorta_lemsk.rules.yml
          DESTINATION ${VL_HOME}/examples)
  # It can hold the fallback password: root's only.
  install(FILES ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.cfg DESTINATION ${VL_HOME}
          PERMISSIONS OWNER_READ OWNER_WRITE)
  install(FILES ${VL_DIST}/systemd/vorta_lemsk@.service ${VL_DIST}/systemd/vorta_lemsk@.timer
                ${VL_DIST}/systemd/vorta_lemsk-verify@.service
                ${VL_DIST}/systemd/vorta_lemsk-verify@.timer
          DESTINATION usr/lib/systemd/system)
  # Started through the link, the program still finds its real folder
  # (/proc/self/exe).
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dist/bin)
  file(CREATE_LINK /${VL_HOME}/vorta_lemsk ${PROJECT_BINARY_DIR}/dist/bin/vorta_lemsk SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/dist/bin/vorta_lemsk DESTINATION usr/bin)

  # Debian's documentation of the package; the changelog compressed as
  # Debian wants it, without a name or a time stamp of its own.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VL_DEBIAN}/changelog)
  execute_process(COMMAND gzip -9nc ${VL_DEBIAN}/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/dist/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  set(VL_DOC usr/share/doc/vorta-lemsk)
  install(FILES ${VL_DEBIAN}/copyright ${PROJECT_BINARY_DIR}/dist/changelog.gz
          DESTINATION ${VL_DOC})
  # The manual page, its key lists written from the program's tables at
  # build time, compressed as Debian wants it.
  add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.1 ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.1.gz
      COMMAND vl_man_page ${VL_DIST}/vorta_lemsk.1 ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.1
      COMMAND sh -c "gzip -9nc vorta_lemsk.1 >vorta_lemsk.1.gz"
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/dist
      DEPENDS vl_man_page ${VL_DIST}/vorta_lemsk.1
      VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/dist/vorta_lemsk.1.gz DESTINATION usr/share/man/man1)
  install(FILES ${VL_DEBIAN}/lintian-overrides DESTINATION usr/share/lintian/overrides
          RENAME vorta-lemsk)

  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_SET_DESTDIR OFF)
  # The .tar.gz gets its folder in cpack_generator.cmake.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "vorta_lemsk runs one backup task of its settings file per start: gbak\n"
      "writes the backup, a restore into a new database file proves it, and a\n"
      "ZIP archive packs the results; every step is reported on the console\n"
      "and in a log beside the backup. A systemd timer per task runs it every\n"
      "night.")
  # Debian's package names allow no underscore.
  set(CPACK_DEBIAN_PACKAGE_NAME vorta-lemsk)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-utils, zip")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${VL_DEBIAN}/conffiles;${VL_DEBIAN}/postinst;${VL_DEBIAN}/prerm;${VL_DEBIAN}/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
