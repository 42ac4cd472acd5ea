// Topics, subscriptions, observation and access lists: datum values and
// keys, the ACL reader's hostile inputs, listing, and the standing callbacks
// that subscribing and observing register before their datums are put.
#include <gtest/gtest.h>

#include "JdbTestEnv.h"
#include "JipHostID.h"
#include "JpcException.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;

namespace {

JdbHitSet setOf(std::initializer_list<JdbHitCPtr> hits) { return JdbHitSet(hits); }

// The HITs of a set as texts, in the set's order (sets compare pointers).
std::vector<std::string> texts(const JdbHitSet& set) {
    std::vector<std::string> out;
    // Sets filled from different HIT objects differ under == even when the HITs are equal. Their
    // texts can be compared, provided the sets are ordered by HIT value.
    for (const JdbHitCPtr& h : set) out.push_back(to_string(*h));
    return out;
}

JdbHitSet manyHits(int n) {
    JdbHitSet s;
    // The index goes into the last two bytes, high byte first: 127 gives 00 7F and 300 gives 01
    // 2C. That keeps up to 65536 HITs distinct, and the leading 0x80 keeps them all apart from the
    // zero HIT, which acts as a wildcard.
    for (int i = 0; i < n; ++i) {
        std::uint8_t b[16] = {0x80};
        b[14] = static_cast<std::uint8_t>(i >> 8);
        b[15] = static_cast<std::uint8_t>(i);
        s.insert(JipHIT::create(b));
    }
    return s;
}

class Topics : public DhtFixture {
protected:
    JdbHitCPtr alice() { return ids().alice->refHITPtr(); }
};

}  // namespace

TEST(TopicKeys, EveryKeyOfATopicMapsToTheSameStorageHit) {
    const std::string topic = "presence-of-someone";
    // The bare topic gives the reference HIT. Each prefixed key must map to it as well, so that a
    // topic's publications, subscriptions and access list are stored under one HIT.
    const auto base = JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(topic.data()), topic.size());
    for (const std::string& key : {JfsDhtCmd::topic2PutKeyStr(topic), JfsDhtCmd::topic2SubKeyStr(topic),
                                   JfsDhtCmd::topic2AclKeyStr(topic), JfsDhtCmd::title2ObzvDtmKeyStr(topic),
                                   JfsDhtCmd::title2FolwDtmKeyStr(topic)}) {
        SCOPED_TRACE(key);
        // Each prefix is exactly four characters long, so cutting four must leave the topic
        // untouched.
        EXPECT_EQ(key.substr(4), topic);
        const auto hit = JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        EXPECT_EQ(*hit, *base);
    }
    EXPECT_EQ(JfsDhtCmd::topic2PutKeyStr("t"), "%TP$t");
    EXPECT_EQ(JfsDhtCmd::topic2SubKeyStr("t"), "%SB$t");
    EXPECT_EQ(JfsDhtCmd::topic2AclKeyStr("t"), "%AC$t");
    EXPECT_EQ(JfsDhtCmd::title2ObzvDtmKeyStr("t"), "%BZ$t");
    EXPECT_EQ(JfsDhtCmd::title2FolwDtmKeyStr("t"), "%FW$t");
}

TEST(DatumValues, SubscriptionObserveAndAclLayouts) {
    const JdbHitCPtr p = filledHit(0x11), h = filledHit(0x22), a = filledHit(0x33);
    // The publisher comes first and the listed HITs follow, 16 bytes each, with no count in front.
    EXPECT_EQ(JfsDhtCmd::get_SUB_Datum_Value(p, setOf({h})), bytesOf(*p) + bytesOf(*h));
    // A null second HIT is left out entirely, so the value is 16 bytes long instead of 32.
    EXPECT_EQ(JfsDhtCmd::getObzvDtmValStr(p, nullptr), bytesOf(*p));
    EXPECT_EQ(JfsDhtCmd::getObzvDtmValStr(p, h), bytesOf(*p) + bytesOf(*h));
    // An ACL value starts with two count bytes, allowed and then denied. The length 2 is passed
    // because the second byte is zero and would end the literal early.
    EXPECT_EQ(JfsDhtCmd::get_ACL_Datum_Value(setOf({a}), {}), std::string("\x01\x00", 2) + bytesOf(*a));
    // Lists in ascending HIT order, allowed before denied.
    EXPECT_EQ(JfsDhtCmd::get_ACL_Datum_Value(setOf({h, p}), setOf({a})),
              std::string("\x02\x01", 2) + bytesOf(*p) + bytesOf(*h) + bytesOf(*a));
}

TEST(DatumValues, AclOf127HitsFitsAnd128IsRefused) {
    JprLogCapture log;
    // 127 HITs take 2 + 16 * 127 = 2034 bytes. The limit applies to each list by itself, so the
    // allowed and the denied side are tested separately.
    EXPECT_EQ(JfsDhtCmd::get_ACL_Datum_Value(manyHits(127), {}).size(), 2u + 16u * 127u);
    EXPECT_EQ(JfsDhtCmd::get_ACL_Datum_Value({}, manyHits(127)).size(), 2u + 16u * 127u);
    // One HIT more is refused with an exception, so no value with a cut-off list is produced.
    EXPECT_THROW(JfsDhtCmd::get_ACL_Datum_Value(manyHits(128), {}), JpcException);
    EXPECT_TRUE(log.contains("too many Sub-HIT-Allowed: 128."));
    EXPECT_THROW(JfsDhtCmd::get_ACL_Datum_Value({}, manyHits(128)), JpcException);
    EXPECT_TRUE(log.contains("too many Sub-HIT-Denied: 128."));
}

TEST(DatumValues, AclReaderTable) {
    const JdbHitCPtr a = filledHit(0x33), d = filledHit(0x44);
    const std::string zero(16, '\0');
    struct Case {
        const char* name;
        std::string value;
        // The result is the number of HITs in the value, duplicates included, or -1 for a bad
        // value. The same HIT twice therefore gives 2 while the allowed set holds one.
        int result;
        std::size_t allowed, denied;
        bool allowedWild, deniedWild;
        // A null pointer means that the case expects no particular log text.
        const char* logged;
    } cases[] = {
        {"no HITs", std::string("\x00\x00", 2), 0, 0, 0, false, false, nullptr},
        {"one allowed wildcard", std::string("\x01\x00", 2) + zero, 1, 1, 0, true, false, nullptr},
        {"one of each", std::string("\x01\x01", 2) + bytesOf(*a) + bytesOf(*d), 2, 1, 1, false, false, nullptr},
        {"denied wildcard", std::string("\x00\x01", 2) + zero, 1, 0, 1, false, true, nullptr},
        {"the same HIT twice", std::string("\x02\x00", 2) + bytesOf(*a) + bytesOf(*a), 2, 1, 0, false, false, nullptr},
        {"empty", "", -1, 0, 0, false, false, "bad ACL value: 0,0,0"},
        {"one byte", std::string("\x01", 1), -1, 0, 0, false, false, "bad ACL value: 1,0,1"},
        {"counts above the bytes", std::string("\x01\x01", 2) + bytesOf(*a), -1, 0, 0, false, false,
         "bad ACL value: 1,1,18"},
        {"bytes beyond the counts", std::string("\x00\x00", 2) + bytesOf(*a), -1, 0, 0, false, false,
         "bad ACL value: 0,0,18"},
        {"counts of 255", std::string("\xFF\xFF", 2) + bytesOf(*a), -1, 0, 0, false, false, "bad ACL value: 255,255,18"},
    };
    // A value is accepted only if its size is exactly 2 + 16 * (allowed + denied). Counts of 1 and
    // 1 need 34 bytes, so 18 bytes are refused. The log gives both counts and the size, with 0 for
    // a count byte that is absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own capture, so a message from an earlier case cannot satisfy a later
        // one.
        JprLogCapture log;
        JdbHitSet allowed, denied;
        bool aw = false, dw = false;
        EXPECT_EQ(parse_ACLValue(c.value, allowed, denied, aw, dw), c.result);
        // Both sets are checked for bad values too: they must stay empty, so no partial list gets
        // out.
        EXPECT_EQ(allowed.size(), c.allowed);
        EXPECT_EQ(denied.size(), c.denied);
        EXPECT_EQ(aw, c.allowedWild);
        EXPECT_EQ(dw, c.deniedWild);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
    // What the writer writes, the reader reads.
    JdbHitSet allowed, denied;
    bool aw = false, dw = false;
    // 127 allowed and 1 denied give 128. The limit of 127 holds for each list, not for their sum.
    EXPECT_EQ(parse_ACLValue(JfsDhtCmd::get_ACL_Datum_Value(manyHits(127), setOf({d})), allowed, denied, aw, dw), 128);
    EXPECT_EQ(allowed.size(), 127u);
    EXPECT_EQ(denied.size(), 1u);
}

TEST_F(Topics, AclChangesAndListing) {
    Collector<int> status;
    Collector<std::pair<JdbHitSetPtr, JdbHitSetPtr>> lists;
    // The callback receives pointers to the two sets, which lets it tell an empty list from a
    // failed listing.
    auto listCb = JdbAclListCB::create(lists.thread(), [&lists](const JdbHitSetPtr& a, const JdbHitSetPtr& d) {
        lists.add({a, d});
    });
    // Nothing listed yet: two empty sets, not empty pointers.
    ASSERT_EQ(JfsDhtCmd::post2ListACL(alice(), "files", listCb), 0);
    ASSERT_TRUE(lists.waitCount(1));
    ASSERT_TRUE(lists.at(0).first && lists.at(0).second);
    EXPECT_TRUE(lists.at(0).first->empty() && lists.at(0).second->empty());

    const JdbHitCPtr bob = ids().bob->refHITPtr(), carol = ids().carol->refHITPtr();
    ASSERT_EQ(JfsDhtCmd::post2ACLAddSubberAllowed(alice(), "files", bob, status.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::post2AddSubACL(alice(), "files", setOf({carol}), setOf({filledHit(0x66)}), status.cb()), 0);
    // Both additions must be stored before the next listing is sent, or it could miss one of them.
    ASSERT_TRUE(status.waitCount(2));
    EXPECT_EQ(status.values(), (std::vector<int>{1, 1}));
    auto seen = responder->seen();
    // Index 0 is the get made by the first listing, so index 1 is the first addition.
    EXPECT_EQ(seen[1].key, "%AC$files");
    EXPECT_EQ(seen[1].ttl, 0u);
    EXPECT_EQ(seen[1].nonce, 0);
    ASSERT_EQ(JfsDhtCmd::post2ListACL(alice(), "files", listCb), 0);
    ASSERT_TRUE(lists.waitCount(2));
    // Each addition stored a datum of its own, and the listing joins them: bob comes from the
    // first, carol and the denied HIT from the second.
    EXPECT_EQ(texts(*lists.at(1).first), texts(setOf({bob, carol})));
    EXPECT_EQ(texts(*lists.at(1).second), texts(setOf({filledHit(0x66)})));

    // Deleting the first ACL datum: a removal kept 48 hours.
    ASSERT_EQ(JfsDhtCmd::post2ACLDelSubberAllowed(ids().alice, "files", bob, status.cb()), 0);
    ASSERT_TRUE(status.waitCount(3));
    EXPECT_EQ(status.at(2), 1);
    seen = responder->seen();
    // A removal is sent as a datum with nonce -1. Its time to live is 48 * 3600 = 172800 seconds.
    EXPECT_EQ(seen.back().nonce, -1);
    EXPECT_EQ(seen.back().ttl, 172800u);
    ASSERT_EQ(JfsDhtCmd::post2ListACL(alice(), "files", listCb), 0);
    ASSERT_TRUE(lists.waitCount(3));
    // Only the datum that allowed bob is gone. Carol was allowed by a separate datum and stays.
    EXPECT_EQ(texts(*lists.at(2).first), texts(setOf({carol})));
}

TEST_F(Topics, ListingRefusesNoPublisherAndReportsBadValues) {
    JprLogCapture log;
    Collector<std::pair<JdbHitSetPtr, JdbHitSetPtr>> lists;
    auto listCb = JdbAclListCB::create(lists.thread(), [&lists](const JdbHitSetPtr& a, const JdbHitSetPtr& d) {
        lists.add({a, d});
    });
    // A listing needs a definite publisher, so both the zero HIT and a null pointer are refused
    // with -1.
    EXPECT_EQ(JfsDhtCmd::post2ListACL(JipHIT::srefKeyZeroPtr(), "files", listCb), -1);
    EXPECT_EQ(JfsDhtCmd::post2ListACL(nullptr, "files", listCb), -1);
    EXPECT_EQ(log.count("illegal PubberHIT for ListACL()"), 2u);
    ASSERT_TRUE(settle(lists));
    EXPECT_EQ(lists.count(), 0u);
    // The refusal comes before anything is sent, so the responder has seen no request.
    EXPECT_EQ(responder->seenCount(), 0u);

    // A malformed value among good ones: two empty pointers.
    Collector<int> status;
    ASSERT_EQ(JfsDhtCmd::post2ACLAddSubberAllowed(alice(), "broken", filledHit(0x21), status.cb()), 0);
    // The value claims five allowed HITs, which would take 82 bytes, but has only its two count
    // bytes. It is put as a plain datum because the ACL calls build their own counts and would not
    // produce it.
    ASSERT_EQ(JfsDhtCmd::post2Put(alice(), "%AC$broken", std::string("\x05\x00", 2), "", 1, 0, status.cb()), 0);
    ASSERT_TRUE(status.waitCount(2));
    ASSERT_EQ(JfsDhtCmd::post2ListACL(alice(), "broken", listCb), 0);
    ASSERT_TRUE(lists.waitCount(1));
    // One bad value gives up the whole listing, although the other datum is well formed. Empty
    // pointers set this apart from a topic without entries, which gives two empty sets.
    EXPECT_FALSE(lists.at(0).first);
    EXPECT_FALSE(lists.at(0).second);
    EXPECT_TRUE(log.contains("bad ACL format"));
}

TEST_F(Topics, ListingSkipsRemovalsAndDatumsOfOtherPutters) {
    // What comes back from the storing peers is outside input.
    const auto good = JtvVal_DHT_DATUM::create(*ids().alice, "%AC$x", std::string("\x01\x00", 2) + bytesOf(*filledHit(1)),
                                               "", 0, 0, 1700000000000000);
    // This datum is well formed and has the right key, but bob put it. Accepting it would let
    // others change alice's access list.
    const auto foreign = JtvVal_DHT_DATUM::create(
        *ids().bob, "%AC$x", std::string("\x01\x00", 2) + bytesOf(*filledHit(2)), "", 0, 0, 1700000000000000);
    // The nonce -1 marks a removal. Its value is a token and not an ACL, so reading it as one
    // would fail the whole listing.
    const auto removal = JtvVal_DHT_DATUM::create(*ids().alice, "%AC$x", "tokn", "", -1, 60, 1700000000000000);
    auto list = std::make_shared<GDatumQs_info::GotumList>();
    for (const auto& d : {good, foreign, removal}) list->push_back(JdbTestResponder::gotumOf(*d));
    const auto info = GDatumQs_info::create(list, 1, nullptr);
    Collector<std::pair<JdbHitSetPtr, JdbHitSetPtr>> lists;
    auto listCb = JdbAclListCB::create(lists.thread(), [&lists](const JdbHitSetPtr& a, const JdbHitSetPtr& d) {
        lists.add({a, d});
    });
    JprLogCapture log;
    const JdbHitCPtr me = alice();
    // The completion step is called directly with the hand-made list, on the dispatcher's side,
    // where it would otherwise follow a get. The -9 cannot be confused with the expected 0.
    EXPECT_EQ(onDispatcher<int>([&](const JfsDhtCmd::DispatcherPtr&) { return JfsDhtCmd::done_ListACL(info, me, listCb); },
                                -9),
              0);
    ASSERT_TRUE(lists.waitCount(1));
    // The skipped datums do not spoil the listing: the good one is still delivered.
    EXPECT_EQ(texts(*lists.at(0).first), texts(setOf({filledHit(1)})));
    EXPECT_TRUE(log.contains("ACL datum of another putter skipped"));
    EXPECT_TRUE(log.contains("removal datum in ACL listing skipped"));
}

TEST_F(Topics, SubscribeRegistersThenPutsAndNotificationsArrive) {
    JprLogCapture log;
    Collector<int> status;
    Collector<std::shared_ptr<const JdbGotum>> notes;
    const JdbHitCPtr bob = ids().bob->refHITPtr();
    // A time to live of 0 is logged and carried out.
    ASSERT_EQ(JfsDhtCmd::post2Sub(alice(), bob, "weather", 0u, setOf({alice()}), notes.cb(), status.cb()), 0);
    ASSERT_TRUE(status.waitCount(1));
    EXPECT_TRUE(log.contains("Persist Subscription is not allowed"));
    const auto seen = responder->seen();
    // Registering the notification callback sends nothing, so the subscription put is the one
    // request on the bus.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "%SB$weather");
    // The value names the publisher first and then the subscriber.
    EXPECT_EQ(seen[0].value, bytesOf(*bob) + bytesOf(*alice()));
    EXPECT_EQ(seen[0].nonce, 0);

    // bob publishes; the storing peer pushes it to us.
    ASSERT_EQ(JfsDhtCmd::post2Pub(bob, "weather", "sunny", "", 4, 600, status.cb()), 0);
    // Status counts add up over the whole test: the subscription was the first and this
    // publication is the second.
    ASSERT_TRUE(status.waitCount(2));
    // The stored datum is fetched so that the push carries just what the publication sent, under
    // its "%TP$" key.
    const auto published = responder->stored("%TP$weather");
    ASSERT_EQ(published.size(), 1u);
    responder->pushNotification(JdbTestResponder::gotumOf(*published[0].datum));
    ASSERT_TRUE(notes.waitCount(1));
    EXPECT_EQ(notes.at(0)->refValueStr(), "sunny");

    // Unsubscribing drops the callback and removes the subscription datum.
    ASSERT_EQ(JfsDhtCmd::post2Unsub(ids().alice, bob, "weather", alice(), 60u, status.cb()), 0);
    ASSERT_TRUE(status.waitCount(3));
    EXPECT_EQ(status.at(2), 1);
    EXPECT_EQ(responder->stored("%SB$weather").size(), 1u);  // only the removal is left
    // The same datum is pushed again. It was delivered before the unsubscribe, so silence now can
    // only come from the dropped callback.
    responder->pushNotification(JdbTestResponder::gotumOf(*published[0].datum));
    ASSERT_TRUE(settle(notes));
    EXPECT_EQ(notes.count(), 1u);

    // Unpublishing with a time to live of 0 is logged and carried out.
    ASSERT_EQ(JfsDhtCmd::post2Unpub(ids().bob, "weather", "sunny", 4, "", 0, status.cb()), 0);
    ASSERT_TRUE(status.waitCount(4));
    EXPECT_TRUE(log.contains("Unpublish (of RD) w/ 0 TTL is not allowed"));
}

TEST_F(Topics, ObserveRegistersBeforeItPutsAndFollowPutsTheFollower) {
    Collector<int> status;
    Collector<std::string> values;
    auto wt = JdbObserveCB::create(values.thread(), [&values](const std::shared_ptr<JtvVal_DHT_DATUM>& d,
                                                              const std::shared_ptr<JtvVal_HOST_ID>&) {
        values.add(d->getValue());
    });
    const JdbHitCPtr me = alice();
    responder->silent = true;  // the put stays unanswered: the callback must already be there
    // The wildcard publisher lets the observer accept the write-through below, whose putter is
    // bob.
    ASSERT_EQ(JfsDhtCmd::post2Observe(me, "doc", JipHIT::srefKeyZeroPtr(), me, 690, status.cb(), wt), 0);
    // Once the request is seen, the registration has to be in place, because the callback is
    // registered before the put goes out.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 1; }, std::chrono::seconds(30)));
    const auto d = JtvVal_DHT_DATUM::create(*ids().bob, "doc", "v9", "", 0, 60, 1700000000000000);
    // The string has the form a storing peer pushes: the datum's TLV bytes followed by its
    // putter's host identity.
    JabStrList silos{std::make_shared<std::string>(JdcUtils::tlvBytes(*d) +
                                                   JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*ids().bob)))};
    responder->pushWriteThrough(silos);
    ASSERT_TRUE(values.waitCount(1));
    EXPECT_EQ(values.at(0), "v9");
    auto seen = responder->seen();
    EXPECT_EQ(seen[0].key, "%BZ$doc");
    // The wildcard publisher is written out as 16 zero bytes, not left out, and the observer's HIT
    // follows.
    EXPECT_EQ(seen[0].value, std::string(16, '\0') + bytesOf(*me));
    EXPECT_EQ(seen[0].ttl, 690u);

    // Answers resume for new requests, but the observe put above stays unanswered. That is why the
    // first status counted below is the one for the follower.
    responder->silent = false;
    ASSERT_EQ(JfsDhtCmd::post2AddFollower(ids().bob->refHITPtr(), "doc", me, 0, status.cb()), 0);
    ASSERT_TRUE(status.waitCount(1));
    seen = responder->seen();
    EXPECT_EQ(seen.back().key, "%FW$doc");
    // A follower datum holds just the follower's HIT. The followed party is not in the value but
    // is recorded as the subject of the put.
    EXPECT_EQ(seen.back().value, bytesOf(*me));
    EXPECT_EQ(seen.back().subject, to_string(*ids().bob->refHITPtr()));

    // Un-observing drops the callback: later write-throughs reach nobody.
    ASSERT_EQ(JfsDhtCmd::post2Unobserve(ids().alice, "doc", JipHIT::srefKeyZeroPtr(), me, 60, status.cb()), 0);
    // The second status is the one for the un-observe, and by then its callback must be gone,
    // before the push below.
    ASSERT_TRUE(status.waitCount(2));
    responder->pushWriteThrough(silos);
    // The push is given time to arrive, so that a count still at 1 means it was dropped and not
    // merely late.
    ASSERT_TRUE(settle(values));
    EXPECT_EQ(values.count(), 1u);
}
