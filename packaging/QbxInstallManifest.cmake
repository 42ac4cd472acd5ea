# Runs last at install time: the list of installed files, for
# scripts/uninstall.sh. Not written for a staged install (DESTDIR): what is
# installed from the stage (the Debian package) has its own list.
if("$ENV{DESTDIR}" STREQUAL "")
  set(qbx_list "${CMAKE_INSTALL_PREFIX}/${QBX_DATA_DIR}/installed-files")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qbx_list}")
  list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
  list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" qbx_text)
  message(STATUS "Installing: ${qbx_list}")
  file(WRITE "${qbx_list}" "${qbx_text}\n")
endif()
