#pragma once
// Tunables of the overlay registry and its tries, each with its reason.
#include <cstdint>

namespace jelvan {

// Size of a leaf set: the members nearest to an own HIT (and the circle whose
// boundary is the 7th nearest). Peers exchange leaf sets of this size.
constexpr std::uint32_t kJdhLeafSetSize = 7;
// Replicas named by the root of a key: enough copies to survive two departures.
constexpr std::uint32_t kJdhReplicaCount = 3;
// A trie with fewer members than this has not joined: with 8 the leaf set and
// one spare are known.
constexpr std::uint32_t kJdhJoinedMinMembers = 8;
// Join levels of a trie: 1 empty, 2 too few members, 3 and 4 joined (3 while
// a server could still take a place in it).
constexpr int kJdhJoinLevelEmpty = 1;
constexpr int kJdhJoinLevelFew = 2;
constexpr int kJdhJoinLevelOpen = 3;
constexpr int kJdhJoinLevelFull = 4;

// Wing admission: the 16 farthest wings (the coarse part of the routing
// table) always admit while they hold at most kJdhWingFullSize elements.
constexpr std::uint16_t kJdhWingFarOffsets = 16;
// Every 4th wing also admits up to that size, so the table keeps a fine step
// every 4 bits of distance.
constexpr std::uint16_t kJdhWingStride = 4;
// A wing of at most this many elements admits one more: 8 per full wing.
constexpr std::uint32_t kJdhWingFullSize = 7;
// Other wings admit while they hold at most one element: 2 per sparse wing.
constexpr std::uint32_t kJdhWingSparseSize = 1;

// Leaf tags: an element leaf is 0; LEAF_ZERO (the own position, no element)
// is 112. A leaf counts as an element when its tag AND 0x70 is 0.
constexpr std::uint8_t kJdhTagElement = 0;
constexpr std::uint8_t kJdhTagLeafZero = 112;
constexpr std::uint8_t kJdhTagNoElementMask = 0x70;

// A leaf's bit offset in every offset comparison: one past the last key bit.
constexpr std::uint16_t kJdhLeafOffset = 128;

// Byte 1 of a HIT: bit 0 (value 1) set marks a DHT member (peer 0xA1,
// server 0x81); clients (0xC0), role 0 (0x02) and datum keys are not members.
constexpr std::uint8_t kJdhMemberBitMask = 0x01;
// The server form of a HIT used as the DC proxy probe: byte 0 and byte 1.
constexpr std::uint8_t kJdhServerHitByte0 = 0x80;
constexpr std::uint8_t kJdhServerHitByte1 = 0x81;

// The packet-interface facade's state "a peer is registered" (PIF_PEERED),
// posted when the first member comes up.
constexpr int kJdhPifStatePeered = 3;

}  // namespace jelvan
