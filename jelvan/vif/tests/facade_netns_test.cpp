// The facade on a real TAP device, as root in a network namespace of the
// test's own: the device made through the real tool beside this program
// (name, MAC from the own HIT, VIP, MTU, up), the configured VIP confirmed
// (state 3), ARP for a buddy's VIP answered and its ping leaving as a DATA
// sack to the buddy's HIT, the buddy's frame written with the TAP's own MAC,
// and the facade closing cleanly (state 5) when the device fails under it
// or its VIP cannot be put back; the kernel's TCP SYNs clamped both ways;
// the kernel's own TCP, with the TAP offloads and without, between the
// device and a second machine's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "JabBuddyMsgs.h"
#include "JfsVIF.h"
#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "JprNetNs.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JviTAP.h"
#include "JviTcpMss.h"
#include "JviTestRun.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testkit::TestNs;
using jelvan::testsupport::InNetNs;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::NetLab;

namespace {

constexpr int kWaitMs = 30000;
constexpr const char* kTap = "tap5";
constexpr const char* kMyVip = "203.0.113.5";
constexpr const char* kBuddyVip = "203.0.113.9";

// A packet socket on the interface, made inside the namespace, seeing every
// frame the interface receives (what the facade writes to the device).
int packetSocket(const std::string& ns, const std::string& ifName) {
    InNetNs in(ns);
    if (!in.entered()) return -1;
    const int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = static_cast<int>(::if_nametoindex(ifName.c_str()));
    if (s < 0 || ll.sll_ifindex == 0 || ::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) return -1;
    timeval tv{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// The same with room for every frame of a long burst; -1 when it cannot be made.
int bigPacketSocket(const std::string& ns) {
    const int s = packetSocket(ns, kTap);
    const int big = 32 << 20;
    if (s >= 0 && ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The next frame received on s whose bytes from offset 14 equal tail's, up to the deadline.
Bytes receiveFrame(int s, const Bytes& tail, int deadlineMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    Bytes got(2048);
    while (std::chrono::steady_clock::now() < end) {
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(s, got.data(), got.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
        if (Bytes(got.begin() + 14, got.begin() + n) == tail) return Bytes(got.begin(), got.begin() + n);
    }
    return Bytes();
}

// The numbers of the buddy's numbered frames (numberedFrom) received on s,
// in order, until count came or the deadline passed.
std::vector<std::uint32_t> receiveNumbers(int s, std::size_t count) {
    std::vector<std::uint32_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    Bytes frame(2048);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 46 || from.sll_pkttype == PACKET_OUTGOING || frame[23] != 17 || frame[36] != (4101 >> 8) ||
            frame[37] != (4101 & 0xff))
            continue;
        got.push_back((std::uint32_t(frame[42]) << 24) | (frame[43] << 16) | (frame[44] << 8) | frame[45]);
    }
    return got;
}

std::string macText(const std::uint8_t* m) {
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

class FacadeNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        ns = std::make_unique<TestNs>("fac");
        if (!ns->made()) JPR_SKIP_NO_NAMESPACES("");
        buddy = hitOf(7);
        const std::string dir = JprTestDir::fresh("facade");
        std::ofstream(dir + "/midcfg.xml") << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list><vif name=\"" << kTap
                                           << "\" ip=\"" << kMyVip << "/24\" mtu=\"1400\"><mid role=\"client\" "
                                           << "bits=\"512\"/><buddy-list><buddy>" << to_string(*buddy)
                                           << "</buddy></buddy-list></vif></vif-list></jprcfg>\n";
        ASSERT_EQ(JprConfig::initialize(dir + "/midcfg.xml", "test-pass"), 0);
        me = JprConfig::getMyHostID();
        watcher = JpsThread::create("state watcher");
        seams = JviDriverSeams::defaults();
        seams.sendSack = [this](const JioSack::ConstPtr& sack) {
            auto d = std::dynamic_pointer_cast<const JioData>(sack);
            std::lock_guard<std::mutex> g(rec.lock);
            rec.sent.push_back({sack->refRcvrHITPtr(), sack->refSndrHITPtr(), d ? d->refBufPtr() : JioBytesPtr()});
            return 0;
        };
        seams.buddyNodeCtrl = [this](int type, const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr& m) {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.nodeCtrls.push_back({type, peer, m ? m->refHITPtr() : JipHIT::ConstPtr()});
            return 0;
        };
    }
    void TearDown() override {
        if (JfsVIF::isStarted()) JfsVIF::shutdown(true);
        // A facade that closed itself leaves its thread for someone to join.
        EXPECT_EQ(JfsVIF::joinOwnThread(), 0);
        if (watcher) watcher->join();
        JprConfig::cleanup();
    }

    // The facade started from inside the namespace: its thread, and the
    // tool that thread runs, live there.
    int start() {
        InNetNs in(ns->name());
        if (!in.entered()) return -1000;
        const int r = JfsVIF::startup(std::shared_ptr<JpsThread>(), bus, seams);
        if (r != 0) return r;
        auto cb = JpcAsFunc2<VifStateType, VifStateType>::create(watcher, [this](VifStateType, VifStateType n) {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.states.push_back(n);
        });
        return JfsVIF::post2regStateUpdateCB(cb);
    }
    // An IPv4 socket of the namespace (type with its flags), bound to
    // addr:port, or connected to it (a non-blocking connect may be under
    // way); -1 when it cannot be made.
    int nsSocket(int type, const char* addr, std::uint16_t port, bool connectTo) {
        int s = -1;
        {
            InNetNs in(ns->name());
            if (in.entered()) s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        }
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip(addr));
        const auto* sa = reinterpret_cast<const sockaddr*>(&a);
        if ((connectTo ? ::connect(s, sa, sizeof a) : ::bind(s, sa, sizeof a)) != 0 &&
            !(connectTo && errno == EINPROGRESS)) {
            ::close(s);
            return -1;
        }
        return s;
    }
    bool sawState(VifStateType s) {
        return NetLab::waitFor(
            [&] {
                std::lock_guard<std::mutex> g(rec.lock);
                return std::find(rec.states.begin(), rec.states.end(), s) != rec.states.end();
            },
            kWaitMs);
    }
    std::shared_ptr<JioData> sackFrom(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, const Bytes& frame) {
        return JioData::create(from, to, share(frame), JioLinkIf::ConstPtr(), JioAddr::Ptr());
    }

    // The buddy's VIP told on the bus, and a ping of it seen leaving as a
    // sack: the switch knows the buddy and the stack its MAC.
    bool buddyReachable() {
        auto pub = jich::JchChannel<std::uint8_t>::createPubber(bus);
        if (pub->pubTopic<JabBuddyControl>(jich::SCOPE_GLOBAL) != jich::JERR_OK) return false;
        pub->sendMsg<JabBuddyControl>(
            JabBuddyControl::create(BCTL_VIPUPDATE, {ip(kBuddyVip)}, buddy, me->refHITPtr()), jich::SCOPE_GLOBAL);
        return NetLab::waitFor(
            [&] {
                ::system(("ip netns exec " + ns->name() + " ping -c 1 -W 1 " + kBuddyVip + " >/dev/null 2>&1").c_str());
                std::lock_guard<std::mutex> g(rec.lock);
                for (const auto& sent : rec.sent) {
                    if (sent.frame && sent.frame->size() >= 42 && (*sent.frame)[23] == 1) return true;
                }
                return false;
            },
            kWaitMs);
    }
    // The facade started, its VIP configured and the buddy reachable.
    bool startedWithBuddy() { return start() == 0 && sawState(VIF_VIP_CONFIG) && buddyReachable(); }
    // UDP datagram payloads, by number, that left as sacks to the buddy for port.
    std::vector<std::uint32_t> sentNumbers(std::uint16_t port) {
        std::vector<std::uint32_t> got;
        std::lock_guard<std::mutex> g(rec.lock);
        for (const auto& sent : rec.sent) {
            const JioBytesPtr& f = sent.frame;
            if (!f || f->size() < 46 || (*f)[23] != 17 || (((*f)[36] << 8) | (*f)[37]) != port) continue;
            got.push_back((std::uint32_t((*f)[42]) << 24) | ((*f)[43] << 16) | ((*f)[44] << 8) | (*f)[45]);
        }
        return got;
    }
    // The buddy's numbered UDP frame to the own VIP, in a buffer of its own.
    std::shared_ptr<JioData> numberedFrom(std::uint32_t n) {
        Bytes data(64, 0x5A);
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
        return sackFrom(buddy, me->refHITPtr(),
                        ipv4(ip(kBuddyVip), ip(kMyVip), 17, udp(4100, 4101, data), macOf(buddy), macOf(buddy)));
    }

    std::unique_ptr<TestNs> ns;
    JipHIT::ConstPtr buddy;
    JipMyHostID::ConstPtr me;
    JpsThread::Ptr watcher;
    std::shared_ptr<jich::JchChannel<std::uint8_t>> bus = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    JviDriverSeams seams;
    Recorder rec;
};

TEST_F(FacadeNetns, DeviceVipArpOutboundSackAndInboundFrameWithTheTapsOwnMac) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();

    // The interface as configured, its MAC the first six bytes of the own HIT.
    const std::string myMac = macText(me->refHITPtr()->data());
    const std::string link = ns->json(std::string("link show dev ") + kTap);
    EXPECT_NE(link.find("\"address\":\"" + myMac + "\""), std::string::npos) << link;
    EXPECT_NE(link.find("\"mtu\":1400"), std::string::npos) << link;
    EXPECT_NE(link.find("\"UP\""), std::string::npos) << link;
    EXPECT_NE(ns->json(std::string("addr show dev ") + kTap).find(std::string("\"local\":\"") + kMyVip +
                                                                  "\",\"prefixlen\":24"),
              std::string::npos);
    // The configured buddy was made a buddy node once the VIP was there.
    {
        std::lock_guard<std::mutex> g(rec.lock);
        ASSERT_EQ(rec.nodeCtrls.size(), 1u);
        EXPECT_EQ(rec.nodeCtrls[0].type, 1);
        EXPECT_EQ(*rec.nodeCtrls[0].peer, *buddy);
    }

    // The buddy's VIP arrives as a JabBuddyControl on the bus, as the user object sends it.
    auto pub = jich::JchChannel<std::uint8_t>::createPubber(bus);
    ASSERT_EQ(pub->pubTopic<JabBuddyControl>(jich::SCOPE_GLOBAL), jich::JERR_OK);
    pub->sendMsg<JabBuddyControl>(JabBuddyControl::create(BCTL_VIPUPDATE, {ip(kBuddyVip)}, buddy, me->refHITPtr()),
                                  jich::SCOPE_GLOBAL);

    // A ping of the buddy's VIP: ARP answered by the switch, then the echo
    // request leaves as a DATA sack to the buddy's HIT.
    const auto pinged = [&] {
        std::lock_guard<std::mutex> g(rec.lock);
        for (const auto& s : rec.sent) {
            if (s.to && *s.to == *buddy && s.frame && s.frame->size() >= 42 && (*s.frame)[23] == 1 &&
                Bytes(s.frame->begin() + 30, s.frame->begin() + 34) == Bytes{203, 0, 113, 9})
                return true;
        }
        return false;
    };
    EXPECT_TRUE(NetLab::waitFor(
        [&] {
            ::system(("ip netns exec " + ns->name() + " ping -c 1 -W 1 " + kBuddyVip + " >/dev/null 2>&1").c_str());
            return pinged();
        },
        kWaitMs))
        << log.text();
    EXPECT_NE(ns->json("neigh show dev tap5").find("\"lladdr\":\"" + macText(buddy->data()) + "\""),
              std::string::npos);

    // The buddy's frame is written to the device with the TAP's own MAC as destination.
    const int s = packetSocket(ns->name(), kTap);
    ASSERT_GE(s, 0);
    // Addressed to the buddy's own MAC: the switch readdresses it.
    const Bytes frame = ipv4(ip(kBuddyVip), ip(kMyVip), 17, udp(4000, 4001, Bytes(40, 0x5A)), macOf(buddy), macOf(buddy));
    // A sack for another receiver HIT is not this device's.
    ASSERT_EQ(JfsVIF::post2inbWrite(sackFrom(buddy, hitOf(9), frame)), 0);
    EXPECT_TRUE(NetLab::waitFor([&] { return log.contains("No Target TAP device for inbound data"); }, kWaitMs));
    ASSERT_EQ(JfsVIF::post2inbWrite(sackFrom(buddy, me->refHITPtr(), frame)), 0);
    const Bytes got = receiveFrame(s, Bytes(frame.begin() + 14, frame.end()), kWaitMs);
    ::close(s);
    ASSERT_EQ(got.size(), frame.size()) << log.text();
    EXPECT_EQ(macText(got.data()), myMac);
    EXPECT_EQ(macText(got.data() + 6), macText(buddy->data()));

    // Closing: state 5, and the device goes with its descriptor.
    ASSERT_EQ(JfsVIF::shutdown(true), 0);
    EXPECT_TRUE(sawState(VIF_CLOSED));
    EXPECT_TRUE(NetLab::waitFor([&] { return !ns->run(std::string("link show dev ") + kTap); }, kWaitMs));
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

TEST_F(FacadeNetns, ABurstFromTheStackIsReadInBatchesAndLeavesInOrder) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    ASSERT_TRUE(buddyReachable()) << log.text();
    // Numbered datagrams to the buddy's VIP, sent as fast as the stack takes
    // them: many wait in the device at each readiness.
    constexpr std::uint32_t kBurst = 400;
    {
        const int u = nsSocket(SOCK_DGRAM, kBuddyVip, 4200, true);
        ASSERT_GE(u, 0);
        for (std::uint32_t n = 0; n < kBurst; ++n) {
            std::uint8_t data[200] = {};
            for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
            ASSERT_EQ(::send(u, data, sizeof data, 0), static_cast<ssize_t>(sizeof data));
        }
        ::close(u);
    }
    ASSERT_TRUE(NetLab::waitFor([&] { return sentNumbers(4200).size() >= kBurst; }, kWaitMs))
        << sentNumbers(4200).size() << " of " << kBurst;
    const std::vector<std::uint32_t> got = sentNumbers(4200);
    ASSERT_EQ(got.size(), kBurst);
    for (std::uint32_t n = 0; n < kBurst; ++n) ASSERT_EQ(got[n], n) << "at " << n;
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

TEST_F(FacadeNetns, InboundFramesFromAnotherThreadReachTheDeviceInOrder) {
    JprLogCapture log;
    const int s = startedWithBuddy() ? bigPacketSocket(ns->name()) : -1;
    ASSERT_GE(s, 0) << log.text();
    // Posted as the packet interface's thread posts them, as fast as it can.
    constexpr std::uint32_t kFrames = 3000;
    std::thread pif([&] {
        for (std::uint32_t n = 0; n < kFrames; ++n) EXPECT_EQ(JfsVIF::post2inbWrite(numberedFrom(n)), 0);
    });
    const std::vector<std::uint32_t> got = receiveNumbers(s, kFrames);
    pif.join();
    ::close(s);
    ASSERT_EQ(got.size(), kFrames) << log.text();
    for (std::uint32_t n = 0; n < kFrames; ++n) ASSERT_EQ(got[n], n) << "at " << n;
    EXPECT_FALSE(log.contains("inbound frames wait")) << log.text();
}

// Frames handed over a receive batch at a time, in runs that carry their
// HITs only on their first frame: each run's frames go where its first says
// (a run for another receiver HIT is dropped, whole, and the run after it is
// the buddy's again), in order; a frame whose buffer someone else still
// holds reaches the device as well, its holder's bytes left as they were.
TEST_F(FacadeNetns, InboundBatchesOfRunsReachTheDeviceFromTheirRunsHitsInOrder) {
    JprLogCapture log;
    const int s = startedWithBuddy() ? bigPacketSocket(ns->name()) : -1;
    ASSERT_GE(s, 0) << log.text();
    const auto frameOf = [](const std::shared_ptr<JioData>& sack, bool runStart) {
        JioInbFrame f;
        f.runStart = runStart;
        if (runStart) {
            f.sndr = sack->refSndrHITPtr();
            f.rcvr = sack->refRcvrHITPtr();
        }
        f.buf = sack->refBufPtr();
        f.off = sack->frameOffset();
        f.len = sack->getPktLength();
        return f;
    };
    // Per batch: 8 of the buddy's, 4 for another receiver HIT, 8 of the buddy's; the last frame's buffer shared.
    constexpr std::uint32_t kBatches = 50;
    std::vector<JioBytesPtr> held;
    std::vector<Bytes> heldBefore;
    std::uint32_t next = 0;
    for (std::uint32_t b = 0; b < kBatches; ++b) {
        std::vector<JioInbFrame> batch;
        for (int i = 0; i < 8; ++i) batch.push_back(frameOf(numberedFrom(next++), i == 0));
        for (int i = 0; i < 4; ++i) {
            auto other = numberedFrom(1000000 + b * 4 + static_cast<std::uint32_t>(i));
            auto alien = sackFrom(buddy, hitOf(9), Bytes(other->frameData(), other->frameData() + other->getPktLength()));
            batch.push_back(frameOf(alien, i == 0));
        }
        for (int i = 0; i < 8; ++i) batch.push_back(frameOf(numberedFrom(next++), i == 0));
        held.push_back(batch.back().buf);
        heldBefore.emplace_back(held.back()->begin(), held.back()->end());
        ASSERT_EQ(JfsVIF::post2inbFrames(batch), 0);
    }
    const std::vector<std::uint32_t> got = receiveNumbers(s, next);
    ::close(s);
    ASSERT_EQ(got.size(), next) << log.text();
    for (std::uint32_t n = 0; n < next; ++n) ASSERT_EQ(got[n], n) << "at " << n;
    EXPECT_TRUE(log.contains("No Target TAP device for inbound data")) << log.text();
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(*held[i], heldBefore[i]) << "batch " << i;
    EXPECT_FALSE(log.contains("inbound frames wait")) << log.text();
}

// The kernel's own TCP through the device: its SYN to the buddy leaves with
// the MSS clamped for the path and a checksum that holds, and the buddy's
// SYN, clamped on its way in, is taken by the kernel, which answers it.
TEST_F(FacadeNetns, TcpSynsOfTheKernelAreClampedBothWays) {
    // A 1280-byte path: below what the 1400-byte device offers by itself.
    seams.mssClampPathMtu = 1280;
    const std::uint16_t limit = JviTcpMss::mssForPathMtu(1280);
    ASSERT_GT(limit, 0);
    ASSERT_LT(limit, 1360);
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    ASSERT_TRUE(buddyReachable()) << log.text();
    // A SYN to the buddy's port; the frames of the TCP segments that left as sacks.
    const auto tcpSent = [&](std::uint16_t srcPort, std::uint16_t dstPort, std::uint8_t flags) {
        std::lock_guard<std::mutex> g(rec.lock);
        for (const auto& sent : rec.sent) {
            const JioBytesPtr& f = sent.frame;
            if (!f || f->size() < 54 || (*f)[23] != 6) continue;
            const std::size_t t = 14 + ((*f)[14] & 0x0f) * 4u;
            if (f->size() < t + 20 || ((*f)[t + 13] & 0x12) != flags) continue;
            if (srcPort && (((*f)[t] << 8) | (*f)[t + 1]) != srcPort) continue;
            if (dstPort && (((*f)[t + 2] << 8) | (*f)[t + 3]) != dstPort) continue;
            return Bytes(f->begin(), f->end());
        }
        return Bytes();
    };
    const int c = nsSocket(SOCK_STREAM | SOCK_NONBLOCK, kBuddyVip, 5301, true);
    ASSERT_GE(c, 0);
    Bytes syn;
    EXPECT_TRUE(NetLab::waitFor([&] { return !(syn = tcpSent(0, 5301, 0x02)).empty(); }, kWaitMs)) << log.text();
    ::close(c);
    ASSERT_FALSE(syn.empty());
    EXPECT_EQ(tcpMssOf(syn), limit);
    EXPECT_TRUE(tcpChecksumValid(syn));

    // The buddy's SYN offering 1460 to a listening socket of the own VIP.
    const int l = nsSocket(SOCK_STREAM, kMyVip, 5302, false);
    ASSERT_GE(l, 0);
    ASSERT_EQ(::listen(l, 4), 0);
    const int s = packetSocket(ns->name(), kTap);
    ASSERT_GE(s, 0);
    // The kernel takes only a datagram whose header checksum holds.
    Bytes in = withIpChecksum(
        tcpFrame(ip(kBuddyVip), ip(kMyVip), 0x02, {2, 4, 0x05, 0xb4, 1, 1, 4, 2}, {}, {}, 40001, 5302));
    const Mac buddyMac = macOf(buddy);
    std::copy(buddyMac.begin(), buddyMac.end(), in.begin());
    std::copy(buddyMac.begin(), buddyMac.end(), in.begin() + 6);
    ASSERT_EQ(JfsVIF::post2inbWrite(sackFrom(buddy, me->refHITPtr(), in)), 0);
    Bytes wrote;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    Bytes frame(2048);
    while (wrote.empty() && std::chrono::steady_clock::now() < end) {
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 54 && from.sll_pkttype != PACKET_OUTGOING && frame[23] == 6 && frame[36] == (5302 >> 8) &&
            frame[37] == (5302 & 0xff))
            wrote.assign(frame.begin(), frame.begin() + n);
    }
    ::close(s);
    ASSERT_FALSE(wrote.empty()) << log.text();
    EXPECT_EQ(tcpMssOf(wrote), limit);
    EXPECT_TRUE(tcpChecksumValid(wrote));
    // The kernel took it: its SYN+ACK leaves to the buddy, within the limit.
    Bytes synAck;
    EXPECT_TRUE(NetLab::waitFor([&] { return !(synAck = tcpSent(5302, 40001, 0x12)).empty(); }, kWaitMs))
        << log.text();
    ::close(l);
    ASSERT_FALSE(synAck.empty());
    EXPECT_EQ(tcpMssOf(synAck), limit);
    EXPECT_TRUE(tcpChecksumValid(synAck));
}

// A DHCP client broadcast from the stack whose chaddr is not the TAP's MAC
// (another client on the interface, or a forged one): the buddy's datagrams
// still reach a socket of the own VIP, the kernel having taken them as its own.
TEST_F(FacadeNetns, ABuddysDatagramsStillReachTheStackAfterADhcpBroadcastWithAnotherChaddr) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    ASSERT_TRUE(buddyReachable()) << log.text();
    const int u = nsSocket(SOCK_DGRAM | SOCK_NONBLOCK, kMyVip, 4301, false);
    ASSERT_GE(u, 0);
    // The DISCOVER leaves the stack through the device: the switch took it
    // once it went on to the buddy (no DHCP server is configured here).
    const int s = packetSocket(ns->name(), kTap);
    ASSERT_GE(s, 0);
    const Mac other = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    Bytes discover = dhcpFrame({1, 0, Bytes(other.begin(), other.end()), cat({msgType(1), {255}})}, false);
    std::copy(other.begin(), other.end(), discover.begin() + 6);
    ASSERT_EQ(::send(s, discover.data(), discover.size(), 0), static_cast<ssize_t>(discover.size()));
    ::close(s);
    ASSERT_TRUE(NetLab::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(rec.lock);
            for (const auto& sent : rec.sent) {
                const JioBytesPtr& f = sent.frame;
                if (f && f->size() >= 282 && (*f)[23] == 17 && (*f)[37] == 67) return true;
            }
            return false;
        },
        kWaitMs))
        << log.text();

    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    const Bytes frame =
        withIpChecksum(ipv4(ip(kBuddyVip), ip(kMyVip), 17, udp(4300, 4301, hello), macOf(buddy), macOf(buddy)));
    ASSERT_EQ(JfsVIF::post2inbWrite(sackFrom(buddy, me->refHITPtr(), frame)), 0);
    Bytes got(64);
    ssize_t n = -1;
    EXPECT_TRUE(NetLab::waitFor([&] { return (n = ::recv(u, got.data(), got.size(), 0)) >= 0; }, kWaitMs))
        << log.text();
    ::close(u);
    ASSERT_EQ(n, static_cast<ssize_t>(hello.size()));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + n), hello);
}

TEST_F(FacadeNetns, StoppingWhileFramesArePostedReleasesEveryFrame) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> posted{0};
    std::vector<std::weak_ptr<const JioBytes>> frames;
    std::thread pif([&] {
        // Bounded, should the facade never stop.
        for (std::uint32_t n = 0; !stop.load() && n < 500000; ++n) {
            const auto sack = numberedFrom(n);
            frames.push_back(sack->refBufPtr());
            JfsVIF::post2inbWrite(sack);
            ++posted;
        }
    });
    ASSERT_TRUE(NetLab::waitFor([&] { return posted.load() > 2000; }, kWaitMs));
    ASSERT_EQ(JfsVIF::shutdown(true), 0);
    EXPECT_TRUE(sawState(VIF_CLOSED));
    // The producer goes on a little while no facade takes its frames.
    const std::uint32_t atStop = posted.load();
    EXPECT_TRUE(NetLab::waitFor([&] { return posted.load() > atStop + 1000; }, kWaitMs));
    stop = true;
    pif.join();
    EXPECT_EQ(JfsVIF::post2inbWrite(numberedFrom(0)), -101);
    std::size_t alive = 0;
    for (const auto& f : frames) alive += f.expired() ? 0 : 1;
    EXPECT_EQ(alive, 0u) << "of " << frames.size();
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

// The buddy's machine for the kernel's TCP: a plain TAP of its own in a
// second namespace, with the buddy's VIP and HIT-derived MAC, whose frames
// the test carries as the packet interface would: the facade's sacks are
// written to it, what its kernel sends is posted to the facade as the
// buddy's sacks.
class KernelTcpNetns : public FacadeNetns {
protected:
    void TearDown() override {
        stopPump = true;
        if (pump.joinable()) pump.join();
        FacadeNetns::TearDown();
        if (peerFd >= 0) ::close(peerFd);
    }
    // The peer's namespace and device, up, addressed, the own VIP's MAC known.
    bool makePeer() {
        peer = std::make_unique<TestNs>("fap");
        if (!peer->made()) return false;
        {
            InNetNs in(peer->name());
            if (!in.entered()) return false;
            peerFd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq ifr{};
            ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
            std::strncpy(ifr.ifr_name, "tap6", IFNAMSIZ - 1);
            if (peerFd < 0 || ::ioctl(peerFd, TUNSETIFF, &ifr) != 0) return false;
        }
        return peer->run("link set dev tap6 address " + macText(buddy->data()) + " mtu 1400 up") &&
               peer->run(std::string("addr add ") + kBuddyVip + "/24 dev tap6") &&
               peer->run(std::string("neigh replace ") + kMyVip + " lladdr " + macText(me->refHITPtr()->data()) +
                         " dev tap6 nud permanent");
    }
    // The facade's sacks to the buddy go to the peer's device; the rest are recorded.
    void carryToPeer() {
        seams.sendSack = [this](const JioSack::ConstPtr& sack) {
            auto d = std::dynamic_pointer_cast<const JioData>(sack);
            if (!d) return -1;
            if (sack->refRcvrHITPtr() && *sack->refRcvrHITPtr() == *buddy) {
                if (::write(peerFd, d->frameData(), d->getPktLength()) < 0) ++peerWriteErrors;
            }
            // Frames other than TCP, for the waits on a ping.
            if (d->getPktLength() < 24 || d->frameData()[23] != 6) {
                std::lock_guard<std::mutex> g(rec.lock);
                rec.sent.push_back({sack->refRcvrHITPtr(), sack->refSndrHITPtr(), d->refBufPtr()});
            }
            return 0;
        };
    }
    // What the peer's kernel sends, posted as the buddy's sacks.
    void startPump() {
        pump = std::thread([this] {
            std::vector<std::uint8_t> frame(65536);
            while (!stopPump.load()) {
                pollfd p{peerFd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::read(peerFd, frame.data(), frame.size());
                if (n <= 0) continue;
                JfsVIF::post2inbWrite(sackFrom(buddy, me->refHITPtr(), Bytes(frame.begin(), frame.begin() + n)));
            }
        });
    }
    // A socket of the peer's namespace listening on the buddy's VIP.
    int peerListener(std::uint16_t port) {
        int s = -1;
        {
            InNetNs in(peer->name());
            if (in.entered()) s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip(kBuddyVip));
        if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) {
            if (s >= 0) ::close(s);
            return -1;
        }
        return s;
    }
    // The counters of a device of a namespace (rx or tx): bytes and packets.
    static std::pair<std::uint64_t, std::uint64_t> counters(const TestNs& n, const char* dev, const char* dir) {
        const std::string j = n.json(std::string("-s link show dev ") + dev);
        const std::size_t at = j.find(std::string("\"") + dir + "\":{");
        auto field = [&](const char* name) -> std::uint64_t {
            const std::size_t f = j.find(std::string("\"") + name + "\":", at);
            return at == std::string::npos || f == std::string::npos ? 0 : std::stoull(j.substr(f + std::strlen(name) + 3));
        };
        return {field("bytes"), field("packets")};
    }

    // The kernel's TCP moving kBytes each way between the own VIP and the
    // buddy's, the bytes compared as they arrive.
    void moveBytesBothWays(bool offloads) {
        seams.tapOffloads = offloads;
        ASSERT_TRUE(makePeer()) << "no second namespace and device";
        carryToPeer();
        JprLogCapture log;
        ASSERT_EQ(start(), 0) << log.text();
        ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
        EXPECT_TRUE(log.contains(offloads ? "TCP super-frames and partial checksums offloaded" : "frames one by one"))
            << log.text();
        startPump();
        ASSERT_TRUE(buddyReachable()) << log.text();
        // The ping answered: the path works both ways.
        ASSERT_TRUE(NetLab::waitFor(
            [&] {
                return ::system(("ip netns exec " + ns->name() + " ping -c 1 -W 1 " + kBuddyVip + " >/dev/null 2>&1")
                                    .c_str()) == 0;
            },
            kWaitMs))
            << log.text();

        const int l = peerListener(5400);
        ASSERT_GE(l, 0);
        const int c = nsSocket(SOCK_STREAM, kBuddyVip, 5400, true);
        ASSERT_GE(c, 0) << log.text();
        const int a = ::accept(l, nullptr, nullptr);
        ::close(l);
        ASSERT_GE(a, 0);
        const timeval tv{kWaitMs / 1000, 0};
        for (int s : {a, c}) {
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
        constexpr std::size_t kBytes = 8u << 20;
        const auto byteAt = [](std::size_t i, std::uint8_t seed) {
            return static_cast<std::uint8_t>(i * 131 + (i >> 13) + seed);
        };
        // What arrived intact before the first wrong byte, or the end.
        const auto sendAll = [&](int s, std::uint8_t seed) {
            std::vector<std::uint8_t> chunk(64 << 10);
            for (std::size_t sent = 0; sent < kBytes;) {
                const std::size_t n = std::min(chunk.size(), kBytes - sent);
                for (std::size_t i = 0; i < n; ++i) chunk[i] = byteAt(sent + i, seed);
                const ssize_t w = ::send(s, chunk.data(), n, MSG_NOSIGNAL);
                if (w <= 0) return;
                sent += static_cast<std::size_t>(w);
            }
        };
        const auto receiveAll = [&](int s, std::uint8_t seed) -> std::size_t {
            std::vector<std::uint8_t> chunk(64 << 10);
            std::size_t got = 0;
            while (got < kBytes) {
                const ssize_t r = ::recv(s, chunk.data(), chunk.size(), 0);
                if (r <= 0) return got;
                for (ssize_t i = 0; i < r; ++i, ++got) {
                    if (chunk[i] != byteAt(got, seed)) return got;
                }
            }
            return got;
        };
        // The frames the facade writes to the device that are bigger than
        // the MTU allows one frame (super-frames), counted as they pass.
        const int cap = packetSocket(ns->name(), kTap);
        ASSERT_GE(cap, 0);
        std::atomic<bool> capEnd{false};
        std::size_t superIn = 0;
        std::thread capture([&] {
            std::uint8_t head[64];
            while (!capEnd.load()) {
                pollfd p{cap, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                sockaddr_ll from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(cap, head, sizeof head, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 1414 && from.sll_pkttype != PACKET_OUTGOING) ++superIn;
            }
        });
        std::size_t atPeer = 0, atMe = 0;
        std::thread toPeer([&] { sendAll(c, 1); });
        std::thread toMe([&] { sendAll(a, 2); });
        std::thread peerReads([&] { atPeer = receiveAll(a, 1); });
        atMe = receiveAll(c, 2);
        toPeer.join();
        toMe.join();
        peerReads.join();
        capEnd = true;
        capture.join();
        ::close(cap);
        ::close(a);
        ::close(c);
        EXPECT_EQ(atPeer, kBytes) << log.text();
        EXPECT_EQ(atMe, kBytes) << log.text();
        EXPECT_EQ(peerWriteErrors.load(), 0);

        // The device's own counters: with the offloads the kernel handed over
        // super-frames (more bytes than the MTU per packet on average) and
        // took some from the facade (the average of what it took depends on
        // how many of the buddy's frames each drain found to coalesce, and
        // its pure ACKs weigh it down), without them none was bigger than a
        // frame.
        const auto rx = counters(*ns, kTap, "rx"), tx = counters(*ns, kTap, "tx");
        ASSERT_GT(rx.second, 0u);
        ASSERT_GT(tx.second, 0u);
        if (offloads) {
            EXPECT_GT(superIn, 0u) << rx.first << " bytes in " << rx.second;
            EXPECT_GT(tx.first / tx.second, 1414u) << tx.first << " bytes in " << tx.second;
        } else {
            EXPECT_EQ(superIn, 0u);
            EXPECT_LE(rx.first / rx.second, 1414u) << rx.first << " bytes in " << rx.second;
            EXPECT_LE(tx.first / tx.second, 1414u) << tx.first << " bytes in " << tx.second;
        }
        EXPECT_FALSE(log.contains("dropped:")) << log.text();
        EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
    }

    std::unique_ptr<TestNs> peer;
    int peerFd = -1;
    std::thread pump;
    std::atomic<bool> stopPump{false};
    std::atomic<int> peerWriteErrors{0};
};

TEST_F(KernelTcpNetns, MegabytesBothWaysWithTheTapOffloads) { moveBytesBothWays(true); }

TEST_F(KernelTcpNetns, MegabytesBothWaysFrameByFrame) { moveBytesBothWays(false); }

TEST_F(FacadeNetns, DeviceDeletedUnderTheFacadeClosesItCleanly) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    // The read pending on the descriptor fails once the interface is gone:
    // the facade closes (state 5) instead of throwing out of its thread.
    ASSERT_TRUE(ns->run(std::string("link del ") + kTap));
    EXPECT_TRUE(sawState(VIF_CLOSED)) << log.text();
    EXPECT_TRUE(NetLab::waitFor([] { return !JfsVIF::isStarted(); }, kWaitMs));
    EXPECT_TRUE(log.contains("closing the virtual interface: TAP read error")) << log.text();
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

TEST_F(FacadeNetns, AVipThatCannotBePutBackClosesTheFacadeCleanly) {
    JprLogCapture log;
    ASSERT_EQ(start(), 0) << log.text();
    ASSERT_TRUE(sawState(VIF_VIP_CONFIG)) << log.text();
    // Renamed under the daemon: the tool finds no interface of the
    // configured name to put the VIP on, and says so with its exit status.
    ASSERT_TRUE(ns->run(std::string("link set dev ") + kTap + " down"));
    ASSERT_TRUE(ns->run(std::string("link set dev ") + kTap + " name tap55"));
    ASSERT_EQ(JfsVIF::post2restoreVIPs(), 0);
    EXPECT_TRUE(sawState(VIF_CLOSED)) << log.text();
    EXPECT_TRUE(NetLab::waitFor([] { return !JfsVIF::isStarted(); }, kWaitMs));
    EXPECT_TRUE(log.contains("closing the virtual interface: unable to restore IP address (203.0.113.5/24) for "
                             "device tap5"))
        << log.text();
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

}  // namespace
