// A hostile peer in a third namespace (a UDP socket of this test process on
// 198.51.100.3:10500) against stacks on the lab: forged CLOSEs, a bare
// UPDATE, R1s with K 29 or without R1_COUNTER, garbage after valid headers,
// a flood of I1s from random HITs. The stacks keep running, their tables
// stay small and an established link keeps carrying data. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostilePeer.h"
#include "JipConstants.h"
#include "JipPacket.h"
#include "JprConfig.h"
#include "JprDropLimiter.h"
#include "JprHostileR1.h"
#include "JprSkip.h"
#include "JprTestConfig.h"
#include "JprTestScale.h"
#include "JprUdpStats.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "JtvValues.h"
#include "PifLabKit.h"
#include "RandomHit.h"

using namespace piflab;
using namespace jelvan;
using jelvan::testsupport::hostileR1;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* const kHostileProgram = PIF_STACK_PROGRAM;
constexpr std::uint16_t kHipPort = HostilePeer::kStackPort;

JipHIT::ConstPtr hitOf(const std::string& text) { return JipHIT::create(text); }

Bytes blank(JipPacket::PacketType type, const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to) {
    return JipPacket::createBlank(type, from, to)->toBytes();
}

std::string hexOf(const Bytes& b) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t x : b) {
        out += kDigits[x >> 4];
        out += kDigits[x & 15];
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A JDB_SAVE from one HIT to another with pad bytes of ECHO_REQUEST: large
// enough to be cut when it travels in a sack over UDP.
Bytes jdbSave(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, std::size_t pad) {
    const auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, from, to);
    const Bytes echo(pad, 0x5A);
    p->appendParam(JtvVal_ECHO_REQUEST::create(echo.data(), echo.size(), true));
    return p->toBytes();
}

// The type-66 packets (from, to) carrying payload in FRAGGED_PKT fragments of
// one message, as the cutting of a sack makes them.
std::vector<Bytes> fragmentsOf(const Bytes& payload, std::uint8_t tunnel, std::uint64_t pktId,
                               const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to,
                               std::size_t pieceSize = 648) {
    const JtvVal_FRAGGED_PKT::BufList bufs{boost::asio::buffer(payload)};
    std::vector<Bytes> out;
    const auto pieces = JtvVal_FRAGGED_PKT::createAll(pktId, tunnel, bufs, pieceSize);
    if (!pieces) return out;
    for (const auto& piece : *pieces) {
        const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, from, to);
        carrier->appendParam(piece);
        out.push_back(carrier->toBytes());
    }
    return out;
}

class PifHostile : public ::testing::Test {
protected:
    void SetUp() override {
        mLab = std::make_unique<NetLab>("hos");
        if (!mLab->why().empty()) GTEST_SKIP() << mLab->why();
        ASSERT_EQ(testsupport::initTestConfig(), 0);
        mMe = JprConfig::getMyHIQList().front();
        for (int h : {1, 2, 3}) ASSERT_FALSE((mNs[h] = mLab->addHost(h)).empty()) << mLab->why();
        mA = std::make_unique<Stack>(*mLab, mNs[1], "a", kHostileProgram, stackArgs());
        mB = std::make_unique<Stack>(*mLab, mNs[2], "b", kHostileProgram, stackArgs());
        ASSERT_TRUE(mA->ready()) << mA->why();
        ASSERT_TRUE(mB->ready()) << mB->why();
        mEvil = std::make_unique<HostilePeer>(mNs[3]);
        ASSERT_TRUE(mEvil->ok()) << "no socket in the hostile namespace";
    }
    void TearDown() override {
        for (Stack* s : {mA.get(), mB.get()}) {
            if (!s) continue;
            EXPECT_EQ(s->sanitizerReport(), "") << "stack on " << s->ns();
        }
    }
    void establish() {
        ASSERT_TRUE(mA->send(mA->linkCmd(*mB)));
        ASSERT_TRUE(mA->waitState(mB->hit(), kEstablished, 30000)) << mA->output();
        ASSERT_TRUE(mB->waitState(mA->hit(), kEstablished, 30000)) << mB->output();
    }
    // DATA sacks from A reach B again. A flood may still fill B's socket
    // buffer for a while, and the kernel drops what does not fit: send a few
    // at a time until some arrive (bounded).
    void dataStillFlows() {
        const std::string tag = "DATA " + mA->hit();
        const std::size_t before = mB->countLines(tag);
        bool arrived = false;
        for (int round = 0; round < 10 && !arrived; ++round) {
            ASSERT_TRUE(mA->send("data " + mB->hit() + " 3 1400"));
            arrived = NetLab::waitFor([&] { return mB->countLines(tag) > before; }, 5000);
        }
        EXPECT_TRUE(arrived) << mB->output();
    }
    void stillRunning(long maxNodes) {
        EXPECT_TRUE(mB->proc().running()) << mB->output();
        const Tables t = mB->tables();
        EXPECT_GE(t.nodes, 0) << "no answer to a dump";
        EXPECT_LE(t.nodes, maxNodes);
        EXPECT_LE(t.links, maxNodes);
        EXPECT_LE(t.spis, maxNodes);
    }

    void exchangeDuringI2Flood(const std::string& shape) {
        establish();
        ASSERT_FALSE((mNs[4] = mLab->addHost(4)).empty()) << mLab->why();
        Stack c(*mLab, mNs[4], "c", kHostileProgram, stackArgs());
        ASSERT_TRUE(c.ready()) << c.why();
        // 6,000 I2s a second against a plain build: a sanitized one does the
        // same work per packet several times slower, so it gets the same flood
        // in its own time (what the budget must hold does not depend on the
        // machine's speed, whether every sack of C comes through does).
        using testsupport::scaledMs;
        const int rate = 6000 / testsupport::testTimeScale();
        auto& flood = mLab->start(mNs[3], "i2" + shape,
                                  {PIF_FLOOD_PROGRAM, "i2", "--to", mB->ip() + ":" + std::to_string(kHipPort), "--hit",
                                   mB->hit(), "--as", mA->hit(), "--shape", shape, "--rate", std::to_string(rate),
                                   "--seconds", "15"});
        // The flood starts once its R1 came.
        ASSERT_TRUE(NetLab::waitFor(
            [&] { return flood.output().find("R1 K ") != std::string::npos || !flood.running(); }, scaledMs(20000)))
            << flood.output();
        ASSERT_TRUE(flood.running()) << flood.output();
        ASSERT_TRUE(c.send(c.linkCmd(*mB)));
        const bool up =
            NetLab::waitFor([&] { return c.state(mB->hit()) == kEstablished || !flood.running(); }, scaledMs(60000));
        EXPECT_TRUE(up && flood.running() && c.state(mB->hit()) == kEstablished)
            << "C's exchange did not complete while the flood ran\n"
            << flood.output();
        // And C's sacks reach B whole while the flood lasts: B keeps up with
        // its socket (it used to fall behind the flood's Diffie-Hellman work
        // and the kernel dropped what did not fit, C's datagrams among them).
        constexpr int kBurst = 25;
        std::vector<long long> seq;
        int bursts = 0;
        while (flood.running() && up) {
            ASSERT_TRUE(c.send("seq " + mB->hit() + " " + std::to_string(bursts * kBurst) + " " +
                               std::to_string(kBurst) + " 1000"));
            const long long want = static_cast<long long>(bursts + 1) * kBurst;
            ASSERT_TRUE(NetLab::waitFor([&] {
                seq = mB->ask("seqcount", "SEQ");
                return seq.size() == 3 && (seq[0] + seq[1] >= want || seq[2] > 0);
            }, scaledMs(20000))) << "burst " << bursts << " did not arrive";
            ASSERT_EQ(seq[1], 0) << "sacks lost by burst " << bursts << "\n" << flood.output();
            ASSERT_EQ(seq[2], 0) << "sacks repeated or out of order by burst " << bursts;
            ++bursts;
        }
        ASSERT_TRUE(NetLab::waitFor([&] { return !flood.running(); }, scaledMs(60000)));
        EXPECT_NE(flood.output().find("SENT "), std::string::npos) << flood.output();
        EXPECT_GE(bursts, 2);
        // A's association stays up through it all.
        EXPECT_EQ(mB->state(mA->hit()), kEstablished);
        EXPECT_TRUE(mB->proc().running());
        EXPECT_EQ(c.sanitizerReport(), "");
    }

    std::unique_ptr<NetLab> mLab;
    std::map<int, std::string> mNs;
    JipMyHostID::ConstPtr mMe;
    std::unique_ptr<Stack> mA, mB;
    std::unique_ptr<HostilePeer> mEvil;
};

// Packets claiming to come from B's established peer A, sent by the hostile host.
TEST_F(PifHostile, ForgedCloseAndBareUpdateLeaveTheAssociationUp) {
    establish();
    const auto a = hitOf(mA->hit()), b = hitOf(mB->hit());
    mEvil->sendHip(mB->ip(), blank(JipPacket::pktype_UPDATE, a, b));
    EXPECT_TRUE(NetLab::waitFor([&] { return mB->logHas("drop UPDATE outside this association's META sack"); },
                                10000))
        << mB->log();
    const auto close = JipPacket::createBlank(JipPacket::pktype_CLOSE, a, b);
    close->appendParam(JtvVal_ECHO_REQUEST::create(b->data(), 16, true));
    const std::uint8_t mac[20] = {1, 2, 3};
    close->appendParam(JtvVal_HMAC::create(mac, 20));
    close->appendParam(JtvVal_HIP_SIGNATURE::create(*close, *mMe));
    mEvil->sendHip(mB->ip(), close->toBytes());
    mEvil->sendHip(mB->ip(), blank(JipPacket::pktype_CLOSE, a, b));
    dataStillFlows();
    EXPECT_EQ(mB->state(mA->hit()), kEstablished);
    EXPECT_FALSE(mB->everReached(mA->hit(), kClosed));
    stillRunning(1);
}

TEST_F(PifHostile, GarbageAndAFloodOfI1sFromRandomHITs) {
    establish();
    std::mt19937 rng(20261213);
    const auto b = hitOf(mB->hit());
    auto garbage = [&](std::size_t n) {
        Bytes g(n);
        for (auto& x : g) x = static_cast<std::uint8_t>(rng());
        return g;
    };
    auto i1 = [&] { return blank(JipPacket::pktype_I1, randomHIT(rng), b); };
    struct Case {
        const char* name;
        Bytes datagram;
    };
    std::vector<Case> cases;
    {
        Bytes h = i1();  // garbage counted in the header length
        const Bytes g = garbage(64);
        h.insert(h.end(), g.begin(), g.end());
        h[1] = static_cast<std::uint8_t>(h.size() / 8 - 1);
        cases.push_back({"garbage inside the header length", HostilePeer::withMarker(h)});
    }
    {
        Bytes h = i1();  // garbage beyond it
        const Bytes g = garbage(200);
        h.insert(h.end(), g.begin(), g.end());
        cases.push_back({"garbage after the packet", HostilePeer::withMarker(h)});
    }
    {
        Bytes h = i1();  // a header that claims more than came
        h[1] = 255;
        cases.push_back({"header longer than the datagram", HostilePeer::withMarker(h)});
    }
    {
        Bytes h = blank(JipPacket::pktype_UPDATE, randomHIT(rng), b);
        const Bytes g = garbage(48);
        h.insert(h.end(), g.begin(), g.end());
        h[1] = static_cast<std::uint8_t>(h.size() / 8 - 1);
        cases.push_back({"UPDATE with garbage parameters", HostilePeer::withMarker(h)});
    }
    cases.push_back({"marker and three bytes", Bytes{0, 0, 0, 0, 0x3b, 4, 1}});
    cases.push_back({"random bytes after the marker", HostilePeer::withMarker(garbage(1400))});
    cases.push_back({"a sack of an unknown SPI", garbage(1400)});
    cases.push_back({"empty datagram", Bytes()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 20; ++i) mEvil->sendRaw(mB->ip(), c.datagram);
        EXPECT_TRUE(mB->proc().running());
    }
    // The flood: each I1 is answered from the R1 cache without a node, as
    // far as the budget of R1s to one unverified address goes; once it has
    // refilled, the next I1 gets its R1 again.
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        mEvil->sendHip(mB->ip(), i1());
        if (i % 100 == 0) mEvil->drain();
    }
    EXPECT_TRUE(NetLab::waitFor(
        [&] {
            mEvil->sendHip(mB->ip(), i1());
            return !mEvil->await(JipPacket::pktype_R1, 250).empty();
        },
        10000))
        << "the stack answers I1s no more";
    dataStillFlows();
    EXPECT_EQ(mB->state(mA->hit()), kEstablished);
    stillRunning(1);
}

// I1s at 2,000 a second from 32 addresses of B's own segment that no host
// answers ARP for: each R1 would wait in the kernel's neighbour queue for the
// 3 s of probes, charged to B's one UDP socket. The R1s stay within their
// budget and their share of the socket, so B's sacks to A keep going out
// while the flood lasts: every burst arrives whole and in order, and the
// socket never refuses a datagram for want of room.
TEST_F(PifHostile, ForgedI1sFromSilentOnLinkAddressesLeaveTheAssociationsRoom) {
    establish();
    const auto sndbufErrors = [&] { return testsupport::udpCounter(mB->proc().pid(), "SndbufErrors"); };
    const long long errorsBefore = sndbufErrors();
    ASSERT_GE(errorsBefore, 0) << "no UDP counters of B's namespace";
    auto& flood = mLab->start(mNs[3], "flood",
                              {PIF_FLOOD_PROGRAM, "i1", "--to", mB->ip() + ":" + std::to_string(kHipPort), "--hit",
                               mB->hit(), "--sources", "198.51.100.200/32", "--rate", "2000", "--seconds", "8"});
    constexpr int kBurst = 25;
    std::vector<long long> seq;
    int bursts = 0;
    while (flood.running() || bursts < 2) {
        ASSERT_TRUE(mB->send("seq " + mA->hit() + " " + std::to_string(bursts * kBurst) + " " +
                             std::to_string(kBurst) + " 1400"));
        const long long want = static_cast<long long>(bursts + 1) * kBurst;
        ASSERT_TRUE(NetLab::waitFor([&] {
            seq = mA->ask("seqcount", "SEQ");
            return seq.size() == 3 && (seq[0] + seq[1] >= want || seq[2] > 0);
        }, 20000)) << "burst " << bursts << " did not arrive\n" << mB->log().substr(0, 4000);
        ASSERT_EQ(seq[1], 0) << "sacks lost by burst " << bursts;
        ASSERT_EQ(seq[2], 0) << "sacks repeated or out of order by burst " << bursts;
        ++bursts;
    }
    EXPECT_NE(flood.output().find("SENT "), std::string::npos) << flood.output();
    EXPECT_GE(bursts, 4);
    EXPECT_EQ(sndbufErrors(), errorsBefore);
    EXPECT_FALSE(mB->logHas("UDP send queue full")) << mB->log().substr(0, 4000);
    EXPECT_EQ(mB->state(mA->hit()), kEstablished);
    stillRunning(1);
}

// I2s that are not copies from one address of the segment, each answering
// the puzzle of the R1 the attacker got for A's HIT (A is B's established
// peer: such I2s reach the full checks every time, where an unknown HIT's
// link would rest after its first failure): a fresh solution per I2, or one
// solution with a random Diffie-Hellman value each time. A third machine's
// base exchange with B completes while the flood still runs, and its sacks
// reach B whole meanwhile (before B budgeted that work, it fell behind the
// flood's Diffie-Hellman and lost C's datagrams with the flood's).
TEST_F(PifHostile, FreshPuzzleSolutionsPerI2LeaveAnotherMachinesExchange) { exchangeDuringI2Flood("solutions"); }

TEST_F(PifHostile, OneSolutionWithRandomDiffieHellmanValuesLeavesAnotherMachinesExchange) {
    exchangeDuringI2Flood("dh");
}

// A crowd of forged sources: I2s at 2,000 a second from 2,048 addresses
// that no R1 of B ever went to, each with a fresh I, the opaque the R1
// cache's public fold once gave it (its secret read off one R1 the attacker
// got at its own address) and a K 5 solution; half of them claim A's HIT (B's
// established peer, whose I2s reach the full checks every time), half a
// fresh HIT each. Each is refused for its puzzle at the cost of a keyed
// hash: B makes no node for it and its budget of full I2 checks neither
// counts it nor follows its address. A machine behind a source NAT (address
// and port rewritten on the way, as a home router does) logs in to B
// meanwhile: its puzzle is bound to the address B answered, which its I2
// comes from too. Before, such I2s made nodes and took full checks from the
// common budget and its reserve.
TEST_F(PifHostile, ACrowdOfForgedSourcesWithMadeUpPuzzlesLeavesANattedMachinesLogIn) {
    establish();
    JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
    const std::string natIp = NetLab::ipOf(44);
    ASSERT_FALSE((mNs[4] = mLab->addHost(4)).empty()) << mLab->why();
    // C's datagrams to B leave with the NAT's address and a port of its range.
    const std::string nft = "ip netns exec " + mNs[4] + " nft ";
    ASSERT_TRUE(NetLab::ipIn(mNs[4], {"addr add " + natIp + "/32 dev eth0"}));
    ASSERT_TRUE(NetLab::sh(nft + "add table ip qbxnat"));
    ASSERT_TRUE(NetLab::sh(nft + "'add chain ip qbxnat post { type nat hook postrouting priority 100; }'"));
    ASSERT_TRUE(NetLab::sh(nft + "add rule ip qbxnat post ip daddr " + mB->ip() +
                           " udp dport " + std::to_string(kHipPort) + " counter snat to " + natIp +
                           ":20000-29999 random"));
    Stack c(*mLab, mNs[4], "c", kHostileProgram, stackArgs());
    ASSERT_TRUE(c.ready()) << c.why();
    // B's answers to the forged sources, if any, go to the hostile host.
    ASSERT_TRUE(NetLab::sh("ip -n " + mNs[2] + " route add 198.18.0.0/15 via " + NetLab::ipOf(3)));

    const std::vector<long long> before = mB->ask("gate", "GATE");
    ASSERT_EQ(before.size(), 7u) << mB->output();
    using testsupport::scaledMs;
    // Each half at 1,000 a second: ten times what the budget of full checks
    // refills, and light enough beside the other namespace tests' floods.
    const int rate = 1000 / testsupport::testTimeScale();
    const auto crowdOf = [&](const std::string& name, const std::string& sources,
                             const std::string& as) -> NetLab::Proc& {
        std::vector<std::string> argv = {PIF_FLOOD_PROGRAM, "crowd", "--to",
                                         mB->ip() + ":" + std::to_string(kHipPort), "--hit", mB->hit(),
                                         "--sources", sources, "--k", "5", "--rate", std::to_string(rate),
                                         "--seconds", "12"};
        if (!as.empty()) argv.insert(argv.end(), {"--as", as});
        return mLab->start(mNs[3], name, argv);
    };
    const auto crowdStart = std::chrono::steady_clock::now();
    NetLab::Proc* crowds[] = {&crowdOf("crowd-a", "198.18.0.1/1024", mA->hit()),
                              &crowdOf("crowd-hits", "198.18.8.1/1024", "")};
    const auto running = [&] { return crowds[0]->running() && crowds[1]->running(); };
    for (NetLab::Proc* crowd : crowds) {
        ASSERT_TRUE(NetLab::waitFor(
            [&] { return crowd->output().find("R1 K ") != std::string::npos || !crowd->running(); }, scaledMs(20000)))
            << crowd->output();
    }
    ASSERT_TRUE(running()) << crowds[0]->output() << crowds[1]->output();
    // The crowd is under way: B has looked at a hundred of its I2s (refused
    // them for their puzzle, or given them to the budget).
    const auto seen = [](const std::vector<long long>& g) {
        return g.size() == 7 ? g[0] + g[1] + g[2] + g[3] + g[4] : 0;
    };
    ASSERT_TRUE(NetLab::waitFor(
        [&] { return seen(mB->ask("gate", "GATE")) > seen(before) + 100 || !running(); }, scaledMs(20000)));
    ASSERT_TRUE(running()) << "the crowd ended before C began\n" << crowds[0]->output() << crowds[1]->output();
    ASSERT_TRUE(c.send(c.linkCmd(*mB)));
    const bool up = NetLab::waitFor(
        [&] { return (c.state(mB->hit()) == kEstablished && mB->state(c.hit()) == kEstablished) || !running(); },
        scaledMs(60000));
    EXPECT_TRUE(up && running()) << "C's exchange did not complete while the crowd ran\n"
                                 << mB->log().substr(0, 4000);
    long long sent = 0;
    for (NetLab::Proc* crowd : crowds) {
        ASSERT_TRUE(NetLab::waitFor([&] { return !crowd->running(); }, scaledMs(60000)));
        long long n = 0;
        double seconds = 0;
        const std::string out = crowd->output();
        ASSERT_NE(out.find("SENT "), std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + out.find("SENT "), "SENT %lld %lf", &n, &seconds), 2) << out;
        sent += n;
    }
    // Every I2 B read since: the crowd's, refused for the puzzle.
    for (int i = 0; i < 3; ++i) mB->ask("gate", "GATE");
    const std::vector<long long> after = mB->ask("gate", "GATE");
    ASSERT_EQ(after.size(), 7u);
    EXPECT_GE(after[0] - before[0], sent / 2) << crowds[0]->output() << crowds[1]->output();
    // C's exchange is all the budget counted: one full check (two if its
    // I2 was rebuilt), one more source followed; nothing refused for want of it.
    EXPECT_GE(after[1] - before[1], 1);
    EXPECT_LE(after[1] - before[1], 2);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4], before[4]);
    EXPECT_LE(after[5] - before[5], 1);
    EXPECT_LE(after[6] - before[6], 2);
    // C came through its NAT, and is established on both sides.
    const std::string rules = NetLab::capture(nft + "list chain ip qbxnat post");
    const auto counted = rules.find("counter packets ");
    ASSERT_NE(counted, std::string::npos) << rules;
    EXPECT_GT(std::atol(rules.c_str() + counted + 16), 0L) << rules;
    EXPECT_EQ(c.state(mB->hit()), kEstablished);
    EXPECT_EQ(mB->state(c.hit()), kEstablished);
    EXPECT_EQ(mB->state(mA->hit()), kEstablished);
    // The refusals' lines are few: the log's limiter lets a kind of line
    // write a budget per window, whatever the sources, however many came.
    const std::size_t lines = occurrences(mB->log(), "is not one we issued there");
    const JprDropLimits limits;
    const long long windows =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - crowdStart).count() /
            limits.windowUs + 2;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(static_cast<long long>(lines), windows * limits.kindBurst) << "sent " << sent;
    stillRunning(2);
    EXPECT_EQ(c.sanitizerReport(), "");
}

// Forged pings at 8,000 a second from 4,096 addresses (more than the table
// of answered addresses holds; B routes them to the hostile host) while a
// real querier on the hostile host pings B every 2.1 s from its own address,
// new to the table each time: it keeps getting its answers (a full table
// used to refuse every new address until its next sweep: half of them).
TEST_F(PifHostile, ForgedPingsFromManyAddressesLeaveARealQuerierAnswered) {
    ASSERT_TRUE(NetLab::sh("ip -n " + mNs[2] + " route add 198.18.0.0/15 via " + NetLab::ipOf(3)));
    auto& flood = mLab->start(mNs[3], "pings",
                              {PIF_FLOOD_PROGRAM, "jcmp", "--to", mB->ip() + ":" + std::to_string(kHipPort), "--hit",
                               mB->hit(), "--sources", "198.18.0.1/4096", "--rate", "8000", "--seconds", "12",
                               "--every-ms", "2100"});
    ASSERT_TRUE(NetLab::waitFor([&] { return !flood.running(); }, 60000)) << flood.output();
    long long asked = 0, answered = 0;
    const std::string out = flood.output();
    const auto at = out.find("REAL ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "REAL %lld %lld", &asked, &answered), 2) << out;
    EXPECT_GE(asked, 5);
    EXPECT_GE(answered, asked - 1) << out;
    EXPECT_TRUE(mB->proc().running());
}

// A JCMP query bare over UDP from an address nobody verified: a ping that
// records its route gets its PONG there with the route and B in it (a HIT
// more than the query); one whose answer would pass the bound (nested for
// three relays) gets none, and the log says why.
TEST_F(PifHostile, AnUnverifiedPingThatRecordsItsRouteGetsItsPongOnly) {
    std::mt19937 rng(20261215);
    const auto querier = randomHIT(rng), x = randomHIT(rng), y = randomHIT(rng);
    const auto b = hitOf(mB->hit());
    const auto ping = [&](std::uint16_t id) {
        const auto q = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, querier, b);
        q->appendParam(JtvVal_PING_REQUEST::create(id, 0, 0, 77));
        return q;
    };
    const auto recorded = ping(0x1234);
    ASSERT_TRUE(recorded->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(JtvVal_RECORD_ROUTE::HITQList{x, y})));
    mEvil->sendHip(mB->ip(), recorded->toBytes());
    const Bytes got = mEvil->await(JipPacket::pktype_JCMP_QUERY, 10000);
    ASSERT_FALSE(got.empty()) << mB->log();
    EXPECT_LE(got.size(), recorded->toBytes().size() + JipHIT::kBytes);
    const auto pong = JipPacket::parseIntBuf(std::make_shared<Bytes>(got), JioAddr::Ptr(), nullptr, 0);
    ASSERT_TRUE(pong);
    ASSERT_TRUE(pong->getParam(JtvTypes::PING_RESPONSE));
    EXPECT_EQ(pong->getParam(JtvTypes::PING_RESPONSE)->getPingId(), 0x1234);
    const auto route = pong->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    const auto hits = route->getHITQListPtr();
    ASSERT_TRUE(hits);
    std::vector<std::string> hops;
    for (const auto& h : *hits) hops.push_back(to_string(*h));
    EXPECT_EQ(hops, (std::vector<std::string>{to_string(*x), to_string(*y), mB->hit()}));

    const auto nested = ping(0x1235);
    ASSERT_TRUE(nested->appendParam(
        std::make_shared<JtvVal_REPLY_ROUTE>(JtvVal_REPLY_ROUTE::HITQList{randomHIT(rng), randomHIT(rng), randomHIT(rng)})));
    mEvil->sendHip(mB->ip(), nested->toBytes());
    ASSERT_TRUE(NetLab::waitFor([&] { return mB->logHas("from an unverified address"); }, 10000)) << mB->log();
    EXPECT_TRUE(mEvil->received().empty());
    EXPECT_TRUE(mB->proc().running());
}

// B links to the hostile host, which answers with a forged CLOSE and R1s
// that must be refused.
TEST_F(PifHostile, RefusedR1sAndACloseBeforeAssociation) {
    const std::string evil = to_string(*mMe->refHITPtr());
    const std::string seed = "seed " + evil + " " + NetLab::ipOf(3) + " " + std::to_string(kHipPort);
    const auto bHit = hitOf(mB->hit());
    struct Case {
        const char* name;
        std::uint8_t k;
        bool withCounter;
        const char* logged;
    };
    const Case cases[] = {
        {"K 29", 29, true, "puzzle difficulty K=29 above 28 refused"},
        {"no R1_COUNTER", 1, false, "R1 refused (1)"},
    };
    std::size_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's link must have gone, not only be unseen by the
        // stack's 5 ms look (it fails within a few ms): a seed sent while
        // that link still fails is not linked again.
        ASSERT_TRUE(NetLab::waitFor([&] { return occurrences(mB->log(), "node " + evil + " is freed") >= done; },
                                    10000))
            << mB->log();
        ASSERT_TRUE(NetLab::waitFor([&] { return mB->state(evil) == kGone; }, 10000)) << mB->output();
        mEvil->drain();
        ASSERT_TRUE(mB->send(seed));
        ASSERT_FALSE(mEvil->await(JipPacket::pktype_I1, 10000).empty()) << "no I1 from the stack";
        // A CLOSE in I1-SENT cannot be verified: ignored.
        mEvil->sendHip(mB->ip(), blank(JipPacket::pktype_CLOSE, mMe->refHITPtr(), bHit));
        EXPECT_TRUE(NetLab::waitFor([&] { return mB->logHas("recv'ed CLOSE while in JstI1Sent; ignore it"); }, 10000));
        mEvil->sendHip(mB->ip(), hostileR1(mMe, bHit, c.k, c.withCounter, 7));
        EXPECT_TRUE(NetLab::waitFor([&] { return mB->logHas(c.logged); }, 10000)) << mB->log();
        EXPECT_TRUE(NetLab::waitFor([&] { return mB->everReached(evil, kFailed); }, 10000)) << mB->output();
        EXPECT_FALSE(mB->everReached(evil, kI2Sent));
        ++done;
    }
    stillRunning(1);
}

// The hostile host claims A's HIT, A having an association with B, and
// sends bare fragments that would come together into a JDB_SAVE (a bare HIP
// packet, tunnel 16) and into a META sack's content (tunnel 1) holding one:
// B drops each fragment before reassembly, and its storing-peer hook sees
// nothing. The same JDB_SAVE that A itself sends in its sacks, cut the same
// way, is put together and reaches the hook.
TEST_F(PifHostile, BareFragmentsClaimingAnAssociatedPeerAreDropped) {
    establish();
    const auto a = hitOf(mA->hit()), b = hitOf(mB->hit());
    const Bytes save = jdbSave(a, b, 1400);
    std::uint64_t pktId = 0x9000;
    for (std::uint8_t tunnel : {16, 1}) {
        SCOPED_TRACE(static_cast<int>(tunnel));
        const auto pieces = fragmentsOf(save, tunnel, ++pktId, a, b);
        ASSERT_GE(pieces.size(), 2u);
        const std::size_t before = occurrences(mB->log(), "drop FRAGGED_PKT");
        for (const Bytes& piece : pieces) mEvil->sendHip(mB->ip(), piece);
        // (Lines about one source are limited: at least one per message.)
        EXPECT_TRUE(NetLab::waitFor([&] { return occurrences(mB->log(), "drop FRAGGED_PKT") > before; }, 10000))
            << mB->log();
    }
    // A's own sack, cut because it is large: the hook's line shows it came together.
    ASSERT_TRUE(mA->send("rawmeta " + mB->hit() + " " + hexOf(save)));
    EXPECT_TRUE(NetLab::waitFor([&] { return mB->has("JDB 70 " + mA->hit()); }, 10000)) << mB->output();
    EXPECT_EQ(mB->countLines("JDB 70 "), 1u) << "the stranger's fragments reached the storing peer";
    dataStillFlows();
    EXPECT_EQ(mB->state(mA->hit()), kEstablished);
    EXPECT_FALSE(mB->logHas("Invariant violated")) << mB->log();
    stillRunning(1);
}

// A type-66 packet (from, to) whose only parameter is RELAYED with message.
Bytes relayedOf(const Bytes& message, const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to) {
    const auto p = JipPacket::createBlank(JipPacket::pktype_META, from, to);
    p->appendParam(JtvVal_RELAYED::create(message));
    return p->toBytes();
}

// A's own META sacks carry, twenty times each, what a peer of an
// association may send B that does not make a message: relayed content that
// is none, or that is for B itself, and fragments that come together into a
// packet whose parameter runs past its end or into no META content. B drops
// each with its reason in a few lines (limited per peer, however many come),
// its storing-peer hook sees nothing, and the association goes on carrying
// data.
TEST_F(PifHostile, HostileContentInsideAnAssociationIsALoggedDrop) {
    establish();
    const auto a = hitOf(mA->hit()), b = hitOf(mB->hit());
    Bytes badTlv = jdbSave(a, b, 64);
    badTlv[kHipHeaderBytes + 3] = 0xF0;  // the first parameter's length runs past the packet
    Bytes zeroThenSave{0, 0, 0, 0};
    std::mt19937 rng(20261214);
    const Bytes save = jdbSave(randomHIT(rng), b, 64);
    zeroThenSave.insert(zeroThenSave.end(), save.begin(), save.end());
    Bytes noMeta(96);
    for (std::size_t i = 0; i < noMeta.size(); ++i) noMeta[i] = static_cast<std::uint8_t>(i * 7 + 1);
    struct Case {
        const char* name;
        std::vector<Bytes> sacked;  // the HIP packets A sends in its sacks, in order
        const char* logged;
    };
    const Case cases[] = {
        {"relayed content shorter than its first word", {relayedOf({0, 0}, a, b)},
         "relayed data without inner payload"},
        {"relayed bytes that are no packet", {relayedOf(Bytes{0, 0, 0, 0, 0x3b, 0x40, 0x45}, a, b)},
         "unable to restored JipPacket from RELAYED TLV."},
        {"relayed packet for this host", {relayedOf(zeroThenSave, a, b)}, "is for this host: dropped"},
        {"reassembled packet with a parameter past its end",
         fragmentsOf(badTlv, 16, 0xA001, a, b, badTlv.size() / 2 + 8), "Return Error: NULL packet detected"},
        {"reassembled META content that is no packet", fragmentsOf(noMeta, 1, 0xA002, a, b, 56),
         "Return Error: NULL inbound meta message detected"},
    };
    constexpr int kTimes = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.sacked.empty());
        for (int i = 0; i < kTimes; ++i) {
            for (const Bytes& p : c.sacked) ASSERT_TRUE(mA->send("rawmeta " + mB->hit() + " " + hexOf(p)));
        }
        EXPECT_TRUE(NetLab::waitFor([&] { return mB->logHas(c.logged); }, 10000)) << mB->log();
        // The DATA sent after them arrives after they were handled.
        dataStillFlows();
        EXPECT_EQ(mB->state(mA->hit()), kEstablished);
        // Five lines per peer and 10 s window; the sending may straddle two.
        EXPECT_LE(occurrences(mB->log(), c.logged), 10u) << mB->log();
    }
    EXPECT_EQ(mB->countLines("JDB "), 0u) << "hostile content reached the storing peer";
    EXPECT_FALSE(mB->logHas("Invariant violated")) << mB->log();
    stillRunning(1);
}

}  // namespace
