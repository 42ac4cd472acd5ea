#pragma once
// Constants of the HIP association, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// The shortest wait a timer is armed with: the clock refuses 0, so a wait
// asked as 0 ms (already due) ends one millisecond later.
constexpr std::uint32_t kShortestWaitMs = 1;

// ---- the association timer: interval at entry and retry limit per state ----
// Limit L >= 0: give up once the event's retry count reaches L; L < 0: repeat
// for ever with the interval capped at -L ms.
constexpr std::uint32_t kUnassocWaitMs = 1000;    // before a sticky link restarts, or a loose one goes
constexpr std::uint32_t kI1FirstMs = 500;         // I1 at 0, 0.5, 1.5, 3.5, 7.5 s; given up at 15.5 s
constexpr std::int32_t kI1RetryLimit = 5;
constexpr std::int32_t kI1StickyLimit = -15000;   // a buddy link keeps trying, at most 15 s apart
constexpr std::uint32_t kI2FirstMs = 1000;        // I2 at 0, 1, 3, 7, 15, 31 s; given up at 63 s
constexpr std::int32_t kI2RetryLimit = 6;
constexpr std::uint32_t kR2WaitMs = 3000;         // the responder counts as up 3 s after its R2 at the latest
constexpr std::int32_t kR2RetryLimit = 1;
// After crossed I2s, our own exchange is kept as long as our I2 could have
// been repeated: a copy delayed longer than that is not waited for.
constexpr std::int64_t kCrossedExchangeKeepUs = 63LL * 1000 * 1000;
constexpr std::uint32_t kCloseFirstMs = 500;      // CLOSE at 0, 0.5, 1.5, 3.5, 7.5, 15.5 s; given up at 31.5 s
constexpr std::int32_t kCloseRetryLimit = 6;
constexpr std::uint32_t kClosedWaitMs = 23000;    // how long a closed association answers CLOSEs
constexpr std::int32_t kClosedRetryLimit = 1;
constexpr std::uint32_t kEFailedWaitMs = 1000;    // pause after a failed exchange step
// I1 retries empty the link's send queue when the retry count's three low
// bits are set (7, 15, 23, ...), so data does not pile up behind a dead peer.
constexpr std::uint32_t kI1QueueClearMask = 7;

// ---- the UPDATE manager ----
// Idle period: 19000 - (r mod 2000) ms, r a random number, so heartbeats of
// many links spread over 17.001..19 s and either end of a link may send one.
constexpr std::uint32_t kIdleMaxMs = 19000;
constexpr std::uint32_t kIdleSpreadMs = 2000;
constexpr std::uint32_t kIdleRetryCount = 0;
// An acknowledgement waits this long for an outgoing request to ride on.
constexpr std::uint32_t kDelayedAckMs = 200;
constexpr std::uint32_t kDelayedAckRetryCount = 1;
// Update requests: sent at 0, 0.5, 1.5, 3.5, 7.5 s; expired at 15.5 s.
constexpr std::uint32_t kUpdateReqFirstMs = 500;
constexpr std::int32_t kUpdateReqMaxAttempts = 5;
// At most this many requests are in flight (the head of the queue).
constexpr std::size_t kUpdateReqInFlight = 3;
// The queue is bounded: a peer that never acknowledges, or a link that is
// never established while its DC proxy keeps changing, cannot grow it.
constexpr std::size_t kUpdateReqQueueMax = 16;
// Address announcements: considered every 16 update ids; an announcement
// that asks the peer for its addresses moves the mark 2 further.
constexpr std::uint32_t kAddrRefreshEvery = 16;
constexpr std::uint32_t kAddrRefreshAskExtra = 2;
// SEQ flag bit 0: answer with your own addresses.
constexpr std::uint16_t kSeqFlagAskAddrs = 1;

// ---- copies of the accepted I2 ----
// Once established, a byte-exact copy of the I2 that started the association
// (the peer missed our R2 and re-sends its I2) gets that R2 again (RFC 5201
// section 4.4.2 answers an I2 in ESTABLISHED with an R2), to the address the
// copy came from, but at most once in this long: a replayed I2 cannot make
// the responder a steady source of R2s toward an address nobody verified.
constexpr std::int64_t kI2CopyAnswerEveryUs = 1000000;
// While the R2 is out, a copy of the I2 it answered gets a fresh R2 (a new
// signature) at most this often. The initiator repeats its I2 1 s after the
// first at the earliest; half of that leaves room for the first I2's
// processing and the path's jitter, and holds a stream of copies to two
// signatures a second.
constexpr std::int64_t kR2SentCopyAnswerEveryUs = 500000;
// The I2s a link knows by their bytes: the accepted one, one a crossed
// exchange superseded, one the peer rebuilt under the same keys, and one
// more; each at most a couple of KB.
constexpr std::size_t kKnownI2s = 4;

// ---- addresses, epoch and certificates ----
// A peer address learnt from a received packet stays usable this long.
constexpr std::uint32_t kPeerAddrLifetimeMs = 57000;
// The network epoch moves only by what a configured seed or server says.
// The clock starts at 0 with the configuration, so the first step brings it
// to the network's epoch (the configuration refuses more than five years);
// every later step is a correction of at most one day.
constexpr std::int64_t kEpochFirstStepMaxUs = 157680000000000LL;
constexpr std::int64_t kEpochMaxStepUs = 86400LL * 1000000LL;
// A peer certificate closer than 15 days to its expiry is looked up again.
constexpr std::int64_t kCertRecheckSec = 1296000;
// A renewed certificate created more than 30 days ahead is not believed.
constexpr std::int64_t kCertFutureSkewUs = 2592000000000LL;
// The peer certificate expiry that means "none".
constexpr std::int64_t kNoCertExpiry = INT64_MAX;

// ---- the forced timeout of an expired update request ----
constexpr std::uint32_t kForcedTimeoutMs = 0xfacefeedu;
constexpr std::uint32_t kForcedTimeoutCount = 0xfaceu;
constexpr std::uint32_t kForcedTimeoutId = 0xfacefeedu;

// ---- the seed link's DHT_JOIN ----
constexpr std::uint32_t kDhtJoinNumber = 0xFFFFFFFFu;
constexpr const char* kDhtJoinText = "RealUserId";
// A peer speaks a compatible protocol from version 0.20 on.
constexpr std::uint8_t kMinPeerMajor = 0;
constexpr std::uint8_t kMinPeerMinor = 20;

// ---- the puzzle job ----
// A solve job not answered within this long is taken as lost, so a new R1
// can start another (the search itself gives up after 4 s).
constexpr std::int64_t kPuzzleJobStaleUs = 8000000;

// ---- the budget of full I2 checks (JscI2Gate) ----
// An initiator needs one full check per exchange (two when it rebuilds its
// I2 once its certificate came): a source may have 4 at once, then 2 a
// second, enough for a few machines behind one address logging in together.
constexpr std::uint32_t kI2SourceBurst = 4;
constexpr std::int64_t kI2SourceEveryUs = 500000;
// Sources remembered at once; beyond that the least recently seen is forgotten.
constexpr std::size_t kI2Sources = 4096;
// All sources together: 32 at once, then 200 a second. A full check costs a
// Diffie-Hellman, a decryption, a certificate and a signature check (a few
// ms at most here): the budget keeps that work under a share of the thread
// and still lets a crowd of machines log in after an operator node restart.
constexpr std::uint32_t kI2AllBurst = 32;
constexpr std::int64_t kI2AllEveryUs = 5000;
// A source served within the last second may not take the lower half of the
// common budget: that half is for the sources not served lately.
constexpr std::int64_t kI2RoundUs = 1000000;
// Full checks per puzzle issued (sender HIT, K, opaque, I), counted for two
// minutes: the initiator's I2, its rebuilt form and a repeat.
constexpr std::uint32_t kI2PerPuzzle = 3;
constexpr std::size_t kI2Puzzles = 8192;
constexpr std::int64_t kI2PuzzleKeepUs = 120LL * 1000 * 1000;
// After a refusal the harder puzzle is offered this long.
constexpr std::int64_t kI2RaiseForUs = 10LL * 1000 * 1000;
// The harder puzzle: 2^16 hashes on average, tens of ms for an initiator
// (docs/floods.md), 65,536 times the usual K 5's work for a sender that
// wants a fresh solution per I2.
constexpr std::uint8_t kI2RaisedPuzzleK = 16;

}  // namespace jelvan
