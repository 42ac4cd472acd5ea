#pragma once
// The UDP endpoint's sender thread ("PIF UDP Sender"). The kernel's UDP send
// (and the fragmenting and veth/bridge receive work it does on the sending
// core) is most of "PIF Facade"'s time under load, so the endpoint hands its
// batches here and goes back to sealing. A bounded ring keeps the order of
// every datagram of the endpoint; one wake-up per batch, none while the
// thread is busy. What crosses is only immutable: the datagram's own bytes,
// its destination and the two HITs of the error line; never a message or a
// link, whose last release must stay on "PIF Facade".
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "JioBufPool.h"
#include "JipHIT.h"

namespace jelvan {
namespace jio_detail {

struct JioDatagram {
    JioBytesPtr bytes;  // never written once queued
    boost::asio::ip::udp::endpoint dst;
    JipHIT::ConstPtr sndr, rcvr;  // for the line about a refused datagram
};

struct JioUdpGso;

// Sends datagrams [at, end) of `ds` with sendmmsg (MSG_DONTWAIT), logging a
// refused one as a failed send and going on; stops at a full socket. With
// `gso` on, runs of datagrams to one peer go as one segmented send each; a
// run the kernel refuses goes again without, and `gso` learns why.
// Returns the index of the first datagram not sent.
std::size_t jioSendBatch(int fd, std::vector<JioDatagram>& ds, std::size_t at, std::size_t end,
                         JioUdpGso* gso = nullptr);

class JioUdpSender {
public:
    // fd stays open until the sender is destroyed; capacity is the most
    // datagrams waiting, drainMs how long the end waits for the socket;
    // gso (may be null) outlives the sender.
    JioUdpSender(int fd, std::size_t capacity, std::chrono::milliseconds drainMs, JioUdpGso* gso = nullptr);
    // Sends what waits (at most drainMs of waiting for room), then joins.
    ~JioUdpSender();
    JioUdpSender(const JioUdpSender&) = delete;
    JioUdpSender& operator=(const JioUdpSender&) = delete;

    // Takes the datagrams of `batch` in order and empties it; those past the
    // capacity are dropped with a rate-limited line. Returns how many it took.
    std::size_t push(std::vector<JioDatagram>& batch);
    // True when nothing waits and the thread sleeps: the caller may then send
    // on its own thread without overtaking anything.
    bool idle();
    // Datagrams dropped for a full ring (a test and diagnostic figure).
    std::size_t dropped();

private:
    void run();
    // Waits up to waitMs for room in the socket; false once the end's wait is over.
    bool waitWritable(int waitMs);

    const int mFd;
    const std::chrono::milliseconds mDrainMs;
    JioUdpGso* const mGso;
    std::mutex mLock;
    std::condition_variable mWake;
    std::vector<JioDatagram> mRing;
    std::size_t mHead = 0;
    std::size_t mCount = 0;
    std::size_t mDropped = 0;
    bool mSleeping = false;
    bool mStopping = false;
    std::chrono::steady_clock::time_point mDrainEnd;
    std::thread mThread;
};

}  // namespace jio_detail
}  // namespace jelvan
