// The host-certificate tracker on a stepped clock, with the real DHT command
// facade and the operator's storing peer behind it: the timer before the
// end, renewals (the newest usable certificate wins, checked), the file
// written back, the first certificate of a machine, and files that are
// missing or broken.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <fstream>

#include "JcertTestKit.h"
#include "JctConstants.h"
#include "JctManager.h"
#include "JctUtils.h"
#include "JdcUtils.h"
#include "JprManualClock.h"
#include "JprText.h"
#include "JkgMyCert.h"
#include "XMLNode.h"

using namespace jcerttest;
using jelvan::testsupport::ManualClock;

namespace {

// Drives certificate trackers through a manager that lives on its own thread while the test body
// stays on another. An identity is given a file name, a certificate may be written there or stored
// at the operator's peer, and start() then builds a fresh clock and manager. From there a test
// reads state and armed wait through the thread, runs the timer out by hand, and polls for results
// that arrive asynchronously. Creating, querying and releasing the manager go through runOn, so
// the manager must be reset before the thread is joined.
class Tracking : public OperatorWorld {
protected:
    void SetUp() override {
        OperatorWorld::SetUp();
        thread = JpsThread::create("test cert thread");
    }
    void TearDown() override {
        // The manager is released on its own thread, which is possible only while that thread
        // still takes work. Joining comes next, and the base world goes last because the manager
        // may have been given its network identity.
        runOn(thread, [this] { mgr.reset(); });
        thread->join();
        OperatorWorld::TearDown();
    }

    JipHostID::ConstPtr network() const { return op->networkId(); }
    const JipMyHostID& signer() const { return *op->networkId(); }

    // Takes the creation time before the lifetime, the reverse of createJCertDtm. The lifetime is
    // narrowed to 32 unsigned bits, so callers must pass a value that is not negative and fits.
    static JtvVal_DHT_DATUM::Ptr cert(const JipMyHostID& by, const JipHIT& hit, std::int64_t ctimeUs,
                                      std::int64_t ttlSec, std::int32_t nonce) {
        return JctUtils::createJCertDtm(by, hit, static_cast<std::uint32_t>(ttlSec), ctimeUs, nonce);
    }
    // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper,
    // not the calling test. The datum is passed apart from the signer, so both must name the same
    // identity for the file to load.
    static void writeCertFile(const std::string& path, const JtvVal_DHT_DATUM::Ptr& datum, const JipMyHostID& by,
                              const JipHIT& hit) {
        const auto c = JkgMyCert::create(*by.refHITPtr(), hit, "x.lab.test", datum, JtvVal_HOST_ID::create(by),
                                         boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)));
        ASSERT_TRUE(c);
        ASSERT_EQ(c->refElement()->print2File(path), 0);
    }

    // A manager on the test's thread for these identities, at clock time now.
    void start(const std::vector<JipMyHostID::ConstPtr>& ids, const JipHostID::ConstPtr& net, std::int64_t nowUs) {
        // A new clock for each manager, so the timers that fire() sees belong to the manager
        // started last.
        clock = ManualClock::create(nowUs);
        // Returns 0 and just counts calls. A look-up that brings no newer certificate shows up
        // here as one more reminder.
        auto reminder = std::make_shared<JctManager::Reminder>(
            [this](const JipHIT::ConstPtr&, const JipHIT::ConstPtr&, const boost::posix_time::ptime&) {
                ++reminders;
                return 0;
            });
        ASSERT_TRUE(runOn(thread, [this, ids, net, reminder] {
            mgr = JctManager::create(thread, reminder, clock, net, ids);
        }));
        ASSERT_TRUE(mgr);
    }
    // Copies a value out of the manager's thread. T needs a default value, which is what comes
    // back, along with a recorded failure, when the call cannot be run. The lambdas hold
    // references to locals, so runOn has to finish before this returns.
    template <class T>
    T onThread(const std::function<T()>& f) {
        T v{};
        EXPECT_TRUE(runOn(thread, [&v, &f] { v = f(); }));
        return v;
    }
    // The tracker is dereferenced unchecked, so the identity must be one that the current manager
    // tracks.
    JctTracker::State stateOf(const JipMyHostID& me) {
        return onThread<JctTracker::State>([this, &me] { return mgr->findTracker(*me.refHITPtr())->getState(); });
    }
    std::uint64_t armedOf(const JipMyHostID& me) {
        return onThread<std::uint64_t>([this, &me] { return mgr->findTracker(*me.refHITPtr())->armedWaitMs(); });
    }
    // The tracker's timer runs out now.
    bool fire() {
        // Takes the last timer in the clock's list, which suits tests with a single tracker. With
        // no timer it returns false, so an ASSERT on it also proves that something was armed.
        const auto timers = clock->timers();
        return !timers.empty() && clock->fire(timers.back());
    }

    JpsThread::Ptr thread;
    ManualClock::Ptr clock;
    JctManager::Ptr mgr;
    // Atomic because the callback raises it while the test's own thread polls it.
    std::atomic<int> reminders{0};
};

}  // namespace

TEST_F(Tracking, TheTimerFiresTheLeadTimeBeforeTheEnd) {
    const std::int64_t now = wallUs();
    struct Case {
        const char* name;
        std::int64_t leftSec;  // the certificate's end, from now
        JctTracker::State state;
        // The lead time is 300 s. An end 3600 s away gives 3600 - 300 = 3300 s, or 3300000 ms, and
        // 301 s leaves 1000 ms. With 200 s the lead time has already begun, so the wait expected
        // is the retry after a failed look-up.
        std::uint64_t waitMs;
    } cases[] = {
        {"ends in an hour", 3600, JctTracker::TRACKER_WAITING, 3300000},
        {"ends in 301 s", 301, JctTracker::TRACKER_WAITING, 1000},
        {"ends in 200 s: looked up at once", 200, JctTracker::TRACKER_WAITING, kJCertRetryFirstMs},
        {"ended 10 s ago", -10, JctTracker::TRACKER_WAITING, kJCertRetryFirstMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto me = smallIdentity("t.lab.test");
        me->setJCertFname(dir + "/" + to_string(*me->refHITPtr()) + ".xml");
        // Created one day before now with a lifetime of one day plus leftSec, so the end falls at
        // now + leftSec. For -10 the lifetime is 86390 s, still positive, and the certificate
        // ended 10 s ago.
        writeCertFile(me->getJCertFname(), cert(signer(), *me->refHITPtr(), now - kDayUs, 86400 + c.leftSec, 1),
                      signer(), *me->refHITPtr());
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        reminders = 0;
        // Capturing begins before start(), since the lines about the loaded file are written while
        // the manager is being created.
        JprLogCapture log;
        // No network identity is configured, yet the cases end in the waiting state. Compare the
        // broken files further down, which leave the tracker idle under the same setting.
        start({me}, nullptr, now);
        EXPECT_EQ(me->getJCertExpTimeInUS2Epoch(), static_cast<std::uint64_t>(now + c.leftSec * kSecUs));
        EXPECT_TRUE(log.contains("found JCert for " + to_string(*me->refHITPtr())));
        // Only a certificate that is still valid but inside the lead time is expected to be looked
        // up at once. The expired one is expected to wait for the first retry.
        if (c.leftSec > 0 && c.leftSec <= 300) {
            // The look-up ran and found nothing newer; it is tried again later.
            ASSERT_TRUE(waitFor([this] { return reminders.load() == 1; }, std::chrono::seconds(30)));
            EXPECT_TRUE(waitFor(
                [&] { return log.contains("JCert-Datum of JCT-" + to_string(*me->refHITPtr()) + " not found."); },
                std::chrono::seconds(30)));
        }
        if (c.leftSec < 0) { EXPECT_TRUE(log.contains("HIT-Cert is expired: ")); }
        // Polled, because a look-up finishes on other threads and the retry is armed only
        // afterwards.
        EXPECT_TRUE(
            waitFor([&] { return stateOf(*me) == c.state && armedOf(*me) == c.waitMs; }, std::chrono::seconds(30)))
            << armedOf(*me);
        runOn(thread, [this] { mgr.reset(); });
    }
}

TEST_F(Tracking, RenewalAdoptsTheNewestUsableCertificateAndRewritesTheFile) {
    // The tracker's clock runs 32 days behind the node's, so a certificate
    // the node takes today is "31 days ahead" for the tracker.
    const std::int64_t wall = wallUs();
    const std::int64_t t = wall - 32 * kDayUs;
    const auto me = smallIdentity("renew.lab.test");
    const JipHIT& hit = *me->refHITPtr();
    me->setJCertFname(dir + "/mycert.xml");
    // Ends at t + 3600 s, so the first wait is 3300 s and the look-up happens when the test fires
    // the timer.
    writeCertFile(me->getJCertFname(), cert(signer(), hit, t - kDayUs, 86400 + 3600, 1), signer(), hit);
    // Ends at t + 40 days, later than the one with nonce 9, which ends at t + 35 days. The test
    // expects nonce 9 to be adopted, so the larger nonce decides and not the longer life.
    ASSERT_EQ(saveRaw(*cert(signer(), hit, t, 40 * 86400, 5), signer()), 1);
    ASSERT_EQ(saveRaw(*cert(signer(), hit, t, 35 * 86400, 9), signer()), 1);
    // Created at wall, which is 32 days after t. It has the largest nonce of the ordinary
    // certificates, and the tracker must pass over it because of its creation time.
    ASSERT_EQ(saveRaw(*cert(signer(), hit, wall, 10 * 86400, 12), signer()), 1);
    // Put and signed by the network identity under this host's key, but
    // persistent: no certificate, though its nonce is the largest.
    const auto persistent = JtvVal_DHT_DATUM::create(signer(), JipHostID::getJCertDtmKeyStr(hit), "", "", 20, 0, t);
    ASSERT_EQ(saveRaw(*persistent, signer()), 1);

    start({me}, network(), t);
    ASSERT_EQ(armedOf(*me), 3300000u);
    // Opened after start(), so what it holds comes from the renewal and not from loading the file.
    JprLogCapture log;
    ASSERT_TRUE(fire());
    // The new wait follows from this end: 35 days are 3024000 s, less 300 s is 3023700 s, or
    // 3023700000 ms. That is more than a signed 32-bit number holds, hence the cast before the
    // multiplication by 1000 below.
    const std::int64_t newEnd = t + 35 * kDayUs;
    ASSERT_TRUE(waitFor([&] { return me->getJCertExpTimeInUS2Epoch() == static_cast<std::uint64_t>(newEnd); },
                        std::chrono::seconds(30)));
    EXPECT_TRUE(log.contains("skip JCertDatum too far in the future"));
    EXPECT_TRUE(log.contains("with nonce 20 fails its check: skipped"));
    EXPECT_EQ(me->getMyJCertDtmTLVPtr()->getNonce(), 9);
    // Re-armed from the new end: 35 days less the lead time, in one wait.
    EXPECT_TRUE(waitFor([&] { return armedOf(*me) == static_cast<std::uint64_t>(35 * 86400 - 300) * 1000; },
                        std::chrono::seconds(30)));

    // The file holds the new certificate and its dates.
    std::string err;
    // Read back only after the new wait has been seen armed, so the renewal has got past adopting
    // the certificate.
    const XMLNode x = XMLNode::openFile(me->getJCertFname(), "mycert", err);
    ASSERT_FALSE(x.isEmpty()) << err;
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ(std::string(x.getAttribute("issued-date")),
              boost::posix_time::to_simple_string(epoch + boost::posix_time::microseconds(t)));
    EXPECT_EQ(std::string(x.getAttribute("expired-date")),
              boost::posix_time::to_simple_string(epoch + boost::posix_time::microseconds(newEnd)));
    EXPECT_EQ(std::string(x.getAttribute("HIT")), hit.toIPv6String());
    EXPECT_EQ(std::string(x.getAttribute("Signer")), signer().refHITPtr()->toIPv6String());
    EXPECT_EQ(std::string(x.getAttribute("name")), "renew.lab.test");
    JipHostID::ConstPtr fileSigner;
    JtvVal_DHT_DATUM::Ptr fileDatum;
    std::uint64_t fileEnd = 0;
    // Goes from hexadecimal text to bytes to a parsed certificate, checked against this host's
    // HIT. Matching attributes alone would not show that the text holds the new datum.
    ASSERT_TRUE(JctUtils::parseHitCERTStr(hexStr2binStr(x.getText()), me->refHITPtr(), fileSigner, fileDatum, fileEnd));
    EXPECT_EQ(fileDatum->getNonce(), 9);
    EXPECT_EQ(fileEnd, static_cast<std::uint64_t>(newEnd));
}

TEST_F(Tracking, AMachineGetsItsFirstCertificateOnceTheOperatorIssuesIt) {
    const auto me = smallIdentity("first.lab.test");
    me->setJCertFname(dir + "/first.xml");
    JprLogCapture log;
    start({me}, network(), wallUs());
    // No file yet (logged), but the network identity is known: it looks.
    EXPECT_TRUE(log.contains("no usable HIT-Cert file for " + to_string(*me->refHITPtr())));
    // Without a certificate the tracker says so as for an ended one, and
    // then that it looks for its first one.
    EXPECT_TRUE(log.contains("Return Error: HIT-Cert is expired: ")) << log.text();
    EXPECT_TRUE(log.contains("no timer started")) << log.text();
    EXPECT_TRUE(log.contains("no HIT-Cert for " + to_string(*me->refHITPtr()) + "; looking for one at the network in " +
                             std::to_string(kJCertRetryFirstMs) + " ms"))
        << log.text();
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(me->peekNetHIPtr());
    EXPECT_EQ(*me->peekNetHIPtr()->refHITPtr(), *signer().refHITPtr());
    EXPECT_EQ(armedOf(*me), kJCertRetryFirstMs);
    ASSERT_TRUE(fire());
    // Nothing issued yet: the next look-up comes later, twice as late.
    EXPECT_TRUE(waitFor([&] { return reminders.load() == 1 && armedOf(*me) == 2 * kJCertRetryFirstMs; },
                        std::chrono::seconds(30)));
    // An end of 0 stands for having no certificate.
    EXPECT_EQ(me->getJCertExpTimeInUS2Epoch(), 0u);

    std::string msg;
    // Read once and handed to certify as the time of issue, so the end can be compared exactly
    // with issued + 30 days.
    const std::int64_t issued = wallUs();
    ASSERT_EQ(op->certify(to_string(*me->refHITPtr()), 30, issued, msg), qbxop::QopOperator::kOk) << msg;
    // Runs out the doubled wait left by the failed look-up. This time the operator's peer has a
    // certificate to return.
    ASSERT_TRUE(fire());
    ASSERT_TRUE(
        waitFor([&] { return me->getJCertExpTimeInUS2Epoch() == static_cast<std::uint64_t>(issued + 30 * kDayUs); },
                std::chrono::seconds(30)));
    // The identity takes the certificate just before the line is written.
    EXPECT_TRUE(waitFor([&] { return log.contains("renewed JCert for " + to_string(*me->refHITPtr())); },
                        std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return stateOf(*me) == JctTracker::TRACKER_WAITING; }, std::chrono::seconds(30)));

    // The file it wrote is what the next start of the service loads.
    const auto again = ManualClock::create(wallUs());
    JctManager::Ptr other;
    JprLogCapture log2;
    // The identity already holds the certificate from the renewal, so its end time would prove
    // nothing here. The log line is what shows that the second manager read the file.
    ASSERT_TRUE(runOn(thread, [&] { other = JctManager::create(thread, nullptr, again, network(), {me}); }));
    EXPECT_TRUE(log2.contains("found JCert for " + to_string(*me->refHITPtr())));
    runOn(thread, [&] { other.reset(); });
}

TEST_F(Tracking, MissingOrBrokenFilesAreLoggedAndLeaveTheTrackerIdle) {
    const auto me = smallIdentity("broken.lab.test");
    const auto stranger = smallIdentity("stranger.lab.test");
    const auto otherNet = smallIdentity("other-network.test");
    const std::string path = dir + "/broken.xml";
    const JipHIT& hit = *me->refHITPtr();
    const std::int64_t now = wallUs();
    // The certificate string is the signed datum followed by the signer's host identity. The cases
    // below cut it, swap the host it names, or pair it with a signer that did not sign it.
    const std::string good = JdcUtils::tlvBytes(*cert(signer(), hit, now, 86400, 1)) +
                             JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(signer()));
    const auto hex = [](const std::string& b) {
        return binUChar2hexStr(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    // The cases fail at successive stages: opening the file and finding the mycert element,
    // decoding its hexadecimal text, parsing and checking the signature, and comparing the host's
    // HIT. The expected line tells at which stage a file was turned away.
    struct Case {
        const char* name;
        std::string text;  // the file; empty: no file at all
        const char* line;
    } cases[] = {
        {"no file", "", "no usable HIT-Cert file for "},
        {"not XML", "this is <not xml", "no usable HIT-Cert file for "},
        {"another element", "<?xml version=\"1.0\"?><notmine>00</notmine>", "no usable HIT-Cert file for "},
        {"no text", "<mycert HIT=\"x\"/>", "bad HIT-CERT string in "},
        {"odd length", "<mycert>0a0</mycert>", "bad HIT-CERT string in "},
        {"not hexadecimal", "<mycert>0g</mycert>", "bad HIT-CERT string in "},
        {"cut short", "<mycert>" + hex(good.substr(0, good.size() - 8)) + "</mycert>",
         "error parsing <mycert> element: invalid HIT-CERT"},
        {"another host's certificate",
         "<mycert>" + hex(JdcUtils::tlvBytes(*cert(signer(), *stranger->refHITPtr(), now, 86400, 1)) +
                          JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(signer()))) +
             "</mycert>",
         "wrong Peer HIT in JCert-Datum"},
        {"a forged signature",
         "<mycert>" + hex(JdcUtils::tlvBytes(*cert(*otherNet, hit, now, 86400, 1)) +
                          JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(signer()))) +
             "</mycert>",
         "error parsing <mycert> element: invalid HIT-CERT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file of the previous case must go, or the case without
        // a file would find it.
        std::remove(path.c_str());
        if (!c.text.empty()) {
            // The inner scope closes the stream, so the text is on disk before the manager reads
            // it.
            std::ofstream out(path);
            out << c.text;
        }
        me->setJCertFname(path);
        JprLogCapture log;
        // Without a configured network identity, and with none learned from the refused file,
        // there is nowhere to look. That is why the tracker ends up idle and not waiting.
        start({me}, nullptr, now);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_TRUE(log.contains("Return Error: HIT-Cert is expired: "));
        // The same identity serves every case, so this also shows that no earlier refused file
        // left an end time behind.
        EXPECT_EQ(me->getJCertExpTimeInUS2Epoch(), 0u);
        EXPECT_FALSE(me->peekNetHIPtr());
        EXPECT_EQ(stateOf(*me), JctTracker::TRACKER_IDLE);
        runOn(thread, [this] { mgr.reset(); });
    }
    // A certificate of another network than the configured one is refused
    // (and the tracker looks for one of its own network instead).
    {
        // Here datum and host identity both come from otherNet, so the certificate is consistent
        // in itself. It is refused only because start() is given a different network identity.
        std::ofstream out(path);
        out << "<mycert>" << hex(JdcUtils::tlvBytes(*cert(*otherNet, hit, now, 86400, 1)) +
                                 JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*otherNet)))
            << "</mycert>";
    }
    JprLogCapture log;
    start({me}, network(), now);
    EXPECT_TRUE(log.contains("is signed by " + to_string(*otherNet->refHITPtr()) + ", not by the network identity"));
    EXPECT_EQ(me->getJCertExpTimeInUS2Epoch(), 0u);
    EXPECT_EQ(stateOf(*me), JctTracker::TRACKER_WAITING);
    // Without any file name the tracker says so.
    const auto nameless = smallIdentity("nameless.lab.test");
    JprLogCapture log2;
    // The previous manager goes first, on its own thread, before start() replaces the clock.
    runOn(thread, [this] { mgr.reset(); });
    start({nameless}, nullptr, now);
    EXPECT_TRUE(log2.contains("No HIT-Cert file is specified for " + to_string(*nameless->refHITPtr())));
    EXPECT_EQ(stateOf(*nameless), JctTracker::TRACKER_IDLE);
}

TEST_F(Tracking, StartingTrackersForNoneOrDuplicatedIdentities) {
    const auto me = smallIdentity("dup.lab.test");
    JprLogCapture log;
    // An empty list is logged as an error, yet the manager is still created, as start() itself
    // asserts.
    start({}, nullptr, wallUs());
    EXPECT_TRUE(log.contains("Return Error: No Key found for HIT-CERT renew timer"));
    EXPECT_EQ(mgr->trackerCount(), 0u);
    const auto second = smallIdentity("dup2.lab.test");
    // Identities are taken in order: the first me gets a tracker, the second is refused with -4,
    // and the call stops before reaching second. One tracker is left, not two and not none.
    EXPECT_EQ(onThread<int>([&] { return mgr->startTrackers({me, me, second}); }), -4);
    EXPECT_TRUE(log.contains("Return Error: duplicated Timer for MyHI '" + to_string(*me->refHITPtr()) + "'"));
    EXPECT_EQ(mgr->trackerCount(), 1u);
    // The tracker for me left by the failed call does not count as a duplicate here. The call
    // succeeds and the total is two, one for each identity in this list.
    EXPECT_EQ(onThread<int>([&] { return mgr->startTrackers({me, second}); }), 0);
    EXPECT_EQ(mgr->trackerCount(), 2u);
}
