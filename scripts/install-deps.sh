#!/usr/bin/env bash
# Installs every Debian 12 package that the build and the tests need.
# Quick when everything is there already: apt-get runs only for what is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache mold pkg-config make git
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev
  libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev
  libsqlite3-dev
  # the operator node's shared store (libpq) and the PostgreSQL 15 server its
  # tests and the multi-node test network start in a private directory
  libpq-dev postgresql
  iproute2 procps util-linux
  # systemd-analyze and systemctl --root judge and enable the boot unit of qubrix-service-config;
  # useradd/groupadd make its tests' scratch users
  systemd passwd
  dnsmasq-base
  openssl tshark
  nftables iperf3
  # the DHCP client that qubrix-dhcpc runs; tinc and wireguard-go (configured with wg from
  # wireguard-tools), the VPNs the tunnel benchmark compares with
  udhcpc tinc wireguard-go wireguard-tools
  # ping between the machines' VIPs in the test network and its tests
  iputils-ping
  # the app services' programs: TigerVNC's X0tigervnc, viewer and vncpasswd
  # behind the vncserver/vncviewer wrappers, Dante's danted behind
  # qbxapp-proxy-socks (microsocks cannot limit its clients to one address),
  # the browser of qbxapp-proxy-browser
  tigervnc-scraping-server tigervnc-viewer tigervnc-tools dante-server firefox-esr
  # their tests: displays, window lists, a page server and a SOCKS client
  # (xwd from x11-apps for screenshots)
  xvfb x11-utils x11-apps python3 curl
  # the GUI front end (wxWidgets 3.2 on GTK 3) and its tests under Xvfb:
  # windows found and typed into with xdotool, the clipboard read with xclip,
  # the main window's screenshots taken with ImageMagick's import
  libwxgtk3.2-dev xdotool xclip imagemagick
  # a system tray (XEmbed) for the tray icon's tests
  trayer
  # a real window manager under which the GUI's tests close every window
  # with the manager's close button (wmctrl asks it, it sends WM_DELETE_WINDOW)
  openbox wmctrl
  # the install step and its tests: the Debian packages' library
  # dependencies (dpkg-shlibdeps; file and objcopy, with which CPack finds
  # the programs and splits off their debug symbols), the operator's system
  # user (useradd), setpriv for the node run as that user, systemd-analyze
  # for its unit; lintian on the packages, and mmdebstrap for the fresh
  # Debian root into which their test installs them
  dpkg-dev file binutils passwd systemd lintian mmdebstrap
  # the manual pages (scdoc sources, checked with man); the sandbox that runs
  # the installed programs under the systemd units' seccomp restrictions
  scdoc man-db libseccomp-dev
)
# Only for the libFuzzer targets (cmake -DQBX_BUILD_FUZZ=ON with clang).
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (unattended upgrades, a second engineer's install) may
# hold the locks: wait for it up to ten minutes instead of failing at once.
apt_wait=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_wait[@]}" update -qq
apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
