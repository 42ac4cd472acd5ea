// Two associations (the real machines of the association, over the
// simulation kit's in-memory network in stepped time) checking each other's
// host certificates through the real certificate service: JfsCERT examines
// every certificate datum, and the re-check fetches renewals from the DHT
// (the operator's storing peer) and hands them back on the association's
// thread.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "AssocSimKit.h"
#include "JcertTestKit.h"
#include "JctCertService.h"
#include "JctUtils.h"
#include "JfsCERT.h"

using namespace jcerttest;
using assoctest::FakeLink;
using assoctest::Pair;

namespace {

// The association's thread is the test's own (the simulation runs there):
// answers for it wait here until the test runs them.
class Inbox {
public:
    bool push(std::function<void()> job) {
        std::lock_guard<std::mutex> g(mLock);
        mJobs.push_back(std::move(job));
        mArrived.notify_all();
        return true;
    }
    // Runs the next job; false when none came in time.
    bool runNext(int timeoutSec = 60) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mLock);
            if (!mArrived.wait_for(lock, std::chrono::seconds(timeoutSec), [this] { return !mJobs.empty(); }))
                return false;
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        job();
        return true;
    }

private:
    std::mutex mLock;
    std::condition_variable mArrived;
    std::deque<std::function<void()>> mJobs;
};

class CertAssoc : public OperatorWorld {
protected:
    void SetUp() override {
        OperatorWorld::SetUp();
        ASSERT_EQ(JfsCERT::Base::startup(nullptr), 0);
        ASSERT_TRUE(waitFor([] { return static_cast<bool>(JfsCERT::sgetJCertMgr()); }, std::chrono::seconds(30)));
        a = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "a.cert.test");
        b = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "b.cert.test");
        service = JctCertService::create([this](std::function<void()> job) { return inbox.push(std::move(job)); });
    }
    void TearDown() override {
        pair.reset();
        if (JfsCERT::Base::sStatus.load() == JFS_BASE_RUNNING) JfsCERT::Base::shutdown(true);
        OperatorWorld::TearDown();
    }
    // Both machines check certificates (or not) with the real service, and
    // their network clocks read the wall clock, as the node's does.
    Pair& makePair(bool check) {
        pair = std::make_unique<Pair>(a, b);
        for (auto* n : {pair->A.get(), pair->B.get()}) {
            n->host.certCheck = check;
            n->host.realCert = service.get();
            n->host.epochOffsetUs = epochOffset;
        }
        return *pair;
    }
    std::int64_t epochNow() const { return assoctest::Sched::kT0 + epochOffset; }
    // id's certificate by the network identity `by`, as its tracker would hold it.
    std::int64_t install(const JipMyHostID::ConstPtr& id, const JipMyHostID::ConstPtr& by, std::int64_t ctimeUs,
                         std::uint32_t ttlSec) {
        const auto d = JctUtils::createJCertDtm(*by, *id->refHITPtr(), ttlSec, ctimeUs, 1);
        const std::int64_t end = ctimeUs + static_cast<std::int64_t>(ttlSec) * kSecUs;
        EXPECT_EQ(id->setMyJCert(by, d, static_cast<std::uint64_t>(end)), 0);
        return end;
    }
    // A machine that knows its network but holds no certificate (yet).
    void knowsNetworkOnly(const JipMyHostID::ConstPtr& id) { id->setMyJCert(op->networkId(), nullptr, 0); }
    void bSendsUpdate() {
        pair->lb()->fsm.refUpdateMgr().queueUpdate(nullptr, 0);
        pair->sched().runFor(10 * 1000);
    }

    const std::int64_t epochOffset = wallUs() - assoctest::Sched::kT0;
    JipMyHostID::ConstPtr a, b;
    Inbox inbox;
    JctCertService::Ptr service;
    std::unique_ptr<Pair> pair;
};

}  // namespace

TEST_F(CertAssoc, CertifiedMachinesAssociate) {
    const std::int64_t endA = install(a, op->networkId(), epochNow() - kDayUs, 30 * 86400);
    const std::int64_t endB = install(b, op->networkId(), epochNow() - kDayUs, 20 * 86400);
    Pair& p = makePair(true);
    ASSERT_TRUE(p.establish());
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), endB);
    EXPECT_EQ(p.lb()->fsm.getPeerCertExpiry(), endA);
}

TEST_F(CertAssoc, RefusalsOfTheBaseExchange) {
    const std::int64_t now = epochNow();
    const auto otherNetwork = smallIdentity("other.network.test");
    struct Case {
        const char* name;
        std::function<void()> setUp;  // gives a and b their certificates
        const char* line;             // the refusing side's warning
    } cases[] = {
        {"initiator never certified (36)",
         [&] {
             knowsNetworkOnly(a);
             install(b, op->networkId(), now, 86400);
         },
         "processI2: No JCert-Datum found"},
        {"responder never certified (36)",
         [&] {
             install(a, op->networkId(), now, 86400);
             knowsNetworkOnly(b);
         },
         "processR2: No JCert-Datum found"},
        {"initiator's certificate ended (37)",
         [&] {
             install(a, op->networkId(), now - 40 * kDayUs, 30 * 86400);
             install(b, op->networkId(), now, 86400);
         },
         "processI2: expired JCert-Datum: "},
        {"initiator certified by another network (37)",
         [&] {
             install(a, otherNetwork, now, 86400);
             install(b, op->networkId(), now, 86400);
         },
         "processI2: Bad JCert-Datum found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "a.cert.test");
        b = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "b.cert.test");
        c.setUp();
        JprLogCapture log;
        Pair& p = makePair(true);
        p.open();
        p.sched().runFor(5 * 1000000);
        EXPECT_FALSE(p.sa() == 7 && p.sb() == 7);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        pair.reset();
    }
}

TEST_F(CertAssoc, WithTheCheckTurnedOffUncertifiedMachinesAssociate) {
    Pair& p = makePair(false);
    ASSERT_TRUE(p.establish());
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), 0);
}

TEST_F(CertAssoc, AnUpdateAfterThePeersCertificateEndedClosesTheAssociation) {
    install(a, op->networkId(), epochNow(), 30 * 86400);
    const std::int64_t endB = install(b, op->networkId(), epochNow(), 10 * 86400);
    Pair& p = makePair(true);
    ASSERT_TRUE(p.establish());
    ASSERT_EQ(p.la()->fsm.getPeerCertExpiry(), endB);
    // Ten days left: the next UPDATE makes A look for a renewal, which the
    // DHT does not have.
    JprLogCapture log;
    bSendsUpdate();
    ASSERT_TRUE(p.la()->fsm.refUpdateMgr().isCertCheckRunning());
    ASSERT_TRUE(inbox.runNext());
    EXPECT_FALSE(p.la()->fsm.refUpdateMgr().isCertCheckRunning());
    EXPECT_TRUE(log.contains("JCert-Datum of "));
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), endB);
    EXPECT_EQ(p.sa(), 7);
    // A's network clock passes the end: the next UPDATE ends the association (38).
    p.A->host.epochOffsetUs += 11 * kDayUs;
    bSendsUpdate();
    EXPECT_TRUE(log.contains("Peer JCert is expired: "));
    EXPECT_EQ(p.la()->sentOf(JipPacket::pktype_CLOSE).size(), 1u);
    EXPECT_NE(p.sa(), 7);
}

TEST_F(CertAssoc, TheRecheckAdoptsARenewalFromTheDht) {
    install(a, op->networkId(), epochNow(), 30 * 86400);
    const std::int64_t endB = install(b, op->networkId(), epochNow(), 10 * 86400);
    // The operator renews b's certificate: 30 days from now.
    std::string msg;
    ASSERT_EQ(op->certify(to_string(*b->refHITPtr()), 30, epochNow(), msg), qbxop::QopOperator::kOk) << msg;
    Pair& p = makePair(true);
    ASSERT_TRUE(p.establish());
    ASSERT_EQ(p.la()->fsm.getPeerCertExpiry(), endB);
    bSendsUpdate();
    ASSERT_TRUE(inbox.runNext());
    EXPECT_FALSE(p.la()->fsm.refUpdateMgr().isCertCheckRunning());
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), epochNow() + 30 * kDayUs);
    // Past the old end the association goes on.
    p.A->host.epochOffsetUs += 11 * kDayUs;
    bSendsUpdate();
    EXPECT_EQ(p.sa(), 7);
}
