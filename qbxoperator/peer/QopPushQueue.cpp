/*
 * Schedules pushes to targets and keeps them until they are acknowledged, given up or replaced by
 * a newer version. A push is keyed by target, packet type and identity; add() puts it in flight if
 * a slot is free, or else in the waiting line. due() drives the rest: it gives up exhausted
 * pushes, moves waiting ones into the freed slots and returns what to send now. A push given up
 * may stay owed until retryOwed() passes it through add() again. The per-target counts and the
 * fingerprint index mirror the job maps and must change together with them.
 */
#include "QopPushQueue.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace qbxop {

namespace {

// An entry goes when its count reaches zero, so a target listed in the owed counts has something
// owed; owedTargets() relies on that.
void decrement(std::map<std::string, std::size_t>& counts, const std::string& target) {
    const auto it = counts.find(target);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
}

std::size_t countOf(const std::map<std::string, std::size_t>& counts, const std::string& target) {
    const auto it = counts.find(target);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

QopPushQueue::QopPushQueue(const QopPushLimits& limits) : mLimits(limits) {}

bool QopPushQueue::slotFor(const std::string& target) const {
    return mInFlight.size() < mLimits.maxInFlight && countOf(mInFlightPerTarget, target) < mLimits.maxInFlightPerTarget;
}

void QopPushQueue::startJob(const Key& k, QopPushJob job, std::int64_t nowMs) {
    job.sends = 0;
    job.nextMs = nowMs;
    job.order = mNextStart++;
    mByFingerprint[{job.target, job.packetType, job.fingerprint}] = k;
    ++mInFlightPerTarget[job.target];
    // The move comes last because the index and the count above still read the job's target and
    // fingerprint.
    mInFlight.emplace(k, std::move(job));
}

void QopPushQueue::eraseOwed(std::map<Key, QopPushJob>::iterator it) {
    decrement(mOwedPerTarget, it->second.target);
    mOwed.erase(it);
}

QopPushQueue::Added QopPushQueue::add(const std::string& target, std::uint8_t packetType, const std::string& identity,
                                      const std::string& fingerprint, const std::string& datum, std::int64_t nowMs,
                                      std::int64_t expiryMs) {
    const Key k{target, packetType, identity};
    // What is owed of this datum is this push now (the same version or a newer one).
    if (const auto o = mOwed.find(k); o != mOwed.end()) eraseOwed(o);
    const auto flying = mInFlight.find(k);
    if (flying != mInFlight.end()) {
        QopPushJob& j = flying->second;
        if (j.fingerprint == fingerprint) return Added::kUnchanged;
        if (j.sends == 0) {
            // Not sent yet: the newer version goes instead.
            mByFingerprint.erase({target, packetType, j.fingerprint});
            // The index must follow the new fingerprint, or ack() would not find this push.
            mByFingerprint[{target, packetType, fingerprint}] = k;
            j.fingerprint = fingerprint;
            j.datum = datum;
            j.expiryMs = expiryMs;
            return Added::kReplaced;
        }
    }
    // A waiting push takes the newer content but keeps its sequence number, and so its place in
    // the line.
    if (const auto it = mWaiting.find(k); it != mWaiting.end()) {
        QopPushJob& j = it->second.job;
        if (j.fingerprint == fingerprint) return Added::kUnchanged;
        j.fingerprint = fingerprint;
        j.datum = datum;
        j.expiryMs = expiryMs;
        return Added::kReplaced;
    }
    QopPushJob job{target, packetType, identity, fingerprint, datum, 0, nowMs};
    job.expiryMs = expiryMs;
    // A push never overtakes an older one to the same target; a newer
    // version waits until the one sent is acknowledged or given up, so a
    // burst of versions costs the target at most two.
    if (flying == mInFlight.end() && countOf(mWaitingPerTarget, target) == 0 && slotFor(target)) {
        startJob(k, std::move(job), nowMs);
        return Added::kQueued;
    }
    if (countOf(mWaitingPerTarget, target) >= mLimits.maxWaitingPerTarget || mWaiting.size() >= mLimits.maxWaiting)
        return Added::kRefused;
    const std::uint64_t seq = mNextSeq++;
    mWaiting.emplace(k, Waiting{std::move(job), seq});
    mWaitOrder.emplace(seq, k);
    ++mWaitingPerTarget[target];
    return Added::kQueued;
}

bool QopPushQueue::mayStart(const Key& k) const { return slotFor(std::get<0>(k)) && !mInFlight.count(k); }

void QopPushQueue::promote(std::int64_t nowMs) {
    for (auto it = mWaitOrder.begin(); it != mWaitOrder.end() && mInFlight.size() < mLimits.maxInFlight;) {
        // A copy, because the erasures below destroy the entry it comes from while startJob()
        // still needs the key.
        const Key k = it->second;
        // Passes over a blocked push instead of stopping, so a target with all its slots taken
        // does not hold up the others.
        if (!mayStart(k)) {
            ++it;
            continue;
        }
        const auto w = mWaiting.find(k);
        QopPushJob job = std::move(w->second.job);
        mWaiting.erase(w);
        it = mWaitOrder.erase(it);
        decrement(mWaitingPerTarget, job.target);
        startJob(k, std::move(job), nowMs);
    }
}

std::vector<QopPushJob> QopPushQueue::due(std::int64_t nowMs, std::vector<QopPushJob>* gaveUp,
                                          std::vector<QopPushJob>* dropped) {
    // Give up first, so that the slots they held go to waiting pushes now.
    for (auto it = mInFlight.begin(); it != mInFlight.end();) {
        const QopPushJob& j = it->second;
        // The last send gets its full wait too: with 4 attempts and 2000 ms, sends at 0, 2000,
        // 4000 and 6000 lead to giving up at 8000, if due() is called at those times.
        if (j.nextMs > nowMs || j.sends < mLimits.maxAttempts) {
            ++it;
            continue;
        }
        // gaveUp receives every push given up; dropped receives just those that are neither kept
        // as owed nor followed by a waiting newer version.
        if (gaveUp) gaveUp->push_back(j);
        mByFingerprint.erase({j.target, j.packetType, j.fingerprint});
        decrement(mInFlightPerTarget, j.target);
        // Owed until a way to the target exists again, within the bounds.
        // A newer version waiting behind it is owed instead, once given up.
        if (j.expiryMs > nowMs && !mWaiting.count(it->first) && countOf(mOwedPerTarget, j.target) < mLimits.maxOwedPerTarget &&
            mOwed.size() < mLimits.maxOwed) {
            const auto owed = mOwed.emplace(it->first, j);
            if (owed.second) ++mOwedPerTarget[j.target];
            else owed.first->second = j;
        } else if (!mWaiting.count(it->first) && dropped) {
            dropped->push_back(j);
        }
        it = mInFlight.erase(it);
    }
    promote(nowMs);
    std::vector<QopPushJob> out;
    for (auto& [k, j] : mInFlight) {
        if (j.nextMs > nowMs) continue;
        ++j.sends;
        // Counted from now rather than from the old due time, so a late call does not make several
        // retries due at once.
        j.nextMs = nowMs + mLimits.retryMs;
        out.push_back(j);
    }
    // In the order they started, not in the map's: a removal and the save
    // that follows it (a log-out and the next log-in) must reach the target
    // in that order, or it ends with the state of the older one.
    std::sort(out.begin(), out.end(), [](const QopPushJob& a, const QopPushJob& b) { return a.order < b.order; });
    return out;
}

std::size_t QopPushQueue::retryOwed(const std::string& target, std::int64_t nowMs, std::vector<QopPushJob>* expired) {
    if (!owes(target)) return 0;
    std::vector<QopPushJob> jobs;
    // Packet type 0 with an empty identity sorts before any other key of the target, so its jobs
    // are one contiguous run from here. They are all taken out before the first add(), which
    // itself erases owed entries.
    for (auto it = mOwed.lower_bound(Key{target, 0, std::string()}); it != mOwed.end() && std::get<0>(it->first) == target;) {
        jobs.push_back(std::move(it->second));
        it = mOwed.erase(it);
    }
    mOwedPerTarget.erase(target);
    // In the order they first started, as they would have gone.
    std::sort(jobs.begin(), jobs.end(), [](const QopPushJob& a, const QopPushJob& b) { return a.order < b.order; });
    std::size_t n = 0;
    for (QopPushJob& j : jobs) {
        if (j.expiryMs <= nowMs) {
            if (expired) expired->push_back(std::move(j));
            continue;
        }
        // A refused push lands in the same list as the expired ones; add() takes its arguments by
        // reference to const, so the job is still whole here.
        if (add(j.target, j.packetType, j.identity, j.fingerprint, j.datum, nowMs, j.expiryMs) != Added::kRefused) ++n;
        else if (expired) expired->push_back(std::move(j));
    }
    return n;
}

bool QopPushQueue::forgetOwed(const std::string& target, std::uint8_t packetType, const std::string& identity) {
    const auto it = mOwed.find(Key{target, packetType, identity});
    if (it == mOwed.end()) return false;
    eraseOwed(it);
    return true;
}

// Starts behind the given target and wraps around, listing no target twice: with A, B and C owed,
// after = B and most = 2 give C, then A. Passing the last result as the next start goes round all
// of them.
std::vector<std::string> QopPushQueue::owedTargets(const std::string& after, std::size_t most) const {
    std::vector<std::string> out;
    auto it = mOwedPerTarget.upper_bound(after);
    for (std::size_t n = 0; n < mOwedPerTarget.size() && out.size() < most; ++n, ++it) {
        if (it == mOwedPerTarget.end()) it = mOwedPerTarget.begin();
        out.push_back(it->first);
    }
    return out;
}

std::vector<QopPushJob> QopPushQueue::owedTo(const std::string& target) const {
    std::vector<QopPushJob> out;
    for (auto it = mOwed.lower_bound(Key{target, 0, std::string()}); it != mOwed.end() && std::get<0>(it->first) == target;
         ++it)
        out.push_back(it->second);
    return out;
}

bool QopPushQueue::ack(const std::string& sender, std::uint8_t packetType, const std::string& fingerprint,
                       std::string* identity) {
    const auto f = mByFingerprint.find({sender, packetType, fingerprint});
    // An acknowledgement that comes twice, or after the push was given up, finds no index entry
    // and changes nothing.
    if (f == mByFingerprint.end()) return false;
    const auto it = mInFlight.find(f->second);
    mByFingerprint.erase(f);
    if (it == mInFlight.end()) return false;
    if (identity) *identity = it->second.identity;
    decrement(mInFlightPerTarget, it->second.target);
    mInFlight.erase(it);
    return true;
}

// Returns nowMs if a waiting push could start, else the earliest due time in flight, which may
// already be past, or -1 with nothing in flight. Blocked waiting pushes need no time of their own,
// since a slot frees up through a push in flight.
std::int64_t QopPushQueue::nextDueMs(std::int64_t nowMs) const {
    for (const auto& [seq, k] : mWaitOrder)
        if (mayStart(k)) return nowMs;
    std::int64_t next = -1;
    for (const auto& kv : mInFlight)
        if (next < 0 || kv.second.nextMs < next) next = kv.second.nextMs;
    return next;
}

}  // namespace qbxop
