#pragma once
// Names, paths and limits of the app programs, each with its reason.
#include <cstddef>

namespace qubrix {

// The launcher's own files, in the per-user directory and beside the program.
constexpr const char* kQxaBrowserLogName = "qubrix-pxybrw.log";
constexpr const char* kQxaProfilePattern = "firefox.%%%%%%";
constexpr const char* kQxaUserJsTemplate = "user.js.tmpl";
constexpr const char* kQxaUserJs = "user.js";
constexpr const char* kQxaThemeHeader = "lightweighttheme-header";
constexpr const char* kQxaThemeFooter = "lightweighttheme-footer";
constexpr const char* kQxaHostToken = "@HOST@";
constexpr const char* kQxaPortToken = "@PORT@";
// The browser shipped beside the launcher, else these names on PATH: Debian
// installs Firefox as firefox-esr.
constexpr const char* kQxaBundledBrowser = "apps/Firefox.app/Contents/MacOS/firefox-bin";
constexpr const char* kQxaBrowserNames[] = {"firefox", "firefox-esr"};

// TigerVNC from Debian: the server that shares the running display, the
// password-file maker, and the viewers (tigervnc-viewer's alternatives).
constexpr const char* kQxaX0Server = "/usr/bin/X0tigervnc";
constexpr const char* kQxaVncPasswd[] = {"/usr/bin/tigervncpasswd", "/usr/bin/vncpasswd"};
constexpr const char* kQxaRealViewers[] = {"/usr/bin/xtigervncviewer", "/usr/bin/vncviewer"};
// VNC authentication uses the first eight bytes of a password only: a longer
// one-time password would be cut without a word, so it is refused.
constexpr std::size_t kQxaVncPasswordMax = 8;
// A password file is a few bytes; reading stops well past any valid one.
constexpr std::size_t kQxaPasswordFileReadMax = 64;
constexpr int kQxaVncPort = 5900;
// How long the viewer wrapper waits for the buddy's server to take a
// connection before it starts the viewer: each try, the pause between tries,
// and all of them.
constexpr int kQxaVncProbeMs = 2000;
constexpr int kQxaVncProbePauseMs = 200;
constexpr int kQxaVncReachMs = 15000;
constexpr const char* kQxaVncServerLogName = "qubrix-vncserver.log";
constexpr const char* kQxaVncViewerLogName = "qubrix-vncviewer.log";
// Private directories of the VNC wrappers (password files) under the
// temporary directory, one per run.
constexpr const char* kQxaVncServerDirPrefix = "qbx-vncserver.";
constexpr const char* kQxaVncViewerDirPrefix = "qbx-vncviewer.";

// Dante's SOCKS server: it can refuse every client but one address, which
// microsocks 1.0.3 cannot.
constexpr const char* kQxaDanted = "/usr/sbin/danted";

// What --help prints, one text per program.
constexpr const char* kQxaBrowserUsage =
    "Usage: qbxapp-proxy-browser <host> <port>\n"
    "Browses through the SOCKS proxy at host:port (a buddy's) with a fresh Firefox\n"
    "profile, removed when the browser ends; a qubrix front end starts it.\n";
constexpr const char* kQxaSocksUsage =
    "usage: qbxapp-proxy-socks -pPORT -iOWN_VIP -aBUDDY_VIP [-lLOG_FILE]\n"
    "A SOCKS proxy (Dante) on this machine's VIP for one buddy's address; the\n"
    "qubrix back end starts it.\n";
constexpr const char* kQxaVncServerUsage =
    "usage: vncserver -rfbport PORT -interface OWN_VIP -allow BUDDY_VIP -passwordfile FILE\n"
    "Shares this X display with one buddy through TigerVNC; the qubrix back end\n"
    "starts it with a one-time password file.\n";
constexpr const char* kQxaVncViewerUsage =
    "usage: vncviewer BUDDY_VIP [-passwordfile FILE]\n"
    "Shows a buddy's shared desktop through TigerVNC's viewer; a qubrix front end\n"
    "starts it.\n";

}  // namespace qubrix
