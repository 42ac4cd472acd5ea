#pragma once
// The storing peer's numbers, each with its reason. The acknowledgement
// statuses are the node's own choice (the daemon hands any final status to
// its requester unchanged; 1 and 2 count as success there).
#include <cstddef>
#include <cstdint>

namespace qbxop {

enum QopAckStatus : int {
    kAckStored = 1,         // stored (or this very datum was stored already)
    kAckKept = 2,           // a version of this datum that lives longer is stored; nothing changed
    kAckBadDatum = 30,      // the DHT_DATUM parameter is malformed or its algorithm unknown
    kAckBadHostId = 31,     // no host identity in the HOST_ID parameter
    kAckWrongPutter = 32,   // the putter HIT or algorithm is not the HOST_ID's
    kAckBadSignature = 33,  // the signature does not verify with the HOST_ID's key
    kAckExpired = 34,       // already expired on arrival
    kAckFuture = 35,        // created too far in the future
    kAckBadToken = 36,      // a removal whose token withdraws none of the datums it names
    kAckPutterQuota = 37,   // the putter holds as many datums as it may
    kAckKeyQuota = 38,      // the key holds as many datums as it may
    kAckDenied = 39,        // an access-list datum denies this subscription
    kAckStoreError = 40,    // the database failed; the datum is not stored
};

// A putter's clock may run ahead of ours; beyond this a creation time is a
// forgery or a broken clock (the daemons take the network's epoch from us).
constexpr std::int64_t kMaxFutureSkewUs = 3600LL * 1000000LL;
// Datums one putter may keep: a user or machine needs a few dozen (keys,
// presence, buddies, subscriptions); far more is abuse of a shared store.
constexpr std::int64_t kDefaultPutterQuota = 20000;
// Datums one key may hold: a topic with many publishers stays answerable in
// a handful of packets per load.
constexpr std::int64_t kDefaultKeyQuota = 2000;
// Value bytes of one DHT_GET_RESPONSE: with the 40-byte HIP header and room
// for relay parameters the packet stays under the 2048-byte packet limit.
constexpr std::size_t kMaxResponseValueBytes = 1400;
// Fingerprints per DHT_GET_MANIFEST, for the same packet budget (1228 bytes).
constexpr std::size_t kMaxManifestFingerprints = 60;
// Replica HITs one manifest names (the node itself and the other live nodes
// of a shared store): a loader needs one to finish; a few more tell it where
// else to ask, and each costs the room of almost one fingerprint.
constexpr std::size_t kMaxManifestReplicas = 8;
constexpr std::size_t kHitBytes = 16;
constexpr std::size_t kFingerprintBytes = 20;
// Fingerprints answered per DHT_GET_REXMIT: bounds the work one packet buys.
constexpr std::size_t kMaxRexmitFingerprints = 255;
// Pushes waiting for their acknowledgement at once; more wait for a slot.
constexpr std::size_t kMaxPushesInFlight = 1024;
// Pushes in flight to one machine: a machine that does not answer holds no
// more slots than this, and a burst stays below the daemon's 64 look-ups of
// unknown creators at once (beyond them it refuses an event).
constexpr std::size_t kMaxPushesInFlightPerTarget = 32;
// Pushes waiting for a slot per machine, each the latest version of one
// datum: a machine's subscriptions name far fewer datums; beyond this a
// push is dropped (logged), so a flood cannot grow the node without bound.
constexpr std::size_t kMaxPushesWaitingPerTarget = 1024;
// Pushes waiting for a slot in all: subscriptions may name many receivers,
// and the waiting datums (a few hundred bytes each) stay within tens of MiB.
constexpr std::size_t kMaxPushesWaiting = 65536;
// A push without acknowledgement is sent again after this, and given up
// after kMaxPushAttempts sends: the daemon acknowledges at once.
constexpr std::int64_t kPushRetryMs = 2000;
constexpr int kMaxPushAttempts = 4;
// A push given up is owed until a way to its machine exists again (the
// machine links, answers or acknowledges): the latest version of each datum,
// at most this many per machine and in all (as many as may wait).
constexpr std::size_t kMaxPushesOwedPerTarget = 1024;
constexpr std::size_t kMaxPushesOwed = 65536;
// Over a shared store a node looks this often whether another live node now
// reaches a machine it owes pushes to (which then sends them), this many
// machines at a time.
constexpr std::int64_t kOwedCheckIntervalUs = 5000000;
constexpr std::size_t kOwedChecksPerRound = 64;
// The change feed of a shared store is read in rounds of this many rows,
// at most kFeedRoundsPerCall rounds per call, so one call stays short on
// the packet thread and a backlog drains over the next calls.
constexpr std::size_t kFeedRowsPerRead = 256;
// Saves decided together over a shared store: the most whose keys are locked
// and read in one round trip.
constexpr std::size_t kSavesPerGroup = 128;
constexpr int kFeedRoundsPerCall = 8;
// A node reads the rule keys that have rows (subscriptions, access lists,
// observe and follow datums) once, then learns new ones from the feed; keys
// whose rows went stay known (a read each time a row needs them) until the
// set grew past twice its size at that read and this many, when it is read
// again: the set stays within a bound of what the store holds.
constexpr std::size_t kRuleKeysSlack = 4096;
// Threads that check the signatures of saves queued over a shared store
// while the node's thread waits on the database: one check takes about
// 90 us, so one thread alone would cap a node near 11,000 saves a second.
constexpr unsigned kSaveCheckWorkers = 2;
// How often the node sweeps expired datums out of its store.
constexpr std::int64_t kSweepIntervalMs = 60000;
// Fault points (QopStoringPeer::setFaultHook), where a test stops a node:
// pushes handed to the node (not to a dead one it takes over) read, before
// the move that keeps them owed or hands them on; a commit of saves over,
// before their pushes are queued.
constexpr const char* kFaultPushesTaken = "pushes-taken";
constexpr const char* kFaultSavesCommitted = "saves-committed";

}  // namespace qbxop
