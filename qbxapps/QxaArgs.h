#pragma once
// The command lines of the app programs, checked before anything is made:
// addresses are dotted-quad IPv4 text and ports decimal 1..65535, since each
// value ends up in a browser profile, a server's configuration or a command
// line.
#include <cstdint>
#include <string>
#include <vector>

namespace qubrix {

// Four decimal numbers 0..255 joined by dots, each one to three digits.
bool qxaIsDottedQuad(const std::string& text);
// Decimal digits only, 1..65535.
bool qxaParsePort(const std::string& text, std::uint16_t& port);

// vncserver -rfbport <port> -interface <own VIP> -allow <buddy VIP>
//           -passwordfile <path>; "-rfbport 5900" may be one argument.
struct QxaVncServerArgs {
    std::uint16_t port = 0;
    std::string interfaceIp;
    std::string allowIp;
    std::string passwordFile;
};
// False with the reason when the line is not that (an unknown option such
// as -rfbnoauth, a missing or repeated one, a bad address or port).
bool qxaParseVncServerArgs(const std::vector<std::string>& args, QxaVncServerArgs& out, std::string& why);

// vncviewer <buddy VIP> [-passwordfile <path>] (the option on either side).
struct QxaVncViewerArgs {
    std::string host;
    std::string passwordFile;  // empty: the real viewer gets the line as it is
};
bool qxaParseVncViewerArgs(const std::vector<std::string>& args, QxaVncViewerArgs& out, std::string& why);

// qbxapp-proxy-socks -p<port> -i<own VIP> -a<buddy VIP> [-l<log path>]; each
// value joined to its option or as the next argument.
struct QxaSocksArgs {
    std::uint16_t port = 0;
    std::string listenIp;
    std::string allowIp;
    std::string logPath;
};
bool qxaParseSocksArgs(const std::vector<std::string>& args, QxaSocksArgs& out, std::string& why);

// The one-time password as read from its file: one line, a line end allowed
// after it, 1..8 printable ASCII characters.
bool qxaCheckVncPassword(const std::string& fileText, std::string& password, std::string& why);

}  // namespace qubrix
