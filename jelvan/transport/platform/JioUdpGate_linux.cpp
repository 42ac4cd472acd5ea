// The gate's per-thread batches and their hand-off to the endpoint's sender
// thread (or, while it sleeps, a small batch sent at once with sendmmsg).
#include <vector>

#include "JioUdpGate.h"
#include "JioXportConstants.h"
#include "JprLog.h"
#include "detail/JioUdpSender.h"

namespace jelvan {

struct JioUdpGate::Batch {
    JioUdpGate::Ptr gate;
    std::vector<jio_detail::JioDatagram> datagrams;
};

JioUdpGate::Batch& JioUdpGate::threadBatch() {
    thread_local Batch batch;
    return batch;
}

JioUdpGate::JioUdpGate(int fd, jio_detail::JioUdpSender* sender, bool sendInline)
    : mFd(fd), mSendInline(sendInline), mSender(sender) {}

bool JioUdpGate::queue(const JioBytesPtr& bytes, const boost::asio::ip::udp::endpoint& dst,
                       const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr) {
    if (!bytes || !isOpen()) return false;
    Batch& batch = threadBatch();
    if (batch.gate.get() != this) {
        flushThread();
        batch.gate = shared_from_this();
    }
    batch.datagrams.push_back(jio_detail::JioDatagram{bytes, dst, sndr, rcvr});
    if (batch.datagrams.size() >= kJioUdpSendBatch) flushThread();
    return true;
}

std::size_t JioUdpGate::queueAll(const std::vector<JioBytesPtr>& bytes, const boost::asio::ip::udp::endpoint& dst,
                                 const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr) {
    if (bytes.empty() || !isOpen()) return 0;
    Batch& batch = threadBatch();
    if (batch.gate.get() != this) {
        flushThread();
        batch.gate = shared_from_this();
    }
    std::size_t kept = 0;
    for (const JioBytesPtr& b : bytes) {
        if (!b) break;
        batch.datagrams.push_back(jio_detail::JioDatagram{b, dst, sndr, rcvr});
        ++kept;
        if (batch.datagrams.size() >= kJioUdpSendBatch) flushThread();
    }
    return kept;
}

void JioUdpGate::flushThread() {
    Batch& batch = threadBatch();
    if (batch.datagrams.empty()) return;
    // The gate stays referenced by the batch until the next one: it is small.
    if (batch.gate) {
        batch.gate->hand(batch);
    } else {
        batch.datagrams.clear();
    }
}

std::size_t JioUdpGate::pendingOnThread() { return threadBatch().datagrams.size(); }

void JioUdpGate::hand(Batch& batch) {
    std::vector<jio_detail::JioDatagram>& ds = batch.datagrams;
    const std::lock_guard<std::mutex> g(mLock);
    if (!mSender) {
        JLOG_DEBUG("%d sealed datagram(s) dropped: the UDP endpoint is gone", static_cast<int>(ds.size()));
        ds.clear();
        return;
    }
    // Nothing queued and the sender asleep: a lone datagram (a ping, an ACK)
    // goes now, saving the wake-up; what the socket does not take follows.
    if ((mSendInline || ds.size() <= kJioUdpSendInlineMax) && mSender->idle()) {
        const std::size_t at = jio_detail::jioSendBatch(mFd, ds, 0, ds.size());
        ds.erase(ds.begin(), ds.begin() + static_cast<std::ptrdiff_t>(at));
        if (ds.empty()) return;
    }
    mSender->push(ds);
}

void JioUdpGate::close() {
    const std::lock_guard<std::mutex> g(mLock);
    mSender = nullptr;
}

bool JioUdpGate::isOpen() {
    const std::lock_guard<std::mutex> g(mLock);
    return mSender != nullptr;
}

}  // namespace jelvan
