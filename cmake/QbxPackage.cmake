# The Debian packages: `cpack -G DEB` in the build directory packs what
# `cmake --install` installs, under /usr (the networks' directory under /etc,
# packaging/QbxInstallLayout.cmake), one package per install component
# (cmake/QbxInstall.cmake):
# - qubrix           the daemon, the command line, the TAP helpers, the app
#                    programs and the account client
# - qubrix-gui       the GUI front end (wxWidgets on GTK); needs qubrix
# - qubrix-operator  a network's operator node, its unit and its system user;
#                    needs neither of the others, so a headless server that
#                    runs a node takes no GTK
# and a -dbgsym package of each with the debug symbols that the packed
# programs are stripped of. packaging/QbxDebStage.cmake adds the Debian
# documents to the staged files and gives files named after a program to
# that program's package, packaging/QbxDebDbgsym.cmake mends the -dbgsym
# packages; packaging/debian/ holds the sources.
set(qbx_debian ${PROJECT_SOURCE_DIR}/packaging/debian)

# The Debian revision comes from the changelog's newest entry, whose upstream
# version must be the project's (packaging_deb_tests checks it).
file(STRINGS ${qbx_debian}/changelog qbx_changelog_top LIMIT_COUNT 1)
if(NOT qbx_changelog_top MATCHES "^qubrix \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: no version in its first line: ${qbx_changelog_top}")
endif()
set(qbx_upstream ${CMAKE_MATCH_1})
set(qbx_revision ${CMAKE_MATCH_2})
if(NOT qbx_upstream STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog's newest entry is for ${qbx_upstream}, the project is "
                  "${PROJECT_VERSION}: add an entry before packing")
endif()
set(qbx_deb_version ${PROJECT_VERSION}-${qbx_revision})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qubrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${qbx_revision})
set(CPACK_PACKAGE_VENDOR "qubrix developers")
set(CPACK_PACKAGE_CONTACT "qubrix developers <dev@qubrix.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so the install code sees /usr as the prefix and
# writes /usr paths into the unit and the networks link.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
# Not stripped while staging: the DEB generator moves the debug symbols into
# the -dbgsym packages, then strips.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack's default, named for packaging/QbxDebDbgsym.cmake, which packs the
# -dbgsym packages again the same way: quick to pack and to unpack.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The libraries of each package's programs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QBX_INSTALL_COMPONENT} ${QBX_OPERATOR_COMPONENT})
if(TARGET qubrix-gui)
  list(APPEND CPACK_COMPONENTS_ALL ${QBX_GUI_COMPONENT})
endif()
# Up to 0.60.4 everything was one package, qubrix: the others take files
# over from it.
set(qbx_took_over "qubrix (<< 0.60.4-1~)")

set(CPACK_DEBIAN_QUBRIX_PACKAGE_NAME qubrix)
set(CPACK_DEBIAN_QUBRIX_DESCRIPTION
    "private encrypted network between machines, peer to peer\n"
    "qubrix joins the machines of a network's users into one private network:\n"
    "a daemon on each machine takes part in a HIP overlay, logs its user in\n"
    "against records kept in a distributed hash table, and gives the machine a\n"
    "virtual Ethernet interface through which it reaches its buddies' machines\n"
    "directly, encrypted end to end.\n"
    "\n"
    "This package holds the daemon, the command-line front end qubrix-cli, the\n"
    "set-user-id helpers that set up the virtual interface and its DHCP client,\n"
    "the programs of the app services (remote desktop, a SOCKS proxy and a\n"
    "proxied browser) and the account client qbxweb-client.")
# The DHCP client that the DHCP helper runs and the ip command with which
# its script puts the leased address on the interface; the app services'
# programs.
set(CPACK_DEBIAN_QUBRIX_PACKAGE_DEPENDS "udhcpc, iproute2")
set(CPACK_DEBIAN_QUBRIX_PACKAGE_RECOMMENDS
    "tigervnc-scraping-server, tigervnc-viewer, tigervnc-tools, dante-server, firefox-esr")
# The VIP ranges are the administrator's to change: a conffile. The running
# daemons end before a removal, and a purge takes what the service tool made.
set(CPACK_DEBIAN_QUBRIX_PACKAGE_CONTROL_EXTRA ${qbx_debian}/qubrix/prerm ${qbx_debian}/qubrix/postrm
    ${qbx_debian}/qubrix/conffiles)

set(CPACK_DEBIAN_QUBRIX-GUI_PACKAGE_NAME qubrix-gui)
set(CPACK_DEBIAN_QUBRIX-GUI_DESCRIPTION
    "private encrypted network between machines - graphical front end\n"
    "qubrix joins the machines of a network's users into one private network,\n"
    "peer to peer and encrypted end to end.\n"
    "\n"
    "This package holds qubrix-gui, the desktop front end: it starts the daemon,\n"
    "logs the user in and shows the buddy list with the buddies' app services;\n"
    "its dialogs make accounts and change or reset passwords.")
set(CPACK_DEBIAN_QUBRIX-GUI_PACKAGE_DEPENDS "qubrix (= ${qbx_deb_version})")
set(CPACK_DEBIAN_QUBRIX-GUI_PACKAGE_BREAKS ${qbx_took_over})
set(CPACK_DEBIAN_QUBRIX-GUI_PACKAGE_REPLACES ${qbx_took_over})

set(CPACK_DEBIAN_QUBRIX-OPERATOR_PACKAGE_NAME qubrix-operator)
set(CPACK_DEBIAN_QUBRIX-OPERATOR_DESCRIPTION
    "private encrypted network between machines - operator node\n"
    "qubrix joins the machines of a network's users into one private network,\n"
    "peer to peer and encrypted end to end.\n"
    "\n"
    "This package holds qubrix-operator, which makes a network and runs its\n"
    "operator node: the seed and a storing peer of the network's distributed\n"
    "hash table, the signer of its machines' certificates, its DHCP server and\n"
    "its account service. The node runs as the system user qubrix under the\n"
    "systemd unit qubrix-operator@NETWORK.")
# useradd and groupadd for the system user.
set(CPACK_DEBIAN_QUBRIX-OPERATOR_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_QUBRIX-OPERATOR_PACKAGE_BREAKS ${qbx_took_over})
set(CPACK_DEBIAN_QUBRIX-OPERATOR_PACKAGE_REPLACES ${qbx_took_over})
set(CPACK_DEBIAN_QUBRIX-OPERATOR_PACKAGE_CONTROL_EXTRA
    ${qbx_debian}/qubrix-operator/postinst ${qbx_debian}/qubrix-operator/prerm
    ${qbx_debian}/qubrix-operator/postrm)

# Written above as lists of lines.
foreach(c QUBRIX QUBRIX-GUI QUBRIX-OPERATOR)
  string(JOIN "" CPACK_DEBIAN_${c}_DESCRIPTION ${CPACK_DEBIAN_${c}_DESCRIPTION})
endforeach()

# For packaging/QbxDebStage.cmake: the programs with their packages, the
# documents' sources.
get_property(CPACK_QBX_PROGRAMS GLOBAL PROPERTY QBX_INSTALLED_PROGRAMS)
set(CPACK_QBX_DEBIAN_DIR ${qbx_debian})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/QbxDebStage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/QbxDebDbgsym.cmake)
include(CPack)
