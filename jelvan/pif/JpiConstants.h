#pragma once
// Constants of the packet interface, each with its reason.
#include <cstddef>
#include <cstdint>

#include "JabTypes.h"

namespace jelvan {

// ---- the facade ---------------------------------------------------------------

// A caller on another thread waits this long for a transmission's result
// (pipe2xmit); the transmission itself still runs later.
constexpr int kPifMaxWaitSec4Xmit2Wire = 1;
// Leaving the overlay, established associations close (CLOSE, answered by
// CLOSE_ACK) for at most this long: the CLOSE goes out at 0, 0.5 and 1.5 s,
// and the network object's next start waits 5 s for a stopping facade.
constexpr std::uint32_t kPifLeaveCloseWaitMs = 3500;
// How often the leaving facade looks whether every CLOSE was answered.
constexpr std::uint32_t kPifLeavePollMs = 10;

// ---- nodes --------------------------------------------------------------------

// A peer address given with a node, or refreshed by a verified sack, stays
// usable this long without news from the peer (three idle periods).
constexpr std::uint32_t kNodeAddrLifetimeMs = 57000;
// Node flags: why the node exists.
constexpr std::uint16_t kNodeFlagPeers = 1;       // learnt from a PEERS parameter
constexpr std::uint16_t kNodeFlagSeed = 2;        // a seed of the join
constexpr std::uint16_t kNodeFlagUnsolicited = 4; // made for an unsolicited I2
constexpr std::uint16_t kNodeFlagBuddy = 8;       // a buddy (sticky links)
// Nodes that peers make us create (PEERS lists, unsolicited I2s) stop being
// made at this many nodes in the table, so a flood of made-up HITs cannot
// grow memory. Seeds and buddies, which this host chooses, are always made.
constexpr std::size_t kMaxPeerMadeNodes = 4096;
// Inbound SPIs in the node manager's list: one per link, links are at most
// nodes x own identities; beyond this many a new SPI is refused.
constexpr std::size_t kMaxSpiEntries = 8192;

// ---- links --------------------------------------------------------------------

// A link's status is appbus's LinkStatusType (1 up, 2 down), as the buddy
// administration sees it.
// Sacks waiting for an association to come up: the local data of a peer that
// does not answer is dropped oldest first beyond this many (under 400 kB of
// full frames per link), besides the periodic clearing while I1 is retried.
constexpr std::size_t kLinkOutbQueueMax = 256;

// ---- router -------------------------------------------------------------------

// The transport message's first word: 0 a bare HIP packet follows.
constexpr std::uint32_t kFirstWordHipPacket = 0;

// JDB packets (70, 71, 73, 74) bare from the wire are refused: anyone can send
// them. At most this many lines per window say so; the rest are counted and
// the count logged with the next line.
constexpr std::size_t kBareJdbLogLines = 8;
constexpr std::uint64_t kBareJdbLogWindowMs = 60000;

// R1s to the source address of an I1 over UDP, which anyone can forge: an
// R1 is some 14 times the I1's size. Per address a burst that covers an
// initiator's I1 and its first re-sends (0.5, 1.5 s), then two a second.
constexpr std::uint32_t kR1AnswerBurst = 4;
constexpr std::int64_t kR1AnswerEveryUs = 500000;
// Addresses remembered at once (the least recently seen makes room): a
// flood from ever new sources churns it in about two seconds at 2,000 I1s a
// second, so an initiator's first re-send still finds its address known.
constexpr std::size_t kR1AnswerSlots = 4096;
// All R1s together: 250 a second, a burst of 256; a first-time address
// may use only half of it, the other half stays for addresses that ask
// again. R1s to on-link sources that never answer ARP wait the kernel's 3 s
// in its neighbour queue: some 750 of them, within the socket's share for
// answers (kJioUdpAnswerQueueShare).
constexpr std::uint32_t kR1AnswerAllBurst = 256;
constexpr std::int64_t kR1AnswerAllEveryUs = 4000;

// Buddy node control: appbus's BuddyControlType (1 enable, 2 VIP update, 3 disable).

// The one connection error this system reports: an incompatible protocol version.
constexpr int kConnErrIncompatibleVersion = 27;

// How long the thread that read a frame may seal and send for an established
// link on what the link last told it (keys, address, endpoint) before one
// frame takes the PIF thread again and renews it: bounds how long a change the
// link did not report (an address that expired) could go unseen.
constexpr std::uint64_t kSendRouteLeaseMs = 1000;

}  // namespace jelvan
