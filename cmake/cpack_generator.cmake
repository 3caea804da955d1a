# Read by CPack once per generator. The .tar.gz unpacks into one folder,
# vorta_lemsk-VERSION/, that holds the tree the .deb installs: unpacked in
# / it must not replace a folder or a link of the system (/lib on a
# merged-/usr system).
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION})
endif()
