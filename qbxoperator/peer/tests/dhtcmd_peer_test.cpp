// The daemon's DHT command client against this storing peer, in one
// process: the real facade and dispatcher on an in-process "App.Msg.Bus",
// and on the other end of the bus a small bridge that does what the store
// tasks do around a storing peer (sign a put with the putter's own identity,
// hand it to QopStoringPeer::save, answer with the acknowledgement status;
// answer loads from the stored rows; turn the peer's pushes into the
// unsolicited responses and acknowledge them). The statuses, the merge and
// removal rules and the access lists are the operator's own, so these tests
// show what a daemon's caller sees from a real storing peer; only the
// overlay between them is left out.
#include <gtest/gtest.h>

#include "QopTestKit.h"
#include "tests/QopBusBridge.h"

using namespace jelvan;
using namespace dhtcmdtest;

namespace {

using qoptest::PeerBridge;

class AgainstPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ids();
        dir = qoptest::freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        bus = Channel::createSolo("App.Msg.Bus");
        bridge = std::make_unique<PeerBridge>(bus, dir);
        ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus, clock), 0);
    }
    void TearDown() override {
        if (JfsDhtCmd::isStarted()) JfsDhtCmd::shutdown(true);
        bridge.reset();
    }
    // One status from the facade through the peer and back.
    template <class F>
    int status(F&& op) {
        Collector<int> c;
        EXPECT_EQ(op(c.cb()), 0);
        if (!c.waitCount(1)) return -1000;
        return c.at(0);
    }
    GDatumQs_info::ConstPtr get(const JdbHitCPtr& subject, const std::string& key) {
        Collector<GDatumQs_info::ConstPtr> c;
        EXPECT_EQ(JfsDhtCmd::get(subject, key, c.cb()), 0);
        return c.waitCount(1) ? c.at(0) : nullptr;
    }
    static std::vector<std::string> values(const GDatumQs_info::ConstPtr& r) {
        std::vector<std::string> out;
        if (r && r->mqGDatumQs)
            for (const auto& g : *r->mqGDatumQs) out.push_back(g->refValueStr());
        return out;
    }

    std::string dir;
    Channel::Ptr bus;
    std::unique_ptr<PeerBridge> bridge;
    jelvan::testsupport::ManualClock::Ptr clock = jelvan::testsupport::ManualClock::create(0, 1000000000);
};

JdbHitCPtr hitOfId(const JipMyHostID::ConstPtr& id) { return id->refHITPtr(); }

}  // namespace

TEST_F(AgainstPeer, PutGetAndRemoveWithTheNodesStatuses) {
    const auto alice = ids().alice;
    using namespace std::string_literals;
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Put(hitOfId(alice), "doc", "v1", "", 7, 600, cb); }), 1);
    auto got = get(JipHIT::srefKeyZeroPtr(), "doc");
    ASSERT_TRUE(got && got->mqGDatumQs);
    EXPECT_EQ(values(got), std::vector<std::string>{"v1"});
    EXPECT_EQ(got->mqPutNonces->count(7u), 1u);
    // A HIT that is no own identity cannot sign: 15.
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Put(filledHit(0x42), "doc", "x", "", 1, 600, cb); }), 15);
    // A token that names alice's datum but carries bob's signature withdraws
    // nothing: the node refuses it.
    const auto own = JdbUtils::createRemLicStr(*alice, 7, "v1", "doc");
    const auto bobs = JdbUtils::createRemLicStr(*ids().bob, 7, "v1", "doc");
    const std::string forged = own->substr(0, 4) + bobs->substr(4);
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::remove(hitOfId(ids().bob), "doc", forged, "", 600, cb); }),
              qbxop::kAckBadToken);
    EXPECT_EQ(values(get(JipHIT::srefKeyZeroPtr(), "doc")), std::vector<std::string>{"v1"});
    // Alice's own removal withdraws it; the get then finds nothing and keeps the nonce.
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::removeMyDatum(alice, "doc", "v1", 7, "", 600, cb); }), 1);
    got = get(JipHIT::srefKeyZeroPtr(), "doc");
    ASSERT_TRUE(got && got->mqGDatumQs);
    EXPECT_TRUE(got->mqGDatumQs->empty());
    EXPECT_EQ(got->mqPutNonces->count(7u), 1u);
}

TEST_F(AgainstPeer, RemoveAllGotBySelfWithdrawsOnlyMyDatums) {
    const auto alice = ids().alice;
    const auto bob = ids().bob;
    for (int n : {1, 2}) {
        EXPECT_EQ(status([&](auto cb) {
                      return JfsDhtCmd::post2Put(hitOfId(alice), "shared", "a" + std::to_string(n), "", n, 600, cb);
                  }),
                  1);
    }
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Put(hitOfId(bob), "shared", "b", "", 3, 600, cb); }), 1);
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::removeAllGotBySelf(hitOfId(alice), "shared", nullptr, 600, cb);
              }),
              1);
    EXPECT_EQ(values(get(JipHIT::srefKeyZeroPtr(), "shared")), std::vector<std::string>{"b"});
    // Nothing of alice's is left: 22. And the blocking form agrees.
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::removeAllGotBySelf(hitOfId(alice), "shared", nullptr, 600, cb);
              }),
              22);
    EXPECT_EQ(JfsDhtCmd::waitedRemoveAllGotBySelf(hitOfId(bob), "shared", nullptr, 600, 30), 1);
    EXPECT_EQ(JfsDhtCmd::waitedPut(hitOfId(bob), "shared", "b2", "", 4, 600, 30), 1);
}

TEST_F(AgainstPeer, PublishReachesASubscriberTheAccessListAllows) {
    const auto alice = ids().alice;  // publisher
    const auto bob = ids().bob;      // subscriber
    const std::string topic = "news-of-alice";
    Collector<std::shared_ptr<const JdbGotum>> notes;
    // Without alice's access list the node refuses bob's subscription.
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::post2Sub(hitOfId(bob), hitOfId(alice), topic, 600u, JdbHitSet(), notes.cb(), cb);
              }),
              qbxop::kAckDenied);
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::post2ACLAddSubberAllowed(hitOfId(alice), topic, hitOfId(bob), cb);
              }),
              1);
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::post2Sub(hitOfId(bob), hitOfId(alice), topic, 600u, JdbHitSet(), notes.cb(), cb);
              }),
              1);
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Pub(hitOfId(alice), topic, "hello", "", 5, 600, cb); }),
              1);
    ASSERT_TRUE(notes.waitCount(1));
    EXPECT_EQ(notes.at(0)->refValueStr(), "hello");
    EXPECT_EQ(notes.at(0)->refKeyStr(), JfsDhtCmd::topic2PutKeyStr(topic));
    EXPECT_EQ(*notes.at(0)->refPutterHITPtr(), *hitOfId(alice));
    EXPECT_TRUE(waitFor([&] { return bridge->pushesAcked() >= 1; }, std::chrono::seconds(30)));
    // Unsubscribed, bob hears nothing more.
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::post2Unsub(bob, hitOfId(alice), topic, JdbHitSet(), 600u, cb);
              }),
              1);
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Pub(hitOfId(alice), topic, "again", "", 6, 600, cb); }),
              1);
    ASSERT_TRUE(flushFacade() && notes.flush());
    EXPECT_EQ(notes.count(), 1u);
}

// A machine that logs out ends its subscriptions and access-list entries
// with removals that live on (600 s, two days); when it subscribes again,
// or a buddy deleted is invited again, the same datum is put once more and
// must count: a removal withdraws only what was put before it.
TEST_F(AgainstPeer, ASubscriptionAndAnAccessListPutAgainAfterTheirRemovalCountAgain) {
    const auto alice = ids().alice;  // publisher
    const auto bob = ids().bob;      // subscriber
    const std::string topic = "MID-of-alice";
    Collector<std::shared_ptr<const JdbGotum>> notes;
    const auto allow = [&] {
        return status([&](auto cb) { return JfsDhtCmd::post2ACLAddSubberAllowed(hitOfId(alice), topic, hitOfId(bob), cb); });
    };
    const auto subscribe = [&] {
        return status([&](auto cb) {
            return JfsDhtCmd::post2Sub(hitOfId(bob), hitOfId(alice), topic, 600u, JdbHitSet(), notes.cb(), cb);
        });
    };
    const auto publish = [&](const std::string& value, int nonce) {
        return status([&](auto cb) { return JfsDhtCmd::post2Pub(hitOfId(alice), topic, value, "", nonce, 600, cb); });
    };
    ASSERT_EQ(allow(), 1);
    ASSERT_EQ(subscribe(), 1);
    ASSERT_EQ(publish("first", 1), 1);
    ASSERT_TRUE(notes.waitCount(1));
    // Bob leaves, and comes back: the same subscription as before.
    ASSERT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Unsub(bob, hitOfId(alice), topic, JdbHitSet(), 600u, cb); }),
              1);
    ASSERT_EQ(subscribe(), 1);
    ASSERT_EQ(publish("second", 2), 1);
    ASSERT_TRUE(notes.waitCount(2)) << "the subscription put again stays withdrawn";
    EXPECT_EQ(notes.at(1)->refValueStr(), "second");
    // Alice takes bob off her access list, and allows him again.
    ASSERT_EQ(status([&](auto cb) { return JfsDhtCmd::post2ACLDelSubberAllowed(alice, topic, hitOfId(bob), cb); }), 1);
    ASSERT_EQ(publish("unheard", 3), 1);
    ASSERT_EQ(allow(), 1);
    ASSERT_EQ(subscribe(), 1);
    ASSERT_EQ(publish("third", 4), 1);
    ASSERT_TRUE(notes.waitCount(3)) << "the access list put again stays withdrawn";
    EXPECT_EQ(notes.at(2)->refValueStr(), "third");
    // A removal still withdraws a put made before it that reaches the node
    // after it: put and removal of one datum, saved the other way round.
    const std::int64_t t0 = qoptest::wallUs();
    const auto early = JtvVal_DHT_DATUM::create(*alice, "late-put", "v", "", 9, 600, t0);
    const auto token = JdbUtils::createRemLicStr(*alice, 9, "v", "late-put");
    ASSERT_TRUE(early && token);
    const auto removal = JtvVal_DHT_DATUM::create(*alice, "late-put", *token, "", -1, 600, t0 + 1000);
    ASSERT_TRUE(removal);
    const std::string creator = JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*alice));
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::dtmSave(JdcUtils::tlvBytes(*removal), creator, cb); }), 1);
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::dtmSave(JdcUtils::tlvBytes(*early), creator, cb); }), 1);
    const auto got = get(JipHIT::srefKeyZeroPtr(), "late-put");
    ASSERT_TRUE(got && got->mqGDatumQs);
    EXPECT_TRUE(got->mqGDatumQs->empty());
    // A datum that never expires, withdrawn: the same signed bytes sent
    // again stay withdrawn; put again after the removal, it counts.
    const auto save = [&](const JtvVal_DHT_DATUM::Ptr& d) {
        return status([&](auto cb) { return JfsDhtCmd::dtmSave(JdcUtils::tlvBytes(*d), creator, cb); });
    };
    const auto kept = JtvVal_DHT_DATUM::create(*alice, "kept", "v", "", 0, 0, t0);
    const auto keptToken = JdbUtils::createRemLicStr(*alice, 0, "v", "kept");
    ASSERT_TRUE(kept && keptToken);
    EXPECT_EQ(save(kept), 1);
    EXPECT_EQ(save(JtvVal_DHT_DATUM::create(*alice, "kept", *keptToken, "", -1, 600, t0 + 1000)), 1);
    EXPECT_EQ(save(kept), 1);
    EXPECT_TRUE(values(get(JipHIT::srefKeyZeroPtr(), "kept")).empty()) << "a replay brought the datum back";
    EXPECT_EQ(save(JtvVal_DHT_DATUM::create(*alice, "kept", "v", "", 0, 0, t0 + 2000)), 1);
    EXPECT_EQ(values(get(JipHIT::srefKeyZeroPtr(), "kept")), std::vector<std::string>{"v"});
}

TEST_F(AgainstPeer, AccessListAddListAndDelete) {
    const auto alice = ids().alice;
    const std::string topic = "acl-topic";
    const JpsThread::Ptr results = JpsThread::create("acl results");
    auto list = [&] {
        auto pipe = PipeTObj<std::pair<JdbHitSetPtr, JdbHitSetPtr>>::create({});
        auto cb = JdbAclListCB::create(results, [pipe](JdbHitSetPtr a, JdbHitSetPtr d) {
            pipe->write({a, d});
        });
        EXPECT_EQ(JfsDhtCmd::post2ListACL(hitOfId(alice), topic, cb), 0);
        return pipe->read(30);
    };
    auto empty = list();
    ASSERT_TRUE(empty.first && empty.second) << "no ACL datums: two empty sets";
    EXPECT_TRUE(empty.first->empty() && empty.second->empty());
    const JdbHitSet allowed{hitOfId(ids().bob), hitOfId(ids().carol)};
    const JdbHitSet denied{filledHit(0x77)};
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2AddSubACL(hitOfId(alice), topic, allowed, denied, cb); }),
              1);
    auto full = list();
    ASSERT_TRUE(full.first && full.second);
    EXPECT_EQ(full.first->size(), 2u);
    EXPECT_EQ(full.second->size(), 1u);
    EXPECT_EQ(full.first->count(hitOfId(ids().bob)), 1u);
    // The removal names exactly the sets that were put: the token covers the value.
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2DelSubACL(alice, topic, allowed, denied, cb); }), 1);
    auto gone = list();
    ASSERT_TRUE(gone.first && gone.second);
    EXPECT_TRUE(gone.first->empty() && gone.second->empty());
    EXPECT_EQ(JfsDhtCmd::post2ListACL(JipHIT::srefKeyZeroPtr(), topic, nullptr), -1);
    results->join();
}

TEST_F(AgainstPeer, ObserverGetsWrittenThroughDatumsWithTheirCreator) {
    const auto alice = ids().alice;  // writer
    const auto bob = ids().bob;      // observer
    // The callback must not own the collector: its last owner would then be
    // let go on the collector's own thread, which cannot join itself. The
    // facade is shut down below, before the collector ends.
    Collector<std::string> seenOn;
    Collector<std::string>* const seen = &seenOn;
    auto wt = JdbObserveCB::create(seen->thread(), [seen](std::shared_ptr<JtvVal_DHT_DATUM> d,
                                                          std::shared_ptr<JtvVal_HOST_ID> c) {
        const auto creator = c ? c->refParse() : JipHostID::ConstPtr();
        seen->add(d->getValue() + "|" + (creator ? to_string(*creator->refHITPtr()) : "none"));
    });
    EXPECT_EQ(status([&](auto cb) {
                  return JfsDhtCmd::post2Observe(hitOfId(bob), "title", JipHIT::srefKeyZeroPtr(), hitOfId(bob), 690,
                                                 cb, wt);
              }),
              1);
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Put(hitOfId(alice), "title", "w1", "", 1, 600, cb); }), 1);
    EXPECT_TRUE(seen->waitCount(1));
    JfsDhtCmd::shutdown(true);
    ASSERT_EQ(seen->count(), 1u);
    EXPECT_EQ(seen->at(0), "w1|" + to_string(*hitOfId(alice)));
}

TEST_F(AgainstPeer, NodeThatStopsAnsweringLeavesNoCommandWaiting) {
    const auto alice = ids().alice;
    bridge->deaf = true;
    Collector<int> c;
    ASSERT_EQ(JfsDhtCmd::post2Put(hitOfId(alice), "doc", "v", "", 1, 600, c.cb()), 0);
    ASSERT_TRUE(flushFacade() && bridge->flush());
    clock->advanceMs(kJdbCmdDeadlineMs);
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 1);
    ASSERT_TRUE(c.waitCount(1));
    EXPECT_EQ(c.at(0), 9);
    // Gone from the bus altogether: the next request completes at once.
    bridge->stop();
    Collector<int> d;
    ASSERT_EQ(JfsDhtCmd::post2Put(hitOfId(alice), "doc", "v", "", 2, 600, d.cb()), 0);
    ASSERT_TRUE(d.waitCount(1));
    EXPECT_EQ(d.at(0), 9);
}
