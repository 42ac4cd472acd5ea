// The UDP endpoint on real sockets at 127.0.0.x: port choice, receiving,
// sending packets and sacks, fragments, and NAT discovery.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <atomic>
#include <future>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "JioEndpoint.h"
#include "JioEoU.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "XportTestEnv.h"
#include "detail/JioUdpSender.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

const asio::ip::address_v4 kA = asio::ip::make_address_v4("127.0.0.2");
const asio::ip::address_v4 kB = asio::ip::make_address_v4("127.0.0.3");
const asio::ip::address_v4 kC = asio::ip::make_address_v4("127.0.0.4");

int randomTwo() { return 2; }

struct PortRandom {
    explicit PortRandom(JioEoU::RandomFn fn) : saved(JioEoU::setPortRandom(fn)) {}
    ~PortRandom() { JioEoU::setPortRandom(saved); }
    JioEoU::RandomFn saved;
};

class Udp : public ::testing::Test {
protected:
    void SetUp() override {
        thread = JpsThread::create("PIF Facade");
        s = assoc(1, 91);
        linkA = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        linkB = std::make_shared<TestLink>(s.b, s.hb, s.ha);
        spisB.add(s.b->newSpi(), linkB);
        sinkA = std::make_shared<DemuxSink>();
        sinkB = std::make_shared<DemuxSink>(&spisB);
        linkB->defrag = JpiDefragMgr::create(thread, sinkB);
        a = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sinkA, kA); });
        b = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sinkB, kB); });
        ASSERT_TRUE(a && b);
        addrB = JioUdpEndpoint::create(b->getBoundPort(), kB);
    }
    void TearDown() override {
        onThread(thread, [&] {
            a.reset();
            b.reset();
            linkB->defrag.reset();
            return 0;
        });
        thread->join();
    }
    MruaFuncRetType send(const JioEoU::Ptr& from, const JioAddr::Ptr& to, const JioMsg::ConstPtr& msg) {
        return onThread(thread, [&] { return from->send2wire(to, msg); });
    }

    JpsThread::Ptr thread;
    Assoc s;
    std::shared_ptr<TestLink> linkA, linkB;
    TestSpis spisB;
    std::shared_ptr<DemuxSink> sinkA, sinkB;
    JioEoU::Ptr a, b;
    JioAddr::Ptr addrB;
};

// Three consecutive ports free on kC: the first returned free, the other two
// held by the sockets in `held`.
std::uint16_t threeFreePorts(asio::io_context& io, std::vector<std::unique_ptr<udp::socket>>& held) {
    for (std::uint16_t base = 40000; base < 60000; base = static_cast<std::uint16_t>(base + 7)) {
        std::vector<std::unique_ptr<udp::socket>> socks;
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            auto sock = std::make_unique<udp::socket>(io, udp::v4());
            boost::system::error_code ec;
            sock->bind(udp::endpoint(kC, static_cast<std::uint16_t>(base + i)), ec);
            ok = !ec;
            socks.push_back(std::move(sock));
        }
        if (!ok) continue;
        socks.erase(socks.begin());
        held = std::move(socks);
        return base;
    }
    return 0;
}

}  // namespace

TEST_F(Udp, PortProbingWrapsAround) {
    asio::io_context io;
    std::vector<std::unique_ptr<udp::socket>> held;
    const std::uint16_t p = threeFreePorts(io, held);
    ASSERT_NE(p, 0);
    PortRandom fixed(randomTwo);
    EXPECT_EQ(JioEoU::firstPort(p, static_cast<std::uint16_t>(p + 2), 2), p + 2);
    JprLogCapture log;
    // Start at p+2 (taken): the next port tried wraps to p.
    auto c = onThread(thread, [&] { return JioEoU::create(thread, p, static_cast<std::uint16_t>(p + 2), sinkA, kC); });
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getBoundPort(), p);
    EXPECT_TRUE(log.contains(JprFmt("UDP port %d in use; try next port", p + 2).str()));
    // A range of one taken port: one try, no endpoint.
    auto d = onThread(thread, [&] {
        return JioEoU::create(thread, static_cast<std::uint16_t>(p + 1), static_cast<std::uint16_t>(p + 1), sinkA, kC);
    });
    EXPECT_FALSE(d);
    EXPECT_EQ(log.count(JprFmt("UDP port %d in use; try next port", p + 1).str()), 1u);
    EXPECT_TRUE(log.contains("error opening UDP socket"));
    EXPECT_FALSE(onThread(thread, [&] { return JioEoU::create(thread, 6000, 5999, sinkA, kC); }));
    EXPECT_TRUE(log.contains("listen port mis-configuration: max=5999 < min=6000."));
    onThread(thread, [&] {
        c.reset();
        return 0;
    });
}

TEST_F(Udp, ADatagramLongerThan3000BytesArrivesCut) {
    asio::io_context io;
    udp::socket raw(io, udp::endpoint(kC, 0));
    const Bytes big = pattern(3100, 1);
    raw.send_to(asio::buffer(big), udp::endpoint(kB, b->getBoundPort()));
    ASSERT_TRUE(waitFor(sinkB->held([&] { return !sinkB->raw.empty(); }), std::chrono::seconds(10)));
    std::lock_guard<std::mutex> g(sinkB->mLock);
    EXPECT_EQ(sinkB->raw[0].bytes, Bytes(big.begin(), big.begin() + 3000));
    ASSERT_TRUE(sinkB->raw[0].src);
    EXPECT_EQ(sinkB->raw[0].src->toString(), JprFmt("ipv4:udp:127.0.0.4:%d...", raw.local_endpoint().port()).str());
}

TEST_F(Udp, AddressesOfAnotherKindAreRefused) {
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    struct Case {
        const char* name;
        JioAddr::Ptr addr;
        MruaFuncRetType result;
        std::string line;
    } cases[] = {
        {"tcp", JioTcpEndpoint::create(b->getBoundPort(), kB), MRUA_TYPE_UNSUPPORTED,
         JprFmt("wrong Endpoint type:  0x00020106 (ipv4:tcp:127.0.0.3:%d...)", b->getBoundPort()).str()},
        {"none", JioAddr::Ptr(), MRUA_TYPE_UNSUPPORTED, "Address type not supported (dynamic pointer cast error?)"},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        EXPECT_EQ(send(a, c.addr, packet), c.result) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
    }
    EXPECT_EQ(send(a, addrB, JioMsg::ConstPtr()), MRUA_NOT_ENDPOINT);
}

TEST_F(Udp, PacketsAndSacksTravelAsOneDatagram) {
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    ASSERT_EQ(send(a, addrB, packet), MRUA_SENT);
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->packets.size() == 1; }), std::chrono::seconds(10)));
    const auto data = JioData::create(s.ha, s.hb, frame(200, 4), linkA, JioAddr::Ptr());
    ASSERT_EQ(send(a, addrB, data), MRUA_SENT);
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->frames.size() == 1; }), std::chrono::seconds(10)));
    std::lock_guard<std::mutex> g(sinkB->mLock);
    EXPECT_EQ(sinkB->raw.size(), 2u);
    EXPECT_EQ(sinkB->raw[0].bytes.size(), 4u + 40u);
    EXPECT_EQ(sinkB->frames[0], pattern(200, 4));
    // The verified sack taught B's link where A is.
    ASSERT_EQ(linkB->refreshed.size(), 1u);
    EXPECT_EQ(linkB->refreshed[0]->toString(), JprFmt("ipv4:udp:127.0.0.2:%d...", a->getBoundPort()).str());
}

// What leaves the endpoint, caught by a plain socket one datagram at a time:
// a sack whose wire form would pass 704 bytes goes in pieces, each its own
// META sack (under suite 1 a full piece carries 648 bytes and is 764 bytes
// on the wire), to every peer that reassembles (one that announced no
// version does); a peer of version 19 gets it whole. The datagrams caught,
// fed to a receiver, give back the frame.
TEST_F(Udp, SacksPast704BytesLeaveInPiecesOfThePartsSize) {
    struct Case {
        std::int32_t suite;
        std::uint8_t minor;
        std::size_t frameBytes;
        std::vector<std::size_t> datagrams;
    } const cases[] = {
        {1, 20, 600, {652}},
        {1, 20, 653, {700}},
        {1, 20, 654, {764, 124}},
        {1, 20, 1000, {764, 460}},
        {1, 20, 1400, {764, 764, 220}},
        {1, 20, 1500, {764, 764, 316}},
        {1, 0, 1514, {764, 764, 332}},
        {1, 60, 2800, {764, 764, 764, 764, 316}},
        {1, 19, 1500, {1548}},
        {5, 20, 1500, {760, 760, 248}},
    };
    asio::io_context io;
    udp::socket rx(io, udp::endpoint(kC, 0));
    const auto to = JioUdpEndpoint::create(rx.local_endpoint().port(), kC);
    std::uint8_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.suite) + "/" + std::to_string(c.minor) + " " + std::to_string(c.frameBytes));
        const Assoc x = assoc(c.suite, seed++);
        auto from = std::make_shared<TestLink>(x.a, x.ha, x.hb, c.minor);
        auto at = std::make_shared<TestLink>(x.b, x.hb, x.ha);
        TestSpis spis;
        spis.add(x.b->newSpi(), at);
        const auto sink = std::make_shared<DemuxSink>(&spis);
        at->defrag = JpiDefragMgr::create(thread, sink);
        const auto data = JioData::create(x.ha, x.hb, frame(c.frameBytes, seed), from, JioAddr::Ptr());
        ASSERT_EQ(send(a, to, data), MRUA_SENT);
        // A bare packet behind it marks the end of what the sack became.
        ASSERT_EQ(send(a, to, JipPacket::createBlank(JipPacket::pktype_UPDATE, x.ha, x.hb)), MRUA_SENT);
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i <= c.datagrams.size(); ++i) {
            pollfd p{rx.native_handle(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "datagram " << i << " did not come";
            auto buf = std::make_shared<Bytes>(4000);
            const ssize_t n = ::recv(rx.native_handle(), buf->data(), buf->size(), 0);
            ASSERT_GT(n, 0);
            sizes.push_back(static_cast<std::size_t>(n));
            if (i < c.datagrams.size()) sink->handleInbMsg(buf, static_cast<std::size_t>(n), to);
        }
        auto expected = c.datagrams;
        expected.push_back(4 + 40);
        EXPECT_EQ(sizes, expected);
        ASSERT_TRUE(waitFor(sink->held([&] { return sink->frames.size() == 1; }), std::chrono::seconds(10)));
        std::lock_guard<std::mutex> g(sink->mLock);
        EXPECT_EQ(sink->frames[0], pattern(c.frameBytes, seed));
        onThread(thread, [&] {
            at->defrag.reset();
            return 0;
        });
    }
}

TEST_F(Udp, AFlaggedMetaSackCarriesTheAddressItWasSentTo) {
    auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    const auto meta = JioMeta::create(s.ha, s.hb, packet, linkA, JioAddr::Ptr(), true);
    ASSERT_EQ(send(a, addrB, meta), MRUA_SENT);
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->metas.size() == 1; }), std::chrono::seconds(10)));
    std::shared_ptr<const JioMeta> got;
    {
        std::lock_guard<std::mutex> g(sinkB->mLock);
        got = sinkB->metas[0];
    }
    const auto lh = got->refHipPktPtr()->getParam(JtvTypes::LASTHOP_DSTADDR);
    ASSERT_TRUE(lh);
    const std::uint16_t port = b->getBoundPort();
    EXPECT_EQ(Bytes(lh->buf() + 4, lh->buf() + 12),
              (Bytes{2, 2, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 127, 0, 0, 3}));
    // The sack passed in is unchanged: its packet has no LASTHOP_DSTADDR and it was never sealed.
    EXPECT_FALSE(meta->refHipPktPtr()->getParam(JtvTypes::LASTHOP_DSTADDR));
    EXPECT_FALSE(meta->isEncrypted());
}

TEST_F(Udp, ReleasingTheEndpointWithASendUnderwayIsQuiet) {
    const auto data = JioData::create(s.ha, s.hb, frame(1000, 1), linkA, JioAddr::Ptr());
    JprLogCapture log(JLL_WARNING);
    onThread(thread, [&] {
        for (int i = 0; i < 50; ++i) a->send2wire(addrB, data);
        a.reset();
        return 0;
    });
    onThread(thread, [] { return 0; });  // the completions have run
    EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST(JioEoUNat, LasthopDstAddrForTestNet) {
    const Assoc s = assoc(1, 92);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    const udp::endpoint dst(asio::ip::make_address_v4("203.0.113.9"), 3000);
    struct Case {
        const char* name;
        std::size_t fill;   // bytes of parameters already in the packet
        bool hadLasthop;    // the packet picked one up on an earlier hop
        bool flagged;
        bool expectCopy;
    } cases[] = {
        {"flagged", 0, false, true, true},
        {"not flagged", 0, false, false, false},
        {"earlier hop's replaced", 0, true, true, true},
        {"no room under 2048 bytes", 1992, false, true, false},
    };
    for (const Case& c : cases) {
        auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
        if (c.fill) {
            const Bytes content = pattern(c.fill, 1);
            JtvVal_FRAGGED_PKT::BufList b{boost::asio::buffer(content)};
            ASSERT_TRUE(packet->appendParam(JtvVal_FRAGGED_PKT::createAll(3, 1, b, c.fill + 8)->front()));
        }
        if (c.hadLasthop) {
            packet->appendParam(JtvVal_LASTHOP_DSTADDR::create(udp::endpoint(asio::ip::make_address_v4("198.51.100.1"), 7)));
        }
        const auto meta = JioMeta::create(s.ha, s.hb, packet, link, JioAddr::Ptr(), c.flagged);
        const Bytes before = packet->toBytes();
        const auto out = JioEoU::postRouting_NATT_handling(meta, dst);
        EXPECT_EQ(out != meta, c.expectCopy) << c.name;
        EXPECT_EQ(packet->toBytes(), before) << c.name;
        if (!c.expectCopy) continue;
        const auto copy = std::static_pointer_cast<const JioMeta>(out);
        const auto lh = copy->refHipPktPtr()->getParam(JtvTypes::LASTHOP_DSTADDR);
        ASSERT_TRUE(lh) << c.name;
        EXPECT_EQ(Bytes(lh->buf() + 4, lh->buf() + 12), (Bytes{0x02, 0x02, 0x0B, 0xB8, 0xCB, 0x00, 0x71, 0x09}))
            << c.name;
        EXPECT_EQ(copy->refLinkPtr(), link);
        EXPECT_TRUE(copy->isLasthopDstAddrNeeded());
    }
    // DATA sacks and packets go as they came.
    const auto data = JioData::create(s.ha, s.hb, frame(10, 1), link, JioAddr::Ptr());
    EXPECT_EQ(JioEoU::postRouting_NATT_handling(data, dst), data);
}

// ---- receive batches ----------------------------------------------------------------------

namespace {

// Holds the endpoints' thread until released, so that datagrams pile up in
// the socket and are read in batches afterwards.
struct ThreadHold {
    explicit ThreadHold(const JpsThread::Ptr& t) {
        auto blocked = std::make_shared<std::promise<void>>();
        auto held = blocked->get_future();
        auto gate = release.get_future().share();
        t->post([blocked, gate] {
            blocked->set_value();
            gate.wait();
        });
        held.wait();
    }
    ~ThreadHold() { open(); }
    void open() {
        if (!opened) release.set_value();
        opened = true;
    }
    std::promise<void> release;
    bool opened = false;
};

}  // namespace

TEST_F(Udp, HostileDatagramsInAReceiveBatchAreDroppedEachAlone) {
    asio::io_context io;
    udp::socket raw(io, udp::endpoint(kC, 0));
    const udp::endpoint to(kB, b->getBoundPort());
    // More than kJioUdpRecvRounds full batches wait at once: the reading goes
    // on after the first readiness.
    constexpr std::size_t kGood = 135;
    std::vector<Bytes> sealed;
    for (std::size_t i = 0; i < kGood; ++i) {
        const auto data = JioData::create(s.ha, s.hb, frame(10, static_cast<std::uint8_t>(i)), linkA, JioAddr::Ptr());
        const JioBytesPtr& enc = data->refEncBufPtr();
        ASSERT_TRUE(enc);
        sealed.push_back(*enc);
    }
    Bytes forged = sealed[5];
    forged.back() ^= 0x01;
    const std::vector<Bytes> hostile = {
        {},                  // empty
        {1, 2, 3},           // short
        forged,              // bad ICV, a known SPI
        pattern(3100, 9),    // longer than a receive buffer
        sealed[0],           // replayed
        pattern(64, 3),      // an unknown SPI
    };
    std::size_t sent = 0;
    {
        ThreadHold hold(thread);
        for (std::size_t i = 0; i < kGood; ++i) {
            raw.send_to(asio::buffer(sealed[i]), to);
            ++sent;
            if (i % 40 == 10) {
                for (const Bytes& h : hostile) {
                    raw.send_to(asio::buffer(h), to);
                    ++sent;
                }
            }
        }
    }
    // The sink records a datagram before it opens it: wait for the frames
    // too, or the last one may still be on its way in.
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->raw.size() == sent && sinkB->frames.size() >= kGood; }),
                        std::chrono::seconds(10)))
        << sinkB->rawCount() << " of " << sent;
    std::lock_guard<std::mutex> g(sinkB->mLock);
    ASSERT_EQ(sinkB->frames.size(), kGood);
    for (std::size_t i = 0; i < kGood; ++i) EXPECT_EQ(sinkB->frames[i], pattern(10, static_cast<std::uint8_t>(i))) << i;
    // Each datagram reached the sink alone, cut where it was too long.
    std::size_t empty = 0, cut = 0;
    for (const auto& r : sinkB->raw) {
        empty += r.bytes.empty() ? 1 : 0;
        cut += r.bytes.size() == kJioUdpRecvBytes ? 1 : 0;
    }
    EXPECT_EQ(empty, 4u);
    EXPECT_EQ(cut, 4u);
}

TEST_F(Udp, NumberedSacksUnderLoadArriveInOrderOnce) {
    // A sender on its own thread, the receiver on the fixture's; at most
    // kWindow sacks unanswered (some 4.5 KB of the 208 KB receive buffer
    // each on loopback), so the socket never overflows and nothing may be
    // lost.
    const auto sendThread = JpsThread::create("sender");
    auto sender = onThread(sendThread, [&] { return JioEoU::create(sendThread, 20000, 60000, sinkA, kA); });
    ASSERT_TRUE(sender);
    constexpr std::uint32_t kCount = 5000, kWindow = 24, kBurst = 8;
    for (std::uint32_t next = 0; next < kCount;) {
        ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->frames.size() + kWindow >= next + kBurst; }),
                            std::chrono::seconds(10)))
            << sinkB->frames.size() << " of " << next;
        const std::uint32_t first = next;
        next = std::min(kCount, next + kBurst);
        onThread(sendThread, [&] {
            for (std::uint32_t i = first; i < next; ++i) {
                auto f = std::make_shared<Bytes>(1400, static_cast<std::uint8_t>(i));
                for (int k = 0; k < 4; ++k) (*f)[k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
                sender->send2wire(addrB, JioData::create(s.ha, s.hb, f, linkA, JioAddr::Ptr()));
            }
            return 0;
        });
    }
    const bool all = waitFor(sinkB->held([&] { return sinkB->frames.size() >= kCount; }), std::chrono::seconds(10));
    onThread(sendThread, [&] {
        sender.reset();
        return 0;
    });
    sendThread->join();
    std::lock_guard<std::mutex> g(sinkB->mLock);
    for (std::uint32_t i = 0; i < sinkB->frames.size(); ++i) {
        const Bytes& f = sinkB->frames[i];
        ASSERT_EQ(f.size(), 1400u);
        ASSERT_EQ(std::uint32_t(f[0]) << 24 | std::uint32_t(f[1]) << 16 | std::uint32_t(f[2]) << 8 | f[3], i);
    }
    EXPECT_TRUE(all);
    EXPECT_EQ(sinkB->frames.size(), kCount);
}

TEST_F(Udp, TheSocketBuffersAreWidened) {
    JPR_SKIP_UNLESS_ROOT();
    // The system reports twice what was asked (its bookkeeping share).
    EXPECT_GE(b->receiveBufferBytes(), static_cast<std::size_t>(kJioUdpSockBufBytes));
}

// ---- send batches -------------------------------------------------------------------------

TEST_F(Udp, ARefusedDatagramInASendBatchIsLoggedAndTheOthersGo) {
    // Broadcast without SO_BROADCAST: the system refuses that datagram only
    // (sendmmsg stops short at it), the ones after it still go, in order.
    const auto refused = JioUdpEndpoint::create(9, asio::ip::make_address_v4("255.255.255.255"));
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    JprLogCapture log(JLL_WARNING);
    onThread(thread, [&] {
        for (std::uint8_t i = 0; i < 6; ++i) {
            const auto data = JioData::create(s.ha, s.hb, frame(100, i), linkA, JioAddr::Ptr());
            EXPECT_EQ(a->send2wire(i % 3 == 1 ? refused : addrB, data), MRUA_SENT) << int(i);
        }
        EXPECT_EQ(a->send2wire(addrB, packet), MRUA_SENT);
        return 0;
    });
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->frames.size() == 4 && sinkB->packets.size() == 1; }),
                        std::chrono::seconds(10)))
        << sinkB->rawCount();
    {
        std::lock_guard<std::mutex> g(sinkB->mLock);
        EXPECT_EQ(sinkB->frames, (std::vector<Bytes>{pattern(100, 0), pattern(100, 2), pattern(100, 3), pattern(100, 5)}));
        // The packet, sent last, came last.
        EXPECT_EQ(sinkB->raw.back().bytes.size(), 4u + 40u);
    }
    EXPECT_EQ(log.count(JprFmt("UDP Error: Permission denied (13): from HIT:%s to HIT:%s (255.255.255.255:9)",
                               to_string(*s.ha), to_string(*s.hb))
                            .str()),
              2u)
        << log.text();
}

TEST_F(Udp, MoreThanABatchSentAtOnceArrivesInOrderEvenWhenTheEndpointEndsRightAfter) {
    constexpr std::size_t kCount = 3 * kJioUdpSendBatch + 5;
    onThread(thread, [&] {
        for (std::size_t i = 0; i < kCount; ++i) {
            a->send2wire(addrB, JioData::create(s.ha, s.hb, frame(200, static_cast<std::uint8_t>(i)), linkA,
                                                JioAddr::Ptr()));
        }
        // The last few still wait for the flush: the ending endpoint sends them.
        a.reset();
        return 0;
    });
    ASSERT_TRUE(waitFor(sinkB->held([&] { return sinkB->frames.size() == kCount; }), std::chrono::seconds(10)))
        << sinkB->frames.size();
    std::lock_guard<std::mutex> g(sinkB->mLock);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(sinkB->frames[i], pattern(200, static_cast<std::uint8_t>(i))) << i;
}

TEST_F(Udp, SacksAndHipPacketsInterleavedArriveInTheOrderSent) {
    // Both kinds share one queue to the sender thread: a packet never
    // overtakes the sacks before it, nor they it. Rounds of several batches
    // each, with a lone datagram between them (the inline path).
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    constexpr std::size_t kRounds = 6, kPerRound = 3 * kJioUdpSendBatch + 7;
    std::vector<bool> isPacket;
    std::vector<Bytes> frames;
    for (std::size_t r = 0; r < kRounds; ++r) {
        onThread(thread, [&] {
            for (std::size_t i = 0; i < kPerRound; ++i) {
                const std::size_t k = isPacket.size();
                isPacket.push_back(k % 7 == 3);
                if (isPacket.back()) {
                    EXPECT_EQ(a->send2wire(addrB, packet), MRUA_SENT);
                    continue;
                }
                frames.push_back(pattern(100, static_cast<std::uint8_t>(k)));
                EXPECT_EQ(a->send2wire(addrB, JioData::create(s.ha, s.hb, frame(100, static_cast<std::uint8_t>(k)),
                                                              linkA, JioAddr::Ptr())),
                          MRUA_SENT);
            }
            return 0;
        });
        ASSERT_TRUE(
            waitFor(sinkB->held([&] { return sinkB->raw.size() == isPacket.size(); }), std::chrono::seconds(10)))
            << sinkB->rawCount();
        // A lone packet while the sender thread sleeps goes inline, still after the rest.
        onThread(thread, [&] { return a->send2wire(addrB, packet); });
        isPacket.push_back(true);
        ASSERT_TRUE(
            waitFor(sinkB->held([&] { return sinkB->raw.size() == isPacket.size(); }), std::chrono::seconds(10)))
            << sinkB->rawCount();
    }
    std::lock_guard<std::mutex> g(sinkB->mLock);
    ASSERT_EQ(sinkB->raw.size(), isPacket.size());
    for (std::size_t i = 0; i < isPacket.size(); ++i) {
        EXPECT_EQ(sinkB->raw[i].bytes.size() == 4u + 40u, isPacket[i]) << i;
    }
    EXPECT_EQ(sinkB->frames, frames);
}

// ---- the sender thread --------------------------------------------------------------------

TEST(JioUdpSenderRing, DatagramsPastTheBoundAreDroppedWithALineAndTheRestGoInOrder) {
    asio::io_context io;
    udp::socket rx(io, udp::endpoint(kC, 0));
    udp::socket tx(io, udp::endpoint(kC, 0));
    const udp::endpoint to = rx.local_endpoint();
    JprLogCapture log(JLL_NOTICE);
    std::size_t dropped = 0;
    {
        jio_detail::JioUdpSender sender(tx.native_handle(), 4, std::chrono::milliseconds(1000));
        std::vector<jio_detail::JioDatagram> batch;
        for (std::uint8_t i = 0; i < 10; ++i) {
            batch.push_back({std::make_shared<Bytes>(pattern(64, i)), to, {}, {}});
        }
        // One push takes at most the free room: a ring of 4 takes 4 of 10.
        EXPECT_EQ(sender.push(batch), 4u);
        EXPECT_TRUE(batch.empty());
        dropped = sender.dropped();
    }
    EXPECT_EQ(dropped, 6u);
    EXPECT_EQ(log.count(JprFmt("UDP send queue full: 6 datagram(s) dropped, the first to %s:%d",
                               to.address().to_string(), to.port())
                            .str()),
              1u)
        << log.text();
    // The destructor sent what it had taken, in order.
    for (std::uint8_t i = 0; i < 4; ++i) {
        Bytes got(128);
        const std::size_t n = rx.receive(asio::buffer(got));
        got.resize(n);
        EXPECT_EQ(got, pattern(64, i)) << int(i);
    }
}

// ---- answers to unverified addresses -----------------------------------------------------

namespace {

std::atomic<std::size_t> gQueuedBytes{0};
std::size_t fakeQueuedBytes(int) { return gQueuedBytes.load(); }

}  // namespace

// An answer to an unverified address (an R1, a JCMP answer) goes only while
// the socket holds less than the gate's bound, weighed when its turn comes;
// past it the answer is dropped with a line and counted, and everything else
// goes on in order. The socket's reading is the test's here.
TEST(JioUdpAnswerGate, AnswersGoOnlyWhileTheSocketHoldsLittle) {
    asio::io_context io;
    udp::socket rx(io, udp::endpoint(kC, 0));
    udp::socket tx(io, udp::endpoint(kC, 0));
    const udp::endpoint to = rx.local_endpoint();
    jio_detail::JioAnswerGate gate;
    gate.maxQueuedBytes = 1000;
    gate.queuedBytes = fakeQueuedBytes;
    const auto batch = [&] {
        std::vector<jio_detail::JioDatagram> ds;
        for (std::uint8_t i = 0; i < 6; ++i) ds.push_back({std::make_shared<Bytes>(pattern(64, i)), to, {}, {}, i % 2 == 1});
        return ds;
    };
    const auto receive = [&](std::size_t n) {
        std::vector<std::uint8_t> firsts;
        for (std::size_t k = 0; k < n; ++k) {
            Bytes got(128);
            got.resize(rx.receive(asio::buffer(got)));
            firsts.push_back(got.at(0));
        }
        return firsts;
    };
    struct Case {
        const char* name;
        std::size_t queued;
        std::vector<std::uint8_t> arrive;  // the first byte of each (its number), in order
        std::size_t dropped;               // counted so far
    } const cases[] = {
        {"the socket holds the bound", 1000, {0, 2, 4}, 3},
        {"just below it", 999, {0, 1, 2, 3, 4, 5}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log(JLL_NOTICE);
        gQueuedBytes = c.queued;
        auto ds = batch();
        EXPECT_EQ(jio_detail::jioSendBatch(tx.native_handle(), ds, 0, ds.size(), nullptr, &gate), ds.size());
        EXPECT_EQ(receive(c.arrive.size()), c.arrive);
        EXPECT_EQ(gate.dropped.load(), c.dropped);
        EXPECT_EQ(log.contains(JprFmt("UDP send queue past 1000 bytes: answer to %s:%d dropped",
                                      to.address().to_string(), to.port()).str()),
                  c.queued >= 1000)
            << log.text();
    }
}

// A sender whose ring is half full sheds the answers of the next batch first.
TEST(JioUdpAnswerGate, AHalfFullRingShedsAnswersFirst) {
    const auto batch = [] {
        std::vector<jio_detail::JioDatagram> ds;
        for (std::uint8_t i = 0; i < 5; ++i) ds.push_back({std::make_shared<Bytes>(1, i), {}, {}, {}, i == 1 || i == 4});
        return ds;
    };
    struct Case {
        std::size_t waiting, capacity, shed;
        std::vector<std::uint8_t> kept;
    } const cases[] = {
        {1, 4, 0, {0, 1, 2, 3, 4}},
        {2, 4, 2, {0, 2, 3}},
        {4095, 4096, 2, {0, 2, 3}},
        {2047, 4096, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waiting) + " of " + std::to_string(c.capacity));
        auto ds = batch();
        EXPECT_EQ(jio_detail::jioShedAnswers(ds, c.waiting, c.capacity), c.shed);
        std::vector<std::uint8_t> kept;
        for (const auto& d : ds) kept.push_back((*d.bytes)[0]);
        EXPECT_EQ(kept, c.kept);
    }
}

// ---- kernel offloads ----------------------------------------------------------------------

namespace {

// QUBRIX_UDP_OFFLOAD for the endpoints made while it lives.
struct UdpOffloadSetting {
    explicit UdpOffloadSetting(const char* v) { ::setenv("QUBRIX_UDP_OFFLOAD", v, 1); }
    ~UdpOffloadSetting() { ::unsetenv("QUBRIX_UDP_OFFLOAD"); }
};

// A numbered frame: its first four bytes are i, the rest a pattern.
JioBytesPtr numbered(std::uint32_t i, std::size_t bytes) {
    auto f = frame(bytes, static_cast<std::uint8_t>(i));
    for (int k = 0; k < 4; ++k) (*f)[k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
    return f;
}

}  // namespace

TEST_F(Udp, RunsOfSacksLeaveAsOneSegmentedSendAndArriveAsTheSameDatagrams) {
    // A plain socket that lets the kernel hand over a segmented send whole
    // (with its segment size) shows whether the endpoint segmented; its
    // datagrams, cut apart here, must be the sacks a peer without offloads
    // would get.
    struct Case {
        const char* setting;
        bool segmented;
    };
    for (const Case c : {Case{"1", true}, Case{"0", false}}) {
        UdpOffloadSetting setting(c.setting);
        asio::io_context io;
        udp::socket rx(io, udp::endpoint(kC, 0));
        if (!takeSegmented(rx.native_handle())) GTEST_SKIP() << "the kernel has no UDP_GRO";
        const auto to = JioUdpEndpoint::create(rx.local_endpoint().port(), kC);
        auto sender = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sinkA, kA); });
        ASSERT_TRUE(sender);
        // Short of the 704 bytes past which a sack goes in fragments, and few
        // enough for the plain socket's default buffer.
        constexpr std::uint32_t kCount = 60;
        std::vector<Bytes> sent;
        onThread(thread, [&] {
            for (std::uint32_t i = 0; i < kCount; ++i) {
                const auto f = numbered(i, i % 10 == 9 ? 200 : 600);
                sent.emplace_back(f->begin(), f->end());
                sender->send2wire(to, JioData::create(s.ha, s.hb, f, linkA, JioAddr::Ptr()));
            }
            return 0;
        });
        const auto sink = std::make_shared<DemuxSink>(&spisB);
        const int coalesced = receiveSegmented(rx.native_handle(), kCount, *sink);
        ASSERT_GE(coalesced, 0) << c.setting << ": not every datagram came";
        onThread(thread, [&] {
            sender.reset();
            return 0;
        });
        EXPECT_EQ(coalesced > 0, c.segmented) << c.setting << ": " << coalesced << " segmented sends";
        std::lock_guard<std::mutex> g(sink->mLock);
        EXPECT_EQ(sink->frames, sent) << c.setting;
    }
}

TEST_F(Udp, SegmentedSendsOfAPlainPeerArriveOneByOne) {
    // A peer that segments in the kernel (whatever our endpoint does): each
    // datagram reaches the sink alone, the last short one too.
    for (const char* value : {"1", "0"}) {
        UdpOffloadSetting setting(value);
        const auto sink = std::make_shared<DemuxSink>();
        auto rx = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sink, kB); });
        ASSERT_TRUE(rx);
        asio::io_context io;
        udp::socket tx(io, udp::endpoint(kC, 0));
        std::vector<Bytes> sent;
        constexpr std::size_t kSeg = 1000;
        for (std::uint8_t round = 0; round < 20; ++round) {
            Bytes burst;
            for (std::size_t k = 0; k < 7; ++k) {
                sent.push_back(pattern(k == 6 ? 333 : kSeg, static_cast<std::uint8_t>(round * 7 + k)));
                burst.insert(burst.end(), sent.back().begin(), sent.back().end());
            }
            iovec iov{burst.data(), burst.size()};
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(rx->getBoundPort());
            dst.sin_addr.s_addr = htonl(kB.to_uint());
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
            msghdr h{};
            h.msg_name = &dst;
            h.msg_namelen = sizeof dst;
            h.msg_iov = &iov;
            h.msg_iovlen = 1;
            h.msg_control = control;
            h.msg_controllen = sizeof control;
            cmsghdr* m = CMSG_FIRSTHDR(&h);
            m->cmsg_level = IPPROTO_UDP;
            m->cmsg_type = UDP_SEGMENT;
            m->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const std::uint16_t seg = kSeg;
            std::memcpy(CMSG_DATA(m), &seg, sizeof seg);
            if (::sendmsg(tx.native_handle(), &h, 0) < 0) {
                onThread(thread, [&] {
                    rx.reset();
                    return 0;
                });
                GTEST_SKIP() << "the kernel has no UDP_SEGMENT: " << std::strerror(errno);
            }
        }
        const bool all = waitFor(sink->held([&] { return sink->raw.size() >= sent.size(); }), std::chrono::seconds(10));
        onThread(thread, [&] {
            rx.reset();
            return 0;
        });
        EXPECT_TRUE(all) << value;
        std::lock_guard<std::mutex> g(sink->mLock);
        std::vector<Bytes> got;
        for (const auto& r : sink->raw) got.push_back(r.bytes);
        EXPECT_EQ(got, sent) << value;
    }
}

TEST_F(Udp, ManySacksBothWaysArriveWhetherTheOffloadsAreOnOrOff) {
    // Bursts to one peer, each ending in a shorter sack, both ways at once;
    // at most kWindow sacks unanswered each way, so no socket overflows.
    // Every other burst has sacks long enough to go in fragments.
    for (const char* value : {"1", "0"}) {
        UdpOffloadSetting setting(value);
        TestSpis spisA;
        spisA.add(s.a->newSpi(), linkA);
        const auto toA = std::make_shared<DemuxSink>(&spisA);
        const auto toB = std::make_shared<DemuxSink>(&spisB);
        linkA->defrag = JpiDefragMgr::create(thread, toA);
        linkB->defrag = JpiDefragMgr::create(thread, toB);
        auto x = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, toA, kA); });
        auto y = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, toB, kB); });
        ASSERT_TRUE(x && y);
        const auto addrX = JioUdpEndpoint::create(x->getBoundPort(), kA);
        const auto addrY = JioUdpEndpoint::create(y->getBoundPort(), kB);
        constexpr std::uint32_t kCount = 3000, kWindow = 64, kBurst = 32;
        std::vector<Bytes> sentAB, sentBA;
        for (std::uint32_t next = 0; next < kCount;) {
            ASSERT_TRUE(waitFor(toB->held([&] { return toB->frames.size() + kWindow >= next + kBurst; }),
                                std::chrono::seconds(10)))
                << value;
            ASSERT_TRUE(waitFor(toA->held([&] { return toA->frames.size() + kWindow >= next + kBurst; }),
                                std::chrono::seconds(10)))
                << value;
            const std::uint32_t first = next;
            next = std::min(kCount, next + kBurst);
            onThread(thread, [&] {
                for (std::uint32_t i = first; i < next; ++i) {
                    const std::size_t bytes = i + 1 == next ? 250 : (first / kBurst) % 2 ? 1500 : 600;
                    const auto ab = numbered(i, bytes), ba = numbered(i ^ 0xA5u, bytes);
                    sentAB.emplace_back(ab->begin(), ab->end());
                    sentBA.emplace_back(ba->begin(), ba->end());
                    x->send2wire(addrY, JioData::create(s.ha, s.hb, ab, linkA, JioAddr::Ptr()));
                    y->send2wire(addrX, JioData::create(s.hb, s.ha, ba, linkB, JioAddr::Ptr()));
                }
                return 0;
            });
        }
        EXPECT_TRUE(waitFor(toB->held([&] { return toB->frames.size() >= kCount; }), std::chrono::seconds(10)))
            << value;
        EXPECT_TRUE(waitFor(toA->held([&] { return toA->frames.size() >= kCount; }), std::chrono::seconds(10)))
            << value;
        onThread(thread, [&] {
            x.reset();
            y.reset();
            linkA->defrag.reset();
            return 0;
        });
        std::lock_guard<std::mutex> ga(toA->mLock);
        std::lock_guard<std::mutex> gb(toB->mLock);
        EXPECT_TRUE(toB->frames == sentAB) << value << ": " << toB->frames.size() << " of " << kCount;
        EXPECT_TRUE(toA->frames == sentBA) << value << ": " << toA->frames.size() << " of " << kCount;
    }
}
