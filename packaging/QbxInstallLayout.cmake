# Runs at install time (cmake --install, CPack): the parts of an installation
# that name the prefix it ends up under. Set by the install(CODE) before it:
# QBX_LAYOUT_PART (unit: the operator node's unit; networks: the networks'
# directory and its link, the VIP ranges and theirs), QBX_UNIT_TEMPLATE,
# QBX_VIP_RANGES (the default ranges), QBX_GEN_DIR and the relative
# directories of cmake/QbxInstall.cmake.
set(qbx_prefix "${CMAKE_INSTALL_PREFIX}")
if(qbx_prefix STREQUAL "/usr")
  set(QBX_SYSCONF /etc)
else()
  set(QBX_SYSCONF "${qbx_prefix}/etc")
endif()
set(QBX_BIN "${qbx_prefix}/${QBX_BIN_DIR}")

# SYSCONF/qubrix holds the networks (the daemon's) and the nodes' settings
# (the unit's EnvironmentFile): each part makes it. The networks' directory is
# configuration: it outlives an uninstall, and the daemon trusts a domain in
# it only when root owns it and nobody else may write it.
set(qbx_networks "${QBX_SYSCONF}/qubrix/networks")
set(qbx_dirs "${QBX_SYSCONF}/qubrix")
if(QBX_LAYOUT_PART STREQUAL "networks")
  list(APPEND qbx_dirs "${qbx_networks}")
endif()
foreach(d IN LISTS qbx_dirs)
  if(NOT IS_DIRECTORY "$ENV{DESTDIR}${d}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${d}")
    file(CHMOD "$ENV{DESTDIR}${d}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

if(QBX_LAYOUT_PART STREQUAL "unit")
  # Made apart for each destination: installs into other prefixes (the
  # package, a test's) may run at the same time.
  string(MD5 qbx_dest "$ENV{DESTDIR}${qbx_prefix}")
  set(qbx_unit "${QBX_GEN_DIR}/${qbx_dest}/qubrix-operator@.service")
  configure_file("${QBX_UNIT_TEMPLATE}" "${qbx_unit}" @ONLY)
  file(INSTALL DESTINATION "${qbx_prefix}/${QBX_UNIT_DIR}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${qbx_unit}")
  return()
endif()

# The VIP ranges in which the TAP helpers put a user's address: root's
# configuration beside the networks, made with the default pool when there
# is none (an installation's own edits stay, and so does the file at an
# uninstall), reached from the program directory through a link.
set(qbx_ranges "${QBX_SYSCONF}/qubrix/vip-ranges")
if(NOT EXISTS "$ENV{DESTDIR}${qbx_ranges}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${qbx_ranges}")
  message(STATUS "Installing: $ENV{DESTDIR}${qbx_ranges}")
  file(COPY_FILE "${QBX_VIP_RANGES}" "$ENV{DESTDIR}${qbx_ranges}")
  file(CHMOD "$ENV{DESTDIR}${qbx_ranges}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
set(qbx_ranges_link "$ENV{DESTDIR}${qbx_prefix}/${QBX_PROGRAM_DIR}/vip-ranges")
message(STATUS "Installing: ${qbx_ranges_link} -> ${qbx_ranges}")
file(REMOVE "${qbx_ranges_link}")
file(CREATE_LINK "${qbx_ranges}" "${qbx_ranges_link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qbx_ranges_link}")

set(qbx_link "$ENV{DESTDIR}${qbx_prefix}/${QBX_PROGRAM_DIR}/networks")
if(IS_DIRECTORY "${qbx_link}" AND NOT IS_SYMLINK "${qbx_link}")
  # An older installation's own directory: its domains stay where they are.
  message(STATUS "Keeping the directory ${qbx_link}")
else()
  message(STATUS "Installing: ${qbx_link} -> ${qbx_networks}")
  file(REMOVE "${qbx_link}")
  file(CREATE_LINK "${qbx_networks}" "${qbx_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qbx_link}")
endif()
