#pragma once
// Who owns a TCP socket on this machine: the user and the socket's inode,
// as the kernel shows them (sock_diag over netlink, or the text tables
// /proc/net/tcp and /proc/net/tcp6), and whether a process holds a socket
// (/proc/PID/fd). Both ends of a loopback connection are on this machine,
// so either side can learn whose the other end is. The lookups are in
// platform/JchSockOwner_linux.cpp; the table lines are parsed here, as pure
// logic.
//
// A socket that no process holds any more (closed, its connection still
// winding down) or not yet (waiting in a listen queue) shows inode 0 and
// user 0: it proves nothing, and callers refuse it.
#include <array>
#include <cstdint>
#include <string_view>

#include "JprMgmtSocket.h"

namespace jich {

struct JchSocketOwner {
    bool found = false;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;  // 0: no process holds it
};

// The TCP socket whose own end is self and whose peer is peer (for the
// other end of one of our connections: self = our remote endpoint, peer =
// our local one). IPv4 endpoints; a socket of an IPv6 listener that took
// the connection is found through its mapped address.
JchSocketOwner jchFindTcpSocket(const JchTcpEndpoint& self, const JchTcpEndpoint& peer);

// Whether the process holds the socket with this inode among its
// descriptors; false also when its descriptors cannot be read.
bool jchProcessHoldsSocket(int pid, std::uint64_t inode);

// One line of /proc/net/tcp or /proc/net/tcp6. Addresses are 16 bytes, an
// IPv4 address in the first four (v6 false). The tables print each 32-bit
// word of an address as the hexadecimal value of the word in host memory,
// which on this (little-endian) platform lists its bytes backwards.
struct JchProcNetTcpRow {
    bool v6 = false;
    std::array<std::uint8_t, 16> local{};
    std::uint16_t localPort = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remotePort = 0;
    std::uint8_t state = 0;  // 0x01 established, 0x0A listening, ...
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

// False for the header line and for any line that is not a well-formed row
// of the table (v6: the tcp6 table).
bool jchParseProcNetTcpLine(std::string_view line, bool v6, JchProcNetTcpRow& row);

// Whether the row is the socket with own end self and peer peer (IPv4; a
// tcp6 row matches through the IPv4-mapped form of both addresses).
bool jchRowMatches(const JchProcNetTcpRow& row, const JchTcpEndpoint& self, const JchTcpEndpoint& peer);

// The inode of a descriptor link "socket:[N]"; false for anything else.
bool jchParseSocketLink(std::string_view link, std::uint64_t& inode);

}  // namespace jich
