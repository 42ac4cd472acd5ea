#pragma once
// Pushes waiting for their acknowledgement, with time passed in: at most
// maxInFlight at once (a further one is refused), each sent again every
// retryMs until acknowledged or sent maxAttempts times. One entry per
// (target, packet type, fingerprint): a newer change of the same datum
// version replaces the waiting one.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qbxop {

struct QopPushJob {
    std::string target;       // 16-byte HIT
    std::uint8_t packetType;  // 73 or 74
    std::string fingerprint;  // 20 bytes
    std::string datum;        // the DHT_DATUM parameter
    int sends = 0;
    std::int64_t nextMs = 0;
};

class QopPushQueue {
public:
    QopPushQueue(std::size_t maxInFlight, int maxAttempts, std::int64_t retryMs);

    // False when the queue is full (the push is dropped).
    bool add(const std::string& target, std::uint8_t packetType, const std::string& fingerprint,
             const std::string& datum, std::int64_t nowMs);
    // The jobs to send now (each counted as one send); jobs that were sent
    // maxAttempts times without acknowledgement leave the queue into gaveUp.
    std::vector<QopPushJob> due(std::int64_t nowMs, std::vector<QopPushJob>* gaveUp = nullptr);
    // True when a waiting push was acknowledged.
    bool ack(const std::string& sender, std::uint8_t packetType, const std::string& fingerprint);
    std::size_t size() const { return mJobs.size(); }
    // The earliest time a job is due, or -1 when none waits.
    std::int64_t nextDueMs() const;

private:
    using Key = std::tuple<std::string, std::uint8_t, std::string>;
    std::size_t mMax;
    int mMaxAttempts;
    std::int64_t mRetryMs;
    std::map<Key, QopPushJob> mJobs;
};

}  // namespace qbxop
