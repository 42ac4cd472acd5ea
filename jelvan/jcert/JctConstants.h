#pragma once
// The tunables of identity look-ups, key datums and host certificates, each
// with its reason.
#include <cstdint>

namespace jelvan {

// ---- identity look-ups ----

// A blocking look-up waits this long for the DHT (the store task's own
// deadline is longer, so an answer that comes is never cut off early).
constexpr int kHiQueryWaitSec = 32;
// The name look-up reads its pipe in slices of at most this many seconds, so
// it notices soon when every look-up it started has answered.
constexpr int kHiQuerySliceSec = 2;

// Threads that a blocking look-up must never wait on: each runs the work that
// would deliver the answer (the store tasks, the command dispatcher) or is
// itself waited for by the packet thread (the certificate service).
constexpr const char* kPifThreadName = "PIF Facade";
constexpr const char* kDhtCmdThreadName = "DHT Cmd Dispatcher Facade";
constexpr const char* kJCertThreadName = "JCERT thread";

// ---- own key datums ----

// Removal records of own key datums live two days: long enough for every
// storing peer to see them, short enough not to pile up.
constexpr std::uint32_t kKeyDatumRemovalTtlSec = 172800;
// The annex of a removal of every own datum of a key.
constexpr const char* kKeyDatumsRemovalAnnex = "PubNPriv";
// A rollback's removal is waited for this long; kRollbackNoAnswer stands for
// "nothing came".
constexpr int kRollbackWaitSec = 5;
constexpr int kRollbackNoAnswer = 28;

// ---- host certificates ----

// Trackers renew this long before a certificate ends.
constexpr std::uint32_t kJCertLeadSec = 300;
// A certificate created more than 30 days ahead of now is not believed.
constexpr std::int64_t kJCertFutureSkewUs = 2592000000000LL;
// The association waits this long for a certificate check.
constexpr int kJCertExamineWaitSec = 15;
// A tracker without a usable certificate (none yet, ended, or a renewal not
// found) looks again after this long, doubling each time up to the cap: a
// daemon gets its first certificate soon after the operator issues it, and
// a network that is down is not asked more than once a minute.
constexpr std::uint64_t kJCertRetryFirstMs = 2000;
constexpr std::uint64_t kJCertRetryMaxMs = 60000;

}  // namespace jelvan
