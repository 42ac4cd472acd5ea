# The Debian package: `cpack -G DEB` in the build directory packs what
# `cmake --install` installs, under /usr (the networks' directory under /etc,
# packaging/QbxInstallLayout.cmake). Its scripts add the qubrix system user
# and the operator nodes' directory /var/lib/qubrix-operator, and stop the
# running nodes on removal.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qubrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR qubrix)
set(CPACK_PACKAGE_CONTACT "qubrix developers <qubrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private encrypted peer-to-peer network between machines")
set(CPACK_PACKAGE_DESCRIPTION
    "A daemon on each machine joins a HIP overlay, logs its user in against records in a DHT and gives the\n"
    "machine a virtual Ethernet interface to its buddies' machines; qubrix-cli controls it, and\n"
    "qubrix-operator runs a network's operator node.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so the install code sees /usr as the prefix and
# writes /usr paths into the unit and the networks link.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries from the programs' own dependencies (dpkg-shlibdeps), the
# DHCP client the DHCP helper runs, and what the scripts call.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "udhcpc, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tigervnc-scraping-server, tigervnc-viewer, tigervnc-tools, dante-server, firefox-esr")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
