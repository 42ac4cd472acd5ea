#pragma once
// The UDP endpoint's sender thread ("PIF UDP Sender"). The kernel's UDP send
// (and the fragmenting and veth/bridge receive work it does on the sending
// core) is most of "PIF Facade"'s time under load, so the endpoint hands its
// batches here and goes back to sealing. A bounded ring keeps the order of
// every datagram of the endpoint; one wake-up per batch, none while the
// thread is busy. What crosses is only immutable: the datagram's own bytes,
// its destination and the two HITs of the error line; never a message or a
// link, whose last release must stay on "PIF Facade".
#include <algorithm>
#include <atomic>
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
    // An answer to an address nobody verified: sent only while the socket
    // holds little, and dropped first (JioAnswerGate).
    bool answer = false;
};

struct JioUdpGso;

// What the endpoint lets answers to unverified addresses take of its socket:
// each goes only while the bytes the socket holds are below maxQueuedBytes
// (0: no bound); the others are dropped and counted. queuedBytes reads the
// socket (SIOCOUTQ); a test may put another reading in its place.
struct JioAnswerGate {
    std::size_t maxQueuedBytes = 0;
    std::size_t (*queuedBytes)(int fd) = nullptr;
    std::atomic<std::size_t> dropped{0};
    // True when an answer may go now on fd.
    bool admits(int fd) const;
};
// The bytes the socket's send side holds (the kernel's SIOCOUTQ); 0 when unknown.
std::size_t jioSocketQueuedBytes(int fd);

// A sender whose ring holds `waiting` of its `capacity` datagrams is behind
// the socket: from half full on, the answers to unverified addresses of a
// batch are dropped before anything else. Returns how many were removed.
inline std::size_t jioShedAnswers(std::vector<JioDatagram>& batch, std::size_t waiting, std::size_t capacity) {
    if (waiting < capacity / 2) return 0;
    const auto kept = std::remove_if(batch.begin(), batch.end(), [](const JioDatagram& d) { return d.answer; });
    const auto shed = static_cast<std::size_t>(batch.end() - kept);
    batch.erase(kept, batch.end());
    return shed;
}

// Sends datagrams [at, end) of `ds` with sendmmsg (MSG_DONTWAIT), logging a
// refused one as a failed send and going on; stops at a full socket. With
// `gso` on, runs of datagrams to one peer go as one segmented send each; a
// run the kernel refuses goes again without, and `gso` learns why. With
// `answers`, each answer is weighed by the gate when its turn comes and
// dropped (counted as done) when the socket holds too much.
// Returns the index of the first datagram not sent.
std::size_t jioSendBatch(int fd, std::vector<JioDatagram>& ds, std::size_t at, std::size_t end,
                         JioUdpGso* gso = nullptr, JioAnswerGate* answers = nullptr);

class JioUdpSender {
public:
    // fd stays open until the sender is destroyed; capacity is the most
    // datagrams waiting, drainMs how long the end waits for the socket;
    // gso and answers (may be null) outlive the sender.
    JioUdpSender(int fd, std::size_t capacity, std::chrono::milliseconds drainMs, JioUdpGso* gso = nullptr,
                 JioAnswerGate* answers = nullptr);
    // Sends what waits (at most drainMs of waiting for room), then joins.
    ~JioUdpSender();
    JioUdpSender(const JioUdpSender&) = delete;
    JioUdpSender& operator=(const JioUdpSender&) = delete;

    // Takes the datagrams of `batch` in order and empties it; those past the
    // capacity are dropped with a rate-limited line, and so are answers to
    // unverified addresses once half of it waits. Returns how many it took.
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
    JioAnswerGate* const mAnswers;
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
