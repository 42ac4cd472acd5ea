// The operator node serving on the overlay, with real processes in network
// namespaces: `qubrix-operator run` on one host, dht_stack daemons on
// others, all on a bridge in 198.51.100.0/24. A datum saved by one daemon is
// loaded by the other; a subscription makes the node push, and the
// subscriber acknowledges; forged datums are refused by the node and by a
// daemon; an acknowledged save survives kill -9 of the node, and so does the
// push of an acknowledged publication; a daemon links its seed again within
// 20 s of each return from a stop; bad start-up
// input and an address the node cannot bind end it with a message and exit
// 1; auto-certify signs a machine that linked; a daemon that checks host
// certificates links to the node, which carries its own; a daemon that only
// the node reaches is reached through it, its DC proxy; a linked daemon's
// fragments in a stair cost the node a few MB, and other daemons' messages
// in fragments still come together. Needs root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprCaptureFile.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "OpLabKit.h"

using namespace oplab;

namespace {

const char* const kOperator = QOP_PROGRAM;

class OpNodeNetns : public NodeLabTest {
protected:
    std::string labTag() const override { return "opn"; }
    // The saver puts value under key with its public-key datum beside it (a
    // reader verifies every datum against its putter's), and the loader gets
    // exactly that datum.
    static void savedIsLoaded(DhtStack& saver, DhtStack& loader, const std::string& key, const std::string& value,
                              int nonce) {
        EXPECT_EQ(saver.status(saver.ask("savekeys", "")), 1) << saver.output();
        EXPECT_EQ(saver.status(saver.ask("put", key + " " + value + " " + std::to_string(nonce) + " 600")), 1)
            << saver.output() << saver.log();
        const auto got = loader.ask("get", key);
        ASSERT_GE(got.size(), 3u) << loader.output() << loader.log();
        EXPECT_EQ(got[0], "1");
        EXPECT_EQ(got[1], value);
        EXPECT_EQ(got[2], std::to_string(nonce));
    }
};

TEST_F(OpNodeNetns, ADatumSavedByOneDaemonIsLoadedByTheOther) {
    ASSERT_TRUE(mNode->start()) << mNode->output() << mNode->log();
    DhtStack& a = daemon(2);
    DhtStack& b = daemon(3);
    EXPECT_EQ(a.waitLine("ADDMYHI me "), std::vector<std::string>{"1"}) << "the identity itself, in process";
    // The daemon's clock took the network's time from the node, its seed:
    // a day and more, where its own count started at 0 (a minute's slack
    // for a loaded machine).
    const auto clock = a.ask("clock", "");
    ASSERT_FALSE(clock.empty()) << a.output();
    EXPECT_NEAR(std::atof(clock[0].c_str()), static_cast<double>(mNode->networkNowUs()), 60e6) << a.output();
    savedIsLoaded(a, b, "shared-key", "first", 5);
    if (HasFatalFailure()) return;
    // Narrowed to a putter that put nothing there: none.
    const auto none = b.ask("get", "shared-key " + b.hit());
    ASSERT_FALSE(none.empty()) << b.output();
    EXPECT_EQ(none[0], "0");
    // The node answered over each daemon's own link, and knows both.
    EXPECT_TRUE(mNode->logHas("JDB_SAVE 'shared-key' from " + a.hit() + ": status 1")) << mNode->log();
}

TEST_F(OpNodeNetns, ASubscriptionMakesTheNodePushAndTheSubscriberAcknowledges) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& sub = daemon(2);
    DhtStack& pub = daemon(3);
    // The subscriber learns the publisher's key from its public-key datum.
    EXPECT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    EXPECT_EQ(pub.status(pub.ask("acladd", "weather " + sub.hit())), 1) << pub.output();
    EXPECT_EQ(sub.status(sub.ask("sub", pub.hit() + " weather 600")), 1) << sub.output() << sub.log();
    EXPECT_EQ(pub.status(pub.ask("pub", "weather sunny 1 600")), 1) << pub.output();
    const auto note = sub.waitLine("NOTIFY ");
    ASSERT_EQ(note.size(), 3u) << sub.output() << sub.log();
    EXPECT_EQ(note[0], "%TP$weather");
    EXPECT_EQ(note[1], "sunny");
    EXPECT_EQ(note[2], pub.hit());
    EXPECT_TRUE(NetLab::waitFor([&] { return mNode->logHas("acknowledged by " + sub.hit() + " with status 1"); },
                                kAnswerMs))
        << mNode->log();
}

TEST_F(OpNodeNetns, ForgedDatumsAreRefusedByTheNodeAndByADaemon) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2);
    DhtStack& b = daemon(3);
    EXPECT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    EXPECT_EQ(a.status(a.ask("put", "doc genuine 5 600")), 1) << a.output();
    struct Case {
        const char* args;
        int status;  // the node's acknowledgement
    } cases[] = {
        {"sig doc forged-sig 6", 33},     // bad signature
        {"putter doc forged-put 7", 32},  // putter is not the HOST_ID's
        {"claim doc forged-cl 8", 33},    // someone else's signature over my putter HIT
        {"token doc genuine 5", 36},      // removal token tampered with
    };
    for (const Case& c : cases) EXPECT_EQ(a.status(a.ask("forge", c.args)), c.status) << c.args << "\n" << a.output();
    const auto got = b.ask("get", "doc");
    ASSERT_GE(got.size(), 2u) << b.output();
    EXPECT_EQ(got[0], "1") << "only the genuine datum is stored";
    EXPECT_EQ(got[1], "genuine");

    // A daemon refuses forged pushes: b links a directly and pushes to it.
    ASSERT_TRUE(b.link(a.hit(), NetLab::ipOf(2), a.port())) << b.output() << b.log();
    for (const char* kind : {"sig", "claim"}) {
        const auto sent = b.ask("forgepush", a.hit() + " " + kind);
        EXPECT_EQ(b.status(sent), 0) << kind << b.output();
    }
    ASSERT_TRUE(NetLab::waitFor(
        [&] {
            const std::string out = b.output();
            std::size_t n = 0;
            for (auto at = out.find("PUSHACK 73 16 " + a.hit()); at != std::string::npos;
                 at = out.find("PUSHACK 73 16 " + a.hit(), at + 1))
                ++n;
            return n == 2;
        },
        kAnswerMs))
        << b.output() << a.log();
    EXPECT_FALSE(a.has("NOTIFY")) << "nothing forged reaches a callback";
}

TEST_F(OpNodeNetns, AnAcknowledgedSaveSurvivesKill9OfTheNode) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2);
    ASSERT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    ASSERT_EQ(a.status(a.ask("put", "durable kept 3 3600")), 1) << a.output();
    mNode->kill9();
    ASSERT_TRUE(mNode->start()) << mNode->log();
    EXPECT_NE(mNode->log().find("datums stored"), std::string::npos);
    DhtStack& b = daemon(3);
    const auto got = b.ask("get", "durable");
    ASSERT_GE(got.size(), 2u) << b.output() << b.log();
    EXPECT_EQ(got[0], "1");
    EXPECT_EQ(got[1], "kept");
}

// A publication acknowledged right before the node is killed -9 (its push
// not sent yet) reaches the subscriber after the node is started again: the
// push was kept with the save, sent while the subscriber had no link to
// the node, given up, and sent again once the subscriber linked again.
TEST_F(OpNodeNetns, APublicationAcknowledgedRightBeforeAKillReachesItsSubscriber) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& sub = daemon(2, false, {"--join", "on"});
    DhtStack& pub = daemon(3);
    ASSERT_TRUE(NetLab::waitFor([&] { return sub.established(mNode->hit()); }, kLinkMs)) << sub.log();
    ASSERT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    ASSERT_EQ(pub.status(pub.ask("acladd", "alarm " + sub.hit())), 1) << pub.output();
    ASSERT_EQ(sub.status(sub.ask("sub", pub.hit() + " alarm 3600")), 1) << sub.output() << sub.log();
    ASSERT_EQ(pub.status(pub.ask("pub", "alarm ringing 1 3600")), 1) << pub.output();
    mNode->kill9();
    ASSERT_TRUE(mNode->start()) << mNode->log();
    const auto note = sub.waitLine("NOTIFY ", 3 * kAnswerMs);
    ASSERT_EQ(note.size(), 3u) << sub.output() << sub.log() << mNode->log();
    EXPECT_EQ(note[0], "%TP$alarm");
    EXPECT_EQ(note[1], "ringing");
}

TEST_F(OpNodeNetns, ADaemonLinksAgainAfterItsNodeRestartsAndItsSavesGoOn) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    // The daemon's join facade links the domain's seed, the node.
    DhtStack& a = daemon(2, false, {"--join", "on"});
    ASSERT_TRUE(NetLab::waitFor([&] { return a.established(mNode->hit()); }, kLinkMs)) << a.log();
    ASSERT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    // Saves in flight when the node is killed; it comes back on the same
    // directory at once.
    const std::vector<std::string> inFlight = {"f1", "f2", "f3"};
    for (const auto& tag : inFlight) ASSERT_TRUE(a.send("put " + tag + " flight-" + tag + " v 1 600"));
    mNode->kill9();
    ASSERT_TRUE(mNode->start()) << mNode->log();
    // Each is answered, or fails with a status, within the DHT client's
    // own deadline (40 s; the wait has a margin for a loaded machine).
    for (const auto& tag : inFlight) {
        const auto answer = a.waitLine("PUT " + tag + " ", kAnswerMs);
        EXPECT_EQ(answer.size(), 1u) << "no answer for " << tag << "\n" << a.output();
    }
    // The daemon finds the node gone and links it again (its heartbeats go
    // unanswered within some 35 s; the join facade then links the seed).
    EXPECT_TRUE(NetLab::waitFor([&] { return a.establishedCount(mNode->hit()) >= 2; }, 2 * kAnswerMs))
        << a.log() << mNode->log();
    // And its saves are acknowledged again.
    EXPECT_EQ(a.status(a.ask("put", "after-restart kept 2 600")), 1) << a.output() << a.log();
}

// The seed stopped (SIGSTOP) until the daemon has lost its association
// with it and tried it again, then continued: every time, the daemon's join
// links it again within 20 s of its return. The daemon's association timers
// run 4 times faster (its heartbeat misses the stopped node within some 9 s,
// an unanswered base exchange ends in 4 s, well inside the join's 8 s), so
// a loss is always reported while the join is still trying a kind, and the
// seed's node dies and is made anew while the join links it again; the
// outage ends in a different phase of that each round.
TEST_F(OpNodeNetns, ADaemonLinksItsSeedAgainWithin20sOfItsReturnEveryTime) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2, false, {"--join", "on", "--timers-divided-by", "4"});
    const std::string& seed = mNode->hit();
    ASSERT_TRUE(NetLab::waitFor([&] { return a.established(seed); }, kLinkMs)) << a.log();
    const auto count = [&](const std::string& text) {
        const std::string l = a.log();
        std::size_t n = 0;
        for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    };
    // The join hands the seed on; the new link's exchange is given up; its
    // node is freed. The outage ends after one of them, in turn: while an
    // I1 waits, after the link failed, and while the seed has no node.
    const std::string phases[] = {"connecting to '" + seed + "'", ",R:" + seed + "] state 3 -> ",
                                  "node " + seed + " is freed"};
    constexpr int kRounds = 6;
    constexpr int kBackWithinMs = 20000;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int up = a.establishedCount(seed);
        const int left = jelvan::testsupport::stackLeftEstablishedCount(a.log(), seed);
        ASSERT_TRUE(mNode->freeze());
        // Continued whatever fails below: a stopped node would not end.
        const std::unique_ptr<OpNode, void (*)(OpNode*)> thaw(mNode.get(), [](OpNode* n) {
            if (n->proc()) n->proc()->signal(SIGCONT);
        });
        ASSERT_TRUE(NetLab::waitFor(
            [&] { return jelvan::testsupport::stackLeftEstablishedCount(a.log(), seed) > left; }, kAnswerMs))
            << a.log();
        // The join tries the stopped seed again, once or twice, and the
        // outage ends in this round's phase of the last try.
        const std::size_t tried = count(phases[0]);
        const std::size_t tries = 1 + round / 3;
        ASSERT_TRUE(NetLab::waitFor([&] { return count(phases[0]) >= tried + tries; }, kAnswerMs))
            << "the join stopped trying its seed\n" << a.log();
        const std::string& phase = phases[round % 3];
        const std::size_t seen = count(phase);
        if (round % 3 != 0) {
            ASSERT_TRUE(NetLab::waitFor([&] { return count(phase) > seen; }, kAnswerMs)) << phase << "\n" << a.log();
        }
        ASSERT_TRUE(mNode->proc()->signal(SIGCONT));
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(NetLab::waitFor([&] { return a.establishedCount(seed) > up; }, kBackWithinMs))
            << "not linked to the seed within 20 s of its return\n" << a.log() << mNode->log();
        // For the record (docs/seed-return.md), not judged beyond the bound.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
        std::cout << "round " << round << ": linked " << ms.count() << " ms after the seed's return" << std::endl;
    }
}

TEST_F(OpNodeNetns, BadStartUpInputAndAnAddressItCannotBindEndTheNode) {
    const std::string d = mNode->dir();
    struct Case {
        const char* name;
        std::string prepare;  // shell run first
        std::string args;
        std::string says;
    } cases[] = {
        {"database path in a missing directory", "", "--db " + d + "/nowhere/store.db", "cannot open database"},
        {"database file that is not one", "echo 'no database' > " + d + "/words.db", "--db " + d + "/words.db",
         "words.db"},
        {"store removed", "mv " + d + "/store.db " + d + "/store.away", "", "cannot open database '" + d + "/store.db"},
    };
    for (const Case& c : cases) {
        if (!c.prepare.empty()) {
            ASSERT_EQ(run(c.prepare).status, 0) << c.name;
        }
        const Ran r = runNode("run --dir " + d + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
    }
    ASSERT_EQ(run("mv " + d + "/store.away " + d + "/store.db").status, 0);
    // An unreadable key.
    ASSERT_EQ(run("cp " + d + "/keys/node.key " + d + "/node.key.good && "
                  "echo '<mykey name=\"node\">garbage</mykey>' > " + d + "/keys/node.key")
                  .status,
              0);
    Ran r = runNode("run --dir " + d);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("node.key"), std::string::npos) << r.out;
    ASSERT_EQ(run("cp " + d + "/node.key.good " + d + "/keys/node.key").status, 0);
    // A node serves on the directory already: its lock refuses a second one.
    ASSERT_TRUE(mNode->start()) << mNode->log();
    r = runNode("run --dir " + d + " --log " + mLab->dir() + "/second.log");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("is in use by the running node of pid "), std::string::npos) << r.out;
    // The address busy: a copy of the directory (its lock free) cannot bind where the node serves.
    ASSERT_EQ(run("cp -a " + d + " " + d + "-copy").status, 0);
    r = runNode("run --dir " + d + "-copy --log " + mLab->dir() + "/second.log");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot serve on " + mNode->ip() + " (udp 4433"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(udp 4433: Address already in use)"), std::string::npos) << r.out;
    // An address that is not the host's.
    OpNode away(*mLab, kOperator, mNodeNs, "away.test", "198.51.100.77");
    ASSERT_TRUE(away.inited()) << away.initOutput();
    r = runNode("run --dir " + away.dir());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot serve on 198.51.100.77"), std::string::npos) << r.out;
}

TEST_F(OpNodeNetns, AutoCertifySignsAMachineThatLinked) {
    ASSERT_TRUE(mNode->start({"--auto-certify", "--days", "9"})) << mNode->log();
    DhtStack& a = daemon(2);
    ASSERT_TRUE(NetLab::waitFor([&] { return mNode->logHas("auto-certified " + a.hit() + " for 9 days"); }, kAnswerMs))
        << mNode->log();
    const auto got = a.ask("get", "JCT-" + a.hit() + " " + mNode->networkHit());
    ASSERT_FALSE(got.empty()) << a.output();
    EXPECT_EQ(got[0], "1") << "one certificate, put by the network identity";
    // Once is enough: the next ticks find it certified.
    EXPECT_EQ(mNode->count("auto-certified " + a.hit()), 1u);
}

TEST_F(OpNodeNetns, ADaemonThatChecksCertificatesLinksToTheNode) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& c = daemon(2, false);
    const std::string certFile = mLab->dir() + "/machine-cert.xml";
    const Ran certified = run(std::string(kOperator) + " certify " + c.hit() + " --dir " + mNode->dir() +
                              " --days 5 --out " + certFile);
    ASSERT_EQ(certified.status, 0) << certified.out;
    c.send("cert " + certFile);
    ASSERT_FALSE(c.waitLine("CERT ok").empty()) << c.output();
    ASSERT_TRUE(c.link(mNode->hit(), mNode->ip(), kNodeUdpPort)) << c.output() << c.log();
    EXPECT_TRUE(c.has("PEERCERT " + mNode->hit())) << "the node's certificate was checked: " << c.output();
    EXPECT_EQ(c.status(c.ask("put", "checked yes 1 600")), 1) << c.output();

    // A machine of another network checks the node against its own network
    // identity: the node's certificate is not one, no link.
    OpNode other(*mLab, kOperator, mNodeNs, "other.test");
    ASSERT_TRUE(other.inited()) << other.initOutput();
    DhtStack& s = daemon(3, false, {}, other.domain());
    const std::string otherCert = mLab->dir() + "/stranger-cert.xml";
    ASSERT_EQ(run(std::string(kOperator) + " certify " + s.hit() + " --dir " + other.dir() + " --out " + otherCert)
                  .status,
              0);
    s.send("cert " + otherCert);
    ASSERT_FALSE(s.waitLine("CERT ok").empty()) << s.output();
    s.send("seed " + mNode->hit() + " " + mNode->ip() + " " + std::to_string(kNodeUdpPort));
    EXPECT_TRUE(NetLab::waitFor([&] { return s.log().find("Bad JCert-Datum found") != std::string::npos; }, kLinkMs))
        << s.log();
    EXPECT_FALSE(s.established(mNode->hit()));
}

// The UDP bytes (headers included) of a capture sent from one address to
// another, read from the file: the wait polls it.
long long udpBytes(const std::string& pcap, const std::string& from, const std::string& to) {
    long long n = 0;
    for (const auto& d : jelvan::testsupport::udpOfCaptureFile(pcap)) {
        if (d.src == from && d.dst == to) n += d.udpLength;
    }
    return n;
}

// The last line of a program's output that starts with prefix; empty when none.
std::string lastLine(const DhtStack& s, const std::string& prefix) {
    std::string found;
    std::istringstream is(s.output());
    for (std::string l; std::getline(is, l);) {
        if (l.rfind(prefix, 0) == 0) found = l;
    }
    return found;
}

// The overlay messages a capture saw from one address to another: each UDP
// datagram's body and each message of the TCP streams (cut at their
// two-byte length fields), as hexadecimal text with the transport in front.
std::vector<std::string> messagesFromTo(const std::string& pcap, const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    const std::string way = "ip.src==" + from + " && ip.dst==" + to;
    const auto plain = [](std::string hex) {
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        return hex;
    };
    std::istringstream udp(NetLab::fields(pcap, {"udp.payload"}, "", way + " && udp && !(udp.dstport==9)"));
    for (std::string l; std::getline(udp, l);) {
        if (!plain(l).empty()) out.push_back("udp " + plain(l));
    }
    std::map<std::string, std::string> streams;
    std::istringstream tcp(NetLab::fields(pcap, {"tcp.stream", "tcp.payload"}, "", way + " && tcp.len > 0"));
    for (std::string l; std::getline(tcp, l);) {
        const auto bar = l.find('|');
        if (bar != std::string::npos) streams[l.substr(0, bar)] += plain(l.substr(bar + 1));
    }
    for (const auto& s : streams) {
        const std::string& hex = s.second;
        for (std::size_t at = 0; at + 4 <= hex.size();) {
            const std::size_t len = std::stoul(hex.substr(at, 4), nullptr, 16);
            if (len < 2 || at + 2 * len > hex.size()) break;
            out.push_back("tcp " + hex.substr(at + 4, 2 * len - 4));
            at += 2 * len;
        }
    }
    return out;
}

// The HIP packet type of a message's hexadecimal body, or -1 for a sack.
int hipTypeOf(const std::string& message) {
    const std::string body = message.substr(4);
    if (body.size() < 16 || body.compare(0, 8, "00000000") != 0) return -1;
    return std::stoi(body.substr(12, 2), nullptr, 16) & 0x7f;
}

TEST_F(OpNodeNetns, TheNodeSendsEachMessageOnceOnTheLinksPath) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    // A node on UDP and TCP, and a daemon that links it at both addresses.
    OpNode node(*mLab, kOperator, mNodeNs, "wire.test", "", kNodeUdpPort + 1);
    ASSERT_TRUE(node.inited()) << node.initOutput();
    ASSERT_TRUE(node.start()) << node.log();
    ASSERT_TRUE(mLab->startCapture(mNodeNs, "wire.pcap")) << "no capture on the node's interface";
    DhtStack& a = daemon(2, false, {}, node.domain());
    a.send("seed " + node.hit() + " " + node.ip() + " " + std::to_string(kNodeUdpPort) + " " +
           std::to_string(kNodeUdpPort + 1));
    ASSERT_TRUE(NetLab::waitFor([&] { return a.established(node.hit()); }, kLinkMs)) << a.log() << node.log();
    // Sacks each way: a save, and the node's acknowledgement.
    ASSERT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    ASSERT_EQ(a.status(a.ask("put", "once-only here 1 600")), 1) << a.output();
    const std::string pcap = mLab->dir() + "/wire.pcap";
    const std::string aIp = NetLab::ipOf(2);
    // The capture has the node's R2 and its acknowledgements (META sacks).
    const auto seen = [&] {
        int r2 = 0, sacks = 0;
        for (const auto& m : messagesFromTo(pcap, node.ip(), aIp)) {
            r2 += hipTypeOf(m) == 4;
            sacks += hipTypeOf(m) == -1;
        }
        return r2 >= 1 && sacks >= 2;
    };
    ASSERT_TRUE(NetLab::waitFor(seen, kAnswerMs)) << "the capture holds no R2 or no sack from the node";
    mLab->stopCapture("wire.pcap");
    // A sack went out once, on one transport; a HIP packet of the base
    // exchange once on each way the daemon reached the node (its I1 and I2
    // came over UDP and TCP), never twice on one: not an R2 to the same
    // address. (An R1 answers each I1 from the same pre-built packet.)
    std::map<std::string, std::vector<std::string>> ways;
    for (const auto& m : messagesFromTo(pcap, node.ip(), aIp)) {
        if (hipTypeOf(m) != 2) ways[m.substr(4)].push_back(m.substr(0, 3));
    }
    int sacks = 0;
    for (const auto& w : ways) {
        std::string how;
        for (const auto& t : w.second) how += t + " ";
        const int type = hipTypeOf("xxx " + w.first);
        if (type < 0) {
            ++sacks;
            EXPECT_EQ(w.second.size(), 1u) << "a sack went out " << w.second.size() << " times: " << how;
        } else {
            EXPECT_EQ(std::set<std::string>(w.second.begin(), w.second.end()).size(), w.second.size())
                << "HIP packet type " << type << " went out twice on one transport: " << how;
        }
    }
    EXPECT_GE(sacks, 2);
    EXPECT_FALSE(node.logHas("Null DHT pointer for Node")) << node.log();
}

TEST_F(OpNodeNetns, ADaemonOnlyTheNodeReachesIsReachedThroughItAsItsProxy) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2);
    DhtStack& b = daemon(3, false);
    const std::string aIp = NetLab::ipOf(2), bIp = NetLab::ipOf(3);
    // B sits behind the node: its namespace has a route to the node and to
    // nothing else, and A has none to B.
    ASSERT_TRUE(NetLab::inNs(b.ns(), "ip route del 198.51.100.0/24 dev eth0"));
    ASSERT_TRUE(NetLab::inNs(b.ns(), "ip route add " + mNode->ip() + "/32 dev eth0 src " + bIp));
    ASSERT_TRUE(NetLab::inNs(a.ns(), "ip route add unreachable " + bIp + "/32"));
    ASSERT_FALSE(NetLab::inNs(b.ns(), "ip route get " + aIp)) << "B still has a route to A";
    ASSERT_FALSE(NetLab::inNs(a.ns(), "ip route get " + bIp)) << "A still has a route to B";
    ASSERT_TRUE(b.link(mNode->hit(), mNode->ip(), kNodeUdpPort)) << b.output() << b.log();

    // What B saves at the node, A loads.
    savedIsLoaded(b, a, "behind-the-node", "hello", 4);
    if (HasFatalFailure()) return;

    // A knows B by HIT only: the base exchange goes through the node.
    ASSERT_TRUE(a.send("open " + b.hit()));
    ASSERT_TRUE(NetLab::waitFor([&] { return a.established(b.hit()) && b.established(a.hit()); }, kLinkMs))
        << a.log() << b.log() << mNode->log();
    // Neither has an address of the other; each announced the node as its
    // DC proxy, and each relays through the proxy the other announced.
    a.send("node " + b.hit());
    b.send("node " + a.hit());
    ASSERT_TRUE(NetLab::waitFor([&] { return a.has("NODE " + b.hit()) && b.has("NODE " + a.hit()); }, kAnswerMs));
    const std::string viaNode = " dc=0 proxy=" + mNode->hit() + " links=1";
    EXPECT_EQ(lastLine(a, "NODE " + b.hit()), "NODE " + b.hit() + viaNode) << a.output();
    EXPECT_EQ(lastLine(b, "NODE " + a.hit()), "NODE " + a.hit() + viaNode) << b.output();

    // DATA sacks both ways arrive whole, and the node's interface carried
    // each of them in and out again.
    ASSERT_TRUE(mLab->startCapture(mNodeNs, "node.pcap", "udp")) << "no capture on the node's interface";
    const std::string pcap = mLab->dir() + "/node.pcap";
    struct Way {
        DhtStack* from;
        DhtStack* to;
        std::string fromIp, toIp;
        int sacks, size;
    } ways[] = {{&a, &b, aIp, bIp, 7, 1400}, {&b, &a, bIp, aIp, 5, 900}};
    for (const Way& w : ways) {
        const auto in = [&] { return udpBytes(pcap, w.fromIp, mNode->ip()); };
        const auto out = [&] { return udpBytes(pcap, mNode->ip(), w.toIp); };
        const long long inBefore = in(), outBefore = out();
        const std::string size = std::to_string(w.size);
        ASSERT_TRUE(w.from->send("data " + w.to->hit() + " " + std::to_string(w.sacks) + " " + size));
        const auto frame = w.from->waitLine("FRAME " + size + " ");
        ASSERT_EQ(frame.size(), 1u) << w.from->output();
        const std::string line = "DATA " + w.from->hit() + " " + size + " " + frame[0];
        EXPECT_TRUE(NetLab::waitFor(
            [&] {
                const std::string out = w.to->output();
                int n = 0;
                for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
                return n == w.sacks;
            },
            kAnswerMs))
            << w.to->output() << w.to->log();
        // At least the frames' bytes came in from the sender and went out to
        // the receiver (in fragments, with headers and seals around them).
        const long long payload = static_cast<long long>(w.sacks) * w.size;
        EXPECT_TRUE(
            NetLab::waitFor([&] { return in() - inBefore >= payload && out() - outBefore >= payload; }, kAnswerMs))
            << "in " << in() - inBefore << " bytes, out " << out() - outBefore << " bytes for " << payload
            << " bytes of frames";
    }
    mLab->stopCapture("node.pcap");

    // A ping records the way there and back: the node, B, the node again.
    ASSERT_TRUE(a.send("ping " + b.hit() + " 1 rr"));
    const auto pong = a.waitLine("PONG " + b.hit() + " ");
    ASSERT_EQ(pong.size(), 4u) << a.output() << a.log();
    std::vector<std::string> route;
    std::stringstream hops(pong[2]);
    for (std::string h; std::getline(hops, h, ',');) route.push_back(h);
    EXPECT_EQ(route, (std::vector<std::string>{mNode->hit(), b.hit(), mNode->hit()})) << pong[2];
}

// A process's resident memory in KiB, -1 once it is gone.
long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A daemon linked to the node sends it FRAGGED_PKT fragments in its own
// sacks, in a stair: 64 message ids in turn, each new fragment 8 bytes after
// the last on its id, 4,000 a second for 8 s. The node's resident memory
// grows by a few MB at most (each fragment used to keep its whole datagram
// buffer for as long as its message waited, some 100 MB here), its lines
// about them stay few, and while the stair runs two other daemons' messages
// that go in fragments (a save of a 1,000-byte datum, and its load) come
// together on the node and back.
TEST_F(OpNodeNetns, AStairOfFragmentsFromALinkedDaemonCostsTheNodeAFewMB) {
    using jelvan::testsupport::scaledKiB;
    using jelvan::testsupport::testTimeScale;
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& evil = daemon(2);
    DhtStack& saver = daemon(3);
    DhtStack& loader = daemon(4);
    const pid_t node = mNode->proc()->pid();
    const long before = residentKiB(node);
    ASSERT_GT(before, 0);
    const int rate = 4000 / testTimeScale();
    ASSERT_TRUE(evil.send("stair " + mNode->hit() + " 64 " + std::to_string(rate) + " 8"));
    long peak = before;
    const auto sample = [&] {
        peak = std::max(peak, residentKiB(node));
        return evil.has("STAIR ");
    };
    // The honest messages go once the node works on the stair (its first
    // messages dropped, or, as it was, its memory growing).
    NetLab::waitFor(
        [&] {
            sample();
            return mNode->logHas("too many fragments") || peak > before + 4096;
        },
        jelvan::testsupport::scaledMs(20000));
    savedIsLoaded(saver, loader, "stair-big", std::string(1000, 'v'), 3);
    ASSERT_TRUE(NetLab::waitFor(sample, jelvan::testsupport::scaledMs(60000))) << evil.output();
    std::vector<std::string> sent;
    ASSERT_TRUE(evil.lineStarting("STAIR ", sent)) << evil.output();
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(std::atol(sent[0].c_str()), rate * 8L * 9 / 10) << evil.output();
    sample();
    EXPECT_TRUE(mNode->proc()->running()) << mNode->log();
    const long grown = peak - before;
#if defined(QBX_SANITIZE_ADDRESS)
    // Freed blocks wait in the sanitizer's quarantine (256 MB): the resident
    // figure says nothing of what the node holds.
    std::cout << "[ stair ] node resident " << before << " KiB, at most " << peak << " KiB (not judged)\n";
#else
    EXPECT_LE(grown, scaledKiB(16 * 1024)) << "the node's resident memory grew from " << before << " to " << peak
                                            << " KiB";
    std::cout << "[ stair ] node resident " << before << " KiB, at most " << peak << " KiB\n";
#endif
    // The stair reached the reassembly, and its messages were dropped with few lines.
    EXPECT_TRUE(mNode->logHas("too many fragments")) << mNode->log().substr(0, 4000);
    EXPECT_LE(mNode->count("too many fragments") + mNode->count("drop FRAGGED_PKT: length"), 40u)
        << mNode->log().substr(0, 4000);
    EXPECT_FALSE(mNode->logHas("Invariant violated")) << mNode->log();
}

}  // namespace
