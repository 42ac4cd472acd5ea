// The UDP endpoint's socket: a Boost.Asio IPv4 datagram socket on the
// endpoint's event loop. It waits for readiness and then takes what waits
// with recvmmsg, kJioUdpRecvBatch datagrams a call, and hands what was
// queued to its sender thread, which sends it with sendmmsg, instead of one
// system call and one completion per datagram each way. Where the kernel
// offers it (and QUBRIX_UDP_OFFLOAD=0 does not turn it off), a run of
// datagrams to one peer is one segmented buffer (UDP_SEGMENT) and the
// kernel hands over what it coalesced (UDP_GRO), split here before the sink.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include "JioEoU.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "detail/JioLogText.h"
#include "detail/JioPooledHandler.h"
#include "detail/JioUdpOffload.h"
#include "detail/JioUdpSender.h"

namespace jelvan {

namespace asio = boost::asio;
using asio::ip::udp;

struct JioEoU::Sock {
    explicit Sock(asio::io_context& io) : socket(io) { sends.reserve(kJioUdpSendBatch); }
    udp::socket socket;
    // Datagrams waiting for the flush, in order; a flush posted.
    std::vector<jio_detail::JioDatagram> sends;
    bool flushPosted = false;
    // One receive batch: a pooled buffer per slot (replaced once the sink
    // has it), its header and its sender.
    std::array<JioBytesPtr, kJioUdpRecvBatch> bufs;
    std::array<mmsghdr, kJioUdpRecvBatch> hdrs{};
    std::array<iovec, kJioUdpRecvBatch> iovs{};
    std::array<sockaddr_in, kJioUdpRecvBatch> froms{};
    jio_detail::JioUdpGso gso;
    jio_detail::JioAnswerGate answers;
    // While the kernel coalesces: a 64 KB buffer and a control area per
    // slot, owned here; each datagram is copied into a pooled buffer.
    bool gro = false;
    std::vector<JioBytes> groBufs;
    union Control {
        char bytes[CMSG_SPACE(sizeof(int))];
        cmsghdr align;
    };
    std::array<Control, kJioUdpRecvBatch> controls{};
    std::vector<jio_detail::JioGroPiece> pieces;
};

JioEoU::Ptr JioEoU::create(const JpsThread::Ptr& thread, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!thread) {
        JLOG_ERROR("Null UDP worker thread");
        return {};
    }
    return create(thread->getIoServicePtr(), minPort, maxPort, sink, bindAddr);
}

JioEoU::Ptr JioEoU::create(const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!io) {
        JLOG_ERROR("Null UDP worker thread");
        return {};
    }
    Ptr eou = std::make_shared<JioEoU>(Key(), io, minPort, maxPort, sink, bindAddr);
    if (!eou) {
        JLOG_ERROR("error creating UDP transport object.");
        return {};
    }
    if (eou->do_open() != 0) {
        JLOG_ERROR("error opening UDP socket");
        return {};
    }
    return eou;
}

JioEoU::JioEoU(Key, const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
               const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr)
    : mIo(io), mMinPort(minPort), mMaxPort(maxPort), mBindAddr(bindAddr), mSock(std::make_unique<Sock>(*io)),
      mwSink(sink) {}

JioEoU::~JioEoU() {
    // Other threads' sealed datagrams stop before the sender and socket go.
    if (mqGate) mqGate->close();
    // What was sent before the end still goes, as far as the socket takes it
    // within the sender's wait; the socket closes only once that thread is gone.
    if (mSender) flushSends();
    mSender.reset();
    boost::system::error_code ignored;
    mSock->socket.close(ignored);
}

int JioEoU::do_open() {
    boost::system::error_code ec;
    mSock->socket.open(udp::v4(), ec);
    if (!ec) mSock->socket.set_option(asio::socket_base::keep_alive(true), ec);
    if (ec) {
        JLOG_NOTICE("UDP socket open error: %s(%d).\n", ec.message(), ec.value());
        return -3;
    }
    sizeBuffers();
    if (!do_bind()) return -1;
    enableOffloads();
    mSender = std::make_unique<jio_detail::JioUdpSender>(mSock->socket.native_handle(), kJioUdpSendQueueMax,
                                                         std::chrono::milliseconds(kJioUdpSendDrainMs),
                                                         &mSock->gso, &mSock->answers);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    mSendInline = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) < 2;
    mqGate = std::make_shared<JioUdpGate>(mSock->socket.native_handle(), mSender.get(), mSendInline);
    if (do_asyncRecv() != 0) return -2;
    return 0;
}

void JioEoU::sizeBuffers() {
    const int fd = mSock->socket.native_handle();
    const int bytes = kJioUdpSockBufBytes;
    const struct {
        int force, plain;
        const char* name;
    } dirs[] = {{SO_RCVBUFFORCE, SO_RCVBUF, "receive"}, {SO_SNDBUFFORCE, SO_SNDBUF, "send"}};
    for (const auto& d : dirs) {
        // Forcing needs CAP_NET_ADMIN; without it the system's cap applies.
        if (::setsockopt(fd, SOL_SOCKET, d.force, &bytes, sizeof bytes) == 0) continue;
        if (::setsockopt(fd, SOL_SOCKET, d.plain, &bytes, sizeof bytes) != 0) {
            JLOG_DEBUG("UDP %s buffer of %d bytes refused: %s", d.name, bytes, std::strerror(errno));
        }
    }
    // What the socket got (the kernel counts its overhead in it as well).
    int sndbuf = 0;
    socklen_t len = sizeof sndbuf;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0 && sndbuf > 0) {
        mSock->answers.maxQueuedBytes = static_cast<std::size_t>(sndbuf) / kJioUdpAnswerQueueShare;
    }
}

std::size_t JioEoU::answersDropped() const { return mSock->answers.dropped.load(std::memory_order_relaxed); }

void JioEoU::enableOffloads() {
    Sock& s = *mSock;
    bool odd = false;
    const char* env = std::getenv("QUBRIX_UDP_OFFLOAD");
    const bool wanted = jio_detail::jioUdpOffloadWanted(env, &odd);
    if (odd) JLOG_WARNING("QUBRIX_UDP_OFFLOAD=%s is neither 0 nor 1; the UDP offloads stay on\n", env);
    if (!wanted) return;
    const int fd = s.socket.native_handle();
    // A kernel without segmentation would ignore the control message and
    // send one long datagram: only a kernel that knows the option gets runs.
    int seg = 0;
    socklen_t len = sizeof seg;
    if (::getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &seg, &len) == 0) {
        s.gso.on = true;
    } else {
        JLOG_NOTICE("UDP segmentation offload unavailable: %s; datagrams go one by one\n", std::strerror(errno));
    }
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &one, sizeof one) == 0) {
        s.gro = true;
        s.groBufs.assign(kJioUdpRecvBatch, JioBytes(kJioUdpGroRecvBytes));
    } else {
        JLOG_NOTICE("UDP receive offload unavailable: %s; datagrams arrive one by one\n", std::strerror(errno));
    }
}

std::size_t JioEoU::receiveBufferBytes() const {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (::getsockopt(mSock->socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0) return 0;
    return static_cast<std::size_t>(bytes);
}

bool JioEoU::do_bind() {
    const int delta = static_cast<int>(mMaxPort) - static_cast<int>(mMinPort) + 1;
    if (delta <= 0) {
        JLOG_ERROR("listen port mis-configuration: max=%d < min=%d.\n", mMaxPort, mMinPort);
        return false;
    }
    const std::uint16_t start = firstPort(mMinPort, mMaxPort, portRandom());
    std::uint16_t port = start;
    for (;;) {
        boost::system::error_code ec;
        mSock->socket.bind(udp::endpoint(mBindAddr, port), ec);
        if (!ec) break;
        if (ec != asio::error::address_in_use) {
            JLOG_NOTICE("UDP socket bind error: %s(%d) port %d.\n", ec.message(), ec.value(), port);
            return false;
        }
        JLOG_DEBUG("UDP port %d in use; try next port", port);
        port = nextPort(port, mMinPort, mMaxPort);
        if (port == start) return false;
    }
    // Port 0 (a range of 0 to 0) lets the system choose: the port we announce
    // is the one the socket got, never the 0 we asked for.
    boost::system::error_code ec;
    const std::uint16_t bound = mSock->socket.local_endpoint(ec).port();
    if (!ec && bound != 0) port = bound;
    mBoundPort = port;
    JLOG_DEBUG("EoU socket listens on port %d.\n", port);
    if (JprConfig::isInitialized()) {
        JprConfig::replaceMyListenPort(static_cast<int>(kJioTypeUdp), port);
        if (!JprConfig::getMyPhyAddrQs()) JLOG_ERROR("No local listen endpoint found\n");
    }
    return true;
}

int JioEoU::do_asyncRecv() {
    const std::weak_ptr<JioEoU> weak = weak_from_this();
    // Armed only after a receive found the socket empty: the next datagram
    // is a new readiness, so none waits unseen.
    mSock->socket.async_wait(udp::socket::wait_read,
                             jio_detail::pooled([weak](const boost::system::error_code& error) {
                                 if (const Ptr self = weak.lock()) self->done_asyncRecv(error);
                             }));
    return 0;
}

int JioEoU::done_asyncRecv(const boost::system::error_code& error) {
    if (error == asio::error::eof) return -1;
    if (error == asio::error::bad_descriptor || error == asio::error::operation_aborted) return -2;
    if (error) {
        JLOG_DROP(JLL_DEBUG, mRecvFrom.address().to_string() + ":" + std::to_string(mRecvFrom.port()),
                  "Socket Error: [%s:%d]: %s (%d)", mRecvFrom.address().to_string(), mRecvFrom.port(), error.message(),
                  error.value());
        do_asyncRecv();
        return 0;
    }
    if (!recvBatches()) {
        do_asyncRecv();
        return 0;
    }
    // More may wait: read on after the jobs queued meanwhile.
    const std::weak_ptr<JioEoU> weak = weak_from_this();
    asio::post(*mIo, jio_detail::pooled([weak] {
        if (const Ptr self = weak.lock()) self->done_asyncRecv(boost::system::error_code());
    }));
    return 0;
}

bool JioEoU::recvBatches() {
    Sock& s = *mSock;
    const int fd = s.socket.native_handle();
    for (std::size_t round = 0; round < kJioUdpRecvRounds; ++round) {
        for (std::size_t i = 0; i < kJioUdpRecvBatch; ++i) {
            msghdr& h = s.hdrs[i].msg_hdr;
            h = msghdr();
            if (s.gro) {
                s.iovs[i] = iovec{s.groBufs[i].data(), s.groBufs[i].size()};
                h.msg_control = s.controls[i].bytes;
                h.msg_controllen = sizeof s.controls[i].bytes;
            } else {
                if (!s.bufs[i]) s.bufs[i] = JioBufPool::take(kJioUdpRecvBytes);
                s.iovs[i] = iovec{s.bufs[i]->data(), s.bufs[i]->size()};
            }
            h.msg_name = &s.froms[i];
            h.msg_namelen = sizeof(sockaddr_in);
            h.msg_iov = &s.iovs[i];
            h.msg_iovlen = 1;
            s.hdrs[i].msg_len = 0;
        }
        const int n = ::recvmmsg(fd, s.hdrs.data(), static_cast<unsigned>(kJioUdpRecvBatch), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) return false;
            if (err == EINTR) continue;
            const boost::system::error_code error(err, boost::system::system_category());
            JLOG_DROP(JLL_DEBUG, mRecvFrom.address().to_string() + ":" + std::to_string(mRecvFrom.port()),
                      "Socket Error: [%s:%d]: %s (%d)", mRecvFrom.address().to_string(), mRecvFrom.port(),
                      error.message(), error.value());
            return false;
        }
        const std::shared_ptr<JioInbSink> sink = mwSink.lock();
        if (sink) sink->beginInbBatch();
        for (int i = 0; i < n; ++i) {
            const sockaddr_in& from = s.froms[i];
            if (s.hdrs[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || from.sin_family != AF_INET) continue;
            mRecvFrom = UdpEndpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
            if (!sink) {
                JLOG_WARNING("router object not found");
                continue;
            }
            if (s.gro) {
                deliverCoalesced(*sink, static_cast<std::size_t>(i));
                continue;
            }
            // The sink may keep the buffer; an untouched one goes back to the pool here.
            const JioBytesPtr buf = std::move(s.bufs[i]);
            sink->handleInbMsg(buf, s.hdrs[i].msg_len, senderAddr(mRecvFrom));
        }
        if (sink) sink->endInbBatch();
        if (static_cast<std::size_t>(n) < kJioUdpRecvBatch) return false;
    }
    return true;
}

void JioEoU::deliverCoalesced(JioInbSink& sink, std::size_t slot) {
    Sock& s = *mSock;
    msghdr& h = s.hdrs[slot].msg_hdr;
    int segBytes = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&segBytes, CMSG_DATA(c), sizeof segBytes);
        }
    }
    const char* why = jio_detail::jioGroSplit(s.hdrs[slot].msg_len, segBytes, s.pieces);
    if (why) {
        JLOG_DROP(JLL_NOTICE, mRecvFrom.address().to_string() + ":" + std::to_string(mRecvFrom.port()),
                  "UDP coalesced datagrams from %s:%d dropped: %s", mRecvFrom.address().to_string(),
                  mRecvFrom.port(), why);
        return;
    }
    const JioAddr::Ptr& source = senderAddr(mRecvFrom);
    for (const jio_detail::JioGroPiece& p : s.pieces) {
        // As without coalescing, a datagram longer than a message arrives cut.
        const std::size_t bytes = std::min(p.bytes, kJioUdpRecvBytes);
        const JioBytesPtr buf = JioBufPool::take(kJioUdpRecvBytes);
        if (bytes > 0) std::memcpy(buf->data(), s.groBufs[slot].data() + p.offset, bytes);
        sink.handleInbMsg(buf, bytes, source);
    }
}

MruaFuncRetType JioEoU::do_asyncSend(const UdpEndpoint& dst, const JioMsg::ConstPtr& msg, bool answer) {
    if (!msg) return MRUA_NOT_ENDPOINT;
    const JioMsg::ConstPtr out = postRouting_NATT_handling(msg, dst);
    jio_detail::JioDatagram send{{}, dst, out->refSndrHITPtr(), out->refRcvrHITPtr(), answer};
    if (out->getSubType() != kJioSubTypeHipPacket) {
        // A sack is its one sealed buffer, never written again once sealed.
        send.bytes = static_cast<const JioSack&>(*out).refEncBufPtr();
        if (!send.bytes) {
            JLOG_WARNING("unable to encrypt outbound Sack msg.");
            JLOG_ERROR("error creating outbound buffer to %s:%d", dst.address().to_string(), dst.port());
            return MRUA_NO_OUTB_BUFS;
        }
    } else {
        // A HIP packet's buffers point into the packet, which stays on this
        // thread: its bytes go over as one pooled copy (packets are rare and small).
        const JioMsg::BufListPtr bufs = out->getOutbAsBufsPtr();
        if (!bufs) {
            JLOG_ERROR("error creating outbound buffer to %s:%d", dst.address().to_string(), dst.port());
            return MRUA_NO_OUTB_BUFS;
        }
        std::size_t total = 0;
        for (const auto& b : *bufs) total += b.size();
        send.bytes = JioBufPool::take(total);
        std::size_t at = 0;
        for (const auto& b : *bufs) {
            if (b.size() > 0) std::memcpy(send.bytes->data() + at, b.data(), b.size());
            at += b.size();
        }
    }
    queueSend(std::move(send));
    return MRUA_SENT;
}

void JioEoU::queueSend(jio_detail::JioDatagram&& send) {
    Sock& s = *mSock;
    s.sends.push_back(std::move(send));
    if (mqGate && s.sends.size() == 1) mqGate->noteEndpointQueued();
    if (s.sends.size() >= kJioUdpSendBatch) {
        flushSends();
        return;
    }
    if (s.flushPosted) return;
    s.flushPosted = true;
    const std::weak_ptr<JioEoU> weak = weak_from_this();
    asio::post(*mIo, jio_detail::pooled([weak] {
        if (const Ptr self = weak.lock()) {
            self->mSock->flushPosted = false;
            self->flushSends();
        }
    }));
}

void JioEoU::flushSends() {
    handSends();
    // Only once they are sent or with the sender may another thread's
    // datagrams follow them.
    if (mqGate) mqGate->noteEndpointHanded();
}

void JioEoU::handSends() {
    Sock& s = *mSock;
    if (s.sends.empty()) return;
    if (!mSender) {
        s.sends.clear();  // an endpoint that never opened sends nothing
        return;
    }
    // Nothing queued and the thread asleep: a lone datagram (a ping, an ACK)
    // goes now, saving the hand-off; what the socket does not take follows.
    if ((mSendInline || s.sends.size() <= kJioUdpSendInlineMax) && mSender->idle()) {
        const std::size_t at =
            jio_detail::jioSendBatch(s.socket.native_handle(), s.sends, 0, s.sends.size(), &s.gso, &s.answers);
        s.sends.erase(s.sends.begin(), s.sends.begin() + static_cast<std::ptrdiff_t>(at));
        if (s.sends.empty()) return;
    }
    mSender->push(s.sends);
}

}  // namespace jelvan
