// The daemon's DHT command client end to end: JfsDhtCmd on dht_stack
// daemons in network namespaces against a serving `qubrix-operator run`.
// Put, get and remove; access lists added, listed and deleted; a
// publication reaching a subscriber's callback; a stopped node making the
// pending commands complete with 9. Needs root.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "OpLabKit.h"

using namespace oplab;

namespace {

class DhtCmdNetns : public NodeLabTest {
protected:
    std::string labTag() const override { return "dhc"; }
    void SetUp() override {
        NodeLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(mNode->start()) << mNode->output() << mNode->log();
    }
};

TEST_F(DhtCmdNetns, PutGetAndRemove) {
    DhtStack& a = daemon(2);
    DhtStack& b = daemon(3);
    // Readers verify every datum against its putter's public-key datum.
    EXPECT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    EXPECT_EQ(b.status(b.ask("savekeys", "")), 1) << b.output();
    EXPECT_EQ(a.status(a.ask("put", "doc v1 7 600")), 1) << a.output();
    EXPECT_EQ(b.status(b.ask("put", "doc v2 8 600")), 1) << b.output();
    std::vector<std::string> got = b.ask("get", "doc");
    ASSERT_GE(got.size(), 3u) << b.output();
    EXPECT_EQ(got[0], "2");
    // Only a's datum when narrowed to a.
    got = b.ask("get", "doc " + a.hit());
    ASSERT_GE(got.size(), 3u) << b.output();
    EXPECT_EQ(got[0], "1");
    EXPECT_EQ(got[1], "v1");
    EXPECT_EQ(got[2], "7");
    // A removal withdraws it; a get then reports its nonce without the datum.
    EXPECT_EQ(a.status(a.ask("remove", "doc v1 7 600")), 1) << a.output();
    got = b.ask("get", "doc " + a.hit());
    ASSERT_GE(got.size(), 3u) << b.output();
    EXPECT_EQ(got[0], "0");
    EXPECT_EQ(got[2], "7");
    // A key nobody put anything under: an empty answer, not a failure.
    got = a.ask("get", "never-put");
    ASSERT_FALSE(got.empty()) << a.output();
    EXPECT_EQ(got[0], "0");
}

TEST_F(DhtCmdNetns, AccessListsAddListAndDeleteWithTheirStatuses) {
    DhtStack& pub = daemon(2);
    DhtStack& sub = daemon(3);
    EXPECT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    EXPECT_EQ(pub.ask("acllist", pub.hit() + " weather"), (std::vector<std::string>{"0", "0"})) << pub.output();
    // No list allows the subscriber yet: the node refuses the subscription.
    EXPECT_EQ(sub.status(sub.ask("sub", pub.hit() + " weather 600")), 39) << sub.output();
    EXPECT_EQ(pub.status(pub.ask("acladd", "weather " + sub.hit())), 1) << pub.output();
    EXPECT_EQ(pub.ask("acllist", pub.hit() + " weather"), (std::vector<std::string>{"1", "0"})) << pub.output();
    // Anyone may read a publisher's lists.
    EXPECT_EQ(sub.ask("acllist", pub.hit() + " weather"), (std::vector<std::string>{"1", "0"})) << sub.output();
    EXPECT_EQ(sub.status(sub.ask("sub", pub.hit() + " weather 600")), 1) << sub.output();
    EXPECT_EQ(pub.status(pub.ask("acldel", "weather " + sub.hit())), 1) << pub.output();
    EXPECT_EQ(pub.ask("acllist", pub.hit() + " weather"), (std::vector<std::string>{"0", "0"})) << pub.output();
    // The all-zero publisher is refused before any request.
    EXPECT_EQ(pub.ask("acllist", std::string(32, '0') + " weather"), (std::vector<std::string>{"refused", "-1"}));
}

TEST_F(DhtCmdNetns, APublicationReachesTheSubscribersCallback) {
    DhtStack& pub = daemon(2);
    DhtStack& sub = daemon(3);
    EXPECT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    EXPECT_EQ(pub.status(pub.ask("acladd", "radio " + sub.hit())), 1) << pub.output();
    EXPECT_EQ(sub.status(sub.ask("sub", pub.hit() + " radio 600")), 1) << sub.output();
    EXPECT_EQ(pub.status(pub.ask("pub", "radio first 1 600")), 1) << pub.output();
    EXPECT_EQ(sub.waitLine("NOTIFY %TP$radio first "), std::vector<std::string>{pub.hit()})
        << sub.output() << sub.log();
    EXPECT_EQ(pub.status(pub.ask("pub", "radio second 2 600")), 1) << pub.output();
    EXPECT_EQ(sub.waitLine("NOTIFY %TP$radio second "), std::vector<std::string>{pub.hit()}) << sub.output();
    // The publisher heard nothing of its own topic.
    EXPECT_FALSE(pub.has("NOTIFY"));
}

TEST_F(DhtCmdNetns, AStoppedNodeMakesPendingCommandsCompleteWith9) {
    // The store tasks' retries five times faster (they give up at 6.2 s),
    // and the client's own bound alike (8 s).
    DhtStack& a = daemon(2, true, {"--store-timers-divided-by", "5"});
    EXPECT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    EXPECT_EQ(a.status(a.ask("put", "before yes 1 600")), 1) << a.output();
    ASSERT_TRUE(mNode->freeze());
    a.send("put late late-key late 2 600");
    a.send("get late-get before");
    // The save task gives up and answers 9; a load answers nothing, and the
    // client's own bound completes the get.
    EXPECT_EQ(a.waitLine("PUT late ", 90000), std::vector<std::string>{"9"}) << a.output();
    EXPECT_EQ(a.waitLine("GET late-get ", 90000), std::vector<std::string>{"none"}) << a.output();
    mNode->proc()->signal(SIGCONT);
}

}  // namespace
