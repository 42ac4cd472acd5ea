#pragma once
// The numbers of the DHT command client, each with its reason.
#include <cstdint>

namespace jelvan {

// ---- operation ids ----------------------------------------------------------

// The counter starts here and is incremented before each use: the first id is 2.
constexpr std::uint32_t kJdbJoidCounterStart = 1;
// Pushed responses carry these ids (subscription notifications, observed
// write-throughs); no request ever does.
constexpr std::uint32_t kJdbJoidSubNotify = 0xFFFFFEEDu;     // -275
constexpr std::uint32_t kJdbJoidWriteThrough = 0xFFFFFEEEu;  // -274

// ---- statuses handed to callbacks ------------------------------------------

constexpr std::int32_t kJdbStatusOk = 1;
// No final answer: the store task expired, the request never reached one,
// or no response came before the command's deadline.
constexpr std::int32_t kJdbStatusNoAnswer = 9;
// An own identity that the store tasks cannot use, or a datum not put by one.
constexpr std::int32_t kJdbStatusNotMine = 15;
// Nothing found, or nothing to remove.
constexpr std::int32_t kJdbStatusNothing = 22;
// A blocking call on the facade's own thread would wait for itself.
constexpr std::int32_t kJdbStatusDeadlock = 23;
// A removal refused before it was sent.
constexpr std::int32_t kJdbStatusRemovalRefused = 26;

// ---- time limits -------------------------------------------------------------

// A command with no response after this long completes with status 9 and
// leaves the table. The store tasks answer at the latest when they expire, 31 s
// after their first send; the margin covers the bus and a busy "PIF Facade".
constexpr std::int64_t kJdbCmdDeadlineMs = 40000;
// The sweep that completes overdue commands never waits less than this, so a
// burst of commands with nearly equal deadlines is swept in one pass.
constexpr std::int64_t kJdbSweepMinDelayMs = 50;

// ---- datum layouts -----------------------------------------------------------

// Each list of an ACL datum value counts its HITs in one byte; the format
// allows 0..127.
constexpr std::size_t kJdbAclMaxHITs = 127;
// An ACL datum never expires; its removal is kept this long (48 hours) so every
// storing peer sees it.
constexpr std::uint32_t kJdbAclPutTTLSec = 0;
constexpr std::uint32_t kJdbAclRemovalTTLSec = 172800;

// Key prefixes: publish, subscription, access list, observe, follow. All five
// are dropped when a key is hashed to the HIT of its storing node, so the
// datums of one topic or title live at the same peers.
constexpr const char* kJdbKeyPrefixPub = "%TP$";
constexpr const char* kJdbKeyPrefixSub = "%SB$";
constexpr const char* kJdbKeyPrefixAcl = "%AC$";
constexpr const char* kJdbKeyPrefixObserve = "%BZ$";
constexpr const char* kJdbKeyPrefixFollow = "%FW$";

}  // namespace jelvan
