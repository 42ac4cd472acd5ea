/*
 * Keeps one TCP connection per buddy and moves packets over it, with QasXport owning the table and
 * QasConnType queueing writes for one connection. An outbound message becomes a packet that joins
 * an existing connection's queue or starts a new connect, and each finished write starts the next
 * batch. Inbound bytes are cut into packets, checked against the peer's address and handed to the
 * network manager. Sockets and callbacks hold the objects weakly, so a late event finds nothing
 * instead of a dead object. There are no locks: calls must come from one thread.
 */
#include "QasXport.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <ostream>

#include "JprConfig.h"
#include "JprLog.h"
#include "JpsThread.h"
#include "QasNetImpl.h"

namespace jelvan {

// ---- one connection ------------------------------------------------------

QasConnType::Ptr QasConnType::create(const JpnSocket::Ptr& socket, const HitPtr& buddy,
                                     const QasPacket::Ptr& first, bool connected) {
    JPR_FA(socket, "No socket found");
    Ptr p(new QasConnType(socket, buddy, connected));
    // do_PktSend locks mSelf, so it has to be set before anything can be written.
    p->mSelf = p;
    // Only queued here. The packet leaves when done_SockConnect or a later send calls sendNextPkt.
    if (first) p->mWaiting.push_back(first);
    return p;
}

QasConnType::QasConnType(const JpnSocket::Ptr& socket, const HitPtr& buddy, bool connected)
    : mSocket(socket), mBuddy(buddy), mConnected(connected) {}

void QasConnType::sendOrEnqueuePkt(const QasPacket::Ptr& packet) {
    mWaiting.push_back(packet);
    sendNextPkt();
}

// Returns 1 when it started a write and 0 when there was nothing to do, so it can be called after
// any change of state. A non-empty mActiveOutPktQs is what marks a write as running.
int QasConnType::sendNextPkt() {
    // One write at a time, and only on a live socket; the packets waiting
    // then go out together, in order.
    if (!mConnected || !mActiveOutPktQs.empty() || mWaiting.empty()) return 0;
    auto batch = std::make_shared<std::vector<QasPacket::Ptr>>();
    std::size_t bytes = 0;
    while (!mWaiting.empty() && batch->size() < kQasWriteBatchPackets &&
           (batch->empty() || bytes + mWaiting.front()->totalSize() <= kQasWriteBatchBytes)) {
        // The first packet is taken whatever its size, since an empty batch skips the byte limit;
        // otherwise one packet above the limit would block the queue for good.
        bytes += mWaiting.front()->totalSize();
        batch->push_back(mWaiting.front());
        mWaiting.pop_front();
    }
    do_PktSend(batch);
    return 1;
}

void QasConnType::do_PktSend(const Batch& batch) {
    Ptr self = mSelf.lock();
    JPR_FA(self, "internal error");
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(2 * batch->size());
    for (const auto& p : *batch) {
        // Entering the packets here is what makes sendNextPkt hold back until done_PktSend removes
        // them. Queueing the same packet object twice in one batch would fail this insert.
        JPR_FA(mActiveOutPktQs.insert(p).second, "corrupted Active Packet Q (%s)", qasHitText(mBuddy));
        buffers.insert(buffers.end(), p->begin(), p->end());
    }
    std::weak_ptr<QasConnType> weak = self;
    // mSocket may be replaced before the write ends, so the callback carries the socket the write
    // really ran on, and done_PktSend can tell a retired one from the current one.
    std::weak_ptr<JpnSocket> sock = mSocket;
    // The batch's packets own the bytes the buffers point at.
    mSocket->do_AsyncWrite(buffers, [weak, batch, sock](const ErrorCode& e, std::size_t n) {
        if (Ptr c = weak.lock()) c->done_PktSend(e, n, batch, sock);
    });
}

void QasConnType::done_PktSend(const ErrorCode& error, std::size_t, const Batch& batch,
                               const std::weak_ptr<JpnSocket>& socket) {
    // The batch leaves the active set before any return below, because a leftover entry would stop
    // every later write.
    for (const auto& p : *batch) {
        JPR_FA(mActiveOutPktQs.erase(p) == 1, "corrupted Active Pkt Q (%s)", qasHitText(mBuddy));
    }
    const JpnSocket::Ptr on = socket.lock();
    const bool retired = on && mRetiring && on == mRetiring;
    if (error && !retired) {
        // The socket reports its end next, and every channel to this buddy
        // hears ECONNRESET then: no second report through these packets.
        JLOG_WARNING("error sending packet : %s (%d, %s)", error.message(), error.value(), qasHitText(mBuddy));
        return;
    }
    if (retired) {
        // The write the old socket still owed is over; let it go now.
        JpnSocket::Ptr old = std::move(mRetiring);
        old->close();
        // The done callbacks are not run on this path. They stay with the packets and fire when
        // the repeated write ends. The batch goes to the front because packets queued meanwhile
        // are newer.
        if (error) {
            // Sent again, whole and in order, on the socket that replaced it.
            mWaiting.insert(mWaiting.begin(), batch->begin(), batch->end());
            sendNextPkt();
            return;
        }
    }
    // A callback may send again. With the active set already empty, that send can start a write at
    // once, and the sendNextPkt after the loop then finds it running and returns 0.
    for (const auto& p : *batch) {
        if (p->refDoneCB() && *p->refDoneCB()) (*p->refDoneCB())(error, p->totalSize());
    }
    sendNextPkt();
}

void QasConnType::done_SockConnect(const ErrorCode& error, const std::weak_ptr<JpnSocket>& socket) {
    const JpnSocket::Ptr s = socket.lock();
    // A socket this connection already gave up for an accepted one.
    if (!s || s != mSocket) return;
    if (error) {
        JLOG_WARNING("error connecting to Peer Node : %s (%d, %s)", error.message(), error.value(), qasHitText(mBuddy));
        // Reporting the close can lead to done_SockClose, which erases this connection from the
        // table; keep holds the object until the function returns.
        Ptr keep = mSelf.lock();
        s->closeAndReport("connect failed");
        return;
    }
    mConnected = true;
    // Reading can start only now that the connect has succeeded. The packets queued since
    // sendOutbMsg go out right after.
    s->do_AsyncRead();
    sendNextPkt();
}

// Changes what getSockId returns, which is a key of the transport's table, so a connection in the
// table must be changed through the index's modify, as done_SockOpen does.
void QasConnType::replaceSocket(const JpnSocket::Ptr& socket) {
    JpnSocket::Ptr old = mSocket;
    mSocket = socket;
    // The accepted socket is live even if the old one was still connecting, so packets that waited
    // for that connect may now leave.
    mConnected = true;
    if (!mActiveOutPktQs.empty()) {
        // The new socket stays idle for writes until done_PktSend sees the old write end, which
        // keeps the packets in order across the switch.
        mRetiring = old;
    } else {
        old->close();
    }
}

// ---- the transport -------------------------------------------------------

QasXport::Ptr QasXport::create(const HitPtr& myHIT, QasNetImpl& net) {
    const std::list<boost::asio::ip::address_v4> vips = JprConfig::getMyVIPs();
    if (vips.empty()) {
        JLOG_WARNING("My Virtual IP Address is not set");
        return Ptr();
    }
    if (vips.size() > 1) {
        JLOG_WARNING("Multiple Virtual IP Address is not supported yet");
        return Ptr();
    }
    return create(myHIT, net, IpAddr(vips.front()));
}

QasXport::Ptr QasXport::create(const HitPtr& myHIT, QasNetImpl& net, const IpAddr& myVIP, std::uint16_t port) {
    Ptr p(new QasXport(myHIT, net, myVIP, port));
    // start_listen locks mSelf for its callbacks, so this must come first. If listening fails, the
    // half-made transport is destroyed on return.
    p->mSelf = p;
    if (p->start_listen() != 0) return Ptr();
    return p;
}

QasXport::QasXport(const HitPtr& myHIT, QasNetImpl& net, const IpAddr& myVIP, std::uint16_t port)
    : mMyHIT(myHIT), mMyVIP(myVIP), mPort(port), mNet(net) {}

QasXport::~QasXport() {
    // The weak handles in the socket callbacks no longer lock at this point, so done_SockClose
    // cannot run for these connections; their channels are cleaned up here instead.
    for (const auto& c : mConns) mNet.cleanupConn(c->refBuddyHITPtr());
    mConns.clear();
    mAcceptor.reset();
}

std::uint16_t QasXport::listenPort() const { return mAcceptor ? mAcceptor->localEndpoint().port() : 0; }

int QasXport::start_listen() {
    Ptr self = mSelf.lock();
    JPR_FA(self, "internal error");
    if (mAcceptor) {
        JLOG_WARNING("start_listen() has been called");
        return -1;
    }
    // The transport owns the acceptor, so a shared pointer in these callbacks would form a cycle
    // and keep both alive. Once the transport is gone they answer -1.
    std::weak_ptr<QasXport> weak = self;
    mAcceptor = JpnAcceptor::create(
        boost::asio::ip::tcp::endpoint(mMyVIP, mPort),
        [weak](const JpnSocket::Ptr& s) {
            Ptr x = weak.lock();
            return x ? x->done_SockOpen(s) : -1;
        },
        [weak](const JpnSocket::ConstPtr& s) {
            Ptr x = weak.lock();
            return x ? x->done_SockClose(s) : -1;
        },
        [weak](JpnSocket& s, JpnStreamBuf& b, std::size_t n) {
            Ptr x = weak.lock();
            return x ? x->done_SockRead(s, b, n) : -1;
        },
        mNet.refThread()->getIoServicePtr(), kQasReadBufBytes);
    if (!mAcceptor) {
        JLOG_ERROR("Return Error: %s", "error listening for incoming connection");
        return -1;
    }
    return 0;
}

// Sockets we open get the same read and close handlers as accepted ones, so both directions share
// one inbound path.
JpnSocket::Ptr QasXport::newSocket() {
    std::weak_ptr<QasXport> weak = mSelf;
    return JpnSocket::create(
        mNet.refThread()->getIoService(),
        [weak](JpnSocket& s, JpnStreamBuf& b, std::size_t n) {
            Ptr x = weak.lock();
            return x ? x->done_SockRead(s, b, n) : -1;
        },
        [weak](const JpnSocket::ConstPtr& s) {
            Ptr x = weak.lock();
            return x ? x->done_SockClose(s) : -1;
        },
        kQasReadBufBytes);
}

QasConnType::Ptr QasXport::findConn(const HitPtr& buddy) const {
    // HitLess dereferences both keys, so a null HIT must not reach the index.
    if (!buddy) return QasConnType::Ptr();
    const auto& idx = mConns.get<BYHIT>();
    const auto it = idx.find(buddy);
    return it == idx.end() ? QasConnType::Ptr() : *it;
}

// A return of 0 means queued, not delivered; done hears the outcome of the write later. When -1 is
// returned the packet was never queued, so done is not called.
int QasXport::sendOutbMsg(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                          std::uint16_t rcvrPort, const std::string& payload, std::uint8_t flags,
                          const SentCB& done) {
    if (!mAcceptor) {
        JLOG_WARNING("Net Applet not ready for I/O traffic yet.");
        return -1;
    }
    if (!atid || !sndrHIT || !rcvrHIT) return -1;
    // This check also comes before the size is narrowed to 16 bits for the header.
    if (payload.size() > kQasMaxPayloadBytes) {
        // Cutting it would report success for data that never left.
        JLOG_WARNING("payload too large: %d bytes (max %d) for '%s' (%s)", static_cast<int>(payload.size()),
                     static_cast<int>(kQasMaxPayloadBytes), qasHitText(rcvrHIT), qasHitText(atid));
        return -1;
    }
    JpnStreamBuf::Ptr body = create_Str2OBuf(payload);
    if (!body) {
        JLOG_WARNING("null StreamBuf for outbound msg to '%s' (%s)", qasHitText(rcvrHIT), qasHitText(atid));
        return -1;
    }
    QasPktHdr::Ptr hdr = QasPktHdr::create(static_cast<std::uint16_t>(body->size()), atid, sndrHIT, sndrPort,
                                           rcvrHIT, rcvrPort, flags);
    QasPacket::Ptr packet = std::make_shared<QasPacket>(*hdr, body, done);
    // Looked up even when a connection exists, so a buddy that has left the name map can no longer
    // be sent to over an open connection.
    const std::shared_ptr<IpAddr> vip = mJDNSMap.getVIPbyHIT(rcvrHIT);
    if (!vip) {
        JLOG_WARNING("no Receiver IP address found (%s, %s)", qasHitText(atid), qasHitText(rcvrHIT));
        return -1;
    }
    if (QasConnType::Ptr c = findConn(rcvrHIT)) {
        c->sendOrEnqueuePkt(packet);
        return 0;
    }
    JpnSocket::Ptr s = newSocket();
    if (!s) {
        JLOG_WARNING("unable to create new socket (%s, %s)", qasHitText(atid), qasHitText(rcvrHIT));
        return -1;
    }
    QasConnType::Ptr c = QasConnType::create(s, rcvrHIT, packet, false);
    // Inserted before the connect starts, so further messages to this buddy queue on this entry
    // rather than opening a second socket, and a close can find it by socket id.
    JPR_FA(mConns.insert(c).second, "QasXport is not MT-Safe (%s, %s)\n", qasHitText(atid), qasHitText(rcvrHIT));
    std::weak_ptr<QasConnType> weakConn = c;
    std::weak_ptr<JpnSocket> weakSock = s;
    // Our own VIP goes along as the last argument because the peer's done_SockOpen names us by the
    // address we connect from.
    s->startAsyncConnect(
        boost::asio::ip::tcp::endpoint(*vip, mPort),
        [weakConn, weakSock](const boost::system::error_code& e) {
            if (QasConnType::Ptr conn = weakConn.lock()) conn->done_SockConnect(e, weakSock);
        },
        mMyVIP);
    return 0;
}

// Asked anew for each open and each read, so a change in the name map also applies to connections
// already open.
QasXport::HitPtr QasXport::peerHITOf(const JpnSocket& socket) const {
    const HitPtr& h = mJDNSMap.refCache().vip2hit(socket.getPeerIpAddr());
    return h;
}

int QasXport::done_SockOpen(const JpnSocket::Ptr& socket) {
    const HitPtr buddy = peerHITOf(*socket);
    if (!buddy) {
        // Nobody we know: it gets no say here.
        JLOG_DROP(JLL_WARNING, socket->getPeerIpAddr().to_string(), "No Buddy HIT found for %s",
                  socket->getPeerIpAddr().to_string());
        socket->closeAndReport("no buddy at this address");
        return -1;
    }
    auto& idx = mConns.get<BYHIT>();
    auto it = idx.find(buddy);
    if (it == idx.end()) {
        QasConnType::Ptr c = QasConnType::create(socket, buddy, QasPacket::Ptr(), true);
        JPR_FA(mConns.insert(c).second, "QasXport is not MT-Safe (%s)\n", qasHitText(buddy));
        return 0;
    }
    // Both hosts connected to each other: keep what the lower HIT opened.
    const QasConnType::Ptr conn = *it;
    // Both ends reach the same choice. With HITs A < B, host B sees A's connection arrive, finds A
    // lower and switches to it; host A sees B's arrive, finds B not lower and keeps its own.
    if (*buddy < *mMyHIT) {
        JLOG_INFO("connection from %s replaces ours (lower HIT)", qasHitText(buddy));
        // The socket id is a key: re-index the connection under its new one.
        JPR_FA(idx.modify(it, [&socket](QasConnType::Ptr& c) { c->replaceSocket(socket); }),
               "QasXport is not MT-Safe (%s)\n", qasHitText(buddy));
    }
    // Sends what waited if the socket was just replaced. If our own connect is still pending, this
    // does nothing.
    conn->sendNextPkt();
    return 0;
}

// Goes by the peer's address and not by the table, so packets are also routed from a socket that
// done_SockOpen did not enter there. The return value is the number of bytes the socket may drop.
int QasXport::done_SockRead(JpnSocket& socket, JpnStreamBuf& buf, std::size_t received) {
    const HitPtr peer = peerHITOf(socket);
    Verdict verdict = kKeep;
    std::size_t used;
    if (!peer) {
        JLOG_DROP(JLL_WARNING, socket.getPeerIpAddr().to_string(), "No Buddy HIT found for %s",
                  socket.getPeerIpAddr().to_string());
        used = buf.size();
        verdict = kCloseConn;
    } else {
        used = digestInbound(peer, buf, received, verdict);
    }
    if (verdict == kCloseConn) socket.closeAndReport("untrusted inbound bytes");
    return static_cast<int>(used);
}

std::size_t QasXport::digestInbound(const HitPtr& peerHIT, JpnStreamBuf& buf, std::size_t received,
                                    Verdict& verdict) {
    verdict = kKeep;
    const std::string src = qasHitText(peerHIT);
    const auto* base = static_cast<const std::uint8_t*>(buf.data().data());
    const std::size_t total = buf.size();
    std::size_t used = 0;
    // Every whole packet buffered now, not one per arrival. The buffer is
    // only read here; the socket drops what this returns.
    while (total - used >= 2) {
        const std::size_t avail = total - used;
        const std::uint8_t* p = base + used;
        // The size is big-endian and counts the header too: a full 5000-byte payload with its
        // 55-byte header is 5055, sent as 0x13 0xBF (19 * 256 + 191).
        const std::size_t pktSize = static_cast<std::size_t>(p[0] << 8 | p[1]);
        // The lower bound also keeps the loop moving, as a size of 0 would never advance used.
        if (pktSize < kQasHeaderBytes || pktSize > kQasMaxPacketBytes) {
            // No packet is that short or long: the stream cannot be resynced.
            JLOG_DROP(JLL_WARNING, src, "bad PktSize %d from %s; discarded %d bytes", static_cast<int>(pktSize),
                      src, static_cast<int>(avail));
            verdict = kCloseConn;
            return total;
        }
        // The partial packet stays in the buffer for the next read. With 150 bytes holding packets
        // of 60 and 100, the first is routed, 90 < 100 stops the loop, and 60 is returned.
        if (avail < pktSize) {
            JLOG_DEBUG("wait for more bytes in next packet (%d vs %d (rcv:%d)", static_cast<int>(avail),
                       static_cast<int>(pktSize), static_cast<int>(received));
            break;
        }
        // The packet's own bytes, owned by this call.
        JpnStreamBuf one(pktSize);
        const std::size_t copied = boost::asio::buffer_copy(one.prepare(pktSize), boost::asio::buffer(p, pktSize));
        JPR_FA(copied == pktSize, "error copying stream buffer.");
        one.commit(pktSize);
        // Counted before parsing and routing, so a packet that is skipped or whose callback throws
        // is still taken from the stream.
        used += pktSize;
        QasPktHdr hdr;
        std::istream in(&one);
        int parsed = -1;
        try {
            // Reads the header out of one, so what is left there afterwards is the payload that
            // create_IBuf2Str takes.
            parsed = hdr.fromStream(in);
        } catch (const JpcException&) {
            parsed = -1;
        }
        if (parsed <= 0 || !hdr.isParserDone()) {
            JLOG_DROP(JLL_WARNING, src, "Packet Header parse error; discarded %d bytes (%d, %d)",
                      static_cast<int>(avail), static_cast<int>(received), static_cast<int>(pktSize));
            verdict = kCloseConn;
            return total;
        }
        const HitPtr sndr = hdr.getSndrHITPtr();
        const HitPtr rcvr = hdr.getRcvrHITPtr();
        if (*sndr != *peerHIT) {
            JLOG_DROP(JLL_WARNING, src, "sender HIT %s is not the peer %s; connection closed", qasHitText(sndr), src);
            verdict = kCloseConn;
            return total;
        }
        // Unlike a wrong sender, a wrong receiver costs only this packet; the framing is intact,
        // so the loop goes on with the next one.
        if (*rcvr != *mMyHIT) {
            JLOG_DROP(JLL_WARNING, src, "packet for %s is not for me (from %s); dropped", qasHitText(rcvr), src);
            continue;
        }
        const std::string payload = create_IBuf2Str(one);
        try {
            mNet.routeInbMsg(hdr.getATIDPtr(), sndr, hdr.getSndrPort(), rcvr, hdr.getRcvrPort(), hdr.getFlags(),
                             payload);
        } catch (const std::exception& x) {
            // A plug-in's callback failed; the packet counts as handled so
            // it is never routed twice.
            JLOG_WARNING("error routing inbound packet from %s: %s", src, x.what());
        }
    }
    return used;
}

int QasXport::done_SockClose(const JpnSocket::ConstPtr& socket) {
    if (!socket) return -1;
    auto& idx = mConns.get<BYSOCK>();
    // Found by socket id rather than by buddy, so the late close of a replaced or never entered
    // socket does not take down the buddy's current connection.
    const auto it = idx.find(socket->getConnId());
    if (it == idx.end()) {
        JLOG_NOTICE("orphaned socket, closed before opened & bookept");
        return -1;
    }
    // This copy keeps the connection, and the HIT passed on below, alive past the erase. Erasing
    // first means that a send made during the cleanup opens a new connection instead of queueing
    // on the closed one.
    QasConnType::Ptr c = *it;
    idx.erase(it);
    mNet.cleanupConn(c->refBuddyHITPtr());
    return 0;
}

// An empty payload gives an empty buffer, not a null one; null means the allocation failed.
JpnStreamBuf::Ptr QasXport::create_Str2OBuf(const std::string& payload) {
    JpnStreamBuf::Ptr b = JpnStreamBuf::create(kQasMaxPayloadBytes);
    if (!b) {
        JLOG_ERROR("Return Error: %s", "out of memory");
        return b;
    }
    if (!payload.empty()) {
        const std::size_t n = std::min(payload.size(), kQasMaxPayloadBytes);
        const std::size_t put = boost::asio::buffer_copy(b->prepare(n), boost::asio::buffer(payload.data(), n));
        b->commit(put);
        if (put < payload.size()) {
            JLOG_ERROR("incomplete write: %d vs %d", static_cast<int>(put), static_cast<int>(payload.size()));
        }
    }
    return b;
}

// Empties the buffer as it copies, so a second call on the same buffer returns an empty string.
std::string QasXport::create_IBuf2Str(JpnStreamBuf& buf) {
    const std::size_t n = buf.size();
    std::string s(n, '\0');
    const std::size_t got = boost::asio::buffer_copy(boost::asio::buffer(&s[0], n), buf.data());
    buf.consume(got);
    if (got < n) {
        JLOG_ERROR("incomplete read: %d vs %d", static_cast<int>(got), static_cast<int>(n));
        s.resize(got);
    }
    return s;
}

}  // namespace jelvan
