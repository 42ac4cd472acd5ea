// Operations on single datums over the bus: removals, raw datums, handing
// over an own identity, removing all my datums of a key with its one report,
// and the blocking put.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "JdbTestEnv.h"
#include "JdbUtils.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// The operations run through the real facade, and what went over the bus is then checked in the
// responder's record of requests. Statuses arrive on a collector's thread, so each test waits for
// them before it looks.
class Datums : public DhtFixture {
protected:
    JdbHitCPtr alice() { return ids().alice->refHITPtr(); }
    // Puts a datum with TTL 60 and returns the status its callback got, turning the asynchronous
    // put into a step that tests can assert on. The collector may be local because its destructor
    // joins the callback thread.
    int putAndWait(const JipMyHostID& who, const std::string& key, const std::string& value, std::int32_t nonce) {
        Collector<int> c;
        EXPECT_EQ(JfsDhtCmd::put(who.refHITPtr(), key, value, "", nonce, "", 60, c.cb()), 0);
        EXPECT_TRUE(c.waitCount(1));
        return c.at(0);
    }
};

}  // namespace

// A removal travels as an ordinary save request: its nonce is -1 and its value is the token that
// names the earlier put, here nonce 5 and value "val".
TEST_F(Datums, RemovalCarriesNonceMinusOneTheTokenAndNoAnnex) {
    ASSERT_EQ(putAndWait(*ids().alice, "rk", "val", 5), 1);
    Collector<int> c;
    ASSERT_EQ(JfsDhtCmd::removeMyDatum(ids().alice, "rk", "val", 5, "", 60, c.cb()), 0);
    ASSERT_TRUE(c.waitCount(1));
    EXPECT_EQ(c.at(0), 1);
    const auto seen = responder->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, 1);
    EXPECT_EQ(seen[1].nonce, -1);
    EXPECT_EQ(seen[1].annex, "");
    EXPECT_EQ(seen[1].subject, to_string(*alice()));
    const auto token = JdbUtils::createRemLicStr(*ids().alice, 5, "val", "rk");
    ASSERT_TRUE(token);
    // Only the first four bytes are compared here. The whole token is judged by the responder,
    // which erases the put only if isRemLicValid accepts it.
    EXPECT_EQ(seen[1].value.substr(0, 4), token->substr(0, 4));  // the PNVK hash of the put
    // The responder checked the token: only the removal is left.
    const auto stored = responder->stored("rk");
    // Had the token been refused, the put would still be stored beside the removal and the size
    // would be 2.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].datum->getNonce(), -1);
}

// The refusal comes back as the return value alone: no request goes out and the callback stays
// unused.
TEST_F(Datums, RemovalWithoutIdentitySendsNothing) {
    JprLogCapture log;
    Collector<int> c;
    EXPECT_EQ(JfsDhtCmd::removeMyDatum(nullptr, "rk", "val", 5, "", 60, c.cb()), -1);
    EXPECT_TRUE(log.contains("unable to create Remove License for Put-Datum rk/5 (NULL Ptr)"));
    // A count of zero proves something only once the facade, the responder and the collector have
    // emptied their queues; before that, a stray request or callback could still be on its way.
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(responder->seenCount(), 0u);
    EXPECT_EQ(c.count(), 0u);
}

// The datum is signed by the test itself and passed as two TLV strings. The responder stores it
// only if it parses and its signature fits the HOST_ID sent with it.
TEST_F(Datums, RawDatumsGoOutAndComeBackAsSilos) {
    const auto datum = JtvVal_DHT_DATUM::create(*ids().bob, "raw", "v", "", 0, 0, 1700000000000000);
    const std::string d = JdcUtils::tlvBytes(*datum);
    const std::string h = JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*ids().bob));
    Collector<int> saved;
    ASSERT_EQ(JfsDhtCmd::dtmSave(d, h, saved.cb()), 0);
    ASSERT_TRUE(saved.waitCount(1));
    EXPECT_EQ(saved.at(0), 1);
    EXPECT_EQ(responder->seen()[0].key, "raw");
    // A silo is the datum's TLV directly followed by the creator's HOST_ID TLV, and loading must
    // return the same bytes.
    EXPECT_EQ(responder->seen()[0].value, d + h);

    Collector<JabStrList> loaded;
    // The zero HIT as subject matches every putter, so bob's datum is found without naming him.
    ASSERT_EQ(JfsDhtCmd::dtmLoad(JipHIT::srefKeyZeroPtr(), "raw", loaded.cb()), 0);
    ASSERT_TRUE(loaded.waitCount(1));
    ASSERT_EQ(loaded.at(0).size(), 1u);
    EXPECT_EQ(*loaded.at(0).front(), d + h);
}

TEST_F(Datums, AddMyHIHandsTheIdentityObjectNotItsKeyText) {
    Collector<int> c;
    ASSERT_EQ(JfsDhtCmd::addMyHI(ids().carol, c.cb()), 0);
    ASSERT_TRUE(c.waitCount(1));
    EXPECT_EQ(c.at(0), 1);
    const auto added = responder->addedIdentities();
    ASSERT_EQ(added.size(), 1u);
    // Comparing the pointers shows that the very same object crossed the in-process bus, not a
    // copy rebuilt from text.
    EXPECT_EQ(added[0].get(), ids().carol.get());
    const auto seen = responder->seen();
    EXPECT_EQ(seen[0].kind, 9);
    EXPECT_EQ(seen[0].key, "carol.dhtcmd.test");
    EXPECT_EQ(seen[0].value, "");  // neither key text nor pass phrase
}

TEST_F(Datums, AddMyHIWithoutIdentityIsMinusOneAndTakesNoId) {
    JprLogCapture log;
    // get_next_JOID itself uses up an id, so two calls in a row differ by 1. A larger gap would
    // mean that the refused addMyHI had taken one as well.
    const int before = JfsDhtCmd::get_next_JOID();
    EXPECT_EQ(JfsDhtCmd::addMyHI(nullptr, nullptr), -1);
    EXPECT_EQ(JfsDhtCmd::get_next_JOID(), before + 1);
    EXPECT_TRUE(log.contains("Return Error: unable to create encrypted PrivKey String"));
}

// ---- removing all my datums of a key --------------------------------------------

TEST_F(Datums, RemoveAllGotBySelfReportsOnceWithTheRightStatus) {
    // The report is 22 if there was nothing to remove, 1 if every removal succeeded, and otherwise
    // the smallest failing status: 1 and 16 give 16, 9 and 16 give 9.
    struct Case {
        const char* name;
        int puts;                     // my datums under the key
        std::vector<int> removalAnswers;  // statuses the removals get instead of being stored
        int expected;
    } cases[] = {
        {"nothing to remove", 0, {}, 22},
        {"every removal succeeds", 2, {}, 1},
        {"one succeeds, one fails", 2, {1, 16}, 16},
        {"the smallest failure wins", 2, {9, 16}, 9},
    };
    // The responder keeps its datums for the whole test, so each case gets its own key, "all-1" to
    // "all-4", and finds only its own puts.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "all-" + std::to_string(++n);
        for (int i = 0; i < c.puts; ++i) ASSERT_EQ(putAndWait(*ids().alice, key, "v" + std::to_string(i), i), 1);
        // The statuses are queued after the puts, because puts and removals are the same kind of
        // save request and the puts would otherwise use them up.
        if (!c.removalAnswers.empty()) {
            for (int s : c.removalAnswers) responder->queueSaveStatuses(key, {s});
        }
        Collector<int> report;
        ASSERT_EQ(JfsDhtCmd::removeAllGotBySelf(alice(), key, nullptr, 60, report.cb()), 0);
        ASSERT_TRUE(report.waitCount(1));
        // Removing takes a load followed by the removals, so one pass along the queues may not
        // reach the end of the chain. The second pass gives a surplus report time to show up.
        ASSERT_TRUE(settle(report) && settle(report));
        // The whole list is compared, not just its first entry, so a second report fails the test.
        EXPECT_EQ(report.values(), std::vector<int>{c.expected});
    }
}

// removeAllGotBySelf takes the annex as an optional last argument, while removeMyDatum sends an
// empty one. The caller's TTL must reach the request too: 172800 for the first, 60 for the second.
TEST_F(Datums, RemovalsCarryTheAnnexTheCallerNames) {
    ASSERT_EQ(putAndWait(*ids().alice, "annexed", "v", 3), 1);
    Collector<int> report;
    ASSERT_EQ(JfsDhtCmd::removeAllGotBySelf(alice(), "annexed", nullptr, 172800, report.cb(), "PubNPriv"), 0);
    ASSERT_TRUE(report.waitCount(1));
    EXPECT_EQ(report.at(0), 1);
    Collector<int> plain;
    ASSERT_EQ(putAndWait(*ids().alice, "plain", "w", 4), 1);
    ASSERT_EQ(JfsDhtCmd::removeMyDatum(ids().alice, "plain", "w", 4, "", 60, plain.cb()), 0);
    ASSERT_TRUE(plain.waitCount(1));
    std::map<std::string, std::pair<std::string, std::uint32_t>> removals;  // key -> annex, TTL
    for (const auto& s : responder->seen()) {
        // The puts were recorded under the same keys with kind 1 as well; only the nonce -1 tells
        // the removals apart.
        if (s.kind == 1 && s.nonce == -1) removals[s.key] = {s.annex, s.ttl};
    }
    EXPECT_EQ(removals["annexed"], std::make_pair(std::string("PubNPriv"), 172800u));
    EXPECT_EQ(removals["plain"], std::make_pair(std::string(), 60u));
}

// Both refusals happen before anything is posted: -1 for a null HIT, -2 for a HIT that is not an
// own identity. The caller must act on the return value, since the callback will not run.
TEST_F(Datums, RemoveAllGotBySelfRefusesEmptyAndForeignHitsWithoutCallback) {
    JprLogCapture log;
    Collector<int> report;
    EXPECT_EQ(JfsDhtCmd::removeAllGotBySelf(nullptr, "k", nullptr, 60, report.cb()), -1);
    EXPECT_TRUE(log.contains("Return Error: NULL MyHIT"));
    EXPECT_EQ(JfsDhtCmd::removeAllGotBySelf(filledHit(0x42), "k", nullptr, 60, report.cb()), -2);
    EXPECT_TRUE(log.contains("Return Error: HIT not ME: 4242424242424242"));
    ASSERT_TRUE(settle(report));
    EXPECT_EQ(report.count(), 0u);
    EXPECT_EQ(responder->seenCount(), 0u);
}

TEST_F(Datums, RemoveAllGotBySelfWithoutAnAnswerReportsNine) {
    JprLogCapture log;
    responder->silent = true;
    Collector<int> report;
    ASSERT_EQ(JfsDhtCmd::removeAllGotBySelf(alice(), "quiet", nullptr, 60, report.cb()), 0);
    // The load must have reached the silent responder, and the facade must have run its queue,
    // before the clock moves. Otherwise the command might be issued after the step and not yet be
    // due when the sweep runs.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(flushFacade());
    clock->advanceMs(kJdbCmdDeadlineMs);
    // The sweep is run by hand on the facade's thread, so the test depends on the stepped clock
    // and not on real time.
    onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1);
    ASSERT_TRUE(report.waitCount(1));
    EXPECT_EQ(report.at(0), 9);
    EXPECT_TRUE(log.contains("Network error (timeout) wile removing my own datum(s): quiet"));
}

TEST_F(Datums, EarlyFailureIsTheOnlyReportEvenWhenRemovalsCompleteLater) {
    // A got list with one datum of mine and one of a putter that is not me:
    // the outcome 15 is reported at once, the removal already sent completes
    // later and must not report again.
    const auto mine = JtvVal_DHT_DATUM::create(*ids().alice, "mixed", "m", "", 1, 60, 1700000000000000);
    const auto foreign = JtvVal_DHT_DATUM::create(*ids().bob, "mixed", "f", "", 2, 60, 1700000000000000);
    auto list = std::make_shared<GDatumQs_info::GotumList>();
    // My datum stands first so that its removal is already sent when the foreign one ends the run
    // with 15.
    list->push_back(JdbTestResponder::gotumOf(*mine));
    list->push_back(JdbTestResponder::gotumOf(*foreign));
    const auto info = GDatumQs_info::create(list, 1, nullptr);
    JprLogCapture log;
    Collector<int> report;
    auto cb = report.cb();
    // done_GotBySelf4Remove is called directly with the made-up list, on the facade's thread,
    // where a load's result would be handled. No load is sent, so the one request seen later is
    // the removal.
    ASSERT_EQ(JfsDhtCmd::post2run_4Dispatcher([info, cb](const JfsDhtCmd::DispatcherPtr&) {
                  JfsDhtCmd::done_GotBySelf4Remove(info, "mixed", nullptr, 60, cb);
              }),
              0);
    ASSERT_TRUE(report.waitCount(1));
    EXPECT_EQ(report.at(0), 15);
    EXPECT_TRUE(log.contains("mismatched MyHI"));
    // The removal of my datum was sent and is answered.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(settle(report) && settle(report));
    EXPECT_EQ(report.values(), std::vector<int>{15});
}

// ---- the blocking put ---------------------------------------------------------------

TEST_F(Datums, WaitedPutReturnsTheStatus) {
    EXPECT_EQ(JfsDhtCmd::waitedPut(alice(), "wk", "v", "annex", 0, 60, 30), 1);
    const auto seen = responder->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].annex, "annex");
    EXPECT_EQ(seen[0].cTime, "");
    // A status other than 1 shows that the call returns what was delivered and not a fixed
    // success.
    responder->queueSaveStatuses("wk", {16});
    EXPECT_EQ(JfsDhtCmd::waitedPut(alice(), "wk", "v", "", 0, 60, 30), 16);
}

// Waiting on the facade's thread would block the very thread that has to run the status callback,
// so both waited calls refuse with 23. The default -999 would show up if the function had not run,
// so 23 can only come from the call itself.
TEST_F(Datums, WaitedPutOnTheFacadeThreadIsRefusedWith23) {
    JprLogCapture log;
    const int r = onDispatcher<int>(
        [this](const JfsDhtCmd::DispatcherPtr&) { return JfsDhtCmd::waitedPut(alice(), "wk", "v", "", 0, 60, 30); },
        -999);
    EXPECT_EQ(r, 23);
    EXPECT_TRUE(log.contains("cannot call waitedPut() in the same thread as JfsDhtCmd dispatcher thread, which would "
                             "result in deadlock !!!"));
    const int r2 = onDispatcher<int>(
        [this](const JfsDhtCmd::DispatcherPtr&) {
            return JfsDhtCmd::waitedRemoveAllGotBySelf(alice(), "wk", nullptr, 60, 30);
        },
        -999);
    EXPECT_EQ(r2, 23);
    EXPECT_TRUE(log.contains("cannot call waitedRemoveAllGotBySelf() in the same thread"));
    EXPECT_EQ(responder->seenCount(), 0u);
}

TEST_F(Datums, WaitedPutWithoutAnswerGivesNineNeverZero) {
    responder->silent = true;
    // A wait that runs out (here at once) is not a success.
    EXPECT_EQ(JfsDhtCmd::waitedPut(alice(), "wk", "v", "", 0, 60, 0), 9);
    // Waiting without limit ends when the command's deadline passes.
    auto waited = std::async(std::launch::async, [this] { return JfsDhtCmd::waitedPut(alice(), "wk2", "v", "", 0, 60, -1); });
    // The count is 2 because the first put was sent too, although its caller did not wait for an
    // answer.
    ASSERT_TRUE(waitFor([&] { return responder->seenCount() == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(flushFacade());
    clock->advanceMs(kJdbCmdDeadlineMs);
    onDispatcher<int>([](const JfsDhtCmd::DispatcherPtr& d) { return d->sweepNow(); }, -1);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waited.get(), 9);
}

// The wait is given as -1, without limit, so these calls would hang if they waited for a callback
// that cannot come. The negative result of the start must be returned instead, -101 once the
// facade is shut down.
TEST_F(Datums, WaitedCallsThatCannotBePostedReturnAtOnce) {
    EXPECT_EQ(JfsDhtCmd::waitedRemoveAllGotBySelf(nullptr, "k", nullptr, 60, -1), -1);
    EXPECT_EQ(JfsDhtCmd::waitedRemoveAllGotBySelf(filledHit(0x42), "k", nullptr, 60, -1), -2);
    ASSERT_EQ(JfsDhtCmd::shutdown(true), 0);
    EXPECT_EQ(JfsDhtCmd::waitedPut(alice(), "k", "v", "", 0, 60, -1), -101);
}

TEST_F(Datums, WaitedRemoveAllGotBySelfReturnsTheReport) {
    ASSERT_EQ(putAndWait(*ids().alice, "wr", "v", 3), 1);
    const auto cTime = std::make_shared<const std::string>("20100101T000000");
    EXPECT_EQ(JfsDhtCmd::waitedRemoveAllGotBySelf(alice(), "wr", cTime, 120, 30), 1);
    const auto seen = responder->seen();
    // The TTL 120 and the creation time belong to the removal request; the put before it went out
    // with TTL 60, so the values cannot be mixed up.
    ASSERT_EQ(seen.size(), 3u);  // put, get, removal
    EXPECT_EQ(seen[2].nonce, -1);
    EXPECT_EQ(seen[2].cTime, "20100101T000000");
    EXPECT_EQ(seen[2].ttl, 120u);
}
