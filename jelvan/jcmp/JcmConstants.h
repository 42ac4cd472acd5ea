#pragma once
// Tunables of relaying and the control messages, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// Hops to live of a packet relayed through the overlay: every packet this
// system builds starts at 35, so a larger value came from a peer and is
// taken as 35; 0 is dropped like an exhausted count. No packet circulates
// for more than 35 forwardings, whatever a peer writes there.
constexpr std::uint16_t kJcmMaxHopsToLive = 35;

// A packet or sack is handed to a relay through a DC proxy at most once
// (its relay count passing this is a loop).
constexpr int kJcmMaxRelaysViaProxy = 1;

// Own pings outstanding at once: the table is keyed by (own HIT, peer HIT),
// so this bounds the peers pinged at the same time.
constexpr std::size_t kJcmMaxPingOps = 1024;
// An own ping without PONG or error is reported as timed out after this long
// (a relayed round trip of a few hops, with room for a loaded host).
constexpr std::uint32_t kJcmPingTimeoutMs = 10000;

// The peer type of the leaf set a PONG or an error carries (PEERS).
constexpr std::uint8_t kJcmPeersLeafSet = 1;

}  // namespace jelvan
