// The router: the scope matching table, subscription bookkeeping, the
// announcements it asks its channel to make, and its broken invariants.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JchMsg.h"
#include "JchRouter.h"
#include "JprLogCapture.h"
#include "chan_test_util.h"

using namespace jich;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

// A router whose channel records what it was asked to announce.
class TestChan : public JchRouter<TestChan, std::uint8_t> {
public:
    using IdType = std::uint8_t;
    // Records the request and reports success. The 8-bit topic is promoted to int by
    // std::to_string, so topic 7 is recorded as "sub 7" and not as a character.
    JchStatus propagateSubTopic(std::uint8_t topic) override {
        calls.push_back("sub " + std::to_string(topic));
        return JERR_OK;
    }
    JchStatus propagateUnsubTopic(std::uint8_t topic) override {
        calls.push_back("unsub " + std::to_string(topic));
        return JERR_OK;
    }
    // No lock guards this list. ConcurrentUse can do without one because its second thread adds
    // and removes bridges, which announce nothing, and its one local subscriber joins before that
    // thread starts.
    std::vector<std::string> calls;
};

using RouterMsg = JchMsgI<std::uint8_t>;
using RouterMsgPtr = std::shared_ptr<const RouterMsg>;

// A member that counts what it was handed, synchronously.
class CountingSubber : public JchSubber<TestChan, 0> {
public:
    explicit CountingSubber(MemberType type) : mType(type) {}
    // Counts in the caller's thread, so the count is final as soon as routeMsg returns and the
    // tests need no waiting. The method is const, which is why the counter is mutable.
    JchStatus postMsg(const RouterMsgPtr&) const override {
        ++received;
        return JERR_OK;
    }
    MemberType getMemberTypeAsSubber() const override { return mType; }
    mutable std::atomic<int> received{0};

private:
    MemberType mType;
};

// A message on a chosen topic.
class TopicMsg : public RouterMsg {
public:
    // refTopic returns a reference, so the topic has to live in the message itself; the reference
    // is good for as long as the message is.
    explicit TopicMsg(std::uint8_t topic) : mTopic(topic) {}
    const std::uint8_t& refTopic() const override { return mTopic; }

private:
    std::uint8_t mTopic;
};

std::shared_ptr<CountingSubber> local() { return std::make_shared<CountingSubber>(MEMBER_LOCAL); }
std::shared_ptr<CountingSubber> bridge() { return std::make_shared<CountingSubber>(MEMBER_REMOTE); }
RouterMsgPtr msgOn(std::uint8_t topic) { return std::make_shared<TopicMsg>(topic); }

TEST(RouterScopes, MatchingTable) {
    // Rows: sender (member type, publication scope); columns: subscription
    // (member type, subscription scope); in the order local-local,
    // local-remote, local-global, bridge-local, bridge-remote, bridge-global.
    const int expected[6][6] = {
        {1, 0, 1, 0, 0, 0},
        {0, 0, 0, 1, 0, 0},
        {1, 0, 1, 1, 0, 0},
        {0, 1, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
    };
    // An index packs two values: index / 3 is the member type and index % 3 the scope. Row 2 is a
    // local sender publishing globally, and column 3 is a bridge with a local subscription, so
    // cell 2,3 is 1. The casts below rely on the enum values following this order.
    for (int src = 0; src < 6; ++src) {
        for (int sub = 0; sub < 6; ++sub) {
            EXPECT_EQ(TestChan::is_legit_path(src, sub), expected[src][sub] == 1) << "cell " << src << "," << sub;
            // Bridges can only hold local subscriptions (columns 4 and 5 are
            // refused at subscription): route through a real registry for
            // every column that can exist.
            if (sub >= 4) continue;
            // A fresh router for each cell, so that the new member is the one subscriber and its
            // count is the cell's value.
            TestChan router;
            auto member = sub < 3 ? local() : bridge();
            ASSERT_EQ(router.subscribeMsg(9, static_cast<PubSubScope>(sub % 3), member), JERR_OK);
            // The result is JERR_OK for the 0 cells too, since the topic does have a subscriber;
            // only the member's count shows whether the path was open.
            EXPECT_EQ(router.routeMsg(msgOn(9), static_cast<MemberType>(src / 3), static_cast<PubSubScope>(src % 3)), JERR_OK);
            EXPECT_EQ(member->received.load(), expected[src][sub]) << "routed cell " << src << "," << sub;
        }
    }
    // Valid indexes are 0 to 5. One step outside at either end must answer false.
    EXPECT_FALSE(TestChan::is_legit_path(-1, 0));
    EXPECT_FALSE(TestChan::is_legit_path(0, 6));
}

TEST(RouterScopes, GlobalPublicationReachesLocalsAndBridgeButPeerMessagesStayLocal) {
    TestChan router;
    auto a = local(), b = local(), peer = bridge();
    router.subscribeMsg(160, SCOPE_GLOBAL, a);
    router.subscribeMsg(160, SCOPE_GLOBAL, b);
    router.subscribeMsg(160, SCOPE_LOCAL, peer);
    EXPECT_EQ(router.routeMsg(msgOn(160), MEMBER_LOCAL, SCOPE_GLOBAL), JERR_OK);
    EXPECT_EQ(a->received, 1);
    EXPECT_EQ(b->received, 1);
    EXPECT_EQ(peer->received, 1);
    // The same three subscriptions seen from the other side: a message from a bridge matches
    // global subscriptions of local members but no bridge at all, which keeps it from echoing
    // between channels.
    EXPECT_EQ(router.routeMsg(msgOn(160), MEMBER_REMOTE, SCOPE_LOCAL), JERR_OK);
    EXPECT_EQ(a->received, 2);
    EXPECT_EQ(b->received, 2);
    EXPECT_EQ(peer->received, 1) << "a peer's message never goes back out";
}

TEST(RouterRegistry, RoutingResults) {
    TestChan router;
    EXPECT_EQ(router.routeMsg(msgOn(5), MEMBER_LOCAL, SCOPE_GLOBAL), JERR_NOT_FOUND);
    auto onlyRemote = local();
    router.subscribeMsg(5, SCOPE_REMOTE, onlyRemote);
    // A local publication does not match a remote subscription. The result still differs from the
    // first call, where the topic had no subscriber.
    EXPECT_EQ(router.routeMsg(msgOn(5), MEMBER_LOCAL, SCOPE_LOCAL), JERR_OK) << "subscribers but none matches";
    EXPECT_EQ(onlyRemote->received, 0);
}

TEST(RouterRegistry, DuplicateAndSecondSubscriber) {
    TestChan router;
    auto a = local(), b = local();
    EXPECT_EQ(router.subscribeMsg(7, SCOPE_GLOBAL, a), JERR_OK);
    EXPECT_EQ(router.subscribeMsg(7, SCOPE_LOCAL, a), JERR_DUPLICATE);
    // Tells the two scopes apart: a bridge's message reaches a global subscription but not a local
    // one. A count of 1 therefore means that the refused call did not overwrite the scope.
    EXPECT_EQ(router.routeMsg(msgOn(7), MEMBER_REMOTE, SCOPE_LOCAL), JERR_OK);
    EXPECT_EQ(a->received, 1) << "the first scope (global) stays";
    EXPECT_EQ(router.subscribeMsg(7, SCOPE_GLOBAL, b), JERR_OK);
    // One entry each for a and b. The duplicate was refused without an announcement, but a second
    // subscriber does announce the topic again.
    EXPECT_EQ(router.calls, (std::vector<std::string>{"sub 7", "sub 7"}));
}

TEST(RouterRegistry, BridgeWithWiderScopeIsRefused) {
    JprLogCapture log;
    TestChan router;
    auto peer = bridge();
    // The bridge asks for more than a local subscription, which throws instead of returning a
    // status. The text carries both the failed condition and its explanation.
    const std::string text = thrownText([&] { router.subscribeMsg(3, SCOPE_GLOBAL, peer); });
    EXPECT_NE(text.find("fA((rqSubber->getMemberTypeAsSubber()==MEMBER_LOCAL || subScope==SCOPE_LOCAL))"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("For now, Remote Member can ONLY have LOCAL subscription."), std::string::npos);
    EXPECT_EQ(router.routeMsg(msgOn(3), MEMBER_LOCAL, SCOPE_GLOBAL), JERR_NOT_FOUND) << "registry unchanged";
}

TEST(RouterRegistry, WithdrawalFollowsTheLastLocalSubscriber) {
    TestChan router;
    auto a = local(), peer = bridge();
    router.subscribeMsg(9, SCOPE_GLOBAL, a);
    router.subscribeMsg(9, SCOPE_LOCAL, peer);
    // The last local subscriber leaves while the bridge stays, so the withdrawal is announced
    // although the topic still has an entry.
    router.unsubscribeMsg(9, a);
    EXPECT_EQ(router.calls, (std::vector<std::string>{"sub 9", "unsub 9"}));
    EXPECT_EQ(router.getNumRemoteSubbers(9), 1) << "the topic stays for the bridge";
    router.unsubscribeMsg(9, peer);
    EXPECT_EQ(router.calls.size(), 2u) << "removing a bridge never propagates";

    EXPECT_EQ(router.routeMsg(msgOn(9), MEMBER_LOCAL, SCOPE_GLOBAL), JERR_NOT_FOUND);
    JprLogCapture log;
    // Two different failures: here the topic has no subscribers left, while below the topic exists
    // but the freshly made member was never added to it.
    EXPECT_NE(thrownText([&] { router.unsubscribeMsg(9, a); }).find("not subscribed."), std::string::npos);
    router.subscribeMsg(9, SCOPE_GLOBAL, a);
    EXPECT_NE(thrownText([&] { router.unsubscribeMsg(9, local()); }).find("Subber not found."), std::string::npos);
}

TEST(RouterRegistry, LocalOnlySubscriptionsAreNeverAnnounced) {
    TestChan router;
    auto inside = local(), outside = local();
    router.subscribeMsg(4, SCOPE_LOCAL, inside);
    std::vector<std::uint8_t> dump;
    // Topics held by local-scope subscriptions alone are left out of the dump, just as they are
    // not announced.
    router.dumpLocalSubTopics(dump);
    EXPECT_TRUE(dump.empty());
    router.subscribeMsg(4, SCOPE_GLOBAL, outside);
    router.unsubscribeMsg(4, outside);  // the local-only one stays: withdraw
    router.unsubscribeMsg(4, inside);   // nothing was announced any more
    EXPECT_EQ(router.calls, (std::vector<std::string>{"sub 4", "unsub 4"}));
}

TEST(RouterRegistry, CountsAndDump) {
    TestChan router;
    router.subscribeMsg(5, SCOPE_GLOBAL, local());
    router.subscribeMsg(9, SCOPE_GLOBAL, local());
    // Topic 0 counts over all topics. After the bridge subscribes to 3, 9 and 11 it gives 3, so
    // one bridge is counted once per topic it holds.
    EXPECT_EQ(router.getNumRemoteSubbers(0), 0);
    auto peer = bridge();
    for (std::uint8_t t : {3, 9, 11}) router.subscribeMsg(t, SCOPE_LOCAL, peer);
    EXPECT_EQ(router.getNumRemoteSubbers(0), 3);
    EXPECT_EQ(router.getNumRemoteSubbers(9), 1);
    EXPECT_EQ(router.getNumRemoteSubbers(200), 0);
    // Starts with an entry to show that the dump appends to the vector instead of clearing it.
    // Topics 3 and 11 are missing from the result because only the bridge holds them.
    std::vector<std::uint8_t> dump{42};
    EXPECT_EQ(router.dumpLocalSubTopics(dump), JERR_OK);
    EXPECT_EQ(dump, (std::vector<std::uint8_t>{42, 5, 9}));
    EXPECT_EQ(TestChan::get_SubberCount(nullptr, MEMBER_LOCAL), 0);
}

// Subscribers come and go while others route and count (run under TSan).
TEST(RouterRegistry, ConcurrentUse) {
    TestChan router;
    std::atomic<bool> stop{false};
    auto keep = local();
    router.subscribeMsg(1, SCOPE_GLOBAL, keep);
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            auto peer = bridge();
            router.subscribeMsg(1, SCOPE_LOCAL, peer);
            router.unsubscribeMsg(1, peer);
        }
        stop = true;
    });
    int routed = 0;
    // Stops when the churn is over, or after 100000 messages if that comes first. The checks
    // inside are EXPECT, as an early return would destroy a running std::thread and end the
    // process.
    while (!stop && routed < 100000) {
        router.routeMsg(msgOn(1), MEMBER_LOCAL, SCOPE_GLOBAL);
        // The other thread has at most one bridge subscribed at a time, so depending on the moment
        // the count is 0 or 1.
        EXPECT_LE(router.getNumRemoteSubbers(0), 1);
        ++routed;
    }
    churn.join();
    // The steady subscriber got each message exactly once, however the bridge's coming and going
    // fell between the sends.
    EXPECT_EQ(keep->received.load(), routed);
}

}  // namespace
