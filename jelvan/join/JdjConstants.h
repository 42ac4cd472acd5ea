#pragma once
// Tunables and built-in defaults of the join facade and the seed manager.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// A seed kind that handed out links gets this long to lead to a join before
// the next kind is tried.
constexpr unsigned int kJdjJoinTimerMs = 8000;
// Every kind tried, no join, and no seed handed on is linked (its node
// stopped, say): the seeds are tried again this soon, and again after each
// round, so a seed that answers again is linked within seconds. A seed
// that stays away costs one round (its base exchange's I1s) per ~10 s.
constexpr unsigned int kJdjSeedRetryMs = 2000;
// The seeds of one round that are asked about: the first this many.
constexpr std::size_t kJdjHandedSeedsMax = 16;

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
