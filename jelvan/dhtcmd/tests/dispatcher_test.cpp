// The dispatcher over the real in-process bus with the test responder:
// pairing of responses with commands, duplicates and strays, pushed
// responses, the deadline, undeliverable requests, shutdown, and the tables
// of standing callbacks.
#include <gtest/gtest.h>

#include "JdbTestEnv.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Commands go out through the static JfsDhtCmd calls, and the responder on the bus records each
// request and answers it unless it is told to be silent or is removed. Callbacks land in Collector
// objects, where the test waits for them. Dispatcher state is read and swept through onDispatcher,
// so that the test thread does not touch it directly.
class Dispatcher : public DhtFixture {
protected:
    std::size_t pending() {
        // The second argument, 999, equals no count expected in these tests, so it cannot pass for
        // a real pending count.
        return onDispatcher<std::size_t>([](const JfsDhtCmd::DispatcherPtr& d) { return d->getPendingCount(); },
                                         999);
    }
    JdbHitCPtr alice() { return ids().alice->refHITPtr(); }
};

}  // namespace

TEST_F(Dispatcher, PutThenGetTravelTheBus) {
    Collector<int> put;
    Collector<GDatumQs_info::ConstPtr> got;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k1", "value", "", 7, "annex", 60, put.cb()), 0);
    // Waiting for the put before sending the get has the datum stored when it is looked up, and it
    // fixes the order of the two requests in seen().
    ASSERT_TRUE(put.waitCount(1));
    EXPECT_EQ(put.at(0), 1);
    ASSERT_EQ(JfsDhtCmd::get(alice(), "k1", got.cb()), 0);
    ASSERT_TRUE(got.waitCount(1));
    const auto info = got.at(0);
    // These are ASSERTs because the lines below dereference both pointers.
    ASSERT_TRUE(info && info->mqGDatumQs);
    ASSERT_EQ(info->mqGDatumQs->size(), 1u);
    const auto& gotum = *info->mqGDatumQs->front();
    EXPECT_EQ(gotum.refValueStr(), "value");
    EXPECT_EQ(gotum.refAnnexStr(), "annex");
    EXPECT_EQ(gotum.getNonce(), 7);
    EXPECT_EQ(*gotum.refPutterHITPtr(), *alice());
    ASSERT_TRUE(info->mqPutNonces);
    // The nonces come as a set beside the datum list. Here it holds the nonce 7 of the one put.
    EXPECT_EQ(*info->mqPutNonces, (std::set<std::uint32_t>{7}));
    EXPECT_GT(info->mRespTime, 0u);

    const auto seen = responder->seen();
    ASSERT_EQ(seen.size(), 2u);
    // The responder records the put as kind 1 and the get below as kind 3.
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].cTime, "");  // the store task takes the current time
    EXPECT_EQ(seen[1].kind, 3);
    // Both commands draw their ids from the same process-wide counter and nothing is sent between
    // them, so the second id is the first plus one.
    EXPECT_EQ(seen[1].joid, seen[0].joid + 1);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(Dispatcher, SecondResponseWithTheSameIdIsDropped) {
    responder->answerTwice = true;
    Collector<int> put;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k2", "v", "", 0, "", 60, put.cb()), 0);
    ASSERT_TRUE(put.waitCount(1));
    // The first callback already satisfies waitCount(1), so the count is checked only after
    // settling, when a second callback would have shown up.
    ASSERT_TRUE(settle(put));
    EXPECT_EQ(put.count(), 1u);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(Dispatcher, ResponsesNobodyWaitsForAreDroppedSilently) {
    JprLogCapture log;
    // A silent responder still records requests, which gives the test the id of a command that
    // stays pending.
    responder->silent = true;
    Collector<int> put;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k3", "v", "", 0, "", 60, put.cb()), 0);
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 1; }, std::chrono::seconds(30)));
    const std::int32_t joid = responder->seen()[0].joid;
    // Another id, and a save-type response with each of the reserved ids.
    responder->publish(JabDhtSaveResp::create(joid + 1000, 1));
    // The reserved ids belong to pushed responses, so a save-type response carrying one is logged
    // as illegal and is not paired with a command.
    responder->publish(JabDhtSaveResp::create(kJabJoidSubNotify, 1));
    responder->publish(JabDhtDtmSaveResp::create(kJabJoidWriteThrough, 1));
    ASSERT_TRUE(settle(put));
    EXPECT_EQ(put.count(), 0u);
    // Strays must leave the waiting command in place. If one of them removed it, the real answer
    // below would find nothing to complete.
    EXPECT_EQ(pending(), 1u);
    // Type '2' is what JabDhtSaveResp reports and type '6' is what JabDhtDtmSaveResp reports, so
    // each message belongs to one of the two pushes above.
    EXPECT_EQ(log.count("illegal JabResp Type '2' for JSUB-Notify event"), 1u);
    EXPECT_EQ(log.count("illegal JabResp Type '6' for JSUB-Notify event"), 1u);
    // The real answer still completes the command.
    responder->publish(JabDhtSaveResp::create(joid, 1));
    ASSERT_TRUE(put.waitCount(1));
    EXPECT_EQ(put.at(0), 1);
}

TEST_F(Dispatcher, GetOfNothingGivesEmptyListAndEmptyNonces) {
    Collector<GDatumQs_info::ConstPtr> got;
    ASSERT_EQ(JfsDhtCmd::get(JipHIT::srefKeyZeroPtr(), "nothing-here", got.cb()), 0);
    ASSERT_TRUE(got.waitCount(1));
    const auto info = got.at(0);
    // An answered get that finds nothing has both pointers set and both containers empty. A get
    // that ran into the deadline differs: its mqGDatumQs is null.
    ASSERT_TRUE(info && info->mqGDatumQs && info->mqPutNonces);
    EXPECT_TRUE(info->mqGDatumQs->empty());
    EXPECT_TRUE(info->mqPutNonces->empty());
}

TEST_F(Dispatcher, LoadCommandAnsweredByTheWrongClassLeavesWithoutCallback) {
    JprLogCapture log;
    responder->silent = true;
    Collector<GDatumQs_info::ConstPtr> got;
    Collector<JabStrList> silos;
    ASSERT_EQ(JfsDhtCmd::get(alice(), "k4", got.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::dtmLoad(alice(), "k4", silos.cb()), 0);
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 2; }, std::chrono::seconds(30)));
    const auto seen = responder->seen();
    // The response is found by its id, and its class is checked after that. The get receives a
    // save response here, and the dtmLoad below receives a plain load response, so both ids match
    // and both classes are wrong.
    responder->publish(JabDhtSaveResp::create(seen[0].joid, 1));
    responder->publish(JabDhtLoadResp::create(seen[1].joid, JabDhtLoadResp::GotumList(), {}));
    // Both collectors are drained before their counts are read, since a zero count means nothing
    // while a callback could still be queued.
    ASSERT_TRUE(settle(got) && silos.flush());
    EXPECT_EQ(got.count(), 0u);
    EXPECT_EQ(silos.count(), 0u);
    EXPECT_TRUE(log.contains("illegal JabDhtResp type.\n"));
    EXPECT_TRUE(log.contains("illegal JabDhtDtmLoadResp type.\n"));
    // The wrong answer uses up the command: both entries are gone although neither callback ran,
    // so a later correct response with these ids would find nothing.
    EXPECT_EQ(pending(), 0u);
}

TEST_F(Dispatcher, NoResponseWithinTheDeadlineCompletesWithNine) {
    JprLogCapture log;
    responder->silent = true;
    Collector<int> put;
    Collector<GDatumQs_info::ConstPtr> got;
    Collector<JabStrList> silos;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k5", "v", "", 0, "", 60, put.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::get(alice(), "k5", got.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::dtmLoad(alice(), "k5", silos.cb()), 0);
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 3; }, std::chrono::seconds(30)));
    // A request seen by the responder does not prove that the facade thread has finished with the
    // send, so its queue is flushed before the pending count is read.
    ASSERT_TRUE(flushFacade());
    EXPECT_EQ(pending(), 3u);

    // The deadline is 40000 ms, as the log text below shows. At 39999 ms the sweep completes
    // nothing, and at exactly 40000 ms it completes all three commands, so the limit itself counts
    // as expired.
    clock->advanceMs(kJdbCmdDeadlineMs - 1);
    // sweepNow returns how many commands it completed. The test calls it directly because the
    // clock moves only when the test advances it.
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 0);
    clock->advanceMs(1);
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 3);
    ASSERT_TRUE(put.waitCount(1) && got.waitCount(1) && silos.waitCount(1));
    // The same expiry reaches each kind of command in its own form: status 9 for the put, an info
    // object without a datum list for the get, and an empty string list for the dtmLoad.
    EXPECT_EQ(put.at(0), 9);
    EXPECT_FALSE(got.at(0)->mqGDatumQs);  // no datum list: the get gave none
    EXPECT_TRUE(silos.at(0).empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(log.contains("had no response within 40000 ms; completed with 9"));

    // A late answer finds nothing to complete.
    responder->publish(JabDhtSaveResp::create(responder->seen()[0].joid, 1));
    ASSERT_TRUE(settle(put));
    EXPECT_EQ(put.count(), 1u);
}

// A test program whose store tasks expire sooner shortens the deadline
// alike; a command keeps the deadline it was sent with.
TEST_F(Dispatcher, AShortenedDeadlineAppliesToCommandsSentAfterIt) {
    JprLogCapture log;
    responder->silent = true;
    Collector<int> before, after;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k6", "v", "", 0, "", 60, before.cb()), 0);
    // The first request must be on the bus before the deadline changes. Otherwise it might be sent
    // under the short deadline, and the test would prove nothing about commands already under way.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 1; }, std::chrono::seconds(30)));
    // One fifth of 40000 ms is 8000 ms, the figure expected in the log below.
    constexpr std::int64_t kShortMs = kJdbCmdDeadlineMs / 5;
    // The setter runs on the dispatcher's side, and the returned 0 shows that it ran, since -1 is
    // the other possible result.
    ASSERT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) {
                  d->setCommandDeadlineMs(kShortMs);
                  return 0;
              }, -1), 0);
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k7", "v", "", 0, "", 60, after.cb()), 0);
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(flushFacade());
    // The clock stands at 7999 ms after this step and at 8000 ms after the next, where only the
    // second command is due.
    clock->advanceMs(kShortMs - 1);
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 0);
    clock->advanceMs(1);
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 1);
    ASSERT_TRUE(after.waitCount(1));
    EXPECT_EQ(after.at(0), 9);
    // At 8000 ms the first command still has 32000 ms left of the deadline it was sent with.
    EXPECT_EQ(before.count(), 0u);
    EXPECT_TRUE(log.contains("had no response within 8000 ms; completed with 9"));
    // This adds the missing 32000 ms, which brings the clock to 40000 ms since the first put.
    clock->advanceMs(kJdbCmdDeadlineMs - kShortMs);
    EXPECT_EQ(onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1), 1);
    ASSERT_TRUE(before.waitCount(1));
    EXPECT_EQ(before.at(0), 9);
}

TEST_F(Dispatcher, RequestThatNoStoreTaskTakesCompletesAtOnce) {
    JprLogCapture log;
    responder.reset();  // nobody subscribes the requests any more
    Collector<int> put;
    // The call itself still returns 0, because the failure is found later, when the request is
    // published. The caller learns of it through the callback.
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k6", "v", "", 0, "", 60, put.cb()), 0);
    // The clock is not advanced in this test, so the completion cannot come from a deadline sweep.
    ASSERT_TRUE(put.waitCount(1));
    EXPECT_EQ(put.at(0), 9);
    EXPECT_EQ(pending(), 0u);
    // The 8 in the log is the publishing result, while the caller gets 9, the same status as for
    // an expired command.
    EXPECT_TRUE(log.contains("reached no store task (8); completed with 9"));
}

TEST_F(Dispatcher, ShutdownCompletesPendingCommandsWithNine) {
    responder->silent = true;
    Collector<int> put;
    ASSERT_EQ(JfsDhtCmd::put(alice(), "k7", "v", "", 0, "", 60, put.cb()), 0);
    // Both commands report to one collector. Their completion order does not matter, because the
    // expected values are equal.
    ASSERT_EQ(JfsDhtCmd::addMyHI(ids().alice, put.cb()), 0);
    // Both requests must be out and unanswered before the shutdown, so that it finds two pending
    // commands.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 2; }, std::chrono::seconds(30)));
    ASSERT_EQ(JfsDhtCmd::shutdown(true), 0);
    ASSERT_TRUE(put.waitCount(2));
    EXPECT_EQ(put.values(), (std::vector<int>{9, 9}));
}

// ---- standing callbacks ----------------------------------------------------------

TEST(DispatcherDigest, IsSha1OfKeySecondHitFirstHit) {
    ids();
    const JdbHitCPtr a = filledHit(0xA1), b = filledHit(0xB2);
    // The digest covers the raw bytes of the HITs, not their text form, joined without separators
    // in the order of the arguments: key, a, b.
    const std::string text = "%TP$news" + bytesOf(*a) + bytesOf(*b);
    const auto expected =
        JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const auto digest = JdbCmdDispatcher::common_cb::sgetMD4KSLHStrPtr("%TP$news", a, b);
    ASSERT_TRUE(digest && expected);
    EXPECT_EQ(*digest, *expected);
    // The result is the raw 20-byte SHA-1 digest, not its 40 hex digits.
    EXPECT_EQ(digest->size(), 20u);
    // An entry made from (first, second, key) carries the digest of (key, second, first).
    JdbCmdDispatcher::common_cb entry(b, a, "%TP$news");
    // The entry was built with b first and a second, so its digest covers the key, then a, then b,
    // and equals the one above. A lookup has to swap the two HITs in the same way or it will miss
    // the entry.
    EXPECT_EQ(*entry.mqStrMD4KSLH, *expected);
}

TEST_F(Dispatcher, NotificationReachesOnlyEntriesThatAcceptItsPutter) {
    Collector<std::shared_ptr<const JdbGotum>> any, other, same;
    const JdbHitCPtr me = alice(), pub = ids().bob->refHITPtr();
    // The zero HIT as publisher accepts a notification from any putter, while the entry below
    // accepts only the HIT filled with 0x77.
    ASSERT_EQ(JfsDhtCmd::regCB4SubNotify(me, JipHIT::srefKeyZeroPtr(), "news", any.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::regCB4SubNotify(me, filledHit(0x77), "news", other.cb()), 0);
    ASSERT_TRUE(flushFacade());
    // Registration takes the bare topic "news", but the datum carries the full key "%TP$news". The
    // two match only because the prefix is added when the callback is registered.
    const auto datum = JtvVal_DHT_DATUM::create(*ids().bob, "%TP$news", "hello", "", 1, 60, 1700000000000000);
    responder->pushNotification(JdbTestResponder::gotumOf(*datum));
    ASSERT_TRUE(any.waitCount(1));
    // The matching callback has arrived by now. Settling gives a wrong delivery to the other entry
    // time to show before its count is read.
    ASSERT_TRUE(settle(other));
    EXPECT_EQ(other.count(), 0u);
    EXPECT_EQ(any.at(0)->refValueStr(), "hello");

    // Registering (me, other publisher) again with the real publisher is a
    // new entry; the same triple again replaces its callback.
    ASSERT_EQ(JfsDhtCmd::regCB4SubNotify(me, pub, "news", other.cb()), 0);
    ASSERT_EQ(JfsDhtCmd::regCB4SubNotify(me, pub, "news", same.cb()), 0);
    // The three entries are the zero publisher, 0x77 and bob. Four registrations were made, but
    // the last two share one triple and therefore one entry.
    EXPECT_EQ(onDispatcher<std::size_t>([](const JfsDhtCmd::DispatcherPtr& d) { return d->getNotifyCount(); }, 0),
              3u);
    responder->pushNotification(JdbTestResponder::gotumOf(*datum));
    // The same datum is delivered to the first entry a second time, so repeated notifications are
    // not filtered out.
    ASSERT_TRUE(same.waitCount(1) && any.waitCount(2));
    ASSERT_TRUE(settle(other));
    // This collector stands behind the 0x77 entry and was also behind bob's entry until that was
    // replaced, so a delivery through either would show here.
    EXPECT_EQ(other.count(), 0u);

    // Deregistering removes exactly that entry; a second time finds none.
    EXPECT_EQ(onDispatcher<int>(
                  [me, pub](const JfsDhtCmd::DispatcherPtr& d) { return d->doDeregCB4SubNotify(me, pub, "%TP$news"); },
                  9),
              0);
    // The fallback 9 differs from both 0 and -1, so it cannot be mistaken for found or not found.
    EXPECT_EQ(onDispatcher<int>(
                  [me, pub](const JfsDhtCmd::DispatcherPtr& d) { return d->doDeregCB4SubNotify(me, pub, "%TP$news"); },
                  9),
              -1);
}

TEST_F(Dispatcher, WriteThroughsReachObserversAndBadStringsAreSkipped) {
    JprLogCapture log;
    Collector<std::pair<std::shared_ptr<JtvVal_DHT_DATUM>, std::shared_ptr<JtvVal_HOST_ID>>> seen;
    // The callback is bound to the collector's thread and holds the collector by reference, so the
    // collector must outlive every delivery.
    auto wt = JdbObserveCB::create(seen.thread(), [&seen](const std::shared_ptr<JtvVal_DHT_DATUM>& d,
                                                          const std::shared_ptr<JtvVal_HOST_ID>& h) {
        seen.add({d, h});
    });
    ASSERT_EQ(JfsDhtCmd::registerObserver(alice(), JipHIT::srefKeyZeroPtr(), "doc", wt), 0);
    ASSERT_TRUE(flushFacade());
    const auto datum = JtvVal_DHT_DATUM::create(*ids().bob, "doc", "v1", "", 0, 60, 1700000000000000);
    const auto other = JtvVal_DHT_DATUM::create(*ids().bob, "other", "v", "", 0, 60, 1700000000000000);
    // An observed string is the datum's TLV bytes followed directly by those of the putter's host
    // identity.
    const std::string hostId = JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*ids().bob));
    JabStrList silos;
    // The bad entries come before the good one on purpose: if the loop stopped at the first error,
    // the last string would not be delivered.
    silos.push_back(nullptr);
    silos.push_back(std::make_shared<std::string>("\x01\x02garbage"));
    // This string parses well but is for the title "other", which has no observer, so it is passed
    // over.
    silos.push_back(std::make_shared<std::string>(JdcUtils::tlvBytes(*other) + hostId));
    silos.push_back(std::make_shared<std::string>(JdcUtils::tlvBytes(*datum) + hostId));
    responder->pushWriteThrough(silos);
    ASSERT_TRUE(seen.waitCount(1));
    ASSERT_TRUE(settle(seen));
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.at(0).first->getValue(), "v1");
    ASSERT_TRUE(seen.at(0).second->refParse());
    EXPECT_EQ(*seen.at(0).second->refParse()->refHITPtr(), *ids().bob->refHITPtr());
    EXPECT_TRUE(log.contains("NULL DatumSilo string detected"));
    // The expected text is a leading part of the hex dump: 01 and 02, then 67 61 72 62 61 67 for
    // "garbag", then the first digit of the final byte.
    EXPECT_TRUE(log.contains("error parsing Observed string: 01026761726261676"));
    EXPECT_TRUE(log.contains("error parsing DtmLoad string"));
}

TEST(DispatcherParse, ObservedStringWithoutDatumIsNegativeAndLoggedInHex) {
    JprLogCapture log;
    JtvVal_DHT_DATUM::Ptr d;
    JtvVal_HOST_ID::Ptr h;
    std::string key;
    JdbHitCPtr putter;
    // The length 6 is given because the literal contains a zero byte, at which the constructor
    // would otherwise stop.
    EXPECT_LT(JdbCmdDispatcher::parseObservedStr(std::string("\x02\xC1\x00\x04zz", 6), d, h, key, putter), 0);
    EXPECT_TRUE(log.contains("Return Error: error parsing Observed string: 02c100047a7a"));
    // On failure the putter stays unset, so a caller has to check the result before using the
    // outputs.
    EXPECT_FALSE(putter);
}
