#pragma once
// The running node's numbers, each with its reason.
#include <cstdint>

namespace qbxop {

// The tick of the running node: due pushes wait at most this long (their
// retry interval is 2 s), and a SIGTERM is seen within it.
constexpr int kTickMs = 1000;
// Waits on the node's own stack (start, bound ports): generous, for a
// loaded machine.
constexpr int kStackWaitSec = 10;
// How often the node looks whether its own certificate is due for renewal.
constexpr std::int64_t kCertCheckIntervalUs = 3600LL * 1000000LL;
// Group commit of saves: a batch takes the saves that keep arriving while
// it is open, up to this many or this long (a lone save never waits), then
// pays one disk sync for all of them.
constexpr int kBatchMaxSaves = 256;
constexpr std::int64_t kBatchMaxUs = 5000;
// How often the running node rewrites its status file: fresh enough for a
// person or a monitor, rare enough that counting the store costs nothing.
constexpr std::int64_t kStatusIntervalUs = 5LL * 1000000LL;
// Several nodes over a shared store: each writes its heartbeat this often,
// and one whose heartbeat is kDeadAfterBeats periods old counts as dead (its
// machines' pushes pass to another node; manifests stop naming it). Three
// periods ride out a slow store or a busy tick without flapping.
constexpr std::int64_t kHeartbeatUs = 2LL * 1000000LL;
constexpr std::int64_t kDeadAfterBeats = 3;
// The change feed is read at least this often (and at once when the
// store's notification socket says another node committed): the bound on a
// push's delay across nodes when notifications are missed.
constexpr int kFeedPollMs = 200;
// Names a fault point of the storing peer (kFaultPushesTaken, ...) at which
// the node stops itself (SIGSTOP) the first time it passes, so that a test
// kills it at that exact instant. Unset in production: no hook at all.
constexpr const char* kFaultPointEnv = "QBX_FAULT_POINT";
// The network clock is moved in steps the clock takes (five 365-day years).
constexpr std::int64_t kEpochStepUs = 157680000000000LL;

}  // namespace qbxop
