#pragma once
// The way into a UDP endpoint's sender for sacks sealed on other threads than
// the endpoint's own: the thread that read a frame seals it and hands the
// datagram here, so it never passes through "PIF Facade". Datagrams gather
// per calling thread and go to the sender in one hand-off at flushThread (or
// when a batch is full); a lone one goes out at once while the sender thread
// sleeps with nothing queued, as the endpoint's own sends do.
//
// The endpoint closes its gate before its sender and socket go: from then on
// a hand-off is refused (the caller takes the endpoint's own path), and a
// batch waiting in some thread is dropped at its flush. Only sealed bytes, a
// destination and two HITs cross: never a message or a link.
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "JioBufPool.h"
#include "JipHIT.h"

namespace jelvan {

namespace jio_detail {
class JioUdpSender;
}  // namespace jio_detail

class JioUdpGate : public std::enable_shared_from_this<JioUdpGate> {
public:
    using Ptr = std::shared_ptr<JioUdpGate>;

    // fd and sender belong to the endpoint, which calls close before either
    // goes. sendInline: the process has one CPU, where the sender thread only
    // adds a hand-off, so whole batches go out at once while it is idle.
    JioUdpGate(int fd, jio_detail::JioUdpSender* sender, bool sendInline);
    JioUdpGate(const JioUdpGate&) = delete;
    JioUdpGate& operator=(const JioUdpGate&) = delete;

    // Adds a sealed datagram to this thread's batch; false (nothing kept)
    // once the gate is closed.
    bool queue(const JioBytesPtr& bytes, const boost::asio::ip::udp::endpoint& dst, const JipHIT::ConstPtr& sndr,
               const JipHIT::ConstPtr& rcvr);
    // The same for several datagrams to one destination, in order, with one
    // look at the gate: how many were kept (all, or none once it is closed).
    std::size_t queueAll(const std::vector<JioBytesPtr>& bytes, const boost::asio::ip::udp::endpoint& dst,
                         const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr);
    // Hands this thread's batch to its gate's sender, in order.
    static void flushThread();
    // Datagrams waiting in this thread's batch (a test figure).
    static std::size_t pendingOnThread();
    // No hand-off after this returns.
    void close();
    bool isOpen();

    // The endpoint's own thread marks when its batch stops being empty and
    // when it is handed to the sender. While marked, a datagram of another
    // thread's batch would overtake those queued: the sealing threads then
    // take the endpoint's way, in order behind them.
    void noteEndpointQueued() { mEndpointQueued.store(true); }
    void noteEndpointHanded() { mEndpointQueued.store(false); }
    bool endpointQueued() const { return mEndpointQueued.load(); }

private:
    struct Batch;
    static Batch& threadBatch();
    // Sends the batch inline or hands it to the sender; drops it once closed.
    void hand(Batch& batch);

    std::mutex mLock;
    const int mFd;
    const bool mSendInline;
    jio_detail::JioUdpSender* mSender;
    std::atomic<bool> mEndpointQueued{false};
};

}  // namespace jelvan
