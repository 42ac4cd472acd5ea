#pragma once
// Tunables and built-in defaults of the join facade and the seed manager.
#include <cstdint>

namespace jelvan {

// A seed kind that handed out links gets this long to lead to a join before
// the next kind is tried.
constexpr unsigned int kJdjJoinTimerMs = 8000;

// Built-in defaults of settings (JfsJOIN::setBuiltinFixedSeed,
// setBuiltinStaticSeedName); a deployment sets its operator's values. The
// fixed seed is reached over UDP 443, which middleboxes let through. The
// defaults name nothing reachable: a documentation address (RFC 5737) and a
// name under .invalid (RFC 6761), so an unconfigured daemon contacts nobody.
constexpr const char* kJdjDefaultFixedSeedHIT = "80813A5C9E0F4B7D21C6E8A9F0B35D73";
constexpr const char* kJdjDefaultFixedSeedIPv4 = "198.51.100.1";
constexpr std::uint16_t kJdjFixedSeedUdpPort = 443;
constexpr const char* kJdjDefaultStaticSeedName = "seed.qubrix.invalid";

// Seed data in DNS: "pipinfo." + base holds the highest seed index in the
// last octet of its address, masked with 0x2F (so at most 47); "pipNN." +
// base (two digits at least) holds the seed names of index NN as CNAMEs.
constexpr std::uint8_t kJdjPipInfoMask = 0x2F;
// At most this many consecutive indices are asked per dynamic join.
constexpr int kJdjPipQueriesPerJoin = 3;
// "hit0." .. "hit3." + name: four A records carry the seed's 16 HIT bytes.
constexpr int kJdjHitRecords = 4;
// Protocol numbers in the first octet of a "proto." record.
constexpr std::uint8_t kJdjProtoTCP = 6;
constexpr std::uint8_t kJdjProtoUDP = 17;

}  // namespace jelvan
