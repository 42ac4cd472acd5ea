// The storing peer's decisions over bytes and time: load answers, re-sends,
// push targets and access lists, the push queue with stepped time, and the
// packets it answers with.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "JipPacket.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvValues.h"
#include "QopConstants.h"
#include "QopLoad.h"
#include "QopPushQueue.h"
#include "QopPushRules.h"
#include "QopSaveCheck.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace {

const std::string kZero(16, '\0');

// A checked row as the store would hold it (ids count up).
QopRow rowOf(const JipMyHostID& by, const std::string& d) {
    static std::int64_t nextId = 1;
    QopCheckedDatum c;
    EXPECT_EQ(checkSave(hostIdOf(by), d, kT0, c), kAckStored);
    c.row.id = nextId++;
    return c.row;
}

std::string acl(const std::vector<std::string>& allowed, const std::vector<std::string>& denied) {
    std::string v(1, static_cast<char>(allowed.size()));
    v += static_cast<char>(denied.size());
    for (const auto& h : allowed) v += h;
    for (const auto& h : denied) v += h;
    return v;
}

template <class T>
std::shared_ptr<T> as(const JtvValueBase::Ptr& p) {
    return std::dynamic_pointer_cast<T>(p);
}

}  // namespace

TEST(QopLoad, ResponsesThenManifestsOfEveryLiveDatum) {
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    std::vector<QopRow> rows = {rowOf(a, datum(a, "k", "one", 1, 600)), rowOf(b, datum(b, "k", "two", 2, 600)),
                                rowOf(a, datum(a, "k", "old", 3, 60, kT0 - 59000000))};
    const std::string own = hitOf(*ids().carol);
    // At kT0 + 1 s the third has expired.
    QopLoadAnswer ans = answerGet("TAG1", kZero, rows, own, kT0 + 1000000);
    ASSERT_EQ(ans.params.size(), 2u);
    EXPECT_EQ(ans.datums, 2u);
    const auto resp = as<JtvVal_DHT_GET_RESPONSE>(ans.params[0]);
    const auto man = as<JtvVal_DHT_GET_MANIFEST>(ans.params[1]);
    ASSERT_TRUE(resp && man);
    std::string tag;
    std::vector<std::string> hits, fps;
    ASSERT_TRUE(man->read(tag, hits, fps));
    EXPECT_EQ(tag, "TAG1");
    EXPECT_EQ(hits, std::vector<std::string>{own});
    std::vector<std::string> want = {rows[0].fingerprint, rows[1].fingerprint};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fps, want);
    // Only alice's datums when the load names alice.
    ans = answerGet("TAG1", hitOf(a), rows, own, kT0);
    EXPECT_EQ(ans.datums, 2u);  // "one" and the not yet expired "old"
    // Nothing stored: one empty manifest.
    ans = answerGet("TAG2", kZero, {}, own, kT0);
    ASSERT_EQ(ans.params.size(), 1u);
    fps.clear();
    hits.clear();
    ASSERT_TRUE(as<JtvVal_DHT_GET_MANIFEST>(ans.params[0])->read(tag, hits, fps));
    EXPECT_TRUE(fps.empty());
}

TEST(QopLoad, ManyDatumsSplitIntoBoundedParameters) {
    const auto& a = *ids().alice;
    std::vector<QopRow> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(rowOf(a, datum(a, "t", std::string(200, 'x'), i, 600)));
    const QopLoadAnswer ans = answerGet("TAGS", kZero, rows, hitOf(*ids().carol), kT0);
    EXPECT_EQ(ans.datums, 100u);
    std::size_t listed = 0, walked = 0;
    bool manifestsLast = true, sawManifest = false;
    for (const auto& p : ans.params) {
        EXPECT_LE(p->bufLen(), 2048u - 40u) << "every parameter fits one packet";
        if (auto m = as<JtvVal_DHT_GET_MANIFEST>(p)) {
            sawManifest = true;
            std::string t;
            std::vector<std::string> h, f;
            ASSERT_TRUE(m->read(t, h, f));
            listed += f.size();
        } else {
            manifestsLast = manifestsLast && !sawManifest;
            walked += static_cast<std::size_t>(
                as<JtvVal_DHT_GET_RESPONSE>(p)->walk([](const JtvVal_DHT_GET_RESPONSE::Entry&) {}));
        }
    }
    EXPECT_EQ(listed, 100u);
    EXPECT_EQ(walked, 100u);
    EXPECT_TRUE(manifestsLast);
}

TEST(QopLoad, RexmitAnswersGoneFingerprintsAsRemoved) {
    const auto& a = *ids().alice;
    const QopRow kept = rowOf(a, datum(a, "k", "kept", 1, 600));
    const std::string gone(20, 'g');
    const QopLoadAnswer ans = answerRexmit("TAGR", {kept.fingerprint, gone}, {kept}, kT0);
    ASSERT_EQ(ans.params.size(), 1u);
    std::vector<JtvVal_DHT_GET_RESPONSE::Entry> entries;
    as<JtvVal_DHT_GET_RESPONSE>(ans.params[0])->walk([&](const JtvVal_DHT_GET_RESPONSE::Entry& e) {
        entries.push_back(e);
    });
    ASSERT_EQ(entries.size(), 2u);
    const auto full = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type == 1; });
    const auto fpOnly = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type == 2; });
    ASSERT_TRUE(full != entries.end() && fpOnly != entries.end());
    EXPECT_EQ(full->value, "kept");
    EXPECT_EQ(fpOnly->fingerprint, gone);
}

TEST(QopPushRules, SubscriptionsObserversFollowersAndAccessLists) {
    const auto& pub = *ids().alice;   // publishes under %TP$news
    const auto& sub = *ids().bob;     // subscribes, receives on carol's HIT
    const auto& other = *ids().carol;
    const std::string machine(16, 'M');
    const QopRow published = rowOf(pub, datum(pub, "%TP$news", "hello", 1, 600));
    const QopRow subToPub = rowOf(sub, datum(sub, "%SB$news", hitOf(pub) + machine, 0, 600));
    const QopRow subToAny = rowOf(other, datum(other, "%SB$news", kZero, 0, 600));
    const QopRow subToOther = rowOf(sub, datum(sub, "%SB$news", hitOf(other) + machine, 0, 600));
    const QopRow aclAllowsSub = rowOf(pub, datum(pub, "%AC$news", acl({hitOf(sub)}, {}), 0, 0));
    const QopRow aclDeniesAll = rowOf(pub, datum(pub, "%AC$news", acl({}, {kZero}), 1, 0));
    const std::string own(16, 'o');
    auto targets = [&](const std::vector<QopRow>& acls) {
        return pushTargets(published, {subToPub, subToAny, subToOther}, acls, {}, {}, own, kT0);
    };
    // Without an access list only the subscription to any publisher is served.
    EXPECT_EQ(targets({}), (std::set<QopPushTarget>{{hitOf(other), 73}}));
    // The publisher allows bob: his machine receives too.
    EXPECT_EQ(targets({aclAllowsSub}), (std::set<QopPushTarget>{{hitOf(other), 73}, {machine, 73}}));
    // A deny of everyone wins over the allow.
    EXPECT_EQ(targets({aclAllowsSub, aclDeniesAll}), (std::set<QopPushTarget>{{hitOf(other), 73}}));
    // The same rules refuse the subscription itself.
    EXPECT_TRUE(subscriptionDenied(subToPub, {}, kT0));
    EXPECT_FALSE(subscriptionDenied(subToPub, {aclAllowsSub}, kT0));
    EXPECT_TRUE(subscriptionDenied(subToPub, {aclAllowsSub, aclDeniesAll}, kT0));
    EXPECT_FALSE(subscriptionDenied(subToAny, {aclDeniesAll}, kT0)) << "any publisher: no list applies";
    EXPECT_FALSE(subscriptionDenied(published, {}, kT0)) << "only subscriptions are refused";

    // Observers: every writer (zero) or one writer; followers of the writer.
    const QopRow written = rowOf(pub, datum(pub, "doc", "v2", 1, 600));
    const QopRow obsAll = rowOf(other, datum(other, "%BZ$doc", kZero + hitOf(other), 0, 690));
    const QopRow obsBob = rowOf(other, datum(other, "%BZ$doc", hitOf(sub), 0, 690));
    const QopRow followPub = rowOf(pub, datum(pub, "%FW$doc", machine, 0, 0));
    EXPECT_EQ(pushTargets(written, {}, {}, {obsAll, obsBob}, {followPub}, own, kT0),
              (std::set<QopPushTarget>{{hitOf(other), 74}, {machine, 74}}));
    // Observe datums and follow puts are never written through.
    EXPECT_TRUE(ruleKeysFor("%BZ$doc", false).observers.empty());
    EXPECT_TRUE(ruleKeysFor("%FW$doc", false).observers.empty());
    EXPECT_EQ(ruleKeysFor("%FW$doc", true).observers, "%BZ$doc");
    // An expired observe datum pushes nothing.
    EXPECT_TRUE(pushTargets(written, {}, {}, {obsAll}, {}, own, kT0 + 691000000).empty());
}

TEST(QopPushQueue, RetriesBoundedInTimeAndCount) {
    QopPushQueue q(QopPushLimits{2, 2, 8, 64, 3, 1000});
    const std::string t1(16, '1'), t2(16, '2'), t3(16, '3'), fp(20, 'f');
    using A = QopPushQueue::Added;
    EXPECT_EQ(q.add(t1, 73, "d1", fp, "d", 0), A::kQueued);
    EXPECT_EQ(q.add(t2, 74, "d1", fp, "d", 0), A::kQueued);
    EXPECT_EQ(q.add(t3, 73, "d1", fp, "d", 0), A::kQueued) << "beyond the in-flight bound it waits";
    EXPECT_EQ(q.inFlight(), 2u);
    EXPECT_EQ(q.waiting(), 1u);
    EXPECT_EQ(q.due(0).size(), 2u);
    EXPECT_TRUE(q.due(999).empty());
    EXPECT_FALSE(q.ack(t3, 73, fp)) << "a waiting push was never sent";
    EXPECT_TRUE(q.ack(t2, 74, fp));
    EXPECT_FALSE(q.ack(t2, 74, fp));
    EXPECT_FALSE(q.ack(t1, 74, fp)) << "an acknowledgement in the other packet type";
    EXPECT_EQ(q.nextDueMs(500), 500) << "the freed slot is usable at once";
    auto sent = q.due(500);
    ASSERT_EQ(sent.size(), 1u) << "the waiting push takes the freed slot";
    EXPECT_EQ(sent[0].target, t3);
    EXPECT_EQ(q.due(1000).size(), 1u) << "t1's second send; t3's is due at 1500";
    EXPECT_EQ(q.due(2000).size(), 2u) << "t1's third send, t3's second";
    std::vector<QopPushJob> gaveUp;
    EXPECT_EQ(q.due(3000, &gaveUp).size(), 1u) << "t3's third send";
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].target, t1);
    EXPECT_EQ(gaveUp[0].sends, 3);
    EXPECT_EQ(q.due(4000, &gaveUp).size(), 0u);
    EXPECT_EQ(gaveUp.size(), 2u);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.nextDueMs(5000), -1);
}

// A push given up is owed, not lost: the latest version per datum and
// target, within its bounds, until the target can be reached again; a newer
// push of the datum takes its place, an expired one is dropped.
TEST(QopPushQueue, PushesGivenUpAreOwedUntilTheirTargetIsReachedAgain) {
    QopPushLimits limits{8, 8, 8, 64, 2, 1000};
    limits.maxOwedPerTarget = 2;
    limits.maxOwed = 3;
    QopPushQueue q(limits);
    const std::string t1(16, '1'), t2(16, '2');
    const auto giveUp = [&q](std::int64_t from, std::vector<QopPushJob>& gaveUp, std::vector<QopPushJob>& dropped) {
        for (std::int64_t now = from; now <= from + 2000; now += 1000) q.due(now, &gaveUp, &dropped);
    };
    EXPECT_EQ(q.add(t1, 73, "a", "fa1", "a1", 0), QopPushQueue::Added::kQueued);
    EXPECT_EQ(q.add(t1, 73, "b", "fb1", "b1", 0, 5000), QopPushQueue::Added::kQueued);
    EXPECT_EQ(q.add(t1, 74, "c", "fc1", "c1", 0), QopPushQueue::Added::kQueued);
    EXPECT_EQ(q.add(t2, 73, "a", "fa1", "a1", 0), QopPushQueue::Added::kQueued);
    std::vector<QopPushJob> gaveUp, dropped;
    giveUp(0, gaveUp, dropped);
    EXPECT_EQ(gaveUp.size(), 4u);
    ASSERT_EQ(dropped.size(), 1u) << "two owed to t1 at most";
    EXPECT_EQ(dropped[0].identity, "c");
    EXPECT_EQ(q.owed(), 3u);
    EXPECT_TRUE(q.owes(t1) && q.owes(t2));
    EXPECT_EQ(q.size(), 0u) << "nothing is sent while none reaches them";
    EXPECT_TRUE(q.due(60000).empty());
    // A newer version of a owed datum is the one owed from now on.
    EXPECT_EQ(q.add(t2, 73, "a", "fa2", "a2", 60000), QopPushQueue::Added::kQueued);
    EXPECT_EQ(q.owed(), 2u);
    ASSERT_EQ(q.due(60000).size(), 1u);
    EXPECT_TRUE(q.ack(t2, 73, "fa2"));
    EXPECT_FALSE(q.owes(t2));
    // t1 reachable again: what it is owed goes, but not what expired.
    std::vector<QopPushJob> expired;
    EXPECT_EQ(q.retryOwed(t1, 60000, &expired), 1u);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].identity, "b");
    EXPECT_EQ(q.owed(), 0u);
    const auto sent = q.due(60000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].datum, "a1");
    EXPECT_EQ(sent[0].target, t1);
    EXPECT_EQ(q.retryOwed(t1, 60000), 0u);
}

// Versions of one datum for one target: at most one in flight and one
// waiting behind it, the latest; a version already queued changes nothing;
// datums apart per target and type.
TEST(QopPushQueue, NewerVersionsReplaceOlderOnes) {
    QopPushQueue q(QopPushLimits{1, 1, 8, 64, 4, 1000});
    const std::string t1(16, '1'), t2(16, '2');
    using A = QopPushQueue::Added;
    struct Case {
        const char* name;
        std::string target;
        std::uint8_t type;
        std::string identity, fingerprint;
        A expected;
    };
    const Case cases[] = {
        {"first push", t1, 73, "x", "fx1", A::kQueued},
        {"same version again", t1, 73, "x", "fx1", A::kUnchanged},
        {"newer version of the one not sent yet", t1, 73, "x", "fx2", A::kReplaced},
        {"another datum waits", t1, 73, "y", "fy1", A::kQueued},
        {"newer version of the waiting one", t1, 73, "y", "fy2", A::kReplaced},
        {"the waiting version again", t1, 73, "y", "fy2", A::kUnchanged},
        {"the same datum, other type", t1, 74, "y", "fy2", A::kQueued},
        {"the same datum, other target", t2, 73, "y", "fy2", A::kQueued},
    };
    for (const Case& c : cases)
        EXPECT_EQ(q.add(c.target, c.type, c.identity, c.fingerprint, c.name, 0), c.expected) << c.name;
    EXPECT_EQ(q.size(), 4u);
    auto sent = q.due(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fingerprint, "fx2");
    EXPECT_EQ(sent[0].datum, "newer version of the one not sent yet");
    // Versions of x while fx2 is in flight: the latest waits behind it.
    EXPECT_EQ(q.add(t1, 73, "x", "fx3", "", 0), A::kQueued);
    EXPECT_EQ(q.add(t1, 73, "x", "fx4", "", 0), A::kReplaced);
    EXPECT_EQ(q.add(t1, 73, "x", "fx2", "", 0), A::kUnchanged) << "the version in flight";
    EXPECT_FALSE(q.ack(t1, 73, "fx1")) << "a version never sent";
    EXPECT_TRUE(q.ack(t1, 73, "fx2"));
    // Everything else goes out one at a time, the oldest first.
    std::vector<std::string> order;
    for (std::int64_t now = 1; now < 100 && q.size() > 0; ++now) {
        for (const QopPushJob& j : q.due(now)) {
            order.push_back(std::string(1, j.target[0]) + "/" + std::to_string(j.packetType) + "/" + j.fingerprint);
            EXPECT_TRUE(q.ack(j.target, j.packetType, j.fingerprint));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1/73/fy2", "1/74/fy2", "2/73/fy2", "1/73/fx4"}));
}

// A burst far beyond the bounds to targets that acknowledge at once, one
// that never does, and newer versions arriving meanwhile: nothing is
// refused, every target ends with the latest version of every datum, and
// the bounds hold at every step.
TEST(QopPushQueue, ABurstBeyondTheBoundsLosesNothing) {
    const QopPushLimits limits{16, 4, 256, 4096, 4, 100};
    QopPushQueue q(limits);
    const std::vector<std::string> targets = {std::string(16, 'a'), std::string(16, 'b'), std::string(16, 'c'),
                                              std::string(16, 'd'), std::string(16, 'e')};
    const std::string& silent = targets.back();
    std::map<std::pair<std::string, std::string>, std::string> latest, received;  // (target, datum) -> fingerprint
    std::int64_t now = 0;
    auto push = [&](int datum, int version) {
        const std::string id = "datum" + std::to_string(datum);
        const std::string fp = id + "/v" + std::to_string(version);
        for (const std::string& t : targets) {
            ASSERT_NE(q.add(t, 73, id, fp, fp, now), QopPushQueue::Added::kRefused) << fp;
            latest[{t, id}] = fp;
        }
    };
    for (int d = 0; d < 100; ++d) push(d, 1);
    std::vector<QopPushJob> gaveUp;
    for (int step = 0; step < 5000 && q.size() > 0; ++step, now += 10) {
        if (step == 3)
            for (int d = 0; d < 100; d += 7) push(d, 2);  // some sent already, some waiting
        const auto sent = q.due(now, &gaveUp);
        std::map<std::string, std::size_t> perTarget;
        for (const QopPushJob& j : sent) {
            if (j.sends == 1) ++perTarget[j.target];
            received[{j.target, j.identity}] = j.fingerprint;
            if (j.target != silent) {
                EXPECT_TRUE(q.ack(j.target, j.packetType, j.fingerprint));
            }
        }
        ASSERT_LE(q.inFlight(), limits.maxInFlight);
        for (const auto& [t, n] : perTarget) ASSERT_LE(n, limits.maxInFlightPerTarget) << "step " << step;
    }
    EXPECT_EQ(q.size(), 0u);
    for (const auto& [key, fp] : latest) {
        if (key.first == silent) continue;
        EXPECT_EQ(received[key], fp) << "datum " << key.second;
    }
    // The silent target was tried with the latest version of each datum and then given up.
    std::map<std::string, std::string> givenUp;
    for (const QopPushJob& j : gaveUp) {
        EXPECT_EQ(j.target, silent);
        EXPECT_EQ(j.sends, limits.maxAttempts);
        givenUp[j.identity] = j.fingerprint;
    }
    EXPECT_EQ(givenUp.size(), 100u);
    for (const auto& [id, fp] : givenUp) EXPECT_EQ(fp, (latest[{silent, id}])) << id;
}

// Pushes to one target leave in the order they were queued, whatever their
// identities, on the first send and on retries: a log-out's removal queued
// before the next log-in's save must not reach the target after it.
TEST(QopPushQueue, PushesToATargetLeaveInTheOrderTheyCame) {
    QopPushQueue q(QopPushLimits{16, 4, 8, 64, 3, 1000});
    const std::string t1(16, '1');
    const std::vector<std::string> ids = {"zz-removal", "aa-save", "mm-other"};
    for (const std::string& id : ids) ASSERT_EQ(q.add(t1, 73, id, "fp-" + id, id, 0), QopPushQueue::Added::kQueued);
    auto idsOf = [](const std::vector<QopPushJob>& jobs) {
        std::vector<std::string> out;
        for (const QopPushJob& j : jobs) out.push_back(j.identity);
        return out;
    };
    EXPECT_EQ(idsOf(q.due(0)), ids);
    EXPECT_EQ(idsOf(q.due(1000)), ids) << "the retries keep the order";
    EXPECT_TRUE(q.ack(t1, 73, "fp-zz-removal"));
    EXPECT_EQ(q.add(t1, 73, "ab-later", "fp-later", "", 1500), QopPushQueue::Added::kQueued);
    EXPECT_EQ(idsOf(q.due(2000)), (std::vector<std::string>{"aa-save", "mm-other", "ab-later"}));
}

// Only the waiting lists are bounded: per target and in all.
TEST(QopPushQueue, WaitingListsAreBounded) {
    QopPushQueue q(QopPushLimits{1, 1, 2, 3, 4, 1000});
    const std::string t1(16, '1'), t2(16, '2');
    using A = QopPushQueue::Added;
    EXPECT_EQ(q.add(t1, 73, "1", "f1", "", 0), A::kQueued);  // in flight
    EXPECT_EQ(q.add(t1, 73, "2", "f2", "", 0), A::kQueued);
    EXPECT_EQ(q.add(t1, 73, "3", "f3", "", 0), A::kQueued);
    EXPECT_EQ(q.add(t1, 73, "4", "f4", "", 0), A::kRefused) << "two wait for t1 already";
    EXPECT_EQ(q.add(t1, 73, "3", "f3b", "", 0), A::kReplaced) << "a newer version needs no room";
    EXPECT_EQ(q.add(t2, 73, "1", "f1", "", 0), A::kQueued) << "all slots taken: it waits";
    EXPECT_EQ(q.add(t2, 73, "2", "f2", "", 0), A::kRefused) << "three wait in all";
    EXPECT_EQ(q.waiting(), 3u);
}

namespace {
// A packet as the router hands it over: its bytes parsed again.
JipPacket::Ptr wire(const JipPacket& p) {
    auto buf = std::make_shared<JipPacket::Bytes>(p.toBytes());
    return JipPacket::parseIntBuf(buf, nullptr, nullptr, 0);
}

QopStore::Ptr freshStore(const std::string& name) {
    std::string err;
    const auto store = QopSqliteStore::open(freshDir(name) + "/store.db", true, err);
    EXPECT_TRUE(store) << err;
    return store;
}
}  // namespace

TEST(QopStoringPeer, PacketsInAndOut) {
    const auto store = freshStore("peer-packets");
    ASSERT_TRUE(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    const auto nodeHit = ids().carol->refHITPtr();
    QopStoringPeer peer(store, nodeHit);
    // bob observes "doc"; alice saves it: an ack to alice and a push to bob.
    std::string fp;
    ASSERT_EQ(peer.save(hostIdOf(b), datum(b, "%BZ$doc", kZero, 0, 690), kT0, fp), kAckStored);
    auto save = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, a.refHITPtr(), nodeHit);
    save->appendParam(JtvVal_HOST_ID::create(a));
    save->appendParam(JtvVal_DHT_DATUM::create(datum(a, "doc", "text", 1, 600)));
    const auto in = wire(*save);
    ASSERT_TRUE(in);
    auto out = peer.handleInbound(*in, kT0);
    ASSERT_EQ(out.size(), 1u);
    const auto ackPkt = wire(*out[0]);
    ASSERT_TRUE(ackPkt);
    EXPECT_EQ(ackPkt->getPktType(), JipPacket::pktype_JDB_SAVE);
    EXPECT_EQ(*ackPkt->refRcvrHITPtr(), *a.refHITPtr());
    const auto ack = ackPkt->getParam(JtvTypes::DHT_DATUM_ACK);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->getStatus(), kAckStored);
    // The push goes out at once, again after the retry time, and stops once acknowledged.
    auto pushes = peer.duePushes(kT0);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]->getPktType(), JipPacket::pktype_JDB_WRITETHRU);
    EXPECT_EQ(*pushes[0]->refRcvrHITPtr(), *b.refHITPtr());
    EXPECT_TRUE(peer.duePushes(kT0 + (kPushRetryMs - 1) * 1000).empty());
    EXPECT_EQ(peer.duePushes(kT0 + kPushRetryMs * 1000).size(), 1u);
    auto pushAck = JipPacket::createBlank(JipPacket::pktype_JDB_WRITETHRU, b.refHITPtr(), nodeHit);
    pushAck->appendParam(JtvVal_DHT_DATUM_ACK::create(1, *ack->getFingerprintPtr()));
    EXPECT_TRUE(peer.handleInbound(*wire(*pushAck), kT0).empty());
    EXPECT_TRUE(peer.duePushes(kT0 + 10 * kPushRetryMs * 1000).empty());
    EXPECT_EQ(peer.stats().pushesAcked, 1u);
    // A load of "doc" from bob: one response and one manifest, addressed to bob.
    auto load = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, b.refHITPtr(), nodeHit);
    load->appendParam(JtvVal_DHT_GET_REQUEST::create(std::string("\0\0\0\0", 4), "doc", JipHIT()));
    out = peer.handleInbound(*wire(*load), kT0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(wire(*out[0])->getParam(JtvTypes::DHT_GET_RESPONSE));
    EXPECT_TRUE(wire(*out[1])->getParam(JtvTypes::DHT_GET_MANIFEST));
    // A save whose HOST_ID is missing is refused with its status; a load without a request is dropped.
    auto bare = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, a.refHITPtr(), nodeHit);
    bare->appendParam(JtvVal_DHT_DATUM::create(datum(a, "doc", "x", 2, 600)));
    out = peer.handleInbound(*wire(*bare), kT0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(wire(*out[0])->getParam(JtvTypes::DHT_DATUM_ACK)->getStatus(), kAckBadHostId);
    testsupport::JprLogCapture log;
    auto empty = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, b.refHITPtr(), nodeHit);
    EXPECT_TRUE(peer.handleInbound(*wire(*empty), kT0).empty());
    EXPECT_TRUE(log.contains("neither DHT_GET_REQUEST nor DHT_GET_REXMIT"));
}

// The counters the node's stats line reports: every packet in, every answer
// and push out, with the bytes each has on the wire (before the overlay wraps it).
TEST(QopStoringPeer, CountsPacketsAndBytes) {
    const auto store = freshStore("peer-counts");
    ASSERT_TRUE(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    const auto nodeHit = ids().carol->refHITPtr();
    QopStoringPeer peer(store, nodeHit);
    std::string fp;
    ASSERT_EQ(peer.save(hostIdOf(b), datum(b, "%BZ$doc", kZero, 0, 690), kT0, fp), kAckStored);
    std::uint64_t in = 0, out = 0, outBytes = 0;
    const auto feed = [&](const JipPacket& p) {
        const auto parsed = wire(p);
        EXPECT_TRUE(parsed);
        if (!parsed) return;
        in += p.toBytes().size();
        for (const auto& answer : peer.handleInbound(*parsed, kT0)) {
            ++out;
            outBytes += answer->toBytes().size();
        }
    };
    auto save = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, a.refHITPtr(), nodeHit);
    save->appendParam(JtvVal_HOST_ID::create(a));
    save->appendParam(JtvVal_DHT_DATUM::create(datum(a, "doc", std::string(300, 'v'), 1, 600)));
    feed(*save);
    auto load = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, b.refHITPtr(), nodeHit);
    load->appendParam(JtvVal_DHT_GET_REQUEST::create(std::string("\0\0\0\0", 4), "doc", JipHIT()));
    feed(*load);
    testsupport::JprLogCapture log;
    feed(*JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, b.refHITPtr(), nodeHit));  // dropped: counted in only
    const QopStoringPeer::Stats& st = peer.stats();
    EXPECT_EQ(st.packetsIn, 3u);
    EXPECT_EQ(st.bytesIn, in);
    EXPECT_EQ(st.answers, 3u) << "an ack, a response and a manifest";
    EXPECT_EQ(st.answers, out);
    EXPECT_EQ(st.answerBytes, outBytes);
    EXPECT_GT(st.answerBytes, 300u) << "the response carries the value";
    // Pushes, a re-send included, count apart from answers.
    std::uint64_t pushBytes = 0;
    for (const std::int64_t at : {kT0, kT0 + kPushRetryMs * 1000}) {
        for (const auto& p : peer.duePushes(at)) pushBytes += p->toBytes().size();
    }
    EXPECT_EQ(st.pushesSent, 2u);
    EXPECT_EQ(st.pushBytes, pushBytes);
    EXPECT_GT(pushBytes, 600u);
    EXPECT_EQ(st.answers, 3u);
}

TEST(QopStoringPeer, ABatchsPushesWaitForItsCommit) {
    const auto store = freshStore("peer-batch");
    ASSERT_TRUE(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    QopStoringPeer peer(store, ids().carol->refHITPtr());
    std::string fp;
    ASSERT_EQ(peer.save(hostIdOf(b), datum(b, "%BZ$doc", kZero, 0, 690), kT0, fp), kAckStored);
    ASSERT_TRUE(peer.beginBatch());
    ASSERT_EQ(peer.save(hostIdOf(a), datum(a, "doc", "text", 1, 600), kT0, fp), kAckStored);
    EXPECT_TRUE(peer.duePushes(kT0).empty()) << "nothing is pushed that might not be stored";
    ASSERT_TRUE(peer.commitBatch(kT0));
    const auto pushes = peer.duePushes(kT0);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(*pushes[0]->refRcvrHITPtr(), *b.refHITPtr());
    EXPECT_TRUE(peer.commitBatch(kT0)) << "no batch open: nothing to do";
}

// A burst of changes pushing to more machines than the node has slots for
// at once (the set-up of many buddies at once): every machine ends with the
// latest version of every datum, and nothing is dropped.
TEST(QopStoringPeer, ABurstBeyondTheInFlightBoundReachesEverySubscriber) {
    const auto store = freshStore("peer-burst");
    ASSERT_TRUE(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    const auto nodeHit = ids().carol->refHITPtr();
    QopStoringPeer peer(store, nodeHit);
    constexpr int kReceivers = 40, kDatums = 30, kRenewed = 5;
    static_assert(kReceivers * kDatums > static_cast<int>(kMaxPushesInFlight), "the burst must exceed the bound");
    std::vector<std::string> receivers;
    std::string subValue = kZero;  // any publisher
    for (int i = 0; i < kReceivers; ++i) {
        std::string h("\x20\x01\x00\x10", 4);
        h += std::string(10, '\x5a') + static_cast<char>(i >> 8) + static_cast<char>(i & 0xFF);
        receivers.push_back(h);
        subValue += h;
    }
    std::string fp;
    ASSERT_EQ(peer.save(hostIdOf(b), datum(b, "%SB$news", subValue, 0, 690), kT0, fp), kAckStored);
    std::map<std::int32_t, std::string> latest;  // nonce -> fingerprint of its latest version
    for (int n = 0; n < kDatums; ++n) {
        ASSERT_EQ(peer.save(hostIdOf(a), datum(a, "%TP$news", "item " + std::to_string(n), n, 600), kT0, fp),
                  kAckStored);
        latest[n] = fp;
    }
    // Renewed versions (a later creation, the same datum) while the first ones still wait.
    for (int n = 0; n < kRenewed; ++n) {
        ASSERT_EQ(peer.save(hostIdOf(a), datum(a, "%TP$news", "item " + std::to_string(n), n, 600, kT0 + 1000000),
                            kT0, fp),
                  kAckStored);
        ASSERT_NE(fp, latest[n]);
        latest[n] = fp;
    }
    // Each machine acknowledges what reaches it at once, as the daemons do.
    std::map<std::pair<std::string, std::int32_t>, std::string> received;  // (machine, nonce) -> fingerprint
    std::int64_t now = kT0;
    for (int round = 0; round < 1000; ++round, now += 1000) {
        const auto pushes = peer.duePushes(now);
        if (pushes.empty()) break;
        for (const auto& p : pushes) {
            const auto in = wire(*p);
            ASSERT_TRUE(in);
            const auto d = in->getParam(JtvTypes::DHT_DATUM);
            ASSERT_TRUE(d);
            const auto pfp = d->getFingerprintPtr();
            ASSERT_TRUE(pfp);
            const auto to = in->refRcvrHITPtr();
            received[{std::string(reinterpret_cast<const char*>(to->data()), JipHIT::kBytes), d->getNonce()}] = *pfp;
            auto ack = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, to, nodeHit);
            ack->appendParam(JtvVal_DHT_DATUM_ACK::create(1, *pfp));
            EXPECT_TRUE(peer.handleInbound(*wire(*ack), now).empty());
        }
    }
    EXPECT_EQ(peer.stats().pushesDropped, 0u);
    for (const std::string& r : receivers) {
        for (const auto& [nonce, want] : latest) {
            const auto got = received.find({r, nonce});
            ASSERT_NE(got, received.end()) << "datum " << nonce << " never reached machine " << int(r.back());
            EXPECT_EQ(got->second, want) << "datum " << nonce << ": not its latest version";
        }
    }
}

// A peer that sends the same refused packet over and over: the node still
// answers what it answers (a save's status), but the line about each
// refusal is a bounded drop, a few per peer and window, not one a packet.
TEST(QopStoringPeer, RefusedPacketsCostAFewLinesHoweverMany) {
    const auto store = freshStore("peer-refusals");
    ASSERT_TRUE(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    const auto nodeHit = ids().carol->refHITPtr();
    QopStoringPeer peer(store, nodeHit);
    struct Case {
        const char* name;
        JipPacket::Ptr packet;
        const char* line;
        std::size_t answers;
    };
    auto blank = [&](JipPacket::PacketType t) { return JipPacket::createBlank(t, a.refHITPtr(), nodeHit); };
    auto saveNoDatum = blank(JipPacket::pktype_JDB_SAVE);
    saveNoDatum->appendParam(JtvVal_HOST_ID::create(a));
    auto saveWrongPutter = blank(JipPacket::pktype_JDB_SAVE);
    saveWrongPutter->appendParam(JtvVal_HOST_ID::create(b));
    saveWrongPutter->appendParam(JtvVal_DHT_DATUM::create(datum(a, "doc", "x", 3, 600)));
    const std::vector<Case> cases = {
        {"load without a request", blank(JipPacket::pktype_JDB_LOAD), "neither DHT_GET_REQUEST nor DHT_GET_REXMIT", 0},
        {"save without a datum", saveNoDatum, "no DHT_DATUM", 0},
        {"save under another putter", saveWrongPutter, "is not the HOST_ID's", 1},
        {"push answer without an ack", blank(JipPacket::pktype_JDB_WRITETHRU), "no DHT_DATUM_ACK", 0},
        {"not a JDB packet", blank(JipPacket::pktype_UPDATE), "not a JDB packet", 0},
    };
    for (const Case& c : cases) {
        testsupport::JprLogCapture log;
        const auto in = wire(*c.packet);
        ASSERT_TRUE(in) << c.name;
        for (int n = 0; n < 1000; ++n) ASSERT_EQ(peer.handleInbound(*in, kT0 + n).size(), c.answers) << c.name;
        EXPECT_GE(log.count(c.line), 1u) << c.name;
        EXPECT_LE(log.count(c.line), 5u) << c.name;
    }
}
