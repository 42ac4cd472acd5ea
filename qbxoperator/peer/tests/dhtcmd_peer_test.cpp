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

#include <chrono>
#include <mutex>

#include "JdbTestEnv.h"
#include "JdcUtils.h"
#include "JipPacket.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "QopConstants.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

using namespace jelvan;
using namespace dhtcmdtest;
using qbxop::QopRow;

namespace {

std::int64_t wallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hit16(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), 16); }

// The store tasks' side of the bus, over one storing peer. Everything runs
// on its own thread, as the peer is not thread-safe.
class PeerBridge {
public:
    PeerBridge(const Channel::Ptr& bus, const std::string& dir) {
        std::string err;
        mStore = qbxop::QopSqliteStore::open(dir + "/store.db", true, err);
        EXPECT_TRUE(mStore) << err;
        mNode = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "node.peer-bridge.test");
        mPeer = std::make_unique<qbxop::QopStoringPeer>(mStore, mNode->refHITPtr());
        mThread = JpsThread::create("test peer bridge");
        mPub = Channel::createPubber(bus);
        mSub = Channel::createSubber(bus, mThread);
        mSub->subTopic<JabDhtSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onSave(m); });
        mSub->subTopic<JabDhtDtmSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmSave(m); });
        mSub->subTopic<JabDhtLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onLoad(m); });
        mSub->subTopic<JabDhtDtmLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmLoad(m); });
        mSub->subTopic<JabAddMyHIReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onAddMyHI(m); });
    }
    ~PeerBridge() {
        stop();
        mThread->join();
    }
    // The node goes away: requests reach nobody any more.
    void stop() {
        if (mSub) mSub->unsubAll();
    }
    // Keeps answering nothing, as a node that no longer gets the packets.
    std::atomic<bool> deaf{false};
    bool flush() { return runOn(mThread, [] {}); }
    std::uint64_t pushesAcked() {
        std::uint64_t n = 0;
        runOn(mThread, [this, &n] { n = mPeer->stats().pushesAcked; });
        return n;
    }

private:
    void onSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtSaveReq>::getPayloadPtr(m);
        if (deaf) return;
        // The putter must be an own identity of this process: it signs.
        const JipMyHostID::ConstPtr me = JipMyHostID::find(req->refSubjectHITPtr());
        if (!me) return answer(JabDhtSaveResp::create(req->getJOID(), 15));
        const std::int64_t now = wallUs();
        const auto datum = JtvVal_DHT_DATUM::create(*me, req->refKeyStr(), req->refValueStr(), req->refAnnexStr(),
                                                    req->getNonce(), req->getTTL(), now);
        if (!datum) return answer(JabDhtSaveResp::create(req->getJOID(), 16));
        std::string fp;
        const int status = mPeer->save(JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*me)), JdcUtils::tlvBytes(*datum),
                                       now, fp);
        answer(JabDhtSaveResp::create(req->getJOID(), status));
        deliverPushes(now);
    }

    void onDtmSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmSaveReq>::getPayloadPtr(m);
        if (deaf) return;
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creator;
        if (JdcUtils::readDatumFromStr(req->refDatumSiloStr(), datum, creator) < 0) {
            return answer(JabDhtDtmSaveResp::create(req->getJOID(), qbxop::kAckBadDatum));
        }
        const std::int64_t now = wallUs();
        std::string fp;
        const int status = mPeer->save(JdcUtils::tlvBytes(*creator), JdcUtils::tlvBytes(*datum), now, fp);
        answer(JabDhtDtmSaveResp::create(req->getJOID(), status));
        deliverPushes(now);
    }

    // What a load hands its caller once removals are applied: the live puts
    // of the key (of the asked putter, or of every putter), and the nonces
    // of every put the node reported, withdrawn ones included.
    void onLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtLoadReq>::getPayloadPtr(m);
        if (deaf) return;
        JabDhtLoadResp::GotumList gotums;
        JabDhtLoadResp::NonceSet nonces;
        for (const QopRow& row : rowsOf(req->refKeyStr(), req->refSubjectHITPtr())) {
            if (row.isRemoval()) continue;
            nonces.insert(static_cast<std::uint32_t>(row.nonce));
            if (row.hidden) continue;
            if (const auto d = JtvVal_DHT_DATUM::create(row.datum)) gotums.push_back(JdbTestResponder::gotumOf(*d));
        }
        answer(JabDhtLoadResp::create(req->getJOID(), gotums, nonces));
    }

    // Raw loads for the datum cache: every live datum with its creator,
    // removals included.
    void onDtmLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmLoadReq>::getPayloadPtr(m);
        if (deaf) return;
        JabStrList silos;
        for (const QopRow& row : rowsOf(req->refKeyStr(), req->refSubjectHITPtr())) {
            if (!row.hidden) silos.push_back(std::make_shared<std::string>(row.datum + row.creator));
        }
        answer(JabDhtDtmLoadResp::create(req->getJOID(), silos));
    }

    void onAddMyHI(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabAddMyHIReq>::getPayloadPtr(m);
        if (deaf) return;
        answer(JabAddMyHIResp::create(req->getJOID(), req->refMyHIPtr() ? 1 : 14));
    }

    std::vector<QopRow> rowsOf(const std::string& key, const JdbHitCPtr& subject) {
        std::vector<QopRow> rows, out;
        EXPECT_TRUE(mStore->loadKey(key, rows));
        const std::int64_t now = wallUs();
        for (QopRow& r : rows) {
            if (r.expiryUs <= now) continue;
            if (subject && !subject->isZero() && r.putter != hit16(*subject)) continue;
            out.push_back(std::move(r));
        }
        return out;
    }

    // The peer's pushes become the responses nobody asked for: a published
    // datum for a subscriber, a written-through datum (with its creator's
    // HOST_ID) for an observer. Each is acknowledged to the peer.
    void deliverPushes(std::int64_t now) {
        for (const JipPacket::Ptr& p : mPeer->duePushes(now)) {
            const auto datum = p->getParam(JtvTypes::DHT_DATUM);
            if (!datum) continue;
            const auto fp = datum->getFingerprintPtr();
            if (p->getPktType() == JipPacket::pktype_JDB_EVENT) {
                mPub->sendMsg<JabDhtLoadResp>(
                    JabDhtLoadResp::create(kJabJoidSubNotify, JdbTestResponder::gotumOf(*datum)), jich::SCOPE_GLOBAL);
            } else {
                std::vector<QopRow> rows;
                if (!fp || !mStore->findFingerprints({*fp}, rows) || rows.empty()) continue;
                JabStrList silos{std::make_shared<std::string>(rows.front().datum + rows.front().creator)};
                mPub->sendMsg<JabDhtDtmLoadResp>(JabDhtDtmLoadResp::create(kJabJoidWriteThrough, silos),
                                                 jich::SCOPE_GLOBAL);
            }
            // The acknowledgement comes back as a received packet would: parsed from its bytes.
            auto ack = JipPacket::createBlank(p->getPktType(), p->refRcvrHITPtr(), mNode->refHITPtr());
            if (!ack || !fp || !ack->appendParam(JtvVal_DHT_DATUM_ACK::create(1, *fp))) continue;
            auto bytes = std::make_shared<JipPacket::Bytes>(ack->toBytes());
            if (const auto in = JipPacket::parseIntBuf(bytes, nullptr, nullptr, 0)) mPeer->handleInbound(*in, now);
        }
    }

    template <class Resp>
    void answer(const std::shared_ptr<Resp>& resp) {
        mPub->sendMsg<Resp>(resp, jich::SCOPE_GLOBAL);
    }

    qbxop::QopStore::Ptr mStore;
    JipMyHostID::ConstPtr mNode;
    std::unique_ptr<qbxop::QopStoringPeer> mPeer;
    JpsThread::Ptr mThread;
    std::shared_ptr<Channel::Pubber> mPub;
    std::shared_ptr<Channel::Subber> mSub;
};

class AgainstPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ids();
        dir = qoptest::freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        bus = Channel::createSolo("App.Msg.Bus");
        bridge = std::make_unique<PeerBridge>(bus, dir);
        ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus, clock.fn()), 0);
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
    ManualClock clock;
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
    EXPECT_EQ(status([&](auto cb) { return JfsDhtCmd::post2Put(hitOf(0x42), "doc", "x", "", 1, 600, cb); }), 15);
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
    EXPECT_TRUE(waitFor([&] { return bridge->pushesAcked() >= 1; }));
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
    const JdbHitSet denied{hitOf(0x77)};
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
    auto seen = std::make_shared<Collector<std::string>>();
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
    ASSERT_TRUE(seen->waitCount(1));
    EXPECT_EQ(seen->at(0), "w1|" + to_string(*hitOfId(alice)));
}

TEST_F(AgainstPeer, NodeThatStopsAnsweringLeavesNoCommandWaiting) {
    const auto alice = ids().alice;
    bridge->deaf = true;
    Collector<int> c;
    ASSERT_EQ(JfsDhtCmd::post2Put(hitOfId(alice), "doc", "v", "", 1, 600, c.cb()), 0);
    ASSERT_TRUE(flushFacade() && bridge->flush());
    clock.advance(kJdbCmdDeadlineMs);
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
