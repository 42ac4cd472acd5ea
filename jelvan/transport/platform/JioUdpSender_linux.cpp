// The UDP endpoint's sender thread and the sendmmsg loop it shares with the
// endpoint's inline send.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <boost/system/error_code.hpp>

#include "JioXportConstants.h"
#include "JprLog.h"
#include "detail/JioLogText.h"
#include "detail/JioUdpOffload.h"
#include "detail/JioUdpSender.h"

namespace jelvan {
namespace jio_detail {

namespace {

// The wait for room in one poll, so that the end's deadline is seen soon.
constexpr int kPollSliceMs = 50;

void logRefused(int err, const JioDatagram& d) {
    const boost::system::error_code error(err, boost::system::system_category());
    JLOG_WARNING("UDP Error: %s (%d): from HIT:%s to HIT:%s (%s:%d)", error.message(), error.value(),
                 hitText(d.sndr), hitText(d.rcvr), d.dst.address().to_string(), d.dst.port());
}

// Learns from a segmented send the kernel refused: a route that cannot
// segment (EIO: a transform on it) or a kernel without it ends segmenting
// for the endpoint; a segment past the path's MTU (EINVAL, EMSGSIZE) ends
// it for datagrams that long. Each logged once. False for other errors.
bool refusedSegmenting(JioUdpGso& gso, int err, std::size_t segBytes) {
    const bool off = err == EIO || err == ENOPROTOOPT || err == EOPNOTSUPP;
    if (!off && err != EINVAL && err != EMSGSIZE) return false;
    if (off) {
        gso.on.store(false, std::memory_order_relaxed);
    } else {
        std::size_t limit = gso.segLimit.load(std::memory_order_relaxed);
        while (segBytes - 1 < limit && !gso.segLimit.compare_exchange_weak(limit, segBytes - 1)) {
        }
    }
    if (!gso.logged.exchange(true)) {
        JLOG_NOTICE("UDP segmentation offload refused for %d-byte datagrams: %s (%d); %s", segBytes,
                    std::strerror(err), err, off ? "datagrams go one by one" : "longer ones go one by one");
    }
    return true;
}

}  // namespace

std::size_t jioSocketQueuedBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool JioAnswerGate::admits(int fd) const {
    if (maxQueuedBytes == 0) return true;
    return (queuedBytes ? queuedBytes : jioSocketQueuedBytes)(fd) < maxQueuedBytes;
}

std::size_t jioSendBatch(int fd, std::vector<JioDatagram>& ds, std::size_t at, std::size_t end, JioUdpGso* gso,
                         JioAnswerGate* answers) {
    std::array<JioGsoRun, kJioUdpSendBatch> runs;
    std::array<mmsghdr, kJioUdpSendBatch> hdrs;
    std::array<iovec, kJioUdpSendBatch * kJioUdpGsoMaxSegs> iovs;
    std::array<sockaddr_storage, kJioUdpSendBatch> dsts;
    union Control {
        char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
        cmsghdr align;
    };
    std::array<Control, kJioUdpSendBatch> controls;
    while (at < end) {
        // An answer to an unverified address waits for nobody: it goes only
        // while the socket holds little, else it is dropped here.
        if (answers && ds[at].answer && !answers->admits(fd)) {
            answers->dropped.fetch_add(1, std::memory_order_relaxed);
            const JioDatagram& d = ds[at];
            JLOG_DROP(JLL_NOTICE, "UDP answers", "UDP send queue past %d bytes: answer to %s:%d dropped",
                      answers->maxQueuedBytes, d.dst.address().to_string(), d.dst.port());
            ++at;
            continue;
        }
        // The call ends before the next answer, so that each is weighed when its turn comes.
        std::size_t stop = at + 1;
        while (stop < end && !(answers && ds[stop].answer)) ++stop;
        const bool segmenting = gso && gso->on.load(std::memory_order_relaxed);
        const std::size_t n =
            jioGsoRuns(ds, at, stop, segmenting ? gso->segLimit.load(std::memory_order_relaxed) : 0,
                       segmenting ? kJioUdpGsoMaxSegs : 1, kJioUdpGsoMaxBytes, runs.data(), runs.size());
        std::size_t iov = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const JioGsoRun& r = runs[i];
            const JioDatagram& d = ds[r.first];
            const std::size_t dstLen = std::min<std::size_t>(d.dst.size(), sizeof(sockaddr_storage));
            std::memcpy(&dsts[i], d.dst.data(), dstLen);
            msghdr& h = hdrs[i].msg_hdr;
            h = msghdr();
            h.msg_name = &dsts[i];
            h.msg_namelen = static_cast<socklen_t>(dstLen);
            h.msg_iov = &iovs[iov];
            h.msg_iovlen = r.count;
            for (std::size_t k = r.first; k < r.first + r.count; ++k) {
                iovs[iov++] = iovec{ds[k].bytes->data(), ds[k].bytes->size()};
            }
            if (r.count > 1) {
                h.msg_control = controls[i].bytes;
                h.msg_controllen = sizeof controls[i].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = IPPROTO_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const std::uint16_t seg = static_cast<std::uint16_t>(r.segBytes);
                std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
            }
            hdrs[i].msg_len = 0;
        }
        const int sent = ::sendmmsg(fd, hdrs.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
        if (sent > 0) {
            const JioGsoRun& last = runs[static_cast<std::size_t>(sent) - 1];
            at = last.first + last.count;
            continue;
        }
        const int err = sent < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        // A segmented run the kernel cannot take goes again as single datagrams.
        if (runs[0].count > 1 && refusedSegmenting(*gso, err, runs[0].segBytes)) continue;
        // The first of the batch was refused: logged as a failed send, the
        // rest go on (a run shares its destination, so its datagrams too).
        logRefused(err, ds[at]);
        at += runs[0].count;
    }
    return at;
}

JioUdpSender::JioUdpSender(int fd, std::size_t capacity, std::chrono::milliseconds drainMs, JioUdpGso* gso,
                           JioAnswerGate* answers)
    : mFd(fd), mDrainMs(drainMs), mGso(gso), mAnswers(answers), mRing(std::max<std::size_t>(capacity, 1)) {
    mThread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "PIF UDP Sender");
        run();
    });
}

JioUdpSender::~JioUdpSender() {
    {
        std::lock_guard<std::mutex> g(mLock);
        mStopping = true;
        mDrainEnd = std::chrono::steady_clock::now() + mDrainMs;
    }
    mWake.notify_one();
    mThread.join();
}

std::size_t JioUdpSender::push(std::vector<JioDatagram>& batch) {
    std::size_t taken = 0, answersDropped = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(mLock);
        const std::size_t cap = mRing.size();
        // Answers never hold a slot the associations need.
        if (mAnswers) answersDropped = jioShedAnswers(batch, mCount, cap);
        taken = std::min(batch.size(), cap - mCount);
        for (std::size_t i = 0; i < taken; ++i) mRing[(mHead + mCount + i) % cap] = std::move(batch[i]);
        mCount += taken;
        mDropped += batch.size() - taken;
        wake = taken > 0 && mSleeping;
    }
    if (answersDropped) {
        mAnswers->dropped.fetch_add(answersDropped, std::memory_order_relaxed);
        JLOG_DROP(JLL_NOTICE, "UDP answers", "UDP send queue half full: %d answer(s) to unverified addresses dropped",
                  answersDropped);
    }
    if (wake) mWake.notify_one();
    if (taken < batch.size()) {
        const JioDatagram& first = batch[taken];
        JLOG_DROP(JLL_NOTICE, "UDP send queue", "UDP send queue full: %d datagram(s) dropped, the first to %s:%d",
                  batch.size() - taken, first.dst.address().to_string(), first.dst.port());
    }
    batch.clear();
    return taken;
}

bool JioUdpSender::idle() {
    std::lock_guard<std::mutex> g(mLock);
    return mSleeping && mCount == 0;
}

std::size_t JioUdpSender::dropped() {
    std::lock_guard<std::mutex> g(mLock);
    return mDropped;
}

bool JioUdpSender::waitWritable(int waitMs) {
    pollfd p{mFd, POLLOUT, 0};
    ::poll(&p, 1, waitMs);
    std::lock_guard<std::mutex> g(mLock);
    return !(mStopping && std::chrono::steady_clock::now() >= mDrainEnd);
}

void JioUdpSender::run() {
    const std::size_t cap = mRing.size();
    std::unique_lock<std::mutex> lk(mLock);
    for (;;) {
        while (mCount == 0 && !mStopping) {
            mSleeping = true;
            mWake.wait(lk);
            mSleeping = false;
        }
        if (mCount == 0) break;
        // The slots [head, head + n) stay counted, so the producer leaves them alone.
        const std::size_t head = mHead;
        const bool segmenting = mGso && mGso->on.load(std::memory_order_relaxed);
        const std::size_t n = std::min({mCount, cap - head, segmenting ? kJioUdpSendTakeGso : kJioUdpSendBatch});
        lk.unlock();
        const std::size_t done = jioSendBatch(mFd, mRing, head, head + n, mGso, mAnswers) - head;
        const bool goOn = done > 0 || waitWritable(kPollSliceMs);
        for (std::size_t i = head; i < head + done; ++i) mRing[i] = JioDatagram();
        lk.lock();
        mHead = (mHead + done) % cap;
        mCount -= done;
        if (!goOn) {
            // The end's wait is over and the socket still takes nothing.
            for (std::size_t i = 0; i < mCount; ++i) mRing[(mHead + i) % cap] = JioDatagram();
            mDropped += mCount;
            mCount = 0;
            break;
        }
    }
}

}  // namespace jio_detail
}  // namespace jelvan
