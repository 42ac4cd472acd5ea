// The association on the wire, between pif_stack programs on a lab: where a
// replayed I2 and a forged sack lead the responder, what a leaving stack
// sends its peers, which end sends heartbeats, and the address an I2
// announces. Every wait is on something the stacks report or the capture
// holds, under a generous deadline. Needs root and namespaces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostilePeer.h"
#include "JprSkip.h"
#include "PifNetnsFixture.h"

using namespace piflab;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t word(const Bytes& b, std::size_t off) {
    return static_cast<std::uint32_t>(b[off]) << 24 | static_cast<std::uint32_t>(b[off + 1]) << 16 |
           static_cast<std::uint32_t>(b[off + 2]) << 8 | b[off + 3];
}

class AssocNetns : public PifNetns {
protected:
    // a links b (a seed link) while a capture on ns runs; a's I2 as captured
    // (empty, the test failed, when none was).
    Bytes establishCapturingI2(Stack& a, Stack& b, const std::string& ns) {
        const std::string file = "i2-" + ns + ".pcap";
        if (!mLab->startCapture(ns, file, "udp port 10500")) {
            ADD_FAILURE() << "tshark did not start capturing";
            return {};
        }
        establish(a, b);
        const std::string pcap = mLab->dir() + "/" + file;
        const bool seen = NetLab::waitFor([&] { return !ofType(hipFramesOfFile(pcap), 3, a.ip()).empty(); }, kCaptureMs);
        const auto i2s = ofType(hipFrames(pcap), 3, a.ip());
        mLab->stopCapture(file);
        EXPECT_TRUE(seen) << "no I2 from " << a.ip() << " captured";
        return i2s.empty() ? Bytes() : i2s.front().hip;
    }
};

// ---- addresses: learnt only from what proves the association's keys ----------------

// A copy of the initiator's I2, sent again from its own address but another
// port while the association is up, gets the responder's R2 there once (the
// initiator may have missed it), a second copy at once gets none, and the
// responder's traffic does not move: its data goes to the initiator alone.
TEST_F(AssocNetns, AReplayedI2FromAnotherPortGetsOneR2AndNoTraffic) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    Stack& a = stack(1);
    Stack& b = stack(2);
    HostilePeer replayer(hostNs(1), HostilePeer::kStackPort + 1);
    ASSERT_TRUE(replayer.ok()) << "no socket on " << a.ip() << ":" << HostilePeer::kStackPort + 1;
    const Bytes i2 = establishCapturingI2(a, b, b.ns());
    ASSERT_FALSE(i2.empty());

    std::vector<Bytes> got;
    const auto count = [&](bool hip, int type) {
        for (Bytes& d : replayer.received()) got.push_back(std::move(d));
        std::size_t n = 0;
        for (const Bytes& d : got) {
            if (d.size() < 4) continue;
            if (!hip && word(d, 0) != 0) ++n;
            if (hip && word(d, 0) == 0 && d.size() >= 44 && (d[6] & 0x7f) == type) ++n;
        }
        return n;
    };
    const std::string duplicate = "duplicated msg received (I2: [L:" + b.hit() + ",R:" + a.hit() + "])";
    replayer.sendHip(b.ip(), i2);
    ASSERT_TRUE(NetLab::waitFor([&] { return count(true, 4) >= 1; }, 10000)) << b.log();
    ASSERT_TRUE(b.logHas(duplicate)) << b.log();
    replayer.sendHip(b.ip(), i2);
    ASSERT_TRUE(NetLab::waitFor([&] { return b.logHas("copy of the accepted I2 within"); }, 10000)) << b.log();
    EXPECT_EQ(b.state(a.hit()), kEstablished);

    ASSERT_TRUE(b.send("data " + a.hit() + " 5 200"));
    ASSERT_TRUE(NetLab::waitFor([&] { return a.countLines("DATA " + b.hit() + " 200") == 5; }, 10000)) << a.output();
    EXPECT_EQ(count(true, 4), 1u) << "R2s to the replayer";
    EXPECT_EQ(count(false, 0), 0u) << "the responder sent sacks to the replayer";
    // Its node of the initiator knows the initiator's own port only.
    EXPECT_GE(b.tables().nodes, 1);
    ASSERT_TRUE(NetLab::waitFor([&] { return b.logHas("NodeMgr: "); }, 10000)) << b.log();
    const std::string log = b.log();
    const std::string dump = log.substr(log.rfind("NodeMgr: "));
    EXPECT_NE(dump.find(a.ip() + ":" + std::to_string(HostilePeer::kStackPort)), std::string::npos) << dump;
    EXPECT_EQ(dump.find(a.ip() + ":" + std::to_string(HostilePeer::kStackPort + 1)), std::string::npos)
        << "the replayer's address is among the initiator's addresses: " << dump;
}

// ---- forged sacks ------------------------------------------------------------------

void putWord(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// UDP payloads of a capture that src sent, in order (read from the file:
// the wait polls it).
std::vector<Bytes> udpPayloads(const std::string& pcap, const std::string& src) {
    std::vector<Bytes> out;
    for (const auto& d : jelvan::testsupport::udpOfCaptureFile(pcap)) {
        if (d.src == src && d.whole()) out.emplace_back(d.payload.begin(), d.payload.end());
    }
    return out;
}

// The DATA sacks (first word not 0, bit 31 clear) among them.
std::vector<Bytes> dataSacks(const std::vector<Bytes>& payloads) {
    std::vector<Bytes> out;
    for (const Bytes& p : payloads) {
        if (p.size() >= 8 && word(p, 0) != 0 && (word(p, 0) & 0x80000000u) == 0) out.push_back(p);
    }
    return out;
}

// A DATA sack that fails its ICV on an association that exists is an ICV
// failure in the log, not a missing link; an SPI that no link has still is.
TEST_F(AssocNetns, AForgedSackIsLoggedAsAnIcvFailureWhereTheLinkExists) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    Stack& a = stack(1);
    Stack& b = stack(2);
    HostilePeer forger(hostNs(3));
    ASSERT_TRUE(forger.ok());
    ASSERT_TRUE(mLab->startCapture(b.ns(), "sack.pcap", "udp port 10500")) << "tshark did not start capturing";
    establish(a, b);
    ASSERT_TRUE(a.send("data " + b.hit() + " 1 300"));
    ASSERT_TRUE(NetLab::waitFor([&] { return b.countLines("DATA " + a.hit() + " 300") == 1; }, 10000)) << b.output();
    const std::string pcap = mLab->dir() + "/sack.pcap";
    ASSERT_TRUE(NetLab::waitFor([&] { return !dataSacks(udpPayloads(pcap, a.ip())).empty(); }, kCaptureMs));
    const Bytes sack = dataSacks(udpPayloads(pcap, a.ip())).front();
    mLab->stopCapture("sack.pcap");
    const std::uint32_t spi = word(sack, 0);

    struct Case {
        const char* name;
        std::uint32_t spi;
        const char* logged;      // the line the drop must give
        bool saysLinkMissing;    // whether "does not exist" may name this SPI
    };
    const Case cases[] = {
        {"the link's SPI, a sequence number past the window", spi, "inbound buffer authentication error", false},
        {"an SPI no link has", spi ^ 0x00ABCDEFu, "does not exist", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes forged = sack;
        putWord(forged, 0, c.spi);
        putWord(forged, 4, word(sack, 4) + 100000);  // new to the window, so the ICV is looked at
        const auto before = timesOf(b.log(), {c.logged}).size();
        forger.sendRaw(b.ip(), forged);
        ASSERT_TRUE(NetLab::waitFor([&] { return timesOf(b.log(), {c.logged}).size() > before; }, 10000)) << b.log();
        const bool missing = b.logHas("Link w/ SPI 0x" + hex8(c.spi) + " does not exist");
        EXPECT_EQ(missing, c.saysLinkMissing) << b.log();
    }
    EXPECT_EQ(b.state(a.hit()), kEstablished);
}

// ---- the announced address ---------------------------------------------------------

// The value of the first parameter of a type in a HIP packet; empty when none.
Bytes paramValue(const Bytes& hip, int type) {
    if (hip.size() < 40) return {};
    const std::size_t total = std::min<std::size_t>(hip.size(), (static_cast<std::size_t>(hip[1]) + 1) * 8);
    for (std::size_t off = 40; off + 4 <= total;) {
        const int t = hip[off] << 8 | hip[off + 1];
        const std::size_t len = static_cast<std::size_t>(hip[off + 2] << 8 | hip[off + 3]);
        if (len > total - off - 4) return {};
        if (t == type) return Bytes(hip.begin() + off + 4, hip.begin() + off + 4 + len);
        off += (4 + len + 7) / 8 * 8;
    }
    return {};
}

struct Endpoint {
    int family = 0, transport = 0, port = 0;
    std::string ip;
};

// MY_SRCADDRS: endpoint records back to back (8 bytes for IPv4, 20 for IPv6).
std::vector<Endpoint> srcAddrs(const Bytes& value) {
    std::vector<Endpoint> out;
    for (std::size_t off = 0; off + 8 <= value.size();) {
        Endpoint e;
        e.family = value[off];
        e.transport = value[off + 1];
        e.port = value[off + 2] << 8 | value[off + 3];
        e.ip = std::to_string(value[off + 4]) + "." + std::to_string(value[off + 5]) + "." +
               std::to_string(value[off + 6]) + "." + std::to_string(value[off + 7]);
        out.push_back(e);
        off += e.family == 30 ? 20 : 8;
    }
    return out;
}

// A stack whose UDP port the system chose (range 0 to 0) announces that
// port in its I2's MY_SRCADDRS, never port 0.
TEST_F(AssocNetns, TheI2AnnouncesTheBoundUdpPort) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    Stack& a = stack(1, {"--port", "0"});
    Stack& b = stack(2);
    ASSERT_GT(a.port(), 0) << a.output();
    const Bytes i2 = establishCapturingI2(a, b, a.ns());
    ASSERT_FALSE(i2.empty());
    const std::vector<Endpoint> addrs = srcAddrs(paramValue(i2, 34501));
    ASSERT_FALSE(addrs.empty()) << "no MY_SRCADDRS in the I2";
    bool announced = false;
    for (const Endpoint& e : addrs) {
        SCOPED_TRACE(e.ip + ":" + std::to_string(e.port));
        EXPECT_NE(e.port, 0);
        announced = announced || (e.family == 2 && e.transport == 2 && e.ip == a.ip() && e.port == a.port());
    }
    EXPECT_TRUE(announced) << "the I2 does not announce " << a.ip() << ":" << a.port();
}

// ---- heartbeats --------------------------------------------------------------------

// A heartbeat takes 17 to 19 s to come (a fifth of that with the timers
// divided); which end sends the next one is a coin toss, so seeing both ends
// may take a dozen of them.
constexpr int kBothEndsBeatMs = 12 * 19500;

// Update ids of a stack's log lines "UPDATE <id> <what> [L:<me>,R:<peer>]".
std::set<long> updateIds(const std::string& log, const std::string& what, const Stack& me, const Stack& peer) {
    std::set<long> ids;
    const std::regex line("UPDATE ([0-9]+) " + what + " \\[L:" + me.hit() + ",R:" + peer.hit() + "\\]");
    std::istringstream is(log);
    for (std::string l; std::getline(is, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) ids.insert(std::stol(m[1].str()));
    }
    return ids;
}

// Heartbeats that me sent and peer acknowledged.
std::size_t answeredBeats(const Stack& me, const Stack& peer) {
    const std::string log = me.log();
    const std::set<long> beats = updateIds(log, "is a heartbeat", me, peer);
    std::size_t n = 0;
    for (long id : updateIds(log, "acknowledged", me, peer)) n += beats.count(id);
    return n;
}

// Either end of an idle association may send the next heartbeat: over a
// window both ends send some, each answered by the other.
TEST_F(AssocNetns, HeartbeatsComeFromBothEnds) {
    Stack& a = stack(1, fastTimers());
    Stack& b = stack(2, fastTimers());
    establish(a, b);
    const bool both = NetLab::waitFor([&] { return answeredBeats(a, b) > 0 && answeredBeats(b, a) > 0; },
                                      kBothEndsBeatMs);
    const std::size_t fromA = answeredBeats(a, b), fromB = answeredBeats(b, a);
    RecordProperty("heartbeats_initiator", std::to_string(fromA));
    RecordProperty("heartbeats_responder", std::to_string(fromB));
    EXPECT_TRUE(both) << "answered heartbeats: initiator " << fromA << ", responder " << fromB;
    EXPECT_EQ(a.state(b.hit()), kEstablished);
    EXPECT_EQ(b.state(a.hit()), kEstablished);
}

// ---- leaving -----------------------------------------------------------------------

// A stack that stops (as the test program's quit, or as the daemon's network
// object does without waiting) first closes its associations: the peer gets
// CLOSE and answers from CLOSED, and the leaver sees the CLOSE_ACK.
TEST_F(AssocNetns, LeavingClosesEveryAssociationWithCloseAndCloseAck) {
    struct Case {
        const char* name;
        const char* verb;     // how the initiator links the responder
        bool initiatorLeaves;
        const char* command;  // what the leaver is told
        const char* gone;     // what it says once its facade is gone
    };
    const Case cases[] = {
        {"the responder quits a seed link", "seed", false, "quit", "BYE"},
        {"the initiator leaves a sticky buddy link", "buddy", true, "leave", "LEFT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack& a = stack(1);
        Stack& b = stack(2);
        ASSERT_TRUE(a.send(a.linkCmd(b, c.verb)));
        ASSERT_TRUE(a.waitState(b.hit(), kEstablished, kBexMs)) << a.output();
        ASSERT_TRUE(b.waitState(a.hit(), kEstablished, kBexMs)) << b.output();
        Stack& leaver = c.initiatorLeaves ? a : b;
        Stack& peer = c.initiatorLeaves ? b : a;
        ASSERT_TRUE(leaver.send(c.command));
        EXPECT_TRUE(NetLab::waitFor([&] { return leaver.has(std::string(c.gone) + "\n"); }, 20000)) << leaver.output();
        EXPECT_TRUE(NetLab::waitFor([&] { return peer.everReached(leaver.hit(), kClosed); }, 10000)) << peer.output();
        EXPECT_NE(peer.state(leaver.hit()), kEstablished);
        // The CLOSE_ACK took the leaver's link from CLOSING to UNASSOCIATED.
        EXPECT_FALSE(timesOf(leaver.log(), {",R:" + peer.hit() + "] state 8 -> 2"}).empty()) << leaver.log();
        // It then ends by itself, cleanly: nothing of the stack may still run
        // while the process exits (a sanitizer's finding ends it non-zero).
        EXPECT_TRUE(NetLab::waitFor([&] { return !leaver.proc().running(); }, 20000)) << leaver.output();
        const int status = leaver.proc().status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << leaver.output();
        a.proc().stop();
        b.proc().stop();
    }
}

}  // namespace
