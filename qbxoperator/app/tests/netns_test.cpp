// The operator node serving on the overlay, with real processes in network
// namespaces: `qubrix-operator run` on one host, dht_stack daemons on
// others, all on a bridge in 198.51.100.0/24. A datum saved by one daemon is
// loaded by the other; a subscription makes the node push, and the
// subscriber acknowledges; forged datums are refused by the node and by a
// daemon; an acknowledged save survives kill -9 of the node; bad start-up
// input and an address the node cannot bind end it with a message and exit
// 1; auto-certify signs a machine that linked; a daemon that checks host
// certificates links to the node, which carries its own. Needs root.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OpLabKit.h"

using namespace oplab;

namespace {

const char* const kOperator = QOP_PROGRAM;

class OpNodeNetns : public NodeLabTest {
protected:
    std::string labTag() const override { return "opn"; }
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
    // A reader verifies every datum against its putter's public-key datum.
    EXPECT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    EXPECT_EQ(a.status(a.ask("put", "shared-key first 5 600")), 1) << a.output() << a.log();
    const auto got = b.ask("get", "shared-key");
    ASSERT_GE(got.size(), 3u) << b.output() << b.log();
    EXPECT_EQ(got[0], "1");
    EXPECT_EQ(got[1], "first");
    EXPECT_EQ(got[2], "5");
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
    // The address busy: a node serves there already.
    ASSERT_TRUE(mNode->start()) << mNode->log();
    r = runNode("run --dir " + d + " --log " + mLab->dir() + "/second.log");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot serve on " + mNode->ip() + " (udp 4433"), std::string::npos) << r.out;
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

}  // namespace
