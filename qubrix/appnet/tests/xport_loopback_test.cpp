// The app transport against a raw TCP peer on loopback that speaks the
// wire bytes itself: the answers to open requests byte by byte, what ends a
// connection, several packets in one write, a failed listen, the VIP from
// the configuration, and a connection that changes socket while it writes.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

#include "InboundRig.h"
#include "JprConfig.h"
#include "JprLogCapture.h"
#include "JprTestConfig.h"
#include "TwoHosts.h"

using namespace jelvan;
using namespace jelvan::appnettest;
using boost::asio::ip::tcp;

namespace {

// A peer of our own making, from a given loopback address, with blocking
// reads that give up after a generous time.
class RawPeer {
public:
    RawPeer(const std::string& from, const std::string& to) : mSock(mIo) {
        mSock.open(tcp::v4());
        mSock.bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
        mSock.connect(tcp::endpoint(boost::asio::ip::make_address(to), kQasXportPort));
    }
    void put(const std::string& bytes) { boost::asio::write(mSock, boost::asio::buffer(bytes)); }
    // One whole packet, or empty when the connection ended or nothing came
    // within a generous time.
    std::string packet() {
        std::string head = take(2);
        if (head.size() < 2) return std::string();
        const std::size_t size = static_cast<std::uint8_t>(head[0]) << 8 | static_cast<std::uint8_t>(head[1]);
        if (size < 2) return std::string();
        const std::string rest = take(size - 2);
        return rest.size() == size - 2 ? head + rest : std::string();
    }
    // True when the other side closed the connection.
    bool endsNow() {
        if (!readable()) return false;
        char c;
        boost::system::error_code e;
        mSock.read_some(boost::asio::buffer(&c, 1), e);
        return e == boost::asio::error::eof || e == boost::asio::error::connection_reset;
    }

private:
    bool readable() {
        pollfd p{mSock.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1;
    }
    std::string take(std::size_t n) {
        std::string out;
        while (out.size() < n && readable()) {
            std::string chunk(n - out.size(), '\0');
            boost::system::error_code e;
            const std::size_t got = mSock.read_some(boost::asio::buffer(&chunk[0], chunk.size()), e);
            if (e) break;
            out.append(chunk.data(), got);
        }
        return out;
    }

    boost::asio::io_context mIo;
    tcp::socket mSock;
};

// Every reason text and size of an answer to an open request, as bytes.
TEST(AppXport, AnswersToOpenRequests) {
    struct Case {
        const char* name;
        bool listener;
        int policy;
        std::int64_t answer;  // -1: nobody is asked
        int flags;
        const char* reason;
        int pktSize;
    } cases[] = {
        {"no listener", false, QasAclView::kAllow, -1, 0x16, "No listener socket found", 79},
        {"auto-allowed", true, QasAclView::kAllow, -1, 0x12, "Service Request is auto-allowed", 86},
        {"auto-denied", true, QasAclView::kDeny, -1, 0x16, "Service Request is auto-denied", 85},
        {"user allows", true, QasAclView::kAsk, EAC_ALLOW, 0x12, "Buddy allows this App Request", 84},
        {"user denies", true, QasAclView::kAsk, EAC_DENY, 0x16, "Buddy denies this App Request", 84},
        {"nobody answers", true, QasAclView::kAsk, static_cast<std::int64_t>(EAC_EXPIRED), 0x16, "Bad Buddy Answer", 71},
        {"odd answer", true, QasAclView::kUnknownMachine, 1, 0x16, "Bad Buddy Answer", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::JprLogCapture log;
        TwoHosts h;
        ASSERT_TRUE(h.ok());
        h.dropB();  // the raw peer speaks for bob
        h.aclA->setDefault(c.policy);
        if (c.answer >= 0) h.frontends->autoAnswer(3, static_cast<EventAnswerCode>(c.answer));
        Calls l;
        if (c.listener) {
            ASSERT_TRUE(onThread(h.threadA, [&] {
                return h.netA->createListener(h.atid, l.acceptCB(), l.recvCB(), l.closeCB(), l.errorCB());
            }));
        }
        RawPeer peer(h.ipB, h.ipA);
        peer.put(InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x02, ""));
        const std::string answer = peer.packet();
        ASSERT_EQ(static_cast<int>(answer.size()), c.pktSize) << log.text();
        EXPECT_EQ(answer.substr(2, 16), std::string(reinterpret_cast<const char*>(h.atid->data()), 16));
        EXPECT_EQ(answer.substr(18, 16), std::string(reinterpret_cast<const char*>(h.hitA->data()), 16));
        EXPECT_EQ(answer.substr(34, 2), std::string("\x00\x00", 2));  // the accepting end's port
        EXPECT_EQ(answer.substr(36, 16), std::string(reinterpret_cast<const char*>(h.hitB->data()), 16));
        EXPECT_EQ(answer.substr(52, 2), std::string("\x0F\xA0", 2));  // 4000
        EXPECT_EQ(static_cast<std::uint8_t>(answer[54]), c.flags);
        EXPECT_EQ(answer.substr(55), c.reason);
        EXPECT_EQ(l.count("accept"), c.flags == 0x12 ? 1u : 0u);
    }
}

// The accept callback runs before the answer is queued: data it sends at
// once reaches the requester ahead of the answer.
TEST(AppXport, AcceptCallbackDataGoesFirst) {
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    h.dropB();
    h.aclA->setDefault(QasAclView::kAllow);
    ASSERT_TRUE(onThread(h.threadA, [&] {
        return h.netA->createListener(
            h.atid, [](const QaiSocketPtr& s) { return s->send("hello first", nullptr); }, nullptr, nullptr, nullptr);
    }));
    RawPeer peer(h.ipB, h.ipA);
    peer.put(InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x02, ""));
    const std::string first = peer.packet();
    ASSERT_GE(first.size(), 55u);
    EXPECT_EQ(first[54], 0x00);
    EXPECT_EQ(first.substr(55), "hello first");
    EXPECT_EQ(static_cast<std::uint8_t>(peer.packet()[54]), 0x12);
}

// Several packets in one write are all handled, in order, at once.
TEST(AppXport, ManyPacketsInOneWrite) {
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    h.dropB();
    h.aclA->setDefault(QasAclView::kAllow);
    Calls l;
    ASSERT_TRUE(onThread(h.threadA, [&] {
        return h.netA->createListener(h.atid, l.acceptCB(), l.recvCB(), l.closeCB(), l.errorCB());
    }));
    RawPeer peer(h.ipB, h.ipA);
    std::string burst = InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x02, "");
    for (int i = 0; i < 20; ++i) burst += InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x00, std::to_string(i));
    burst += InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x01, "");
    peer.put(burst);
    ASSERT_TRUE(l.waitFor("close"));
    std::vector<std::string> want = {"accept"};
    for (int i = 0; i < 20; ++i) want.push_back("recv:" + std::to_string(i));
    want.push_back("close");
    EXPECT_EQ(l.all(), want);
    EXPECT_EQ(static_cast<std::uint8_t>(peer.packet()[54]), 0x12);
    EXPECT_EQ(static_cast<std::uint8_t>(peer.packet()[54]), 0x11);
}

// What ends a connection: a sender HIT that is not the peer's, a PktSize no
// packet can have, an address that is no buddy's.
TEST(AppXport, UntrustedInputEndsTheConnection) {
    struct Case {
        const char* name;
        bool fromStranger;
        std::string bytes;  // built below
        const char* logged;
    };
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    h.dropB();
    Calls l;
    h.aclA->setDefault(QasAclView::kAllow);
    ASSERT_TRUE(onThread(h.threadA, [&] {
        return h.netA->createListener(h.atid, l.acceptCB(), l.recvCB(), l.closeCB(), l.errorCB());
    }));
    std::vector<Case> cases = {
        {"forged sender", false, InboundRig::packet(h.atid, hitOf(0x20, 0x0C), 4000, h.hitA, 0, 0x02, ""),
         "is not the peer"},
        {"PktSize 20", false, std::string("\x00\x14", 2) + std::string(40, 'x'), "bad PktSize 20 "},
        {"PktSize 6000", false, std::string("\x17\x70", 2) + std::string(40, 'x'), "bad PktSize 6000 "},
        {"no buddy there", true, InboundRig::packet(h.atid, h.hitB, 4000, h.hitA, 0, 0x02, ""),
         "No Buddy HIT found for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::JprLogCapture log;
        RawPeer peer(c.fromStranger ? h.ipStranger : h.ipB, h.ipA);
        peer.put(c.bytes);
        EXPECT_TRUE(peer.endsNow());
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    EXPECT_EQ(l.count("accept"), 0u);
    // A well-behaved peer is still served.
    RawPeer good(h.ipB, h.ipA);
    good.put(InboundRig::packet(h.atid, h.hitB, 4001, h.hitA, 0, 0x02, ""));
    EXPECT_EQ(static_cast<std::uint8_t>(good.packet()[54]), 0x12);
}

TEST(AppXport, FailedListenIsReported) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    auto acl = std::make_shared<AclTable>();
    auto again = onThread(h.threadA, [&] {
        return QasNetImpl::create(acl, h.hitA, h.threadA, boost::asio::ip::make_address(h.ipA));
    });
    EXPECT_FALSE(again);
    EXPECT_TRUE(log.contains("TCP socket bind(" + h.ipA + ":5277) error: "));
    EXPECT_TRUE(log.contains("Return Error: error listening for incoming connection"));
    EXPECT_TRUE(log.contains("Return Error: error creating Plugin Transport object"));
}

// The product takes its one VIP from the configuration.
TEST(AppXport, VipFromConfiguration) {
    testsupport::JprLogCapture log;
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    auto thread = JpsThread::create("appnet config");
    auto acl = std::make_shared<AclTable>();
    const auto me = hitOf(0x20, 1);
    const std::string ip = loopbackPrefix() + "1";
    auto make = [&] { return onThread(thread, [&] { return QasNetImpl::create(acl, me, thread); }); };
    for (const auto& v : JprConfig::getMyVIPs()) (void)v;
    JprConfig::replaceMyVIPs(boost::asio::ip::make_address_v4(ip));
    JprConfig::appendMyVIPs(boost::asio::ip::make_address_v4("203.0.113.9"));
    EXPECT_FALSE(make());
    EXPECT_TRUE(log.contains("Multiple Virtual IP Address is not supported yet"));
    JprConfig::replaceMyVIPs(boost::asio::ip::make_address_v4(ip));
    QasNetImpl::Ptr net = make();
    ASSERT_TRUE(net);
    EXPECT_EQ(onThread(thread, [&] { return net->refXport()->listenPort(); }), kQasXportPort);
    onThread(thread, [&] {
        net.reset();
        return 0;
    });
    thread->join();
    JprConfig::cleanup();
}

// A connection that moves to an accepted socket while a packet is being
// written finishes that write on the old socket (or, when it fails there,
// sends it again on the new one): nothing is lost or sent twice.
TEST(AppXport, SocketReplacedDuringWrite) {
    for (bool failOld : {false, true}) {
        SCOPED_TRACE(failOld ? "old write fails" : "old write completes");
        auto io = std::make_shared<boost::asio::io_context>();
        std::vector<std::string> got;  // per accepted socket, what arrived
        std::vector<JpnSocket::Ptr> accepted;
        auto acceptor = JpnAcceptor::create(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
            [&](const JpnSocket::Ptr& s) {
                accepted.push_back(s);
                got.emplace_back();
                return 0;
            },
            nullptr,
            [&](JpnSocket& s, JpnStreamBuf& b, std::size_t) {
                for (std::size_t i = 0; i < accepted.size(); ++i) {
                    if (accepted[i].get() == &s) got[i].append(static_cast<const char*>(b.data().data()), b.size());
                }
                return static_cast<int>(b.size());
            },
            io);
        ASSERT_TRUE(acceptor);
        auto run = [&](const std::function<bool()>& pred) {
            for (int i = 0; i < 4000 && !pred(); ++i) {
                io->restart();
                io->run_one_for(std::chrono::milliseconds(5));
            }
            return pred();
        };
        auto dial = [&] {
            auto s = JpnSocket::create(*io, nullptr, nullptr);
            bool done = false;
            s->startAsyncConnect(acceptor->localEndpoint(), [&](const boost::system::error_code&) { done = true; });
            run([&] { return done; });
            return s;
        };
        JpnSocket::Ptr oldSock = dial(), newSock = dial();
        ASSERT_TRUE(run([&] { return accepted.size() == 2; }));
        const auto buddy = hitOf(0x20, 2);
        auto conn = QasConnType::create(oldSock, buddy, nullptr, true);
        std::vector<std::string> done;
        auto pkt = [&](const std::string& payload) {
            auto cb = std::make_shared<std::function<int(const boost::system::error_code&, std::size_t)>>(
                [&done, payload](const boost::system::error_code& e, std::size_t) {
                    done.push_back(e ? "err" : payload);
                    return 0;
                });
            auto hdr = QasPktHdr::create(static_cast<std::uint16_t>(payload.size()), hitOf(0xA7, 1), hitOf(0x20, 1),
                                         1025, buddy, 0, 0);
            return std::make_shared<QasPacket>(*hdr, QasXport::create_Str2OBuf(payload), cb);
        };
        // A socket that can no longer send fails the write in flight.
        if (failOld) oldSock->refSocket().shutdown(tcp::socket::shutdown_send);
        conn->sendOrEnqueuePkt(pkt("first"));
        conn->sendOrEnqueuePkt(pkt("second"));
        ASSERT_TRUE(conn->isWriting());
        conn->replaceSocket(newSock);
        conn->sendOrEnqueuePkt(pkt("third"));
        ASSERT_TRUE(run([&] {
            const std::string all = got[0] + got[1];
            return done.size() == 3 && all.find("first") != std::string::npos &&
                   all.find("second") != std::string::npos && all.find("third") != std::string::npos;
        }));
        const std::string all = got[0] + got[1];
        for (const char* p : {"first", "second", "third"}) {
            std::size_t n = 0;
            for (std::size_t at = all.find(p); at != std::string::npos; at = all.find(p, at + 1)) ++n;
            EXPECT_EQ(n, 1u) << p;
        }
        EXPECT_EQ(done, (std::vector<std::string>{"first", "second", "third"}));
        if (failOld) {
            EXPECT_EQ(got[0], "");
        } else {
            EXPECT_NE(got[0].find("first"), std::string::npos);
        }
        EXPECT_NE(got[1].find("third"), std::string::npos);
        // The old socket is closed once its write is over.
        EXPECT_TRUE(run([&] { return !oldSock->refSocket().is_open(); }));
    }
}

}  // namespace
