#include "QopPushQueue.h"

namespace qbxop {

QopPushQueue::QopPushQueue(std::size_t maxInFlight, int maxAttempts, std::int64_t retryMs)
    : mMax(maxInFlight), mMaxAttempts(maxAttempts), mRetryMs(retryMs) {}

bool QopPushQueue::add(const std::string& target, std::uint8_t packetType, const std::string& fingerprint,
                       const std::string& datum, std::int64_t nowMs) {
    Key k{target, packetType, fingerprint};
    auto it = mJobs.find(k);
    if (it == mJobs.end() && mJobs.size() >= mMax) return false;
    QopPushJob job{target, packetType, fingerprint, datum, 0, nowMs};
    mJobs[k] = job;
    return true;
}

std::vector<QopPushJob> QopPushQueue::due(std::int64_t nowMs, std::vector<QopPushJob>* gaveUp) {
    std::vector<QopPushJob> out;
    for (auto it = mJobs.begin(); it != mJobs.end();) {
        QopPushJob& j = it->second;
        if (j.nextMs > nowMs) {
            ++it;
            continue;
        }
        if (j.sends >= mMaxAttempts) {
            if (gaveUp) gaveUp->push_back(j);
            it = mJobs.erase(it);
            continue;
        }
        ++j.sends;
        j.nextMs = nowMs + mRetryMs;
        out.push_back(j);
        ++it;
    }
    return out;
}

bool QopPushQueue::ack(const std::string& sender, std::uint8_t packetType, const std::string& fingerprint) {
    return mJobs.erase(Key{sender, packetType, fingerprint}) > 0;
}

std::int64_t QopPushQueue::nextDueMs() const {
    std::int64_t next = -1;
    for (const auto& kv : mJobs)
        if (next < 0 || kv.second.nextMs < next) next = kv.second.nextMs;
    return next;
}

}  // namespace qbxop
