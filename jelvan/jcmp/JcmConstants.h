#pragma once
// Tunables of relaying and the control messages, each with its reason.
#include <cstddef>
#include <cstdint>

#include "JipConstants.h"
#include "JipHIT.h"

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

// ---- answers to a source address nobody verified (a bare query over UDP) ----
// Such an address can be anyone's, so the answer may exceed the query only by
// what answering a ping with a route adds: the answerer's own HIT appended to
// the RECORD_ROUTE (16 bytes) and the one RELAYED layer that nests the PONG
// for a one-hop REPLY_ROUTE (a HIP header of 40 bytes, the parameter's 4-byte
// head and the 4 zero bytes before the packet; packets are whole 8-byte
// units, so no padding). Larger answers (a leaf set of more than three HITs,
// a longer reply route) stay withheld.
constexpr std::size_t kJcmRelayedLayerBytes = kHipHeaderBytes + 4 + 4;
constexpr std::size_t kJcmUnverifiedAnswerExtraBytes = JipHIT::kBytes + kJcmRelayedLayerBytes;
// And each such address gets answers at a bounded rate: a burst that covers a
// querier's few pings at once, then one per interval (4 a second), so a
// forged source draws at most ~0.5 KB a second from this host.
constexpr std::uint32_t kJcmUnverifiedAnswerBurst = 8;
constexpr std::int64_t kJcmUnverifiedAnswerEveryUs = 250000;
// Addresses whose rate is tracked at once; a new one makes room by
// forgetting the one seen least recently, so a forged flood from more
// sources than this neither grows the table nor shuts a real querier out.
constexpr std::size_t kJcmUnverifiedAnswerSlots = 1024;
// And all such answers together: a ceiling on what answering costs this
// host (building each answer is its work), set above the 8,000 forged
// queries a second the node meets from spoofed sources, so a real querier
// is not crowded out at that rate (a first-time address may use half).
constexpr std::uint32_t kJcmUnverifiedAnswerAllBurst = 2048;
constexpr std::int64_t kJcmUnverifiedAnswerAllEveryUs = 100;

}  // namespace jelvan
