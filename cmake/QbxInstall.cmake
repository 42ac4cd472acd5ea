# Where `cmake --install` puts qubrix, relative to the prefix (default
# /usr/local; the Debian package uses /usr).
#
# The programs lie beside each other in one directory, as in the build tree:
# the front end starts the daemon from its own directory, the daemon runs the
# TAP helpers and the app programs from there, and each program takes that
# directory (the real path of /proc/self/exe) as its resource directory, where
# `networks/` and the browser's templates are looked up. Commands for people
# get a relative link in bin/; a link resolves to the program directory, so
# the lookups stay the same.
#
# - lib/qubrix/           every program, the DHCP helper's script
# - lib/qubrix/networks   link to SYSCONF/qubrix/networks (made at install)
# - lib/qubrix/vip-ranges link to SYSCONF/qubrix/vip-ranges, the VIP ranges
#                         of the TAP helpers (made at install, the file with
#                         the default pool when there is none)
# - share/qubrix/         the resources (the browser's templates; links to
#                         them in lib/qubrix/), the list of installed files
# - bin/                  links qubrix, qubrix-cli, qubrix-gui, qubrix-operator,
#                         qbxweb-client
# - lib/systemd/system/   qubrix-operator@.service
# SYSCONF is /etc for the prefix /usr, else PREFIX/etc.
#
# Each program, and each file named after it, belongs to one of three
# install components, which are the Debian packages (cmake/QbxPackage.cmake):
# qubrix-gui and qubrix-operator hold their programs (and the operator's
# system set-up and unit), qubrix the rest. A headless server then takes the
# operator node without GTK.
set(QBX_INSTALL_PROGRAM_DIR lib/qubrix)
set(QBX_INSTALL_DATA_DIR share/qubrix)
set(QBX_INSTALL_BIN_DIR bin)
set(QBX_INSTALL_UNIT_DIR lib/systemd/system)
set(QBX_INSTALL_LINKS ${CMAKE_BINARY_DIR}/install-links)
set(QBX_INSTALL_COMPONENT qubrix)
set(QBX_GUI_COMPONENT qubrix-gui)
set(QBX_OPERATOR_COMPONENT qubrix-operator)
set(QBX_COMPONENT_OF_qubrix-gui ${QBX_GUI_COMPONENT})
set(QBX_COMPONENT_OF_qubrix-operator ${QBX_OPERATOR_COMPONENT})
set(QBX_COMPONENT_OF_qubrix-system-setup ${QBX_OPERATOR_COMPONENT})

# qbx_install_component_of(<program> <out>): the component of a program.
function(qbx_install_component_of name out)
  if(DEFINED QBX_COMPONENT_OF_${name})
    set(${out} ${QBX_COMPONENT_OF_${name}} PARENT_SCOPE)
  else()
    set(${out} ${QBX_INSTALL_COMPONENT} PARENT_SCOPE)
  endif()
endfunction()

# Every installed program with its component ("name=component"): the package
# step gives a file named after a program, wherever an install rule put it
# (a manual page, a completion), to that program's package.
function(_qbx_note_program name component)
  set_property(GLOBAL APPEND PROPERTY QBX_INSTALLED_PROGRAMS "${name}=${component}")
endfunction()

set(_qbx_exec_perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A relative symbolic link made in the build tree and installed as a link.
function(_qbx_install_link dir name target component)
  set(link_dir ${QBX_INSTALL_LINKS}/${dir})
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${target} ${link_dir}/${name} SYMBOLIC)
  install(FILES ${link_dir}/${name} DESTINATION ${dir} COMPONENT ${component})
endfunction()

# qbx_install_programs(<targets...> [ON_PATH] [SETUID])
# Installs the programs into the program directory. ON_PATH adds a link in
# bin/. SETUID: mode 4755; the files are root's when root installs them
# (scripts/install.sh refuses to install as anyone else), and the package
# holds them as root's.
function(qbx_install_programs)
  cmake_parse_arguments(I "ON_PATH;SETUID" "" "" ${ARGN})
  set(perms ${_qbx_exec_perms})
  if(I_SETUID)
    list(APPEND perms SETUID)
  endif()
  foreach(t IN LISTS I_UNPARSED_ARGUMENTS)
    get_target_property(name ${t} OUTPUT_NAME)
    if(NOT name)
      set(name ${t})
    endif()
    qbx_install_component_of(${name} component)
    _qbx_note_program(${name} ${component})
    install(TARGETS ${t}
            RUNTIME DESTINATION ${QBX_INSTALL_PROGRAM_DIR} PERMISSIONS ${perms}
            COMPONENT ${component})
    if(I_ON_PATH)
      _qbx_install_link(${QBX_INSTALL_BIN_DIR} ${name} ../${QBX_INSTALL_PROGRAM_DIR}/${name} ${component})
    endif()
  endforeach()
endfunction()

# qbx_install_scripts(<files...>): scripts run beside the programs (0755).
function(qbx_install_scripts)
  foreach(f IN LISTS ARGN)
    get_filename_component(name ${f} NAME)
    qbx_install_component_of(${name} component)
    _qbx_note_program(${name} ${component})
    install(PROGRAMS ${f} DESTINATION ${QBX_INSTALL_PROGRAM_DIR} COMPONENT ${component})
  endforeach()
endfunction()

# qbx_install_resources(<files...>): read-only resources into share/qubrix,
# reached from the program directory through a link of the same name.
function(qbx_install_resources)
  install(FILES ${ARGN} DESTINATION ${QBX_INSTALL_DATA_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${QBX_INSTALL_COMPONENT})
  foreach(f IN LISTS ARGN)
    get_filename_component(name ${f} NAME)
    _qbx_install_link(${QBX_INSTALL_PROGRAM_DIR} ${name} ../../${QBX_INSTALL_DATA_DIR}/${name} ${QBX_INSTALL_COMPONENT})
  endforeach()
endfunction()
