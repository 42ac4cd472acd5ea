#pragma once
// Constants of the HIP cryptography, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// Local SPIs come from one process-wide counter starting above the SPIs
// that RFC 4303 section 2.1 reserves (1..255).
constexpr std::int32_t kSpiFirst = 256;
// Bit 31 of an SPI tells a META sack from a DATA sack on the wire: no local SPI may use it.
constexpr std::uint32_t SPICH_MASK = 0x80000000u;

// KEYMAT: 28 SHA-1 blocks (560 bytes) in a 576-byte area whose last 16 bytes stay zero.
constexpr std::size_t kKeymatBytes = 576;
constexpr int kKeymatBlocks = 28;
// The key index of a vault that holds no usable keys.
constexpr std::uint16_t kNoKeymatIndex = 0xFFFF;

// The ESP sequence counter is incremented before use: the first sack carries 1025.
constexpr std::uint32_t kEspSeqFirstMinusOne = 1024;
// Room a sender leaves behind a sack's data for padding (up to 16) and the
// two trailer bytes; kept at the historic 257 so callers size buffers alike.
constexpr std::size_t MAX_ESP_TRAILER_SIZE = 257;
// The largest transport message body: every protected body fits here.
constexpr std::size_t kSackWorkBytes = 3000;
// The largest MAC output the code accepts (SHA-1 gives 20, MD5 16).
constexpr std::size_t kMaxHmacBytes = 64;

// Puzzles: K above 28 would take a search of 2^28 hashes or more on
// average; such puzzles are refused instead of searched.
constexpr unsigned kPuzzleMaxK = 28;
// The R1's puzzle lifetime byte: 2^(34-32) = 4 seconds (RFC 5201 section 5.2.4).
constexpr std::uint8_t kPuzzleLifetime = 34;
// The solver reads its clock once per this many tries.
constexpr std::uint64_t kPuzzleClockEveryTries = 5000;
// A search never runs longer than this, whatever 2^K seconds would allow:
// the puzzle's own lifetime is 4 seconds.
constexpr std::uint64_t kPuzzleSolveCapMs = 4000;

// The R1 cache keeps the newest secret and the one before it: a puzzle is
// good while its secret is either (3 to 6 minutes after it was issued).
constexpr std::size_t kR1MaxSecrets = 2;
// A secret is a key of HMAC-SHA-256 (RFC 2104 wants one as long as the hash).
constexpr std::size_t kR1SecretBytes = 32;
// I: 2 random bytes (with the opaque's 15, two R1s to one initiator almost
// never share a puzzle) and a 6-byte keyed tag (a made-up I passes once in
// 2^48 tries).
constexpr std::size_t kR1INonceBytes = 2;
constexpr std::size_t kR1ITagBytes = 6;
// A new secret every 3 minutes: longer than an initiator's whole I2
// schedule (63 s), short enough that a puzzle seen on the way goes stale.
constexpr std::int64_t kR1SecretRenewUs = 180LL * 1000 * 1000;

}  // namespace jelvan
