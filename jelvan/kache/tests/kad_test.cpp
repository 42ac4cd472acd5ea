// Followed keys against the real DHT command facade and the test responder
// on the in-process bus, with a clock the test steps: the follow-up and its
// order, renewal of the observe datum, the load with its files, removals,
// refused datums, the sync check and the manager's refusals.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <set>

#include "JdaManager.h"
#include "JprManualClock.h"
#include "JdaUtils.h"
#include "JdbTestEnv.h"
#include "JdcUtils.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::ManualClock;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// In microseconds, as are the datum timestamps built from it. Tests stamp datums relative to it,
// so ages can be worked out by hand: kNowUs - 5000000 is five seconds old when the clock has not
// been stepped.
constexpr std::int64_t kNowUs = 1700000100000000;

// A directory that cannot be opened yields the empty set, the same result as an empty directory.
// Names come back sorted and without their path, ready to compare with nameOf().
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        ::closedir(d);
    }
    return out;
}

// Fixture that gives each test its own manager, directory and stepped clock on top of the DHT
// fixture. The manager is bound to worker, so the helpers reach it and its records through runOn
// instead of calling them from the test thread.
class Kache : public DhtFixture {
protected:
    void SetUp() override {
        DhtFixture::SetUp();
        worker = JpsThread::create("KACHE test");
        kclock = ManualClock::create(kNowUs, kNowUs);  // deadlines read as epoch times
        dir = JprTestDir::fresh("kache");
        ASSERT_TRUE(runOn(worker, [this] { mgr = JdaManager::create(worker, ids().alice, dir, kclock); }));
        ASSERT_TRUE(mgr);
    }
    void TearDown() override {
        // The manager is released on its own thread, and this has to come before the join, after
        // which worker can run nothing more. The base fixture goes down last because the manager
        // was built on top of it.
        runOn(worker, [this] { mgr.reset(); });
        worker->join();
        DhtFixture::TearDown();
    }

    int add(const std::string& key, const JipMyHostID::ConstPtr& who, const JdbHitCPtr& hit,
            const JdaManager::CallbackPtr& cb) {
        // 99 is none of the codes the tests expect from addKache (0 and -1 to -4), so a job that
        // never ran shows up as a mismatch.
        int rc = 99;
        runOn(worker, [&] { rc = mgr->addKache(std::make_shared<const std::string>(key), who, hit, cb); });
        return rc;
    }
    // Callers must spell out T, as in onWorker<int>, because it cannot be deduced from a lambda
    // through std::function. T must be default constructible: v holds T{} until the job has
    // assigned the result.
    template <class T>
    T onWorker(const std::function<T()>& f) {
        T v{};
        runOn(worker, [&] { v = f(); });
        return v;
    }
    JdaKAD::Ptr kad(const std::string& key) {
        return onWorker<JdaKAD::Ptr>([&] { return mgr->findKad(key); });
    }
    // Gives -1 for a key without a record, so waitStatus can go on polling a key that is not there
    // instead of dereferencing null.
    int status(const std::string& key) {
        return onWorker<int>([&] {
            auto k = mgr->findKad(key);
            return k ? static_cast<int>(k->getStatus()) : -1;
        });
    }
    bool waitStatus(const std::string& key, int s) {
        return waitFor([&] { return status(key) == s; }, std::chrono::seconds(30));
    }
    // Follows key for alice (the machine) and waits until it is in step.
    void followInStep(const std::string& key) {
        Collector<int> cb;
        // A failed ASSERT in here leaves this helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_EQ(add(key, ids().alice, ids().alice->refHITPtr(), cb.cb()), 0);
        ASSERT_TRUE(cb.waitCount(1));
        ASSERT_TRUE(waitStatus(key, JdaKAD::KAD_IN_STEP));
    }
    // The serialized pair of datum and creator identity. The tests expect these same bytes at the
    // start of a cache file, as the content of a write-through on the bus and as the value of a
    // save-back.
    std::string siloOf(const JtvVal_DHT_DATUM& d, const JipHostID& creator) {
        return JdcUtils::tlvBytes(d) + JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(creator));
    }
    // Hands a datum straight to the record of key, without the bus, and returns its verdict: an
    // ADD_ code when it was dealt with, a negative number when it was refused.
    int writeThrough(const std::string& key, const JtvVal_DHT_DATUM::Ptr& d, const JipHostID& creator) {
        const auto h = JtvVal_HOST_ID::create(creator);
        return onWorker<int>([&] { return JdaKAD::writtenThru_OfNewDatum(mgr->findKad(key), d, h); });
    }
    std::string nameOf(const JtvVal_DHT_DATUM& d) { return *JdkUtils::getDtmSummaryStrPtr(d); }
    // The file of the follow datum that the record put and loaded back.
    std::string followFile(const std::string& key) {
        // The test did not build the follow datum, so its name has to be derived from what the
        // responder stored. With no such datum, or several, the fallback text matches no file name
        // and the comparison fails.
        const auto follow = responder->stored("%FW$" + key);
        return follow.size() == 1 ? nameOf(*follow[0].datum) : std::string("no follow datum");
    }

    JpsThread::Ptr worker;
    // The manager's own clock, separate from the one the base fixture hands to the facade.
    // Stepping it moves expiry and renewal in the cache.
    ManualClock::Ptr kclock;
    std::string dir;
    JdaManager::Ptr mgr;
};

}  // namespace

TEST_F(Kache, FollowUpPutsTheObserveDatumFirstThenFollowsAndLoads) {
    Collector<int> cb;
    const JdbHitCPtr me = ids().alice->refHITPtr();
    int pendingFollow = -1, st = -1;
    // The follow-up and both readings share one job on the manager's thread. In separate jobs the
    // answer to the follow put could be handled in between, and the count of 1 and KAD_FOLLOWING
    // would no longer be certain.
    runOn(worker, [&] {
        EXPECT_EQ(mgr->addKache(std::make_shared<const std::string>("doc"), ids().alice, me, cb.cb()), 0);
        auto k = mgr->findKad("doc");
        pendingFollow = k->getPendingFollowPuts();
        st = k->getStatus();
    });
    EXPECT_EQ(pendingFollow, 1);
    EXPECT_EQ(st, JdaKAD::KAD_FOLLOWING);
    ASSERT_TRUE(cb.waitCount(1));
    EXPECT_EQ(cb.at(0), 1);
    ASSERT_TRUE(waitStatus("doc", JdaKAD::KAD_IN_STEP));

    const auto seen = responder->seen();
    // Exactly four requests are expected, in this order: the observe put, the follow put, then the
    // loads of "doc" and of "%FW$doc".
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].key, "%BZ$doc");
    EXPECT_EQ(seen[0].value, std::string(16, '\0') + bytesOf(*me));
    // The observe datum lives 690 s while a successful one is renewed after 600 s, so a renewal
    // has 90 s to arrive before the old datum runs out.
    EXPECT_EQ(seen[0].ttl, 690u);
    EXPECT_EQ(seen[0].subject, to_string(*me));
    EXPECT_EQ(seen[1].key, "%FW$doc");
    EXPECT_EQ(seen[1].value, bytesOf(*me));
    // A time to live of 0 makes the follow datum permanent, so unlike the observe datum it needs
    // no renewal.
    EXPECT_EQ(seen[1].ttl, 0u);
    EXPECT_EQ(seen[2].kind, 7);
    EXPECT_EQ(seen[2].key, "doc");
    EXPECT_EQ(seen[2].subject, std::string(32, '0'));
    EXPECT_EQ(seen[3].kind, 7);
    EXPECT_EQ(seen[3].key, "%FW$doc");
    // The loads bring back only the follow datum just put: its file is the one
    // file, and there is nothing to save back.
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{followFile("doc")}));
    EXPECT_EQ(onWorker<int>([&] { return static_cast<int>(mgr->findKad("doc")->getPendingSaves()); }), 0);
}

TEST_F(Kache, ObserveDatumIsRenewedAfter600sAnd60sAfterAFailure) {
    // Makes the first observe put fail with 16. followInStep must succeed all the same: a failed
    // observe put shortens the wait for the next one but does not hold up following or loading.
    responder->queueSaveStatuses("%BZ$doc", {16});
    followInStep("doc");
    // The timer is armed only after the answer to the put has been handled, so the test waits to
    // see it before stepping the clock. Otherwise the step could come before the deadline exists
    // and the later counts would be off.
    ASSERT_TRUE(waitFor([&] { return kclock->armedWaitsMs() == std::vector<std::uint64_t>{60000}; },
                        std::chrono::seconds(30)));
    auto observePuts = [&] {
        const auto s = responder->seen();
        return std::count_if(s.begin(), s.end(), [](const JdbTestResponder::Seen& x) { return x.key == "%BZ$doc"; });
    };
    EXPECT_EQ(observePuts(), 1);
    kclock->advanceMs(59999);
    // Lets requests under way reach the responder before counting, so that a renewal sent one
    // millisecond early would be noticed.
    ASSERT_TRUE(flushFacade() && responder->flush());
    EXPECT_EQ(observePuts(), 1);
    kclock->advanceMs(1);
    ASSERT_TRUE(waitFor([&] { return observePuts() == 2; }, std::chrono::seconds(30)));
    // Answered 1 this time: the next renewal is 600 s away.
    ASSERT_TRUE(waitFor([&] { return kclock->armedWaitsMs() == std::vector<std::uint64_t>{600000}; },
                        std::chrono::seconds(30)));
    // The second put went out at 60 s, and the 600 s count from there and not from the start: the
    // next one is due 660 s after kNowUs.
    EXPECT_EQ(kclock->nextDueMonoUs(), kNowUs + 60000000 + 600000000);
    kclock->advanceMs(599999);
    // Passes through the worker, the facade and the responder in the order a put would travel, so
    // the unchanged count of 2 is not just a put still on its way.
    ASSERT_TRUE(runOn(worker, [] {}) && flushFacade() && responder->flush());
    EXPECT_EQ(observePuts(), 2);
    kclock->advanceMs(1);
    ASSERT_TRUE(waitFor([&] { return observePuts() == 3; }, std::chrono::seconds(30)));
}

TEST_F(Kache, FailedFollowPutIsReportedAndTheLoadStillRuns) {
    JprLogCapture log;
    responder->queueSaveStatuses("%FW$doc", {16});
    Collector<int> cb;
    ASSERT_EQ(add("doc", ids().alice, nullptr, cb.cb()), 0);
    ASSERT_TRUE(cb.waitCount(1));
    // addKache returned 0 because the put could be posted; the status of the put itself, here 16,
    // arrives later through the callback. The record still goes on to load and gets in step.
    EXPECT_EQ(cb.at(0), 16);
    ASSERT_TRUE(waitStatus("doc", JdaKAD::KAD_IN_STEP));
    EXPECT_TRUE(log.contains("error adding Follow-Datum: 16 (DtmKey=doc)"));
}

TEST_F(Kache, ManagerRefusals) {
    JprLogCapture log;
    Collector<int> cb;
    EXPECT_EQ(onWorker<int>([&] { return mgr->addKache(nullptr, ids().alice, nullptr, cb.cb()); }), -1);
    EXPECT_TRUE(log.contains("Return Error: NULL string pointer"));
    EXPECT_EQ(add("k", nullptr, nullptr, cb.cb()), -2);
    EXPECT_TRUE(log.contains("Return Error: NULL MyHI pointer"));
    // The optional HIT must belong to the identity passed beside it. Alice with bob's HIT is
    // refused with -3, and both appear in the log.
    EXPECT_EQ(add("k", ids().alice, ids().bob->refHITPtr(), cb.cb()), -3);
    EXPECT_TRUE(log.contains("Follower/Observer is NOT MID (" + to_string(*ids().bob->refHITPtr()) + " vs " +
                             to_string(*ids().alice->refHITPtr()) + ")"));
    // A second follow-up of a key, by any identity: -4 and no callback.
    ASSERT_EQ(add("k", ids().alice, nullptr, cb.cb()), 0);
    ASSERT_TRUE(cb.waitCount(1));
    EXPECT_EQ(add("k", ids().bob, nullptr, cb.cb()), -4);
    EXPECT_TRUE(log.contains("Kache for k has been started"));
    EXPECT_TRUE(log.contains("Return Error: error following up: k"));
    // Gives a stray callback time to arrive. The one counted below belongs to the accepted
    // follow-up; none of the four refusals may add another.
    ASSERT_TRUE(settle(cb));
    EXPECT_EQ(cb.count(), 1u);
    // Neither the refused arguments nor the repeated follow-up leave a record behind, so "k" is
    // the only one.
    EXPECT_EQ(onWorker<std::size_t>([&] { return mgr->refKads().size(); }), 1u);

    std::ostringstream os;
    // A second, empty manager shows the frame of the dump with a count of 0. It is created,
    // printed and dropped within one job on worker.
    runOn(worker, [&] { JdaManager::create(worker, ids().alice, dir, kclock)->toStream(os); });
    EXPECT_EQ(os.str(), "\n-------JdaManager (0)----------\n-------END: JdaManager ----------\n");
}

TEST_F(Kache, FollowDatumNotPostedGives27AndLeavesNoRecord) {
    JprLogCapture log;
    // With the facade down the follow put cannot be posted at all. That differs from a put
    // answered with an error, after which the record stays and loads.
    ASSERT_EQ(JfsDhtCmd::shutdown(true), 0);
    Collector<int> cb;
    // The code is -4 as for a repeated follow-up, but here the callback does fire, with 27. A
    // caller cannot take -4 alone to mean that no callback comes.
    EXPECT_EQ(add("k", ids().alice, nullptr, cb.cb()), -4);
    ASSERT_TRUE(cb.waitCount(1));
    EXPECT_EQ(cb.at(0), 27);
    EXPECT_TRUE(log.contains("error posting Follow-Datum: k"));
    EXPECT_FALSE(kad("k"));
    // Afresh once the facade runs again.
    ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus, clock), 0);
    EXPECT_EQ(add("k", ids().alice, nullptr, cb.cb()), 0);
    ASSERT_TRUE(cb.waitCount(2));
    EXPECT_EQ(cb.at(1), 1);
}

TEST_F(Kache, LoadKeepsEnlistedPutsAndAllRemovalsAsFiles) {
    JprLogCapture log;
    const auto mine = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "mine", "", 1, 0, kNowUs - 5000000);
    const auto theirs = JtvVal_DHT_DATUM::create(*ids().bob, "doc", "theirs", "", 1, 0, kNowUs - 4000000);
    // The token names a put by bob with nonce 9 and value "old" that is never stored. His removal
    // must therefore be kept although the cache has no put to match it with.
    const auto token = JdbUtils::createRemLicStr(*ids().bob, 9, "old", "doc");
    const auto theirRemoval = JtvVal_DHT_DATUM::create(*ids().bob, "doc", *token, "", -1, 600, kNowUs - 3000000);
    const auto observe = JtvVal_DHT_DATUM::create(*ids().bob, "%BZ$doc", "o", "", 0, 600, kNowUs - 2000000);
    // The datums have to be in the responder before the follow-up starts, since it is the load
    // during followInStep that brings them in.
    responder->storeDirectly(mine, *ids().alice);
    responder->storeDirectly(theirs, *ids().bob);
    responder->storeDirectly(theirRemoval, *ids().bob);
    // Filed under "doc" although its own key is "%BZ$doc", so that the load of "doc" returns it
    // and the record has to refuse it.
    responder->storeDirectly(observe, *ids().bob, "doc");
    followInStep("doc");

    // The follow datum (put by alice, loaded under "%FW$doc"), my put and
    // bob's removal; bob's put is not enlisted and the observe datum is refused.
    const auto follow = responder->stored("%FW$doc");
    ASSERT_EQ(follow.size(), 1u);
    const std::set<std::string> expected = {nameOf(*mine), nameOf(*theirRemoval), nameOf(*follow[0].datum)};
    EXPECT_EQ(filesIn(dir), expected);
    // The length 3 is needed because the trailer ends in a zero byte, which a plain literal would
    // lose. That last byte is the removal flag: 0 here, 1 once a permanent put has been marked as
    // removed.
    EXPECT_EQ(readFile(dir + "/" + nameOf(*mine)), siloOf(*mine, *ids().alice) + std::string("\xD3\x01\x00", 3));
    EXPECT_EQ(readFile(dir + "/" + nameOf(*theirRemoval)),
              siloOf(*theirRemoval, *ids().bob) + std::string("\xD3\x01\x00", 3));
    EXPECT_TRUE(log.contains("No Jdb-Get for '%BZ$*' is issued: %BZ$doc"));
    // Everything it holds came from the load: nothing to save back.
    EXPECT_EQ(onWorker<int>([&] { return static_cast<int>(mgr->findKad("doc")->getPendingSaves()); }), 0);

    std::ostringstream os;
    runOn(worker, [&] { mgr->findKad("doc")->toStream(os); });
    // rfind with position 0 can match only at the very start, so this checks the header line and
    // leaves the rest of the dump open.
    EXPECT_EQ(os.str().rfind("KAD key=doc, status=5, Pending-Jdb-Op: 0/0/0, size=1/3\n", 0), 0u);
}

TEST_F(Kache, RemovalOfAPermanentPutMarksThePutAndMakesAnRDFile) {
    followInStep("doc");
    const auto put = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "perm", "", 4, 0, kNowUs - 1000);
    // A removal is a datum with nonce -1 whose value is this token. The token is made from the
    // nonce, value and key of the put, here 4, "perm" and "doc", so these must agree with the put
    // above for the two to match.
    const auto token = JdbUtils::createRemLicStr(*ids().alice, 4, "perm", "doc");
    const auto removal = JtvVal_DHT_DATUM::create(*ids().alice, "doc", *token, "", -1, 600, kNowUs);
    EXPECT_EQ(writeThrough("doc", put, *ids().alice), JdaKAD::ADD_OK);
    EXPECT_EQ(readFile(dir + "/" + nameOf(*put)).back(), '\0');
    EXPECT_EQ(writeThrough("doc", removal, *ids().alice), JdaKAD::ADD_REMOVAL_OF_PUT);
    // The put's file is kept and rewritten with its flag set; the removal gets a file of its own,
    // whose flag stays 0.
    EXPECT_EQ(readFile(dir + "/" + nameOf(*put)).back(), '\x01');
    EXPECT_EQ(nameOf(*removal).substr(nameOf(*removal).size() - 4), "__RD");
    EXPECT_EQ(readFile(dir + "/" + nameOf(*removal)).back(), '\0');
    // The same datum again: nothing new is written.
    EXPECT_EQ(writeThrough("doc", removal, *ids().alice), 0);

    // A permanent put that arrives after its removal is marked itself.
    const auto token2 = JdbUtils::createRemLicStr(*ids().alice, 5, "late", "doc");
    const auto removal2 = JtvVal_DHT_DATUM::create(*ids().alice, "doc", *token2, "", -1, 600, kNowUs);
    const auto put2 = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "late", "", 5, 0, kNowUs - 1000);
    // The removal comes first and finds nothing to mark, hence ADD_OK. It is the put that is
    // flagged when it turns up, so both orders of arrival end in the same state.
    EXPECT_EQ(writeThrough("doc", removal2, *ids().alice), JdaKAD::ADD_OK);
    EXPECT_EQ(writeThrough("doc", put2, *ids().alice), JdaKAD::ADD_PUT_OF_REMOVAL);
    EXPECT_EQ(readFile(dir + "/" + nameOf(*put2)).back(), '\x01');

    // A put with a time to live and its removal: no flag.
    const auto put3 = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "ttl", "", 6, 600, kNowUs - 1000);
    const auto token3 = JdbUtils::createRemLicStr(*ids().alice, 6, "ttl", "doc");
    EXPECT_EQ(writeThrough("doc", put3, *ids().alice), JdaKAD::ADD_OK);
    EXPECT_EQ(writeThrough("doc", JtvVal_DHT_DATUM::create(*ids().alice, "doc", *token3, "", -1, 600, kNowUs),
                           *ids().alice),
              JdaKAD::ADD_OK);
    EXPECT_EQ(readFile(dir + "/" + nameOf(*put3)).back(), '\0');
}

TEST_F(Kache, WriteThroughsArriveOverTheBus) {
    followInStep("doc");
    const auto put = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "pushed", "", 8, 600, kNowUs);
    responder->pushWriteThrough({std::make_shared<std::string>(siloOf(*put, *ids().alice))});
    // The push is handled asynchronously and gives the test no return code, so the appearance of
    // the file is the sign that the datum got through.
    ASSERT_TRUE(waitFor([&] { return filesIn(dir).count(nameOf(*put)) == 1; }, std::chrono::seconds(30)));
}

TEST_F(Kache, UnverifiedDatumsAreRefused) {
    JprLogCapture log;
    followInStep("doc");
    const auto put = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "p", "", 1, 0, kNowUs);
    // Signed by alice, handed over with bob's identity.
    EXPECT_EQ(writeThrough("doc", put, *ids().bob), -14);
    // A byte of the value changed after signing.
    std::string bytes = JdcUtils::tlvBytes(*put);
    // Flipping one bit keeps all the lengths intact, so the bytes can still be read as a datum and
    // it is the signature that no longer fits.
    bytes[JtvVal_DHT_DATUM::kFixedBytes] ^= 0x01;
    EXPECT_EQ(writeThrough("doc", JtvVal_DHT_DATUM::create(bytes), *ids().alice), -15);
    // A removal whose token names alice's put but was not made by her.
    EXPECT_EQ(writeThrough("doc", put, *ids().alice), JdaKAD::ADD_OK);
    // Drops the first four bytes of bob's own token, the hash that identifies the put, and keeps
    // the part that he made himself.
    std::string forgedToken = JdbUtils::createRemLicStr(*ids().bob, 1, "p", "doc")->substr(4);
    const std::uint32_t h = put->calcHash4PNVK();
    // Puts the hash of alice's put in front, highest byte first: 0x12345678 would become 12 34 56
    // 78. The token now points at her cached put while the rest still comes from bob, which is
    // what -16 refuses.
    forgedToken = std::string{static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                              static_cast<char>(h)} +
                  forgedToken;
    const auto forged = JtvVal_DHT_DATUM::create(*ids().bob, "doc", forgedToken, "", -1, 600, kNowUs);
    EXPECT_EQ(writeThrough("doc", forged, *ids().bob), -16);
    // The forged removal must leave no trace: no file of its own, and alice's put still unflagged.
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{followFile("doc"), nameOf(*put)}));
    EXPECT_EQ(readFile(dir + "/" + nameOf(*put)).back(), '\0');
    EXPECT_TRUE(log.contains("removes no cached put"));
    // An unenlisted writer's put, the filtered kinds.
    EXPECT_EQ(writeThrough("doc", JtvVal_DHT_DATUM::create(*ids().bob, "doc", "b", "", 1, 0, kNowUs), *ids().bob),
              -11);
    // Alice is enlisted and the datum is her own, so the key prefix alone causes the -10. The
    // load, in contrast, does keep a follow datum.
    EXPECT_EQ(writeThrough("doc", JtvVal_DHT_DATUM::create(*ids().alice, "%BZ$doc", "b", "", 1, 0, kNowUs),
                           *ids().alice),
              -10);
    EXPECT_EQ(writeThrough("doc", JtvVal_DHT_DATUM::create(*ids().alice, "%FW$doc", "b", "", 1, 0, kNowUs),
                           *ids().alice),
              -10);
    EXPECT_TRUE(log.contains("JdbStore should have filtered this out: 609699365 (%FW$doc, 1)"));
    // A removal of a follow datum passes.
    const auto fwToken = JdbUtils::createRemLicStr(*ids().alice, 0, "x", "%FW$doc");
    // The key is the one just refused, but nonce -1 makes the datum a removal, and the filter lets
    // it through.
    EXPECT_GE(writeThrough("doc", JtvVal_DHT_DATUM::create(*ids().alice, "%FW$doc", *fwToken, "", -1, 60, kNowUs),
                           *ids().alice),
              0);
}

TEST_F(Kache, ExpiredDatumsAreNotKept) {
    followInStep("doc");
    // Both datums are exactly 60 s old, so the end of the lifetime already counts as expired. Cast
    // to unsigned, -60 becomes 4294967236, which as plain seconds would last some 136 years, yet
    // it must expire just like 60.
    for (std::int32_t ttl : {60, -60}) {
        SCOPED_TRACE(ttl);
        const auto d = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "old" + std::to_string(ttl), "", 1,
                                                static_cast<std::uint32_t>(ttl), kNowUs - 60000000);
        EXPECT_EQ(writeThrough("doc", d, *ids().alice), JdaKAD::ADD_EXPIRED);
        EXPECT_EQ(filesIn(dir).count(nameOf(*d)), 0u);
    }
    // One microsecond short of 60 s old, so it is still kept. With the loop above this pins the
    // limit to the microsecond.
    const auto fresh = JtvVal_DHT_DATUM::create(*ids().alice, "doc", "fresh", "", 1, 60, kNowUs - 59999999);
    EXPECT_EQ(writeThrough("doc", fresh, *ids().alice), JdaKAD::ADD_OK);
}

TEST_F(Kache, SyncDeletesExpiredAndUnenlistedAndSavesBackWhatTheLoadMissed) {
    followInStep("doc");
    // Everything is stamped kNowUs, so a time to live of 60 runs out exactly when the clock is
    // stepped by 60000 ms below.
    auto mk = [](const JipMyHostID& who, const std::string& v, std::int32_t nonce, std::uint32_t ttl) {
        return JtvVal_DHT_DATUM::create(who, "doc", v, "", nonce, ttl, kNowUs);
    };
    const auto expiring = mk(*ids().alice, "expiring", 1, 60);
    const auto unenlisted = mk(*ids().bob, "bobs", 1, 0);
    const auto flagged = mk(*ids().alice, "flagged", 2, 0);
    const auto flaggedRemoval =
        mk(*ids().alice, *JdbUtils::createRemLicStr(*ids().alice, 2, "flagged", "doc"), -1, 600);
    const auto strayRemoval = mk(*ids().bob, *JdbUtils::createRemLicStr(*ids().bob, 3, "gone", "doc"), -1, 600);
    const auto returned = mk(*ids().alice, "returned", 4, 0);
    std::vector<std::pair<JtvVal_DHT_DATUM::Ptr, JipMyHostID::ConstPtr>> all = {
        {expiring, ids().alice}, {unenlisted, ids().bob},   {flagged, ids().alice},
        {flaggedRemoval, ids().alice}, {strayRemoval, ids().bob}, {returned, ids().alice}};
    // The files are added directly, past the checks of the write-through, which would turn bob's
    // put away with -11. That is how the record comes to hold a datum that the sync check has to
    // delete.
    runOn(worker, [&] {
        auto k = mgr->findKad("doc");
        for (auto& [d, who] : all) {
            auto f = JdaDtmFile::create(d, JtvVal_HOST_ID::create(*who), false, false, dir);
            EXPECT_GE(k->addDtmFile(f), 0);
            // Marks this one put as brought back by the load. It must stay on disk but not be
            // saved back.
            if (d == returned) f->setMergeStatus(JdaDtmFile::MERGE_SEEN);
        }
    });
    EXPECT_EQ(filesIn(dir).size(), 7u);  // with the follow datum's
    kclock->advanceMs(60000);  // the first put expires
    // Taken after the requests of the follow-up and before the check, so that the loop at the end
    // sees the save-backs alone.
    const std::size_t before = responder->seenCount();
    int saves = -1;
    runOn(worker, [&] {
        auto k = mgr->findKad("doc");
        // Runs in the same job as the readings after it, so no answer can lower the pending count
        // before it is read.
        JdaKAD::check_SyncBits(k);
        saves = k->getPendingSaves();
        EXPECT_EQ(k->getStatus(), JdaKAD::KAD_SAVING);
    });
    // Of the seven files, "expiring" and bob's put are deleted. Of the five left, the follow datum
    // and "returned" came with the load and "flagged" is already removed, which leaves the two
    // removals to save.
    EXPECT_EQ(saves, 2);  // the two removals the load did not return
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{followFile("doc"), nameOf(*flagged), nameOf(*flaggedRemoval),
                                                   nameOf(*strayRemoval), nameOf(*returned)}));
    ASSERT_TRUE(waitStatus("doc", JdaKAD::KAD_IN_STEP));
    const auto seen = responder->seen();
    std::set<std::string> saved;
    for (std::size_t i = before; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].kind, 5);
        saved.insert(seen[i].value);
    }
    // Compared as a set, so the order in which the two removals are saved does not matter.
    EXPECT_EQ(saved, (std::set<std::string>{siloOf(*flaggedRemoval, *ids().alice), siloOf(*strayRemoval, *ids().bob)}));
}

TEST_F(Kache, KeysWithSlashesOrDotsStayInsideTheDirectory) {
    const std::string parent = dir.substr(0, dir.rfind('/'));
    // Taken before the first follow-up, so a file that a key such as ".." placed beside the cache
    // directory would show as a difference at the end.
    const auto beforeParent = filesIn(parent);
    for (const std::string key : {"../../escape", "a/../../b", "..", "/abs/path"}) {
        SCOPED_TRACE(key);
        Collector<int> cb;
        ASSERT_EQ(add(key, ids().alice, nullptr, cb.cb()), 0);
        ASSERT_TRUE(cb.waitCount(1));
        ASSERT_TRUE(waitStatus(key, JdaKAD::KAD_IN_STEP));
        const auto d = JtvVal_DHT_DATUM::create(*ids().alice, key, "x", "", 1, 0, kNowUs);
        EXPECT_EQ(writeThrough(key, d, *ids().alice), JdaKAD::ADD_OK);
        // The expected name is derived from the datum, and finding it directly in dir shows that
        // the slashes and dots of the key did not act as a path.
        EXPECT_EQ(filesIn(dir).count(nameOf(*d)), 1u);
    }
    EXPECT_EQ(filesIn(parent), beforeParent);
    for (const std::string& n : filesIn(dir)) EXPECT_EQ(n.find('/'), std::string::npos);
}
