// Stacks in network namespaces on a bridge (198.51.100.0/24), each the
// pif_stack program with its own HOME and /run: base exchanges with every
// suite, the packets on the wire as tshark sees them, re-sends, sacks both
// ways, CLOSE, a frozen peer, a sticky link. Every wait is on something the
// stacks report, under a generous deadline. Needs root and namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "PifNetnsFixture.h"

using namespace piflab;

namespace {

bool ascending(const std::vector<int>& v) { return std::adjacent_find(v.begin(), v.end(), std::greater_equal<int>()) == v.end(); }

std::string join(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

// The only way the stacks here have to each other is the address that the
// link command gave, and an address that nothing refreshes lapses after
// 57 s: a link without one routes its I1s through an overlay that these
// stacks do not have, so none goes out. A loaded machine can bring a test
// past that before it lets the peer answer, so the test gives the address
// again first. The link keeps its state (an open in I1-SENT changes nothing).
void refreshAddress(Stack& from, const Stack& to) { ASSERT_TRUE(from.send(from.linkCmd(to))); }

// ---- base exchange -------------------------------------------------------------

struct SuiteCase {
    const char* initiator;
    const char* responder;
    int hip, esp;  // what both ends settle on
};

TEST_F(PifNetns, BaseExchangeSettlesOnTheLowestSuiteBothOffer) {
    const SuiteCase cases[] = {
        {"1", "1", 1, 1}, {"2", "2", 2, 2}, {"3", "3", 3, 3},         {"4", "4", 4, 4},
        {"5", "5", 5, 5}, {"6", "6", 6, 6}, {"1,2,3", "3,4,5", 3, 3}, {"4,5,6", "1,2,3,6", 6, 6},
    };
    for (const SuiteCase& c : cases) {
        SCOPED_TRACE(std::string("initiator ") + c.initiator + ", responder " + c.responder);
        Stack& a = stack(1, fastTimers({"--suites", c.initiator}));
        Stack& b = stack(2, fastTimers({"--suites", c.responder}));
        establish(a, b);
        for (const FsmMove& m : {a.moveInto(b.hit(), kEstablished), b.moveInto(a.hit(), kEstablished)}) {
            EXPECT_EQ(m.hipSuite, c.hip);
            EXPECT_EQ(m.espSuite, c.esp);
        }
        // The responder counts as up only after R2-SENT.
        EXPECT_TRUE(b.everReached(a.hit(), kR2Sent)) << b.output();
        a.proc().stop();
        b.proc().stop();
    }
}

TEST_F(PifNetns, NoCommonSuiteNeverEstablishes) {
    Stack& a = stack(1, {"--suites", "1,2"});
    Stack& b = stack(2, {"--suites", "3,4"});
    ASSERT_TRUE(a.send(a.linkCmd(b)));
    // The initiator refuses the R1 (no suite) and fails the exchange step.
    ASSERT_TRUE(NetLab::waitFor([&] { return a.everReached(b.hit(), kFailed); }, kBexMs)) << a.output();
    EXPECT_FALSE(a.everReached(b.hit(), kEstablished));
    EXPECT_FALSE(b.everReached(a.hit(), kEstablished));
}

// The four packets as tshark decodes them, and their parameters as read
// from the bytes. tshark reads DIFFIE_HELLMAN as RFC 5201 has it (a 16-bit
// length before the public value); ours carries none, so tshark's decoding
// of R1 and I2 stops there: up to it, both readings must agree.
TEST_F(PifNetns, CapturedBaseExchangeIsHipWithTheExpectedParameters) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    Stack& a = stack(1);
    Stack& b = stack(2);
    ASSERT_TRUE(mLab->startCapture(a.ns(), "bex.pcap", "udp port 10500")) << "tshark did not start capturing";
    establish(a, b);
    // dumpcap may still hold the last frames: wait until the file has the R2.
    const std::string pcap = mLab->dir() + "/bex.pcap";
    EXPECT_TRUE(NetLab::waitFor([&] { return !ofType(hipFramesOfFile(pcap), 4).empty(); }, kCaptureMs));
    mLab->stopCapture("bex.pcap");
    const auto frames = hipFrames(pcap);
    // The tests that count re-sends read captures without tshark: both
    // readings of this one must give the same packets.
    const auto own = hipFramesOfFile(pcap);
    ASSERT_EQ(own.size(), frames.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].src, frames[i].src);
        EXPECT_EQ(own[i].dst, frames[i].dst);
        EXPECT_EQ(own[i].hip, frames[i].hip);
    }

    struct Want {
        int type;
        std::string from;
        std::set<int> required, allowed;
    };
    const std::set<int> i2Extra = {34501, 34503, 64510}, r2Extra = {34503, 64510};
    const Want wants[] = {
        {1, a.ip(), {}, {}},
        // The router adds where it saw the I1 come from (LASTHOP_DSTADDR).
        {2, b.ip(), {128, 257, 513, 577, 705, 4095, 61633, 64501}, {}},
        // A seed link's I2 carries DHT_JOIN.
        {3, a.ip(), {65, 128, 321, 513, 577, 641, 4095, 34500, 34502, 34504, 61505, 61697}, i2Extra},
        {4, b.ip(), {65, 34500, 34504, 61569, 61697}, r2Extra},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE("packet type " + std::to_string(w.type));
        const auto got = ofType(frames, w.type, w.from);
        ASSERT_FALSE(got.empty()) << "not captured; tshark reads:\n"
                                  << NetLab::fields(pcap, {"frame.number", "ip.src", "hip.packet_type"});
        for (const HipFrame& f : got) {
            EXPECT_EQ(f.tsharkType, std::to_string(w.type)) << "tshark did not decode it as HIP";
            EXPECT_TRUE(ascending(f.params)) << join(f.params);
            for (int t : w.required) EXPECT_TRUE(std::count(f.params.begin(), f.params.end(), t)) << t << " missing";
            for (int t : f.params) {
                EXPECT_TRUE(w.required.count(t) || w.allowed.count(t)) << t << " unexpected in " << join(f.params);
            }
            const auto dh = std::find(f.params.begin(), f.params.end(), 513);
            if (dh == f.params.end()) {
                EXPECT_FALSE(f.malformed) << "tshark marks it malformed";
                EXPECT_EQ(f.tsharkParams, f.params);
            } else {
                const std::vector<int> upToDh(f.params.begin(), dh + 1);
                EXPECT_EQ(f.tsharkParams, upToDh);
            }
        }
    }
}

// ---- re-sends --------------------------------------------------------------------

struct ResendCase {
    const char* name;
    int dropped;   // what the initiator's host drops on the way in
    int resent;    // what the initiator therefore sends again
    bool closing;  // establish first, then close
    std::size_t sends;  // compared once this many went out
};

TEST_F(PifNetns, ReSentPacketsAreByteIdenticalToTheFirst) {
    JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    const ResendCase cases[] = {
        // A sticky link, so that whenever R1s are let through an I1 follows.
        {"I1 without R1", 2, 1, false, 3},
        {"I2 without R2", 4, 3, false, 3},
        {"CLOSE without CLOSE_ACK", 19, 18, true, 3},
    };
    for (const ResendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stack& a = stack(1);
        Stack& b = stack(2);
        mLab->allowAll(a.ns());
        if (c.closing) establish(a, b);
        const std::string file = std::string("resend") + std::to_string(c.resent) + ".pcap";
        ASSERT_TRUE(mLab->startCapture(a.ns(), file, "udp port 10500"));
        ASSERT_TRUE(mLab->dropHipType(a.ns(), c.dropped)) << "nftables refused the rule";
        ASSERT_TRUE(a.send(c.closing ? "close " + b.hit() : a.linkCmd(b, c.resent == 1 ? "buddy" : "seed")));
        const std::string pcap = mLab->dir() + "/" + file;
        EXPECT_TRUE(NetLab::waitFor([&] { return ofType(hipFramesOfFile(pcap), c.resent, a.ip()).size() >= c.sends; },
                                    kCaptureMs));
        const auto sent = ofType(hipFramesOfFile(pcap), c.resent, a.ip());
        ASSERT_GE(sent.size(), c.sends);
        for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].hip, sent[0].hip) << "send " << i + 1;
        switch (c.resent) {
        case 1:  // let through, the next I1 completes the exchange
            ASSERT_TRUE(mLab->allowAll(a.ns())) << "nftables kept the rule";
            refreshAddress(a, b);
            EXPECT_TRUE(a.waitState(b.hit(), kEstablished, kBexMs)) << a.output();
            break;
        case 3:  // the responder counts as up without an answer once R2-SENT times out
            EXPECT_TRUE(b.waitState(a.hit(), kEstablished, kBexMs)) << b.output();
            // However long the count above took, the initiator never had its R2.
            EXPECT_FALSE(a.everReached(b.hit(), kEstablished)) << a.output();
            break;
        default:  // the CLOSE_ACK let through ends the closing side
            EXPECT_EQ(a.state(b.hit()), kClosing);
            ASSERT_TRUE(mLab->allowAll(a.ns())) << "nftables kept the rule";
            EXPECT_TRUE(NetLab::waitFor([&] { return a.state(b.hit()) != kClosing; }, kBexMs)) << a.output();
            break;
        }
        mLab->stopCapture(file);
        a.proc().stop();
        b.proc().stop();
    }
}

// ---- established traffic and the end of it ----------------------------------------

TEST_F(PifNetns, DataAndMetaSacksFlowBothWays) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    establish(a, b);
    ASSERT_TRUE(a.send("data " + b.hit() + " 7 1400"));
    ASSERT_TRUE(a.send("meta " + b.hit() + " 3"));
    ASSERT_TRUE(b.send("data " + a.hit() + " 5 1400"));
    ASSERT_TRUE(b.send("meta " + a.hit() + " 2"));
    EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("DATA " + a.hit() + " 1400") == 7; }, 10000)) << b.output();
    EXPECT_TRUE(NetLab::waitFor([&] { return a.countLines("DATA " + b.hit() + " 1400") == 5; }, 10000)) << a.output();
    // A META sack's JDB_LOAD (71) reaches the storing peer's hook.
    EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("JDB 71 " + a.hit()) == 3; }, 10000)) << b.output();
    EXPECT_TRUE(NetLab::waitFor([&] { return a.countLines("JDB 71 " + b.hit()) == 2; }, 10000)) << a.output();
    const auto counted = b.ask("count", "COUNT");
    ASSERT_EQ(counted.size(), 4u);
    EXPECT_EQ(counted[0], 7);
    EXPECT_EQ(counted[1], 7 * 1400);
}

// The IP layer's own count of the fragments it made in namespace ns
// (FragCreates of /proc/net/snmp), -1 when it cannot be read.
long long ipFragmentsMade(const std::string& ns) {
    const std::string snmp = NetLab::capture("ip netns exec " + ns + " cat /proc/net/snmp");
    const std::size_t names = snmp.find("Ip: ");
    const std::size_t values = names == std::string::npos ? names : snmp.find("Ip: ", names + 4);
    if (values == std::string::npos) return -1;
    std::istringstream n(snmp.substr(names + 4, snmp.find('\n', names) - names - 4));
    std::istringstream v(snmp.substr(values + 4, snmp.find('\n', values) - values - 4));
    for (std::string name, value; n >> name && v >> value;) {
        if (name == "FragCreates") return std::atoll(value.c_str());
    }
    return -1;
}

// A JDB_LOAD packet from a to b (HITs in hex) of bytes in all, its room
// taken by one parameter of a number no one knows, in hex.
std::string bigJdbLoadHex(const std::string& from, const std::string& to, std::size_t bytes) {
    const std::size_t value = bytes - 40 - 4;  // a whole number of 8-byte units in all
    char head[32];
    std::snprintf(head, sizeof head, "3b%02x471100230000", static_cast<unsigned>(bytes / 8 - 1));
    char param[16];
    std::snprintf(param, sizeof param, "3039%04x", static_cast<unsigned>(value));
    return head + from + to + param + std::string(value * 2, 'a');
}

// Over a path of 1500 bytes, to a buddy (whose link announces no protocol
// version) and to a seed (whose link does): a full Ethernet frame and a long
// META sack, whose sealed sacks would not fit, go in the overlay's own
// fragments; no datagram is cut into IP fragments, and what fits goes whole.
TEST_F(PifNetns, SacksLargerThanThePathGoInFragmentsNeverInIpFragments) {
    int host = 1;
    for (const char* verb : {"buddy", "seed"}) {
        SCOPED_TRACE(verb);
        Stack& a = stack(host++);
        Stack& b = stack(host++);
        ASSERT_TRUE(a.send(a.linkCmd(b, verb)));
        ASSERT_TRUE(a.waitState(b.hit(), kEstablished, kBexMs)) << a.output();
        ASSERT_TRUE(b.waitState(a.hit(), kEstablished, kBexMs)) << b.output();
        const long long before = ipFragmentsMade(a.ns());
        ASSERT_GE(before, 0);
        // The receiver names its first 20 frames.
        ASSERT_TRUE(a.send("data " + b.hit() + " 10 1514"));
        ASSERT_TRUE(a.send("data " + b.hit() + " 10 1400"));
        ASSERT_TRUE(a.send("rawmeta " + b.hit() + " " + bigJdbLoadHex(a.hit(), b.hit(), 1896)));
        EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("DATA " + a.hit() + " 1514") == 10; }, 20000))
            << b.output().substr(0, 2000);
        EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("DATA " + a.hit() + " 1400") == 10; }, 20000))
            << b.output().substr(0, 2000);
        EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("JDB 71 " + a.hit()) == 1; }, 20000))
            << b.output().substr(0, 2000);
        EXPECT_EQ(ipFragmentsMade(a.ns()), before) << "datagrams of a's were cut into IP fragments";
    }
}

// A DATA sack of an established link is sealed on the thread that posts it;
// before the association and after its close the PIF thread takes them.
TEST_F(PifNetns, AnEstablishedLinksSacksAreSealedOnThePostingThreadOnlyWhileItIsUp) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    const auto route = [&] { return a.ask("route " + b.hit(), "ROUTE"); };
    ASSERT_EQ(route(), std::vector<long long>{0});
    establish(a, b);
    // The first goes through the PIF thread, which publishes the route.
    ASSERT_TRUE(a.send("data " + b.hit() + " 1 200"));
    EXPECT_TRUE(NetLab::waitFor([&] { return route() == std::vector<long long>{1}; }, 10000)) << a.output();
    // Sealed on the input thread now, and in order.
    constexpr int kBurst = 50;
    ASSERT_TRUE(a.send("seq " + b.hit() + " 0 " + std::to_string(kBurst) + " 200"));
    std::vector<long long> seq;
    EXPECT_TRUE(NetLab::waitFor([&] {
        seq = b.ask("seqcount", "SEQ");
        return seq.size() == 3 && (seq[0] + seq[1] >= kBurst || seq[2] > 0);
    }, 20000)) << b.output().substr(0, 2000);
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0], kBurst);
    EXPECT_EQ(seq[2], 0) << "repeated or out of order";
    EXPECT_EQ(route(), std::vector<long long>{1});
    ASSERT_TRUE(a.send("close " + b.hit()));
    EXPECT_TRUE(NetLab::waitFor([&] { return route() == std::vector<long long>{0}; }, 10000)) << a.output();
}

TEST_F(PifNetns, NumberedSacksUnderLoadArriveInOrderOnce) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    establish(a, b);
    // Bursts of kBurst, each sent once the one before has arrived: the
    // receiver's socket buffer (about 208 KB, some 4 KB a datagram on the
    // veth) holds a whole burst, so a sack lost here would be a fault, not
    // the wire's way.
    constexpr int kBursts = 160, kBurst = 25;
    std::vector<long long> seq;
    for (int r = 0; r < kBursts; ++r) {
        ASSERT_TRUE(a.send("seq " + b.hit() + " " + std::to_string(r * kBurst) + " " + std::to_string(kBurst) + " 1400"));
        const long long want = static_cast<long long>(r + 1) * kBurst;
        ASSERT_TRUE(NetLab::waitFor([&] {
            seq = b.ask("seqcount", "SEQ");
            return seq.size() == 3 && (seq[0] + seq[1] >= want || seq[2] > 0);
        }, 20000)) << "burst " << r << "\n" << b.output().substr(0, 2000);
        ASSERT_EQ(seq[1], 0) << "numbers skipped (lost) by burst " << r;
        ASSERT_EQ(seq[2], 0) << "numbers repeated or out of order by burst " << r;
    }
    EXPECT_EQ(seq[0], kBursts * kBurst);
}

TEST_F(PifNetns, CloseAndCloseAckEndBothSides) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    establish(a, b);
    ASSERT_TRUE(a.send("close " + b.hit()));
    // The closer passes CLOSING and goes; the peer answers from CLOSED.
    EXPECT_TRUE(NetLab::waitFor([&] { return a.everReached(b.hit(), kClosing); }, 10000)) << a.output();
    EXPECT_TRUE(NetLab::waitFor([&] { return b.everReached(a.hit(), kClosed); }, 10000)) << b.output();
    EXPECT_TRUE(NetLab::waitFor([&] {
        const int s = a.state(b.hit());
        return s != kEstablished && s != kClosing;
    }, 10000)) << a.output();
    // The peer's link may close and go between two of its stack's looks, so
    // its own log says where it stands.
    const int bLast = b.lastLoggedState(a.hit());
    EXPECT_NE(bLast, -1) << b.log();
    EXPECT_NE(bLast, kEstablished) << "b:\n" << b.output() << "\na:\n" << a.output();
    // Nothing goes back up by itself.
    const Tables t = a.tables();
    EXPECT_GE(t.nodes, 0);
    EXPECT_NE(a.state(b.hit()), kEstablished) << "a:\n" << a.output() << "\nb:\n" << b.output();
}

// A peer that stops answering: the next heartbeat goes out five times, then
// the link leaves ESTABLISHED.
TEST_F(PifNetns, FrozenPeerGetsFiveUpdateAttemptsThenTheLinkGoesDown) {
    Stack& a = stack(1, fastTimers());
    Stack& b = stack(2, fastTimers());
    establish(a, b);
    // One heartbeat answered first (3.4 to 3.8 s idle, a fifth of the
    // protocol's; either end may send it).
    ASSERT_TRUE(NetLab::waitFor([&] { return a.logHas(" acknowledged [") || b.logHas(" acknowledged ["); }, 45000))
        << a.log() << b.log();
    ASSERT_TRUE(b.proc().signal(SIGSTOP));
    ASSERT_TRUE(NetLab::waitFor([&] { return a.state(b.hit()) != kEstablished; }, 60000)) << a.output();
    b.proc().signal(SIGCONT);
    const std::string log = a.log();
    const auto unanswered = log.find(" unanswered after 5 attempts");
    ASSERT_NE(unanswered, std::string::npos) << log;
    // That request's attempts, 1 to 5, each once.
    const auto idStart = log.rfind("UPDATE ", unanswered) + 7;
    const std::string id = log.substr(idStart, unanswered - idStart);
    for (int n = 1; n <= 6; ++n) {
        const std::string line = "UPDATE " + id + " attempt " + std::to_string(n) + " [";
        EXPECT_EQ(log.find(line) != std::string::npos, n <= 5) << line;
    }
    // For the record, not judged: the first acknowledgement's delay after
    // its request, and the time from the unanswered request's first attempt
    // to the link leaving ESTABLISHED.
    const auto ackAt = log.find(" acknowledged [");
    const auto ackId = log.substr(log.rfind("UPDATE ", ackAt) + 7, ackAt - log.rfind("UPDATE ", ackAt) - 7);
    const auto asked = timesOf(log, {"UPDATE " + ackId + " attempt 1 ["});
    const auto acked = timesOf(log, {"UPDATE " + ackId + " acknowledged ["});
    const auto first = timesOf(log, {"UPDATE " + id + " attempt 1 ["});
    const auto down = timesOf(log, {",R:" + b.hit() + "] state 7 -> "});
    const auto up = timesOf(log, {",R:" + b.hit() + "] state ", "-> 7"});
    if (!asked.empty() && !acked.empty() && !first.empty() && !down.empty() && !up.empty()) {
        RecordProperty("first_heartbeat_after_ms", std::to_string((asked.front() - up.front()) / 1000));
        RecordProperty("heartbeat_ack_ms", std::to_string((acked.front() - asked.front()) / 1000));
        RecordProperty("down_after_first_attempt_ms", std::to_string((down.back() - first.front()) / 1000));
        std::cout << "first heartbeat " << (asked.front() - up.front()) / 1000 << " ms after ESTABLISHED, "
                  << "acknowledged after " << (acked.front() - asked.front()) / 1000
                  << " ms; link down " << (down.back() - first.front()) / 1000 << " ms after the first attempt\n";
    }
}

// A loose link gives I1 up after five sends; a sticky (buddy) link keeps
// sending and comes up once the peer can answer.
TEST_F(PifNetns, StickyLinkKeepsSendingI1WhereALooseOneGivesUp) {
    JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    Stack& b = stack(2, fastTimers());
    Stack& loose = stack(1, fastTimers());
    Stack& sticky = stack(3, fastTimers());
    for (Stack* s : {&loose, &sticky}) {
        ASSERT_TRUE(mLab->startCapture(s->ns(), s->ns() + ".pcap", "udp port 10500"));
        ASSERT_TRUE(mLab->dropHipType(s->ns(), 2));
    }
    ASSERT_TRUE(loose.send(loose.linkCmd(b)));
    ASSERT_TRUE(sticky.send(sticky.linkCmd(b, "buddy")));
    const std::string stickyPcap = mLab->dir() + "/" + sticky.ns() + ".pcap";
    const std::string loosePcap = mLab->dir() + "/" + loose.ns() + ".pcap";
    // The seventh I1 leaves 6.1 s after the first (30.5 s at the protocol's pace).
    ASSERT_TRUE(NetLab::waitFor([&] { return ofType(hipFramesOfFile(stickyPcap), 1, sticky.ip()).size() >= 7; },
                                kCaptureMs + 30000));
    EXPECT_TRUE(loose.everReached(b.hit(), kI1Sent));
    EXPECT_NE(loose.state(b.hit()), kI1Sent) << loose.output();
    EXPECT_EQ(ofType(hipFramesOfFile(loosePcap), 1, loose.ip()).size(), 5u);
    ASSERT_TRUE(mLab->allowAll(sticky.ns())) << "nftables kept the rule";
    refreshAddress(sticky, b);
    EXPECT_TRUE(sticky.waitState(b.hit(), kEstablished, 60000)) << sticky.output();
}

}  // namespace
