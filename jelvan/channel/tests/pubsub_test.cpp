// Publishers and subscribers on a solo channel: results, threads, order,
// the subscriber's invariants and its handler table under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JchTestMsgs.h"
#include "JprLogCapture.h"
#include "JpsThread.h"
#include "chan_test_util.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

using Chan = JchChannel<std::uint64_t>;
using SoloMsgPtr = Chan::MsgPtr;

// Gives each test a channel without a connector, one publisher and two handler threads.
// Subscribers made through subber() are withdrawn in TearDown; a test that calls createSubber
// itself has to withdraw its own subscriptions.
class SoloChannel : public ::testing::Test {
protected:
    void SetUp() override {
        chan = Chan::createSolo("test bus");
        t1 = JpsThread::create("handler one");
        t2 = JpsThread::create("handler two");
        pub = Chan::createPubber(chan);
    }
    // Subscriptions go first, then the subscribers, publisher and channel, and the threads are
    // joined last, so no subscription made through subber() still points at a thread that is being
    // stopped. Test bodies that expect a delivery wait for it before they return, because their
    // handlers capture locals that are gone by the time this runs.
    void TearDown() override {
        for (auto& s : subbers) s->unsubAll();
        subbers.clear();
        pub.reset();
        chan.reset();
        t1->join();
        t2->join();
    }
    // The list keeps a second reference, so the subscriber outlives the test's local variable and
    // TearDown can still reach it.
    std::shared_ptr<Chan::Subber> subber(const std::shared_ptr<JpsThread>& thread) {
        auto s = Chan::createSubber(chan, thread);
        subbers.push_back(s);
        return s;
    }
    // The text is the number in decimal, so a handler can tell messages apart by refText:
    // status(5) arrives as "5".
    static std::shared_ptr<const JchTkStatus> status(int n) {
        return JchTkStatus::create(std::to_string(n));
    }

    Chan::Ptr chan;
    std::shared_ptr<JpsThread> t1, t2;
    std::shared_ptr<Chan::Pubber> pub;
    std::vector<std::shared_ptr<Chan::Subber>> subbers;
};

TEST_F(SoloChannel, ResultsOfSending) {
    // With no subscriber on the topic the send reports JERR_NOT_FOUND. Once the topic has a
    // subscriber the result is JERR_OK, even if the scopes do not match and nothing is delivered.
    EXPECT_EQ(pub->sendMsg<JchTkStatus>(status(1), SCOPE_GLOBAL), JERR_NOT_FOUND);
    // Atomic because handlers run on t1 while the test thread reads the count.
    std::atomic<int> runs{0};
    auto s = subber(t1);
    EXPECT_EQ(s->subTopic<JchTkStatus>(SCOPE_REMOTE, [&](const SoloMsgPtr&) { ++runs; }), JERR_OK);
    EXPECT_EQ(pub->sendMsg<JchTkStatus>(status(2), SCOPE_LOCAL), JERR_OK) << "held, but not for this scope";
    EXPECT_EQ(pub->pubTopic<JchTkStatus>(SCOPE_GLOBAL), JERR_OK);
    EXPECT_EQ(pub->unpubTopic<JchTkStatus>(), JERR_OK);
    // A marker on the same thread proves the earlier message was not queued.
    std::atomic<bool> marker{false};
    t1->post([&] { marker = true; });
    ASSERT_TRUE(waitFor([&] { return marker.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(runs, 0);
}

TEST_F(SoloChannel, EachSubscriberRunsOnItsOwnThreadOncePerMessage) {
    Collector<std::string> one, two;
    auto s1 = subber(t1), s2 = subber(t2);
    // Makes one handler per subscriber. The collector is captured by reference and must outlive
    // the delivery, while the thread pointer is copied. The thread check happens inside the
    // handler, so "own:5" shows both where it ran and what it received.
    auto handler = [](Collector<std::string>& c, const std::shared_ptr<JpsThread>& thread) {
        return [&c, thread](const SoloMsgPtr& m) {
            auto p = JchMsgUsr<std::uint64_t, JchTkStatus>::getPayloadPtr(m);
            c.add((thread->isCurrentThread() ? "own:" : "other:") + (p ? p->refText() : std::string("null")));
        };
    };
    s1->subTopic<JchTkStatus>(SCOPE_GLOBAL, handler(one, t1));
    s2->subTopic<JchTkStatus>(SCOPE_GLOBAL, handler(two, t2));
    // Not a condition for delivery: other tests here send without it and their handlers still run.
    pub->pubTopic<JchTkStatus>(SCOPE_GLOBAL);
    EXPECT_EQ(pub->sendMsg<JchTkStatus>(status(5), SCOPE_GLOBAL), JERR_OK);
    ASSERT_TRUE(one.waitSize(1));
    ASSERT_TRUE(two.waitSize(1));
    EXPECT_EQ(one.items(), (std::vector<std::string>{"own:5"}));
    EXPECT_EQ(two.items(), (std::vector<std::string>{"own:5"}));
}

TEST_F(SoloChannel, TheSameObjectReachesTheHandler) {
    Collector<const JchTkStatus*> seen;
    auto s = subber(t1);
    s->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const SoloMsgPtr& m) {
        seen.add(JchMsgUsr<std::uint64_t, JchTkStatus>::getPayloadPtr(m).get());
    });
    // Holding the payload here keeps its address from being reused, so equal raw pointers below
    // mean the same object and not a copy.
    auto sent = status(3);
    pub->sendMsg<JchTkStatus>(sent, SCOPE_LOCAL);
    ASSERT_TRUE(seen.waitSize(1));
    EXPECT_EQ(seen.items().front(), sent.get());
}

TEST_F(SoloChannel, HandlersRunInRoutingOrder) {
    Collector<std::string> got;
    auto s = subber(t1);
    s->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const SoloMsgPtr& m) {
        got.add(JchMsgUsr<std::uint64_t, JchTkStatus>::getPayloadPtr(m)->refText());
    });
    for (int i = 0; i < 1000; ++i) pub->sendMsg<JchTkStatus>(status(i), SCOPE_GLOBAL);
    ASSERT_TRUE(got.waitSize(1000));
    const auto items = got.items();
    // Stops at the first message out of place, since one missing entry would shift all the later
    // ones and fail each of them.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(items[i], std::to_string(i));
}

TEST_F(SoloChannel, SubscriptionInvariants) {
    JprLogCapture log;
    auto s = subber(t1), other = subber(t2);
    s->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const SoloMsgPtr&) {});
    // A second subscription by the same subscriber throws, even with the same scope. The rule is
    // per subscriber, so other may hold the same topic below.
    std::string text = thrownText([&] { s->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const SoloMsgPtr&) {}); });
    EXPECT_NE(text.find("MsgType of 'chantest::JchTkPing' is already subscribed; unsubscribe before subscribe it again."),
              std::string::npos)
        << text;
    EXPECT_EQ(other->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const SoloMsgPtr&) {}), JERR_OK);
    text = thrownText([&] { s->unsubTopic<JchTkAsk>(); });
    EXPECT_NE(text.find("MsgType of 'chantest::JchTkAsk' is not subscribed."), std::string::npos) << text;

    // unsubAll on a subscriber with no topics succeeds, unlike unsubTopic, which throws for a
    // topic that is not held.
    auto empty = subber(t1);
    EXPECT_EQ(empty->unsubAll(), JERR_OK);
    EXPECT_EQ(s->unsubAll(), JERR_OK);
    EXPECT_EQ(s->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const SoloMsgPtr&) {}), JERR_OK) << "again after unsubAll";
    EXPECT_EQ(s->unsubTopic<JchTkPing>(), JERR_OK);
}

TEST_F(SoloChannel, StoppedSubscriberMissesTheMessageOthersGetIt) {
    JprLogCapture log;
    auto stopped = JpsThread::create("stopped handler");
    // Joined before the subscriber exists, so the thread has certainly ended by the time the
    // message is routed.
    stopped->join();
    std::atomic<int> lost{0};
    Collector<int> kept;
    auto dead = Chan::createSubber(chan, stopped);
    dead->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const SoloMsgPtr&) { ++lost; });
    auto alive = subber(t1);
    alive->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const SoloMsgPtr&) { kept.add(1); });
    // JERR_OK although one of the two subscribers cannot take the message: the failed delivery
    // shows up in the log, not in the result, and does not keep the other subscriber from its
    // copy.
    EXPECT_EQ(pub->sendMsg<JchTkStatus>(status(1), SCOPE_GLOBAL), JERR_OK);
    ASSERT_TRUE(kept.waitSize(1));
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(log.contains("postee thread 'stopped handler' is not running"));
    // This subscriber was not made through subber(), so TearDown does not know it.
    dead->unsubAll();
}

TEST_F(SoloChannel, AMessageWithoutHandlerIsDroppedQuietly) {
    auto s = subber(t1);
    std::shared_ptr<const JchMsgI<std::uint64_t>> msg =
        std::make_shared<JchMsgUsr<std::uint64_t, JchTkStatus>>(status(1));
    // Handing the message straight to the subscriber bypasses the router, which would not have
    // chosen a subscriber without this topic.
    EXPECT_EQ(s->postMsg(msg), JERR_OK);  // no handler for the status topic at all
}

TEST_F(SoloChannel, EmptyPayloadIsRefused) {
    JprLogCapture log;
    std::atomic<int> runs{0};
    auto s = subber(t1);
    // With a matching subscriber in place, the JERR_NOT_FOUND below can only come from the empty
    // payload, not from a topic without subscribers.
    s->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const SoloMsgPtr&) { ++runs; });
    EXPECT_EQ(pub->sendMsg<JchTkStatus>(std::shared_ptr<const JchTkStatus>(), SCOPE_GLOBAL),
              JERR_NOT_FOUND);
    EXPECT_TRUE(log.contains("empty payload of 'chantest::JchTkStatus' is not sent"));
}

TEST_F(SoloChannel, FactoryAndMonitorRefusals) {
    JprLogCapture log;
    // Both arguments are null here and the channel is the one reported. A missing channel throws,
    // whereas a missing thread on a valid channel gives an empty pointer and a log line.
    EXPECT_NE(thrownText([] { Chan::createSubber(Chan::Ptr(), JpsThread::Ptr()); }).find("NULL Channel Pointer."),
              std::string::npos);
    EXPECT_NE(thrownText([] { Chan::createPubber(Chan::Ptr()); }).find("NULL Channel Pointer."), std::string::npos);
    EXPECT_FALSE(Chan::createSubber(chan, JpsThread::Ptr())) << "a subscriber needs its handler thread";
    EXPECT_TRUE(log.contains("Return Error: no channel or no handler thread for a subscriber"));
    // Connection monitors need a connector, which a solo channel does not have, so the call
    // returns -1 instead of throwing.
    EXPECT_EQ(chan->regConnMonitor(Chan::Monitor::create(t1, [](ConnMonitorOpType, JchTcpEndpoint, JchTcpEndpoint) {})),
              -1);
    EXPECT_TRUE(log.contains("Return Error: No connector found"));
    EXPECT_EQ(chan->propagateSubTopic(5), JERR_NOT_FOUND);
    // Port 0 is refused. The exception names the channel and the log names the port, so both are
    // checked.
    EXPECT_NE(thrownText([&] { Chan::createMaster("zero port", t1, 0, "127.0.0.1"); })
                  .find("cannot create CONNECTOR for Master CHANNEL 'zero port'."),
              std::string::npos);
    EXPECT_TRUE(log.contains("bad Channel port number: 0"));
}

// Publishers on two threads while a third subscribes and withdraws a second
// subscriber over and over (run under TSan): the steady subscriber sees
// every message, in order per publisher.
TEST_F(SoloChannel, ConcurrentPublishersAndSubscriptionChurn) {
    Collector<std::string> got;
    auto steady = subber(t1);
    steady->subTopic<JchTkPush>(SCOPE_GLOBAL, [&](const SoloMsgPtr& m) {
        got.add(JchMsgUsr<std::uint64_t, JchTkPush>::getPayloadPtr(m)->refText());
    });
    auto churner = subber(t2);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Each pass must withdraw what it subscribed, because a second subscription to a held
        // topic throws, and an exception leaving a std::thread ends the whole process.
        while (!done) {
            churner->subTopic<JchTkPush>(SCOPE_GLOBAL, [](const SoloMsgPtr&) {});
            churner->unsubTopic<JchTkPush>();
        }
    });
    // Names each message after its publisher and a running number, "a0" to "a499" and "b0" to
    // "b499", so the check below can separate the two streams.
    auto publish = [&](const std::string& who) {
        for (int i = 0; i < 500; ++i)
            pub->sendMsg<JchTkPush>(JchTkPush::create(who + std::to_string(i)),
                                        SCOPE_GLOBAL);
    };
    std::thread a(publish, "a"), b(publish, "b");
    // The publishers are joined before done is set, so the churn goes on for as long as messages
    // are being sent.
    a.join();
    b.join();
    done = true;
    churn.join();
    ASSERT_TRUE(got.waitSize(1000));
    // How the two streams interleave is not fixed, so each has its own counter: a0 b0 b1 a1 is
    // fine, a1 before a0 is not.
    int nextA = 0, nextB = 0;
    for (const std::string& name : got.items()) {
        if (name[0] == 'a') {
            EXPECT_EQ(name, "a" + std::to_string(nextA++));
        } else {
            EXPECT_EQ(name, "b" + std::to_string(nextB++));
        }
    }
    EXPECT_EQ(nextA, 500);
    EXPECT_EQ(nextB, 500);
}

}  // namespace
