#pragma once
// Constants of the network domain configuration, each with its reason.
// The limits on the file's values (ports above 1024, seed ports above 20,
// MTU above 14 + 20 + 20 and below 2000, RSA at least 768 bits, DSA 1024)
// are written in the reader's checks themselves: the check's text is the
// condition of its refusal report.
#include <cstdint>

namespace jelvan {

// Default management and bus ports of a configuration that names none.
constexpr std::uint16_t kCfgDefaultMgmtPort = 8888;
constexpr std::uint16_t kCfgDefaultMbusPort = 8338;
// The initial R1 generation count of a configuration without <hip-param>.
constexpr std::uint64_t kCfgDefaultR1GCount = 168;
// A generated identity without 'bits': a 1024-bit key.
constexpr int kCfgDefaultKeyBits = 1024;
// The default configuration's identity: a 1024-bit RSA key (128 bytes).
constexpr int kCfgDefaultKeyBytes = 128;
// The UDP port range of the default configuration (every unprivileged port).
constexpr std::uint16_t kCfgDefaultUdpPortMin = 1025;
constexpr std::uint16_t kCfgDefaultUdpPortMax = 65535;
// An own address learnt from a peer stays this long unless seen again.
constexpr std::uint32_t kCfgPeerSeenAddrLifetimeMs = 57000;
// The largest move of the network epoch at once: five 365-day years.
constexpr long long lscMaxDeltaUSec = 157680000000000LL;

// The datum-cache directory of a configuration that names none.
constexpr const char* kCfgDefaultJdbKachePath = "/tmp/jdbkache";
// The name of the default configuration's identity.
constexpr const char* kCfgDefaultMidName = "localMID.local";

}  // namespace jelvan
