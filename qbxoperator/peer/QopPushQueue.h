#pragma once
// Pushes to send and waiting for their acknowledgement, with time passed in.
//
// A push is in flight from its first send until it is acknowledged (by its
// target, in its packet type, with its fingerprint) or was sent maxAttempts
// times, every retryMs. At most maxInFlight pushes are in flight at once, and
// at most maxInFlightPerTarget to one target, so a machine that does not
// answer cannot hold every slot. A push beyond those bounds is not lost: it
// waits (at most maxWaitingPerTarget per target, maxWaiting in all) and goes
// out, the oldest first, as soon as a slot frees.
//
// The identity names a datum apart from its versions (renewals of it). Per
// (target, packet type, identity) at most one push is in flight and one
// waits behind it: a newer version replaces the waiting one (or the one in
// flight while it was not sent yet), so a burst of versions reaches the
// target as at most two pushes and the last is the latest state. A push of
// the version already queued changes nothing. Pushes due together leave in
// the order they started.
//
// A push given up is owed, not forgotten: the latest version per (target,
// packet type, identity) is kept (at most maxOwedPerTarget per target and
// maxOwed in all, beyond those it is dropped) until retryOwed puts the
// target's pushes back in line (a way to it exists again) or a newer push of
// the same datum takes its place.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qbxop {

struct QopPushJob {
    std::string target;       // 16-byte HIT
    std::uint8_t packetType;  // 73 or 74
    std::string identity;     // the datum apart from its versions
    std::string fingerprint;  // 20 bytes: of the version pushed
    std::string datum;        // the DHT_DATUM parameter
    int sends = 0;
    std::int64_t nextMs = 0;
    std::uint64_t order = 0;  // when it started: sends go out in this order
    std::int64_t expiryMs = INT64_MAX;  // the datum's: an owed push is not sent after it
};

struct QopPushLimits {
    std::size_t maxInFlight;
    std::size_t maxInFlightPerTarget;
    std::size_t maxWaitingPerTarget;
    std::size_t maxWaiting;
    int maxAttempts;
    std::int64_t retryMs;
    std::size_t maxOwedPerTarget = 1024;
    std::size_t maxOwed = 65536;
};

class QopPushQueue {
public:
    explicit QopPushQueue(const QopPushLimits& limits);

    enum class Added { kQueued, kReplaced, kUnchanged, kRefused };
    // kRefused only when no more may wait (the push is dropped).
    Added add(const std::string& target, std::uint8_t packetType, const std::string& identity,
              const std::string& fingerprint, const std::string& datum, std::int64_t nowMs,
              std::int64_t expiryMs = INT64_MAX);
    // The jobs to send now (each counted as one send), waiting ones let into
    // the freed slots first; jobs that were sent maxAttempts times without
    // acknowledgement leave the queue into gaveUp, and are owed; those for
    // which no room is left (or whose datum expired) into dropped as well.
    std::vector<QopPushJob> due(std::int64_t nowMs, std::vector<QopPushJob>* gaveUp = nullptr,
                                std::vector<QopPushJob>* dropped = nullptr);
    // The pushes owed to target put back in line (those whose datum expired
    // are dropped into expired); how many.
    std::size_t retryOwed(const std::string& target, std::int64_t nowMs, std::vector<QopPushJob>* expired = nullptr);
    bool owes(const std::string& target) const { return mOwedPerTarget.count(target) != 0; }
    // Forgets one owed push (another node took it over); true when it was owed.
    bool forgetOwed(const std::string& target, std::uint8_t packetType, const std::string& identity);
    std::size_t owed() const { return mOwed.size(); }
    // Up to most targets owed pushes, the first after after (in HIT order,
    // from the start again once past the last), and the pushes owed to one.
    std::vector<std::string> owedTargets(const std::string& after, std::size_t most) const;
    std::vector<QopPushJob> owedTo(const std::string& target) const;
    // True when a push in flight was acknowledged.
    // identity: set to the acknowledged push's.
    bool ack(const std::string& sender, std::uint8_t packetType, const std::string& fingerprint,
             std::string* identity = nullptr);
    std::size_t size() const { return mInFlight.size() + mWaiting.size(); }
    std::size_t inFlight() const { return mInFlight.size(); }
    std::size_t waiting() const { return mWaiting.size(); }
    // The earliest time a job is due (nowMs when a waiting one may go at
    // once), or -1 when none waits.
    std::int64_t nextDueMs(std::int64_t nowMs) const;

private:
    using Key = std::tuple<std::string, std::uint8_t, std::string>;  // target, type, identity
    struct Waiting {
        QopPushJob job;
        std::uint64_t seq;
    };
    bool slotFor(const std::string& target) const;
    bool mayStart(const Key& k) const;
    void promote(std::int64_t nowMs);
    void startJob(const Key& k, QopPushJob job, std::int64_t nowMs);

    QopPushLimits mLimits;
    std::map<Key, QopPushJob> mInFlight;
    std::map<std::tuple<std::string, std::uint8_t, std::string>, Key> mByFingerprint;  // target, type, fp
    std::map<Key, Waiting> mWaiting;
    std::map<std::uint64_t, Key> mWaitOrder;  // oldest first
    std::map<std::string, std::size_t> mInFlightPerTarget, mWaitingPerTarget, mOwedPerTarget;
    std::map<Key, QopPushJob> mOwed;
    void eraseOwed(std::map<Key, QopPushJob>::iterator it);
    std::uint64_t mNextSeq = 0;
    std::uint64_t mNextStart = 0;
};

}  // namespace qbxop
