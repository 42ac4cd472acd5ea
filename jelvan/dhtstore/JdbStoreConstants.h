#pragma once
// The store tasks' numbers, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// Retry schedule: first send at once, then after 1, 2, 4, 8 s (interval
// doubled each time); the task expires 16 s after the fifth send, 31 s after
// its start.
constexpr std::uint32_t kJdbRetryFirstMs = 1000;
constexpr int kJdbRetryLastAttempt = 4;  // attempts are counted from 0

// Statuses a save answers with or reads from an acknowledgement.
constexpr std::int32_t kJdbStatusOK = 1;
constexpr std::int32_t kJdbStatusExpired = 9;
constexpr std::int32_t kJdbStatusHold = 10;
constexpr std::int32_t kJdbStatusResend = 11;
constexpr std::int32_t kJdbStatusNoOwnIdentity = 15;
constexpr std::int32_t kJdbStatusBadParams = 16;

// A storing peer that keeps answering "send again" is not making progress:
// after this many restarts the save gives up with kJdbStatusExpired.
constexpr int kJdbMaxResendRestarts = 3;

// The failure statuses of an acknowledged push: the creator's identity is
// not known here (a write-through's, or an event's whose public-key datum
// could not be loaded), the
// datum does not verify (signature, putter, removal token), it has expired,
// or it could not be published to the bus.
constexpr std::int32_t kJdbPushUnknownCreator = 14;
constexpr std::int32_t kJdbPushBadDatum = 16;
constexpr std::int32_t kJdbPushExpired = 22;
constexpr std::int32_t kJdbPushNotPublished = 3;

// Events of creators we never met wait for their public-key datum; more
// than this many at once are refused at once (an unknown creator), so a
// flood of forged pushes cannot make us load without end.
constexpr int kJdbMaxPushResolutions = 64;

// Creators resolved from their public-key datums are held this many at a
// time (the newest), so that loads of their datums find them in the index.
constexpr std::size_t kJdbHeldCreators = 1024;

// A removal token is a 4-byte PNVK hash and a signature: anything shorter
// cannot name a datum.
constexpr std::size_t kJdbRemovalTokenMinBytes = 4;

// A push whose acknowledgement was lost comes again (a storing peer sends
// again after 2 s, at most four times; two nodes may each push a datum once;
// a node that stopped has the rows of its last seconds worked out again by
// another node some seconds later, or by itself when it starts again, which
// may be minutes later): a datum published within this window is
// acknowledged again but not published twice. The same bytes are never news.
// At most kJdbRecentPushes are remembered, the oldest forgotten first, so a
// flood of pushes bounds the set.
constexpr std::int64_t kJdbRecentPushUs = 3600LL * 1000000LL;
constexpr std::size_t kJdbRecentPushes = 4096;

// Load tags are 4 random bytes; a tag already in use is drawn again, at most
// this many times.
constexpr int kJdbTagDraws = 8;

}  // namespace jelvan
