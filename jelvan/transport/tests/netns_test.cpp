// The endpoints on a host with TEST-NET interfaces: a network namespace made
// by the test. Binding registers the host's own addresses with the bound
// ports, and a META sack that asks for it reaches 203.0.113.9:3000 carrying
// that address; sacks sent faster than a shaped link takes them arrive in
// order. Needs root and network namespaces (and tc); skips otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "JioEoT.h"
#include "JioEoU.h"
#include "JisXform.h"
#include "JprConfig.h"
#include "JprLogCapture.h"
#include "JprNetNs.h"
#include "JprSkip.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "XportTestEnv.h"

using namespace jelvan;
using jelvan::testsupport::InNetNs;
using jelvan::testsupport::JprLogCapture;
using namespace xtest;
namespace asio = boost::asio;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What the kernel dropped at the UDP socket bound to port, in the calling
// thread's namespace: a receiver starved by a busy host overflows its
// buffer, and that is no fault of the sender's.
std::uint64_t udpDrops(std::uint16_t port) {
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    std::getline(in, line);  // the header
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, token, last;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0) continue;
        while (fields >> token) last = token;
        return std::strtoull(last.c_str(), nullptr, 10);  // the last column
    }
    return 0;
}

class TestNetNs {
public:
    TestNetNs() : mName("qbxwire" + std::to_string(::getpid())) {}
    ~TestNetNs() {
        if (!mMade) return;
        // A shaped loopback still holds what the test queued, and every ICMP
        // error the namespace sent back through it: charged to the kernel's
        // per-core ICMP socket, that stops the core answering pings in any
        // namespace until it drains, and the closed socket keeps the
        // namespace alive meanwhile. Removing the queue discipline frees it.
        run("tc -n " + mName + " qdisc del dev lo root");
        run("ip netns del " + mName);
    }
    TestNetNs(const TestNetNs&) = delete;
    TestNetNs& operator=(const TestNetNs&) = delete;

    // Empty on success, else why the namespace cannot be had.
    std::string make() {
        if (!run("ip netns add " + mName)) return jelvan::testsupport::noNamespaces("ip netns add failed");
        mMade = true;
        const std::string in = "ip -n " + mName + " ";
        if (!run(in + "link add qbxw0 type veth peer name qbxw1")) return "no veth interfaces in a namespace";
        for (const char* c : {"addr add 198.51.100.7/24 dev qbxw0", "addr add 203.0.113.9/24 dev qbxw1", "link set lo up",
                              "link set qbxw0 up", "link set qbxw1 up"}) {
            if (!run(in + c)) return std::string("cannot configure the namespace: ip ") + c;
        }
        return "";
    }
    const std::string& name() const { return mName; }

private:
    std::string mName;
    bool mMade = false;
};

// The namespace's two addresses: A sends from the first to the second.
const asio::ip::address_v4 addrA = asio::ip::make_address_v4("198.51.100.7");
const asio::ip::address_v4 addrB = asio::ip::make_address_v4("203.0.113.9");

// Both ends of an association whose sending side's peer is below x.20, so
// each sack goes whole, one datagram; B's inbound SPI table.
struct WholeSacks {
    explicit WholeSacks(std::uint8_t seed)
        : s(assoc(1, seed)), linkA(std::make_shared<TestLink>(s.a, s.ha, s.hb, 19)),
          linkB(std::make_shared<TestLink>(s.b, s.hb, s.ha)) {
        spisB.add(s.b->newSpi(), linkB);
    }
    Assoc s;
    std::shared_ptr<TestLink> linkA, linkB;
    TestSpis spisB;
};

std::vector<std::string> ownAddrs() {
    std::vector<std::string> out;
    if (const auto q = JprConfig::getMyPhyAddrQs()) {
        for (const auto& a : *q) out.push_back(a->toString());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TransportNetns, OwnAddressesAndNatDiscoveryOnTestNet) {
    JPR_SKIP_UNLESS_ROOT();
    TestNetNs ns;
    const std::string why = ns.make();
    if (!why.empty()) GTEST_SKIP() << why;
    InNetNs inside(ns.name());
    ASSERT_TRUE(inside.entered());
    JprCrypto::setupOpenSSL();
    JprConfig::initDefault("netns.example", "pass", 3);
    {
        auto thread = JpsThread::create("PIF Facade");
        auto sink = std::make_shared<DemuxSink>();
        const Assoc s = assoc(1, 111);
        auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        auto udp = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sink); });
        auto tcp = onThread(thread, [&] { return JioEoT::create(thread, 20000, 60000, sink); });
        ASSERT_TRUE(udp && tcp);
        const std::string u = std::to_string(udp->getBoundPort()), t = std::to_string(tcp->getListenPort());
        EXPECT_EQ(ownAddrs(), (std::vector<std::string>{"ipv4:tcp:198.51.100.7:" + t + "...",
                                                        "ipv4:tcp:203.0.113.9:" + t + "...",
                                                        "ipv4:udp:198.51.100.7:" + u + "...",
                                                        "ipv4:udp:203.0.113.9:" + u + "..."}));

        asio::io_context io;
        asio::ip::udp::socket peer(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("203.0.113.9"), 3000));
        auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
        const auto meta = JioMeta::create(s.ha, s.hb, packet, link, JioAddr::Ptr(), true);
        const auto to = JioUdpEndpoint::create(3000, asio::ip::make_address_v4("203.0.113.9"));
        EXPECT_EQ(onThread(thread, [&] { return udp->send2wire(to, meta); }), MRUA_SENT);
        Bytes got(3000);
        asio::ip::udp::endpoint from;
        got.resize(peer.receive_from(asio::buffer(got), from));
        EXPECT_EQ(from.port(), udp->getBoundPort());
        // The peer opens it and reads the address it was reached at.
        got[0] &= 0x7F;
        JisXform::Opened o;
        Bytes plain(got.size());
        ASSERT_EQ(JisXform::open(*s.b, got.data(), got.size(), plain.data(), o, true), JisXform::OPEN_OK);
        auto buf = std::make_shared<Bytes>(plain.begin(), plain.begin() + static_cast<long>(o.length));
        const auto inner = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
        ASSERT_TRUE(inner);
        const auto lh = inner->getParam(JtvTypes::LASTHOP_DSTADDR);
        ASSERT_TRUE(lh);
        EXPECT_EQ(Bytes(lh->buf() + 4, lh->buf() + 12), (Bytes{0x02, 0x02, 0x0B, 0xB8, 0xCB, 0x00, 0x71, 0x09}));
        EXPECT_FALSE(packet->getParam(JtvTypes::LASTHOP_DSTADDR));
        onThread(thread, [&] {
            udp.reset();
            tcp.reset();
            return 0;
        });
        thread->join();
    }
    JprConfig::cleanup();
}

TEST(TransportNetns, SacksSentFasterThanTheLinkTakesThemArriveInOrder) {
    JPR_SKIP_UNLESS_ROOT();
    TestNetNs ns;
    const std::string why = ns.make();
    if (!why.empty()) GTEST_SKIP() << why;
    // Between the namespace's two addresses datagrams go over its loopback:
    // shaped there, they wait in the queue discipline and the sender's socket
    // buffer fills, so a sendmmsg sends fewer than it was given (the rest is
    // given again) or none (EAGAIN: the rest waits in Asio for room).
    if (!run("ip -n " + ns.name() + " link set lo mtu 1500") ||
        !run("ip netns exec " + ns.name() + " tc qdisc add dev lo root tbf rate 50mbit burst 256kb limit 32mb")) {
        GTEST_SKIP() << "no tc or no tbf queue discipline";
    }
    InNetNs inside(ns.name());
    ASSERT_TRUE(inside.entered());
    JprCrypto::setupOpenSSL();
    auto recvThread = JpsThread::create("PIF Facade");
    // The sending side on one core: the loopback hands a datagram to the
    // backlog of the core that took it from the queue discipline, and two
    // cores' backlogs may deliver out of order. On one core the kernel keeps
    // the order the endpoint gave, which is what is tested. Its threads (the
    // endpoint's sender thread too) inherit the core.
    cpu_set_t every, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof every, &every), 0);
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    auto sendThread = JpsThread::create("sender");
    ASSERT_EQ(::sched_setaffinity(0, sizeof every, &every), 0);
    const WholeSacks w(112);
    const Assoc& s = w.s;
    const auto& linkA = w.linkA;
    auto sinkA = std::make_shared<DemuxSink>();
    auto sinkB = std::make_shared<DemuxSink>(&w.spisB);
    auto a = onThread(sendThread, [&] { return JioEoU::create(sendThread, 20000, 60000, sinkA, addrA); });
    // The receiver takes datagrams one by one: with coalesced receives the
    // kernel counts a dropped run as one drop, and the sum below would not
    // add up however well the sender did.
    ::setenv("QUBRIX_UDP_OFFLOAD", "0", 1);
    auto b = onThread(recvThread, [&] { return JioEoU::create(recvThread, 20000, 60000, sinkB, addrB); });
    ::unsetenv("QUBRIX_UDP_OFFLOAD");
    ASSERT_TRUE(a && b);
    const auto to = JioUdpEndpoint::create(b->getBoundPort(), addrB);
    // More than the sender's socket buffer holds (4000 datagrams of some
    // 2.3 KB of buffer each against 4 MB), sent in one go; 50 Mbit/s is
    // slow enough for a receiver under a sanitizer to keep up, so a missing
    // sack is the sender's fault.
    constexpr std::uint32_t kCount = 4000;
    onThread(sendThread, [&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            auto f = std::make_shared<Bytes>(1400, static_cast<std::uint8_t>(i));
            for (int k = 0; k < 4; ++k) (*f)[k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
            EXPECT_EQ(a->send2wire(to, JioData::create(s.ha, s.hb, f, linkA, JioAddr::Ptr())), MRUA_SENT);
        }
        return 0;
    });
    // Every sack arrives, in the order given, but for those the receiving
    // socket's overflow dropped, which the kernel counts.
    const std::uint16_t portB = b->getBoundPort();
    const bool all = waitFor(sinkB->held([&] { return sinkB->frames.size() + udpDrops(portB) >= kCount; }),
                             std::chrono::seconds(60));
    {
        std::lock_guard<std::mutex> g(sinkB->mLock);
        const std::uint64_t dropped = udpDrops(portB);
        EXPECT_TRUE(all) << sinkB->frames.size() << " frames of " << sinkB->raw.size() << " datagrams, " << dropped
                         << " dropped by the receiving socket";
        EXPECT_EQ(sinkB->frames.size() + dropped, kCount);
        std::int64_t last = -1;
        for (const Bytes& f : sinkB->frames) {
            const std::uint32_t n =
                std::uint32_t(f[0]) << 24 | std::uint32_t(f[1]) << 16 | std::uint32_t(f[2]) << 8 | f[3];
            ASSERT_GT(std::int64_t(n), last) << "out of order or twice";
            last = n;
        }
    }
    onThread(sendThread, [&] {
        a.reset();
        return 0;
    });
    onThread(recvThread, [&] {
        b.reset();
        return 0;
    });
    sendThread->join();
    recvThread->join();
}

TEST(TransportNetns, AnEndpointEndingWhileTheSocketTakesNothingReturnsWithinItsWait) {
    JPR_SKIP_UNLESS_ROOT();
    TestNetNs ns;
    const std::string why = ns.make();
    if (!why.empty()) GTEST_SKIP() << why;
    // A link of 8 kbit/s: the socket buffer fills at once and stays full, so
    // most of what was queued can never go; the end must not wait for it.
    if (!run("ip -n " + ns.name() + " link set lo mtu 1500") ||
        !run("ip netns exec " + ns.name() + " tc qdisc add dev lo root tbf rate 8kbit burst 2kb limit 32mb")) {
        GTEST_SKIP() << "no tc or no tbf queue discipline";
    }
    InNetNs inside(ns.name());
    ASSERT_TRUE(inside.entered());
    JprCrypto::setupOpenSSL();
    auto thread = JpsThread::create("PIF Facade");
    const Assoc s = assoc(1, 113);
    auto linkA = std::make_shared<TestLink>(s.a, s.ha, s.hb, 19);
    auto sink = std::make_shared<DemuxSink>();
    auto a = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sink, addrA); });
    ASSERT_TRUE(a);
    const auto to = JioUdpEndpoint::create(9, addrB);
    const auto took = onThread(thread, [&] {
        for (std::uint32_t i = 0; i < 3000; ++i) {
            a->send2wire(to, JioData::create(s.ha, s.hb, frame(1400, static_cast<std::uint8_t>(i)), linkA,
                                             JioAddr::Ptr()));
        }
        const auto start = std::chrono::steady_clock::now();
        a.reset();
        return std::chrono::steady_clock::now() - start;
    });
    // The wait is kJioUdpSendDrainMs; anything near a minute is a hang.
    EXPECT_LT(took, std::chrono::seconds(30));
    thread->join();
}

TEST(TransportNetns, RunsLongerThanThePathMtuGoOneByOneAndShorterOnesStaySegmented) {
    JPR_SKIP_UNLESS_ROOT();
    TestNetNs ns;
    const std::string why = ns.make();
    if (!why.empty()) GTEST_SKIP() << why;
    // Over the namespace's loopback at MTU 1280 a 1400-byte sack's datagram
    // fits no segment: the kernel refuses such a run, and those datagrams
    // go alone (fragmented by IP) while shorter runs stay segmented.
    if (!run("ip -n " + ns.name() + " link set lo mtu 1280")) GTEST_SKIP() << "cannot set the loopback's MTU";
    InNetNs inside(ns.name());
    ASSERT_TRUE(inside.entered());
    JprCrypto::setupOpenSSL();
    JprLogCapture log(JLL_NOTICE);
    ::setenv("QUBRIX_UDP_OFFLOAD", "1", 1);
    auto thread = JpsThread::create("PIF Facade");
    const WholeSacks w(113);
    const Assoc& s = w.s;
    const auto& linkA = w.linkA;
    auto sinkA = std::make_shared<DemuxSink>();
    asio::io_context io;
    asio::ip::udp::socket rx(io, asio::ip::udp::endpoint(addrB, 0));
    if (!takeSegmented(rx.native_handle())) GTEST_SKIP() << "the kernel has no UDP_GRO";
    auto a = onThread(thread, [&] { return JioEoU::create(thread, 20000, 60000, sinkA, addrA); });
    ASSERT_TRUE(a);
    const auto to = JioUdpEndpoint::create(rx.local_endpoint().port(), addrB);
    constexpr std::uint32_t kEach = 40;
    std::vector<Bytes> sent;
    onThread(thread, [&] {
        for (std::uint32_t i = 0; i < 2 * kEach; ++i) {
            auto f = std::make_shared<Bytes>(i < kEach ? 1400 : 600, static_cast<std::uint8_t>(i));
            for (int k = 0; k < 4; ++k) (*f)[k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
            sent.push_back(*f);
            EXPECT_EQ(a->send2wire(to, JioData::create(s.ha, s.hb, f, linkA, JioAddr::Ptr())), MRUA_SENT);
        }
        return 0;
    });
    DemuxSink sinkB(&w.spisB);
    const int coalesced = receiveSegmented(rx.native_handle(), sent.size(), sinkB);
    onThread(thread, [&] {
        a.reset();
        return 0;
    });
    thread->join();
    ::unsetenv("QUBRIX_UDP_OFFLOAD");
    EXPECT_GT(coalesced, 0) << "not every datagram came, or none segmented";
    std::lock_guard<std::mutex> g(sinkB.mLock);
    EXPECT_TRUE(sinkB.frames == sent) << sinkB.frames.size() << " of " << sent.size();
    EXPECT_EQ(log.count("UDP segmentation offload refused for "), 1u) << log.text();
}
