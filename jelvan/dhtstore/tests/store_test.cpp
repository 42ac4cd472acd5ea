// The store tasks on the real task manager of a router, over the real bus:
// timers stepped by hand, sends recorded, storing peers' answers built with
// the parameter builders and parsed from their bytes as received.
#include <gtest/gtest.h>

#include <deque>

#include "JdbStoreConstants.h"
#include "JdbStoreTasks.h"
#include "JdbTaskLoad.h"
#include "JdbUtils.h"
#include "JdcUtils.h"
#include "JtvVal_HOST_ID.h"
#include <cstring>
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "DhtStoreTestKit.h"

using namespace piftest;
using namespace dhtstoretest;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

// The result is empty when the packet carries no DHT_DATUM. The save tests feed it into
// acknowledgements, and an empty fingerprint would match no datum there, so the schedule test
// first checks that it has 20 bytes.
std::string fingerprintOfSave(const JipPacket::ConstPtr& p) {
    const auto d = p->getParam(JtvTypes::DHT_DATUM);
    return d ? *d->getFingerprintPtr() : std::string();
}

}  // namespace

// ---- parameters ----------------------------------------------------------------------------

TEST(StoreParams, AckRequestRexmitAndManifestLayouts) {
    // The length field 0x001C is 28: 8 bytes in front of the fingerprint plus its 20. With the 4
    // bytes of type and length the parameter takes 32, already a multiple of 8, so nothing is
    // padded. The status 10 is stored high byte first and ends right before offset 12, where the
    // fingerprint starts.
    const std::string fp(20, '\x5a');
    const auto ack = JtvVal_DHT_DATUM_ACK::create(10, fp);
    ASSERT_TRUE(ack);
    const std::uint8_t head[] = {0xFB, 0xFF, 0x00, 0x1C, 0, 0, 0, 0, 0, 0, 0x00, 0x0A};
    ASSERT_EQ(ack->bufLen(), 32u);
    EXPECT_EQ(0, std::memcmp(ack->buf(), head, sizeof head));
    EXPECT_EQ(0, std::memcmp(ack->buf() + 12, fp.data(), 20));

    // The length counts the content without header and padding: 4 bytes of tag, 16 of HIT and 3 of
    // key make 23. The buffer holds 4 + 23 = 27 bytes, rounded up to the next multiple of 8, which
    // is 32.
    const auto req = JtvVal_DHT_GET_REQUEST::create("tag1", "abc", *peerHIT(1));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->tlvLength(), 23u);
    EXPECT_EQ(req->bufLen(), 32u);

    // The set sorts the fingerprints, so they go out as 1, 2, 3 although they are given as 3, 1,
    // 2. The first starts at offset 8, after 4 bytes of header and 4 of tag, and the third 40
    // bytes further on. The length is 4 + 3 * 20 = 64, and 68 bytes with the header are padded to
    // 72.
    const std::set<std::string> three{std::string(20, '\3'), std::string(20, '\1'), std::string(20, '\2')};
    const auto rex = JtvVal_DHT_GET_REXMIT::create("tag1", three);
    ASSERT_TRUE(rex);
    EXPECT_EQ(rex->tlvLength(), 64u);
    EXPECT_EQ(rex->bufLen(), 72u);
    EXPECT_EQ(rex->buf()[8], 1);
    EXPECT_EQ(rex->buf()[8 + 40], 3);

    // Tag, two replicas and three fingerprints take 4 + 2 * 16 + 3 * 20 = 96 bytes. The length of
    // 100 shows that the manifest has 4 more bytes of its own beside them.
    const auto man = JtvVal_DHT_GET_MANIFEST::create("tag1", {std::string(16, 'a'), std::string(16, 'b')},
                                                     {std::string(20, '1'), std::string(20, '2'), std::string(20, '3')});
    ASSERT_TRUE(man);
    EXPECT_EQ(man->tlvLength(), 100u);
}

TEST(StoreParams, DatumOfThreeByteKeyHasLength89) {
    // Key, value and signature account for 3 + 5 + 41 = 49 of the 89 bytes. With the header the
    // content ends at 93, so the bytes 93 to 95 are padding up to 96. They have to be zero, as
    // they are sent along with the rest.
    const auto d = JtvVal_DHT_DATUM::create(5, 60, 1, *peerHIT(2), "abc", "vwxyz", "", ALG_DSA, std::string(41, '\7'));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tlvLength(), 89u);
    EXPECT_EQ(d->bufLen(), 96u);
    EXPECT_EQ(d->buf()[93], 0);
    EXPECT_EQ(d->buf()[95], 0);
}

TEST(StoreParams, ResponseEntryGivesThePnvkKnownAnswerAndTheDatumFingerprint) {
    // The initializer sets four bytes and the language zeroes the other twelve. The whole array is
    // the putter's HIT, so the expected hash below holds for exactly these 16 bytes together with
    // key, nonce and value.
    std::uint8_t h[16] = {0x20, 0x01, 0x00, 0x10};
    JtvVal_DHT_GET_RESPONSE::Entry e;
    e.type = 1;
    e.algorithm = 5;
    e.ctimeUs = 1234;
    e.ttl = 0;
    e.putterHit.assign(reinterpret_cast<const char*>(h), 16);
    e.nonce = 1;
    e.value = "v";
    e.signature = std::string(8, 's');
    const JdbGot got = JdbGotFolds::createJdbGot(e, "k");
    ASSERT_TRUE(got.gotum);
    EXPECT_EQ(got.gotum->hash4PNVK(), 0x8DE8EE2Eu);
    // TTL 0: the fingerprint does not cover the creation time.
    e.ctimeUs = 999999;
    EXPECT_EQ(JdbGotFolds::createJdbGot(e, "k").gotum->ref2FprtStr(), got.gotum->ref2FprtStr());
    // A negative nonce: the value's first four bytes.
    e.nonce = -1;
    // The bytes are taken high byte first, and the fifth does not count: 01 02 03 04 05 gives
    // 0x01020304. The explicit length 5 belongs to the literal and has to change with it.
    e.value = std::string("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(JdbGotFolds::createJdbGot(e, "k").gotum->hash4PNVK(), 0x01020304u);
}

TEST(StoreParams, HostileResponsesAndManifestsAreBoundedByTheirLength) {
    const auto me = JprConfig::getMyHostID();
    const auto d = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 60, 5);
    const std::string full = JtvVal_DHT_GET_RESPONSE::datumEntry(*d);
    const std::string fpe = JtvVal_DHT_GET_RESPONSE::fingerprintEntry(std::string(20, '\x42'));
    // The value starts with the count of entries, and each entry starts with its type. The parser
    // may trust neither the count nor the type: it takes whole entries in order and stops at the
    // first that it can't read, keeping what it took before. So a count of 5 followed by one entry
    // yields one, and a full entry that lacks its last 3 bytes yields none.
    struct Case {
        const char* name;
        std::string value;  // after the tag
        int taken;
        std::size_t got, removed;
    } cases[] = {
        {"one full, one removed", std::string("\x02", 1) + full + fpe, 2, 1, 1},
        {"second entry of type 7", std::string("\x02", 1) + fpe + "\x07" + std::string(20, 'x'), 1, 0, 1},
        {"count past the end", std::string("\x05", 1) + fpe, 1, 0, 1},
        {"full entry cut short", std::string("\x01", 1) + full.substr(0, full.size() - 3), 0, 0, 0},
        {"no entries", std::string("\x00", 1), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is handed over raw, tag first, instead of through create(), because the
        // builder takes finished entries and could not be made to write a wrong count.
        JtvVal_DHT_GET_RESPONSE resp("tag1" + c.value);
        JdbGotTable table;
        JdbFprtSet removed, missing{std::string(20, '\x42')};
        EXPECT_EQ(JdbGotFolds::updateJdbGotums(resp, "k", table, removed, missing), c.taken);
        EXPECT_EQ(table.size(), c.got);
        EXPECT_EQ(removed.size(), c.removed);
        // The fingerprint starts out as missing in every case. An entry that reports it removed
        // must also take it off the missing set, or a load would go on asking for a datum that no
        // longer exists. In the last two cases nothing is reported, so it stays missing.
        EXPECT_EQ(missing.empty(), c.removed == 1);
    }
    // A fingerprint reported removed is not pending again from a later manifest.
    JdbGotTable table;
    JdbFprtSet removed{std::string(20, '\x42')}, missing;
    JdbHitSet replicas;
    const auto man = JtvVal_DHT_GET_MANIFEST::create("tag1", {std::string(16, 'a')},
                                                     {std::string(20, '\x42'), std::string(20, '\x43')});
    // The return value counts both fingerprints of the manifest, the removed one included, while
    // only the one ending up in missing will be asked for. A caller can't use the returned number
    // as the count of datums still to come.
    EXPECT_EQ(JdbGotFolds::updateGotFingerprints(*man, replicas, table, removed, missing), 2);
    EXPECT_EQ(missing, (JdbFprtSet{std::string(20, '\x43')}));
    EXPECT_EQ(replicas.size(), 1u);
}

// ---- merge ---------------------------------------------------------------------------------

namespace {

// Turns a datum into the form that the merge works on, by way of a response entry filled in
// memory, so the merge tests don't depend on the parsing of responses. The key is passed beside
// the entry, because an entry does not carry it. Nothing is verified here, so forged datums pass
// through as well.
JdbGot gotOf(const JtvVal_DHT_DATUM::Ptr& d) {
    JtvVal_DHT_GET_RESPONSE::Entry e;
    e.type = 1;
    e.algorithm = d->getAlgorithmByte();
    e.ctimeUs = d->getCreationTime();
    e.ttl = d->getTTL();
    e.putterHit.assign(reinterpret_cast<const char*>(d->getPutterHITBytes()), 16);
    e.nonce = d->getNonce();
    e.value = d->getValue();
    e.annex = d->getAnnex();
    e.signature = d->getSignature();
    return JdbGotFolds::createJdbGot(e, d->getKey());
}

// The map is keyed by the 16 raw bytes of the HIT. It holds this one creator, so datums of another
// putter find no key in it.
JdbCreators creatorsOf(const JipMyHostID::ConstPtr& me) {
    return {{std::string(reinterpret_cast<const char*>(me->refHITPtr()->data()), 16), me}};
}

}  // namespace

// Creation times are in microseconds and TTLs in seconds: a TTL of 100 from 1000000 µs ends at 1 +
// 100 = 101 s. Datums with the same key, value and nonce are copies of one another, and the merge
// leaves one of them.
TEST(StoreMerge, LatestExpiryWinsTtlZeroWinsRemovalsHideAndKeepTheNonce) {
    const auto me = JprConfig::getMyHostID();
    const auto cr = creatorsOf(me);
    const auto early = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 100, 1000000);     // expires at 101 s
    const auto late = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 50, 60000000);      // expires at 110 s
    const auto same = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 109, 1000000);     // expires at 110 s
    const auto never = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 0, 5);
    const auto other = JtvVal_DHT_DATUM::create(*me, "k", "w", "", 2, 100, 5);
    const auto token = JdbUtils::createRemLicStr(*me, 2, "w", "k");
    const auto removal = JtvVal_DHT_DATUM::create(*me, "k", *token, "", -1, 100, 5);
    // The token is changed first and then signed as part of a new datum, so the signature of the
    // forged removal itself is good. Only the check of the token against the creator's key can
    // keep it from hiding the other datum.
    std::string badToken = *token;
    badToken.back() ^= 1;
    const auto forged = JtvVal_DHT_DATUM::create(*me, "k", badToken, "", -1, 100, 6);
    // The expected list is compared in order and by fingerprint, which tells apart copies that
    // differ in nothing but their times. The nonces are expected separately, because a hidden
    // datum still adds its own: after the removal of nonce 2 the list is empty but the set is {2}.
    // The removal's own nonce -1 does not appear.
    struct Case {
        const char* name;
        std::vector<JtvVal_DHT_DATUM::Ptr> got;
        std::vector<JtvVal_DHT_DATUM::Ptr> expect;
        JabDhtLoadResp::NonceSet nonces;
    } cases[] = {
        {"later expiry wins", {early, late}, {late}, {1}},
        {"equal expiry: first got", {late, same}, {late}, {1}},
        {"equal expiry: first got (other order)", {same, late}, {same}, {1}},
        {"TTL 0 wins", {late, never, early}, {never}, {1}},
        {"removal hides, nonce kept", {other, removal}, {}, {2}},
        {"removal of another datum", {late, removal}, {late}, {1}},
        {"tampered token hides nothing", {other, forged}, {other}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JdbGot> got;
        for (const auto& d : c.got) got.push_back(gotOf(d));
        JabDhtLoadResp::GotumList out;
        JabDhtLoadResp::NonceSet nonces;
        JdbGotFolds::applyRemoveDatums(got, cr, out, nonces);
        std::vector<std::string> fps, want;
        for (const auto& g : out) fps.push_back(g->ref2FprtStr());
        for (const auto& d : c.expect) want.push_back(*d->getFingerprintPtr());
        EXPECT_EQ(fps, want);
        EXPECT_EQ(nonces, c.nonces);
    }
}

TEST(StoreMerge, OnlyVerifiedDatumsCount) {
    const auto me = JprConfig::getMyHostID();
    const auto cr = creatorsOf(me);
    const auto good = JtvVal_DHT_DATUM::create(*me, "k", "v", "", 1, 100, 5);
    JdbGot tampered = gotOf(good);
    std::string sig = tampered.gotum->refSignatureStr();
    sig[3] ^= 1;
    // Only the datum half is replaced, and the gotum keeps the good signature. The check must
    // therefore look at the datum. This form of create() takes putter and signature as given and
    // does not sign, which is how a bad signature gets in.
    tampered.datum = JtvVal_DHT_DATUM::create(5, 100, 1, *me->refHITPtr(), "k", "v", "",
                                              me->getAlgorithm(), sig);
    const auto shortRemoval = JtvVal_DHT_DATUM::create(*me, "k", "abc", "", -1, 100, 5);
    EXPECT_TRUE(JdbGotFolds::isVerified(gotOf(good), cr));
    EXPECT_FALSE(JdbGotFolds::isVerified(tampered, cr));
    // Without the creator's key nothing can be proved, so a good datum counts as unverified too.
    EXPECT_FALSE(JdbGotFolds::isVerified(gotOf(good), JdbCreators{}));
    // The removal is properly signed by a known creator, so its signature is no reason to refuse
    // it. The log line shows that the length of the token was. The capture starts only here so
    // that it belongs to this call.
    jelvan::testsupport::JprLogCapture log;
    EXPECT_FALSE(JdbGotFolds::isVerified(gotOf(shortRemoval), cr));
    EXPECT_TRUE(log.contains("removal with a 3-byte token refused"));
}

// ---- save tasks ----------------------------------------------------------------------------

namespace {

// Two requests with the same explicit creation time give the same datum and so the same
// fingerprint, which the test of duplicates needs. The subject has to be an identity of this host
// for the save to be sent.
JabDhtSaveReq::Ptr saveReq(int joid, const JipHIT::ConstPtr& subject, const std::string& cTime = "") {
    return JabDhtSaveReq::create(joid, subject, "k", "v", 1, "", 60, cTime);
}

}  // namespace

TEST(StoreSave, StatusesHoldResendAndTheRetrySchedule) {
    // Steps: a number is an acknowledgement status from the key's root; 0
    // fires the task's pending wait; -1 an acknowledgement 1 from a stranger.
    struct Case {
        // The first send happens on publishing, before any step, so each count of sends starts at
        // 1. Status 10 holds: the waits still run down, but nothing is sent. Status 11 sends at
        // once and starts the waits over, three times at most. For {0, 11, 0, 0, 0, 0, 0} that is
        // 1 + 1 + 1 sends, four more from the next four waits, and 9 from the fifth. An empty list
        // of answers means that the save is still open.
        const char* name;
        std::vector<int> steps;
        std::size_t sends;
        std::vector<int> answered;
    } cases[] = {
        {"final 1 at once", {1}, 1, {1}},
        {"final status passed through", {0, 0, 26}, 3, {26}},
        {"no answer: 0/1/3/7/15 s, 9 at 31 s", {0, 0, 0, 0, 0}, 5, {9}},
        {"hold, then silence", {10, 0, 0, 0, 0, 0}, 1, {9}},
        {"hold, then resend: hold cleared, sent at once", {10, 11}, 2, {}},
        {"hold, resend, final", {10, 0, 11, 0, 1}, 3, {1}},
        {"resend restarts the schedule", {0, 11, 0, 0, 0, 0, 0}, 7, {9}},
        {"three restarts, then 9", {11, 11, 11, 11}, 4, {9}},
        {"a stranger's acknowledgement is ignored", {-1}, 1, {}},
        {"acknowledgements after the final one are ignored", {1, 16}, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        rig.publish(saveReq(7, rig.me()->refHITPtr()));
        ASSERT_EQ(rig.sends.size(), 1u);
        const auto first = rig.sends[0];
        EXPECT_EQ(first->getPktType(), JipPacket::pktype_JDB_SAVE);
        EXPECT_TRUE(first->getParam(JtvTypes::HOST_ID));
        const std::string fp = fingerprintOfSave(first);
        ASSERT_EQ(fp.size(), 20u);
        std::vector<std::uint32_t> waits;
        for (int s : c.steps) {
            if (s == 0) {
                // The wait has to be read before it is fired, because firing replaces it with the
                // next one or ends the task.
                waits.push_back(rig.timers().at(0)->getWaitMs());
                EXPECT_TRUE(rig.fire());
            } else if (s < 0) {
                // This acknowledgement names the right fingerprint with a final status, so only
                // its sender can be the reason for ignoring it.
                rig.inbound(rig.ack(fp, 1, peerHIT(41)));
            } else {
                rig.inbound(rig.ack(fp, s, rig.root));
            }
        }
        EXPECT_EQ(rig.sends.size(), c.sends);
        std::vector<int> got;
        for (const auto& st : rig.statusesCopy()) {
            EXPECT_EQ(st.first, 7);
            got.push_back(st.second);
        }
        EXPECT_EQ(got, c.answered);
        if (std::string(c.name).rfind("no answer", 0) == 0) {
            // The waits double from 1 s and add up to 31 s. The first four each lead to another
            // send, at 1, 3, 7 and 15 s. The fifth leads to the answer 9 instead.
            EXPECT_EQ(waits, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 16000}));
        }
        const bool done = !c.answered.empty();
        // A final status has to end the task as well as answer the request. The cases without an
        // answer keep exactly one task, which is still waiting.
        EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refTasks().size(); }), done ? 0u : 1u);
    }
}

// A test program may shorten the schedule (dht_stack --store-timers-divided-by):
// the same five sends, each wait a fifth, then 9.
TEST(StoreSave, AShortenedRetryScheduleKeepsItsShape) {
    StoreRig rig;
    auto s = rig.kinds->refServices();
    // Only the first wait is set and the others follow by doubling. The copy of the services has
    // to be changed and installed before the save is published, as the task is made from the kinds
    // in place then. The sum shrinks with it: 200 + 400 + 800 + 1600 + 3200 = 6200 ms, a fifth of
    // 31 s.
    s.retryFirstMs = kJdbRetryFirstMs / 5;
    rig.run([&] {
        rig.router->refTaskMgr()->setTaskKinds(std::make_shared<JdbStoreTasks>(s));
        return 0;
    });
    rig.publish(saveReq(7, rig.me()->refHITPtr()));
    std::vector<std::uint32_t> waits;
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(rig.timers().empty());
        waits.push_back(rig.timers().at(0)->getWaitMs());
        EXPECT_TRUE(rig.fire());
    }
    EXPECT_EQ(rig.sends.size(), 5u);
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{200, 400, 800, 1600, 3200}));
    std::vector<int> got;
    for (const auto& st : rig.statusesCopy()) got.push_back(st.second);
    EXPECT_EQ(got, std::vector<int>{9});
}

TEST(StoreSave, ImmediateAnswersAndDuplicates) {
    StoreRig rig;
    // Not an own identity: 15 at once, nothing sent.
    rig.publish(saveReq(3, peerHIT(42)));
    EXPECT_EQ(rig.sends.size(), 0u);
    // A raw save that is no datum string: 16 at once.
    rig.publish(JabDhtDtmSaveReq::create(4, "k", "not a datum"));
    EXPECT_EQ(rig.sends.size(), 0u);
    // An unreadable creation time: 16 at once.
    rig.publish(saveReq(8, rig.me()->refHITPtr(), "yesterday"));
    // The same datum twice (same creation time): both get the final status.
    rig.publish(saveReq(5, rig.me()->refHITPtr(), "20200101T000000"));
    // The second request is not merged into the first: it makes a send of its own, with the same
    // fingerprint. One acknowledgement then settles both, since they are matched by fingerprint.
    // The count of two sends also shows that the unreadable time before them sent nothing.
    rig.publish(saveReq(6, rig.me()->refHITPtr(), "20200101T000000"));
    ASSERT_EQ(rig.sends.size(), 2u);  // the duplicate made its first send
    EXPECT_EQ(fingerprintOfSave(rig.sends[0]), fingerprintOfSave(rig.sends[1]));
    rig.inbound(rig.ack(fingerprintOfSave(rig.sends[0]), 1, rig.root));
    // The order matters here: the three refusals come while publishing, in the order of the
    // requests, and the two saves get their status only with the acknowledgement.
    EXPECT_EQ(rig.statusesCopy(), (std::vector<std::pair<int, int>>{{3, 15}, {4, 16}, {8, 16}, {5, 1}, {6, 1}}));
}

// ---- load tasks ----------------------------------------------------------------------------

namespace {

// The tag that the load tasks of the rig put into their requests; the first load test compares the
// two. The answers built below carry it as storing peers would, echoing the tag they were asked
// with.
const std::string kTag("\x11\x22\x33\x44", 4);

// The sender is a parameter because a load listens to the key's root and not to just anyone. The
// param must not be null: the result of the append is not checked here.
JipPacket::Ptr answer(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, const JtvValueBase::Ptr& param) {
    auto p = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, from, to);
    p->appendParam(param);
    return p;
}

// Names the datums without delivering them. Together with responseOf, which delivers them in full,
// a test can leave a chosen gap: what the manifest names and no response brought is missing.
JtvValueBase::Ptr manifestOf(const std::vector<JtvVal_DHT_DATUM::Ptr>& ds, std::vector<std::string> replicas = {}) {
    std::vector<std::string> fps;
    for (const auto& d : ds) fps.push_back(*d->getFingerprintPtr());
    return JtvVal_DHT_GET_MANIFEST::create(kTag, replicas, fps);
}

JtvValueBase::Ptr responseOf(const std::vector<JtvVal_DHT_DATUM::Ptr>& ds) {
    std::vector<std::string> entries;
    for (const auto& d : ds) entries.push_back(JtvVal_DHT_GET_RESPONSE::datumEntry(*d));
    return JtvVal_DHT_GET_RESPONSE::create(kTag, entries);
}

}  // namespace

TEST(StoreLoad, RequestUntilMissingKnownThenRexmitThenTheMergedAnswer) {
    StoreRig rig;
    const auto me = rig.me();
    const auto d1 = JtvVal_DHT_DATUM::create(*me, "k", "a", "", 1, 0, 5);
    const auto d2 = JtvVal_DHT_DATUM::create(*me, "k", "b", "", 2, 0, 5);
    const auto d3 = JtvVal_DHT_DATUM::create(*me, "k", "c", "", 3, 0, 5);
    rig.publish(JabDhtLoadReq::create(20, JabDhtReq::HitPtr(), "k"));
    ASSERT_EQ(rig.sends.size(), 1u);
    const auto req = rig.sends[0]->getParam(JtvTypes::DHT_GET_REQUEST);
    ASSERT_TRUE(req);
    std::string tag, key;
    JipHIT::Ptr putter;
    ASSERT_TRUE(req->read(tag, putter, key));
    EXPECT_EQ(tag, kTag);
    EXPECT_EQ(key, "k");
    // Still nothing known: the next attempt asks again.
    rig.fire();
    ASSERT_EQ(rig.sends.size(), 2u);
    EXPECT_TRUE(rig.sends[1]->getParam(JtvTypes::DHT_GET_REQUEST));
    // A stranger's manifest changes nothing; the root's names three.
    rig.inbound(answer(peerHIT(43), me->refHITPtr(), manifestOf({d1, d2, d3})));
    rig.fire();
    EXPECT_TRUE(rig.sends[2]->getParam(JtvTypes::DHT_GET_REQUEST));
    // The manifest makes three fingerprints known and the response brings two, so one is left.
    // From here on the next attempt changes from a request for the key to a DHT_GET_REXMIT that
    // lists just that one. Before, with nothing known, there was nothing to list.
    rig.inbound(answer(rig.root, me->refHITPtr(), manifestOf({d1, d2, d3}, {std::string(16, 'r')})));
    rig.inbound(answer(rig.root, me->refHITPtr(), responseOf({d1, d2})));
    rig.fire();
    ASSERT_EQ(rig.sends.size(), 4u);
    const auto rex = rig.sends[3]->getParam(JtvTypes::DHT_GET_REXMIT);
    ASSERT_TRUE(rex);
    std::set<std::string> asked;
    ASSERT_TRUE(rex->read(tag, asked));
    EXPECT_EQ(asked, (std::set<std::string>{*d3->getFingerprintPtr()}));
    EXPECT_TRUE(rig.loads.empty());
    // The last missing datum completes the load on arrival. No wait is fired here: the answer must
    // not be put off until the next attempt, and the task must be gone afterwards.
    rig.inbound(answer(rig.root, me->refHITPtr(), responseOf({d3})));
    ASSERT_EQ(rig.loads.size(), 1u);
    EXPECT_EQ(rig.loads[0]->getJOID(), 20);
    EXPECT_EQ(rig.loads[0]->refGotums().size(), 3u);
    EXPECT_EQ(*rig.loads[0]->getPutNoncesPtr(), (JabDhtLoadResp::NonceSet{1, 2, 3}));
    EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refTasks().size(); }), 0u);
}

TEST(StoreLoad, EndingsEmptyManifestExpiryAndForgedDatums) {
    const auto me = JprConfig::getMyHostID();
    const auto d1 = JtvVal_DHT_DATUM::create(*me, "k", "a", "", 1, 0, 5);
    const auto d2 = JtvVal_DHT_DATUM::create(*me, "k", "b", "", 2, 0, 5);
    std::string sig = d2->getSignature();
    sig[0] ^= 1;
    // The same fields as d2 with one bit of the signature changed. It is built from its parts,
    // since signing it again would make it good.
    const auto forged = JtvVal_DHT_DATUM::create(5, 0, 2, *me->refHITPtr(), "k", "b", "", me->getAlgorithm(), sig);
    {
        SCOPED_TRACE("empty manifest: an empty answer at once");
        StoreRig rig;
        rig.publish(JabDhtLoadReq::create(21, JabDhtReq::HitPtr(), "k"));
        rig.inbound(answer(rig.root, me->refHITPtr(), manifestOf({})));
        ASSERT_EQ(rig.loads.size(), 1u);
        // An empty manifest from the root is an answer in itself: the key has no datums. The load
        // ends with status 22 right away instead of using up its five attempts.
        EXPECT_EQ(rig.loads[0]->getStatus(), 22);
    }
    {
        SCOPED_TRACE("expiry with two of three: those two");
        StoreRig rig;
        rig.publish(JabDhtLoadReq::create(22, JabDhtReq::HitPtr(), "k"));
        rig.inbound(answer(rig.root, me->refHITPtr(), manifestOf({d1, d2, forged}) ));
        rig.inbound(answer(rig.root, me->refHITPtr(), responseOf({d1})));
        // The first send came with publishing, so four of these waits send again and the fifth
        // ends the load. By then only d1 has arrived, and it is answered alone although the
        // manifest named more.
        for (int i = 0; i < 5; ++i) rig.fire();
        ASSERT_EQ(rig.loads.size(), 1u);
        EXPECT_EQ(rig.loads[0]->refGotums().size(), 1u);
    }
    {
        SCOPED_TRACE("expiry with nothing: no answer (the requester's deadline says 9)");
        StoreRig rig;
        rig.publish(JabDhtLoadReq::create(23, JabDhtReq::HitPtr(), "k"));
        for (int i = 0; i < 5; ++i) rig.fire();
        EXPECT_EQ(rig.sends.size(), 5u);
        EXPECT_TRUE(rig.loads.empty());
        EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refTasks().size(); }), 0u);
    }
    {
        SCOPED_TRACE("a forged datum is not answered");
        StoreRig rig;
        rig.publish(JabDhtLoadReq::create(24, JabDhtReq::HitPtr(), "k"));
        // The response comes before the manifest here. The load can't tell that it is complete
        // until the manifest names the fingerprints, so the answer comes with the second packet.
        // The forged datum counts as received but is left out of the answer.
        rig.inbound(answer(rig.root, me->refHITPtr(), responseOf({d1, forged})));
        rig.inbound(answer(rig.root, me->refHITPtr(), manifestOf({d1, forged})));
        ASSERT_EQ(rig.loads.size(), 1u);
        ASSERT_EQ(rig.loads[0]->refGotums().size(), 1u);
        EXPECT_EQ(rig.loads[0]->refGotums().front()->ref2FprtStr(), *d1->getFingerprintPtr());
    }
}

TEST(StoreLoad, DatumLoadQueriesEachCreatorInHitOrderAndAnswersInFingerprintOrder) {
    const auto a = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "a.store.test");
    const auto b = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "b.store.test");
    ASSERT_TRUE(a && b);
    std::vector<JtvVal_DHT_DATUM::Ptr> ds;
    for (int i = 0; i < 5; ++i) {
        // Odd numbers go to a and even ones to b, so a signs two datums (1 and 3) and b three (0,
        // 2 and 4). That is where the 2 and 5 expected below come from.
        ds.push_back(JtvVal_DHT_DATUM::create(i % 2 ? *a : *b, "k", std::string(1, static_cast<char>('a' + i)), "",
                                              i, 0, 5));
    }
    std::vector<std::string> hits{std::string(reinterpret_cast<const char*>(a->refHITPtr()->data()), 16),
                                  std::string(reinterpret_cast<const char*>(b->refHITPtr()->data()), 16)};
    // Strings compare their bytes as unsigned values, so this is the plain byte order of the HITs.
    // The identities are random, and which of the two comes first changes from run to run.
    std::sort(hits.begin(), hits.end());
    // When b's resolution fails, a's datums are still answered.
    for (const bool bUnknown : {false, true}) {
        SCOPED_TRACE(bUnknown ? "b unresolved" : "both resolved");
        StoreRig rig;
        std::vector<std::string> queried;
        auto s = rig.kinds->refServices();
        const auto inner = s.queryHostID;
        const auto bHit = b->refHITPtr();
        // Records the order of the queries and passes them on to the service that was there
        // before. For b in the second round it answers at once with a null identity, which stands
        // for a failed lookup. The load has to go on with the other creator after that. With five
        // datums of two creators exactly two queries are expected, one for each creator.
        s.queryHostID = [&queried, inner, bHit, bUnknown](JdbTaskMgr& m, const JipHIT::ConstPtr& hit,
                                                           JdbStoreServices::HostIdCallback cb) {
            queried.push_back(std::string(reinterpret_cast<const char*>(hit->data()), 16));
            if (bUnknown && *hit == *bHit) return cb(JipHostID::ConstPtr());
            inner(m, hit, cb);
        };
        rig.run([&] {
            rig.router->refTaskMgr()->setTaskKinds(std::make_shared<JdbStoreTasks>(s));
            return 0;
        });
        rig.publish(JabDhtDtmLoadReq::create(30, JabDhtReq::HitPtr(), "k"));
        rig.inbound(answer(rig.root, rig.me()->refHITPtr(), responseOf(ds)));
        rig.inbound(answer(rig.root, rig.me()->refHITPtr(), manifestOf(ds)));
        rig.settle();
        EXPECT_EQ(queried, hits);
        ASSERT_EQ(rig.dtmLoads.size(), 1u);
        EXPECT_EQ(rig.dtmLoads[0]->getJOID(), 30);
        std::vector<std::string> fps;
        for (const auto& silo : rig.dtmLoads[0]->refSilos()) {
            JtvVal_DHT_DATUM::Ptr d;
            JtvVal_HOST_ID::Ptr h;
            // Each silo is a datum in string form and is read back with its creator's identity; a
            // negative result means that it can't be read. The fingerprints have to be sorted
            // across both creators, not merely within the group of each.
            ASSERT_GE(JdcUtils::readDatumFromStr(*silo, d, h), 0);
            fps.push_back(*d->getFingerprintPtr());
        }
        EXPECT_EQ(fps.size(), bUnknown ? 2u : 5u);
        EXPECT_TRUE(std::is_sorted(fps.begin(), fps.end()));
        EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refTasks().size(); }), 0u);
    }
}

// ---- pushed datums -------------------------------------------------------------------------

TEST(StorePush, AcknowledgedInItsOwnTypeOnlyWhenVerifiedAndPublished) {
    const auto me = JprConfig::getMyHostID();
    const auto stranger = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "s.store.test");
    const auto good = JtvVal_DHT_DATUM::create(*me, "%SB$t", "v", "", 1, 0, 5);
    // Created at 5 µs with a TTL of 10 s, this one ran out long ago, while the TTL 0 of the good
    // datum never does. Its signature is good, so expiry is the only reason to refuse it.
    const auto old = JtvVal_DHT_DATUM::create(*me, "%SB$t", "v", "", 1, 10, 5);
    std::string sig = good->getSignature();
    sig[1] ^= 1;
    const auto forged = JtvVal_DHT_DATUM::create(5, 0, 1, *me->refHITPtr(), "%SB$t", "v", "", me->getAlgorithm(), sig);
    // Signed by the stranger, claiming my HIT as putter.
    auto wrongPutter = JtvVal_DHT_DATUM::create(*stranger, "%SB$t", "v", "", 1, 0, 5);
    // create() writes the signer's own HIT, so the claim is patched into the finished buffer. The
    // putter named there is known, and the signature then fails under its key. That gives the
    // status for a bad datum and not the one for an unknown creator.
    std::memcpy(wrongPutter->buf() + JtvVal_DHT_DATUM::kPutterOffset, me->refHITPtr()->data(), 16);
    const auto unknown = JtvVal_DHT_DATUM::create(5, 0, 1, *peerHIT(44), "%SB$t", "v", "", ALG_RSA,
                                                  std::string(64, 's'));
    struct Case {
        const char* name;
        int type;
        JtvVal_DHT_DATUM::Ptr datum;
        int status;  // 0: no acknowledgement
        int joid;    // 0: nothing published
    } cases[] = {
        {"event", 73, good, 1, -275},
        {"write-through", 74, good, 1, -274},
        {"bad signature", 73, forged, kJdbPushBadDatum, 0},
        {"wrong putter", 74, wrongPutter, kJdbPushBadDatum, 0},
        {"unknown creator, at once", 74, unknown, kJdbPushUnknownCreator, 0},
        {"expired", 73, old, kJdbPushExpired, 0},
        {"no datum", 73, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(c.type), rig.root, me->refHITPtr());
        // Without a datum there is no fingerprint for an acknowledgement to name, so the push is
        // dropped without a word.
        if (c.datum) p->appendParam(c.datum);
        rig.inbound(p);
        if (c.status == 0) {
            EXPECT_TRUE(rig.sends.empty());
        } else {
            ASSERT_EQ(rig.sends.size(), 1u);
            // The acknowledgement goes back to the pusher in the packet type of the push, 73 for
            // 73 and 74 for 74. Refusals are sent the same way, and only their status differs.
            EXPECT_EQ(rig.sends[0]->getPktType(), c.type);
            EXPECT_EQ(*rig.sends[0]->refRcvrHITPtr(), *rig.root);
            const auto ack = rig.sends[0]->getParam(JtvTypes::DHT_DATUM_ACK);
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->getStatus(), c.status);
            EXPECT_EQ(*ack->getFingerprintPtr(), *c.datum->getFingerprintPtr());
        }
        // Events come out as loads with JOID -275 and write-throughs as datum loads with -274.
        // Adding up both lists catches a push that is published twice or also on the other side.
        const std::size_t published = rig.loads.size() + rig.dtmLoads.size();
        EXPECT_EQ(published, c.joid ? 1u : 0u);
        if (c.joid == -275) { EXPECT_EQ(rig.loads.at(0)->getJOID(), -275); }
        if (c.joid == -274) { EXPECT_EQ(rig.dtmLoads.at(0)->getJOID(), -274); }
    }
}

TEST(StorePush, AnEventOfAnUnknownCreatorIsAcknowledgedOnceItsKeyIsLoaded) {
    // The stranger's identity lives only as its HOST_ID bytes: the process's
    // index (weak) forgets it once the object is gone.
    auto stranger = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "t.store.test");
    const auto other = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "u.store.test");
    ASSERT_TRUE(stranger && other);
    const auto datum = JtvVal_DHT_DATUM::create(*stranger, "%TP$news", "v", "", 1, 0, 5);
    // The bytes have to be taken while the identity still exists. The check after the reset
    // matters to the whole test: if the key could still be found in the process, the event would
    // need no query.
    const std::string hostIdTlv = [&] {
        const auto v = JtvVal_HOST_ID::create(*stranger);
        return std::string(reinterpret_cast<const char*>(v->buf()), v->bufLen());
    }();
    const JipHIT::ConstPtr strangerHIT = stranger->refHITPtr();
    stranger.reset();
    ASSERT_FALSE(JipHostID::lookup(strangerHIT));
    struct Case {
        const char* name;
        int type;
        int answer;  // what the key's load resolves to: 0 nothing, 1 the stranger, 2 someone else
        int queries;
        int status;
        bool published;
    } cases[] = {
        {"event, creator found", 73, 1, 1, 1, true},
        {"event, creator not found", 73, 0, 1, kJdbPushUnknownCreator, false},
        {"event, someone else's key", 73, 2, 1, kJdbPushUnknownCreator, false},
        {"write-through: never waits", 74, 1, 0, kJdbPushUnknownCreator, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        // The callbacks are kept and not called, so the test can look at the time between query
        // and answer. An acknowledgement sent then would tell the pusher that the datum was taken
        // before anyone could verify it.
        std::vector<std::function<void()>> pending;  // answers the test releases
        int queries = 0;
        auto s = rig.kinds->refServices();
        s.queryHostID = [&](JdbTaskMgr&, const JipHIT::ConstPtr& hit, JdbStoreServices::HostIdCallback cb) {
            ++queries;
            EXPECT_EQ(*hit, *strangerHIT);
            pending.push_back([cb, &c, &hostIdTlv, &other] {
                // The identity is built anew from its bytes at the moment of release. For answer 2
                // the callback gets a valid identity with another HIT. The task must compare it
                // with the putter and treat a mismatch like a failed lookup.
                if (c.answer == 1) return cb(JtvVal_HOST_ID::create(hostIdTlv)->refParse());
                cb(c.answer == 2 ? JipHostID::ConstPtr(other) : JipHostID::ConstPtr());
            });
        };
        rig.run([&] {
            rig.router->refTaskMgr()->setTaskKinds(std::make_shared<JdbStoreTasks>(s));
            return 0;
        });
        auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(c.type), rig.root, rig.me()->refHITPtr());
        p->appendParam(datum);
        rig.inbound(p);
        EXPECT_EQ(queries, c.queries);
        if (c.queries) {
            EXPECT_TRUE(rig.sends.empty()) << "no acknowledgement before the key is there";
            rig.run([&] {
                for (auto& f : pending) f();
                return 0;
            });
            rig.settle();
        }
        ASSERT_EQ(rig.sends.size(), 1u);
        EXPECT_EQ(rig.sends[0]->getPktType(), c.type);
        const auto ack = rig.sends[0]->getParam(JtvTypes::DHT_DATUM_ACK);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->getStatus(), c.status);
        EXPECT_EQ(rig.loads.size() + rig.dtmLoads.size(), c.published ? 1u : 0u);
    }
}

TEST(StorePush, APendingEventReadsItsOwnDatumOnceTheReceiveBufferCarriesAnotherDatagram) {
    // The event waits for its creator's public-key datum; meanwhile the
    // buffer it arrived in goes back to the receive pool and is filled by
    // the next datagram.
    auto stranger = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "w.store.test");
    ASSERT_TRUE(stranger);
    const auto datum = JtvVal_DHT_DATUM::create(*stranger, "%TP$news", "v", "", 1, 0, 5);
    const std::string hostIdTlv = [&] {
        const auto v = JtvVal_HOST_ID::create(*stranger);
        return std::string(reinterpret_cast<const char*>(v->buf()), v->bufLen());
    }();
    stranger.reset();
    StoreRig rig;
    std::vector<JdbStoreServices::HostIdCallback> pending;
    auto s = rig.kinds->refServices();
    s.queryHostID = [&](JdbTaskMgr&, const JipHIT::ConstPtr&, JdbStoreServices::HostIdCallback cb) {
        pending.push_back(cb);
    };
    rig.run([&] {
        rig.router->refTaskMgr()->setTaskKinds(std::make_shared<JdbStoreTasks>(s));
        return 0;
    });
    auto p = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, rig.root, rig.me()->refHITPtr());
    p->appendParam(datum);
    const auto buffer = std::make_shared<Bytes>(p->toBytes());
    // The packet is parsed by hand here, so that the test keeps its own hold on the buffer and can
    // overwrite it later.
    rig.run([&] {
        const auto in = JipPacket::parseIntBuf(buffer, JioAddr::Ptr(), nullptr, 0);
        rig.router->refTaskMgr()->handleInbHewPkt(in, rig.me());
        return 0;
    });
    ASSERT_EQ(pending.size(), 1u);
    // Every byte changes, the lengths too. A parameter still read from this buffer would claim
    // 0xEEEE = 61166 bytes. The waiting event therefore needs a copy of its datum that does not
    // share the buffer, and the fingerprint and the key checked below must come from that copy.
    std::fill(buffer->begin(), buffer->end(), 0xEE);
    jelvan::testsupport::JprLogCapture log;
    rig.run([&] {
        pending[0](JtvVal_HOST_ID::create(hostIdTlv)->refParse());
        return 0;
    });
    rig.settle();
    EXPECT_FALSE(log.contains("too long")) << log.text();
    ASSERT_EQ(rig.sends.size(), 1u);
    const auto ack = rig.sends[0]->getParam(JtvTypes::DHT_DATUM_ACK);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->getStatus(), 1);
    EXPECT_EQ(*ack->getFingerprintPtr(), *datum->getFingerprintPtr());
    ASSERT_EQ(rig.loads.size(), 1u);
    ASSERT_EQ(rig.loads[0]->refGotums().size(), 1u);
    EXPECT_EQ(rig.loads[0]->refGotums().front()->refKeyStr(), "%TP$news");
}

TEST(StorePush, ASecondCopyIsAcknowledgedButPublishedOnceWithinTheWindow) {
    const auto me = JprConfig::getMyHostID();
    const auto a = JtvVal_DHT_DATUM::create(*me, "%TP$news", "first", "", 1, 0, 600);
    const auto b = JtvVal_DHT_DATUM::create(*me, "%TP$news", "second", "", 2, 0, 600);
    // A push is remembered by its type and its datum, not by its sender or key. So the same event
    // from two nodes is published once, but an event and a write-through of one datum are
    // published both. In the case with two datums, a comes again 1 µs later and is still known, as
    // b did not displace it.
    struct Push {
        int type;
        JtvVal_DHT_DATUM::Ptr datum;
        bool otherPusher;  // another node of the network sends it
        std::int64_t atUs;
    };
    struct Case {
        const char* name;
        std::vector<Push> pushes;
        std::size_t published;
    } cases[] = {
        {"event twice (acknowledgement lost)", {{73, a, false, 0}, {73, a, false, 2000000}}, 1},
        {"write-through twice", {{74, a, false, 0}, {74, a, false, 2000000}}, 1},
        {"the same event from two nodes", {{73, a, false, 0}, {73, a, true, 0}}, 1},
        {"an event and a write-through of one datum", {{73, a, false, 0}, {74, a, false, 0}}, 2},
        {"two datums of one key", {{73, a, false, 0}, {73, b, false, 0}, {73, a, false, 1}}, 2},
        // A node that stopped pushes the rows of its last seconds again when
        // it starts, minutes later.
        {"again from a node started again", {{73, a, false, 0}, {73, a, true, 10LL * 60 * 1000000}}, 1},
        {"again once the window is over", {{73, a, false, 0}, {73, a, false, kJdbRecentPushUs}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        std::int64_t nowUs = 0;
        auto s = rig.kinds->refServices();
        const std::int64_t baseUs = s.nowUs();
        // The clock reads nowUs by reference, so setting it before each push moves the time for
        // the tasks without waiting. It starts from the real time of the service and only adds the
        // offset of the push.
        s.nowUs = [&] { return baseUs + nowUs; };
        rig.run([&] {
            rig.router->refTaskMgr()->setTaskKinds(std::make_shared<JdbStoreTasks>(s));
            return 0;
        });
        for (const Push& push : c.pushes) {
            nowUs = push.atUs;
            auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(push.type),
                                            push.otherPusher ? peerHIT(45) : rig.root, me->refHITPtr());
            p->appendParam(push.datum);
            rig.inbound(p);
        }
        // A repeated copy has to be acknowledged with 1 like the first, because its pusher may
        // have missed the earlier acknowledgement and would otherwise keep sending. The creator is
        // known here, so each answer comes at once and the send with index i belongs to push i.
        ASSERT_EQ(rig.sends.size(), c.pushes.size()) << "every copy is acknowledged";
        for (std::size_t i = 0; i < c.pushes.size(); ++i) {
            const auto ack = rig.sends[i]->getParam(JtvTypes::DHT_DATUM_ACK);
            ASSERT_TRUE(ack);
            EXPECT_EQ(rig.sends[i]->getPktType(), c.pushes[i].type);
            EXPECT_EQ(*rig.sends[i]->refRcvrHITPtr(), c.pushes[i].otherPusher ? *peerHIT(45) : *rig.root);
            EXPECT_EQ(ack->getStatus(), 1);
            EXPECT_EQ(*ack->getFingerprintPtr(), *c.pushes[i].datum->getFingerprintPtr());
        }
        EXPECT_EQ(rig.loads.size() + rig.dtmLoads.size(), c.published);
    }
}
