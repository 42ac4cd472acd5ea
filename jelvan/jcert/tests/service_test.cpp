// The certificate service: JfsCERT on "JCERT thread" answering the
// association's check (each status), inline on its own thread, bounded when
// its thread does not answer; started over the domain's configuration, where
// it gives each own identity a tracker that fetches its first certificate;
// and the look-up of a peer's certificate datums for the association's
// re-check, answered on the association's thread.
#include <condition_variable>
#include <fstream>
#include <future>

#include "JcertTestKit.h"
#include "JctCertService.h"
#include "JctUtils.h"
#include "JfsCERT.h"
#include "JprConfig.h"
#include "JprTestConfig.h"

using namespace jcerttest;

namespace {

// The network clock of a daemon that has adopted the node's epoch; the
// node of these tests keeps wall time. Timers are the system's.
JasClock::Ptr adoptedClock() {
    return JasSysClock::create([] { return wallUs(); });
}

class Service : public OperatorWorld {
protected:
    void TearDown() override {
        stopCert();
        JfsCERT::setClock(nullptr);
        if (JprConfig::isInitialized()) JprConfig::cleanup();
        OperatorWorld::TearDown();
    }
    static void startCert() {
        ASSERT_EQ(JfsCERT::Base::startup(nullptr), 0);
        ASSERT_TRUE(waitFor([] { return static_cast<bool>(JfsCERT::sgetJCertMgr()); }, std::chrono::seconds(30)));
    }
    static void stopCert() {
        if (JfsCERT::Base::sStatus.load() == JFS_BASE_RUNNING) JfsCERT::Base::shutdown(true);
    }
    JtvVal_DHT_DATUM::Ptr certFor(const JipHIT& hit, std::int64_t ctimeUs, std::uint32_t ttl) const {
        return JctUtils::createJCertDtm(*op->networkId(), hit, ttl, ctimeUs, 1);
    }
};

}  // namespace

TEST_F(Service, EachAnswerOfThePeerCheck) {
    const auto peer = smallIdentity("peer.lab.test");
    const JipHostID::ConstPtr net = op->networkId();
    const std::int64_t t = wallUs();
    const auto datum = certFor(*peer->refHITPtr(), t, 86400);
    {
        JprLogCapture log;
        EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net), -1);
        EXPECT_TRUE(log.contains("JCERT subsystem is not running"));
    }
    startCert();
    JprLogCapture log;
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net), t + 86400 * kSecUs);
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), nullptr), -3);
    EXPECT_TRUE(log.contains("NULL Signer Pubkey detected (Peer MID: " + to_string(*peer->refHITPtr()) + ")"));
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, JipHIT::create("80A100000000000000000000000000F5"), net), -2);
    EXPECT_TRUE(log.contains("invalid JCert-Datum"));
    // Signed by someone else than the network identity.
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), peer), -2);

    // On the service's own thread it runs inline, with the same answers.
    const JpsThread::Ptr certThread = JfsCERT::sgetJCertMgr()->refThread();
    EXPECT_EQ(certThread->getName(), "JCERT thread");
    auto inline1 = PipeTObj<std::vector<std::int64_t>>::create({});
    certThread->post([&] {
        inline1->write({JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net),
                        JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), nullptr)});
    });
    EXPECT_EQ(inline1->read(60), (std::vector<std::int64_t>{t + 86400 * kSecUs, -3}));

    // A service thread that does not answer in time: -1, and the caller goes on.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    certThread->post([released] { released.wait(); });
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net, 1), -1);
    release.set_value();
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net), t + 86400 * kSecUs);

    // Stopped, and started again.
    JfsCERT::Base::shutdown(true);
    EXPECT_FALSE(JfsCERT::sgetJCertMgr());
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net), -1);
    startCert();
    EXPECT_EQ(JfsCERT::pipe2examineJCertDatum(datum, peer->refHITPtr(), net), t + 86400 * kSecUs);
}

TEST_F(Service, StartedOverTheConfigurationItFetchesTheFirstCertificate) {
    // The domain names the network identity; the daemon's own identity is
    // generated and gets no file of its own.
    const std::string netXml = "<network-id HIT=\"" + to_string(*op->networkId()->refHITPtr()) + "\">" +
                               *op->networkId()->getPubKeyStrPtr() + "</network-id>";
    ASSERT_EQ(testsupport::initTestConfig(netXml), 0);
    const JipMyHostID::ConstPtr me = JprConfig::getMyHostID();
    std::string msg;
    const std::int64_t issued = wallUs();
    ASSERT_EQ(op->certify(to_string(*me->refHITPtr()), 10, issued, msg), qbxop::QopOperator::kOk) << msg;
    JprLogCapture log;
    JfsCERT::setClock(adoptedClock());
    startCert();
    EXPECT_EQ(JfsCERT::sgetJCertMgr()->trackerCount(), 1u);
    ASSERT_TRUE(me->peekNetHIPtr());
    // Looked up on the real clock after the first retry interval.
    ASSERT_TRUE(
        waitFor([&] { return me->getJCertExpTimeInUS2Epoch() == static_cast<std::uint64_t>(issued + 10 * kDayUs); },
                std::chrono::seconds(60)))
        << log.text();
    ASSERT_TRUE(me->getMyJCertDtmTLVPtr());
    // The service logs the renewal just after it adopts the certificate, on
    // its own thread: wait for the line as for the certificate.
    EXPECT_TRUE(waitFor([&] { return log.contains("renewed JCert for " + to_string(*me->refHITPtr())); },
                        std::chrono::seconds(30)))
        << log.text();
}

TEST_F(Service, PeerCertificatesAreFetchedForTheAssociationsThread) {
    const auto peer = smallIdentity("fetched.lab.test");
    std::string msg;
    ASSERT_EQ(op->certify(to_string(*peer->refHITPtr()), 20, wallUs(), msg), qbxop::QopOperator::kOk) << msg;
    // The association's thread: here a thread of the test.
    const JpsThread::Ptr assocThread = JpsThread::create("assoc thread");
    const auto service = JctCertService::create([assocThread](std::function<void()> job) {
        return assocThread->post(std::move(job)) == 0;
    });
    struct Answer {
        bool networkOk = false;
        std::size_t count = 0;
        bool onThread = false;
        std::uint64_t end = 0;
    };
    auto fetch = [&](const JipHIT::ConstPtr& who) {
        auto pipe = PipeTObj<std::shared_ptr<Answer>>::create(nullptr);
        const JipHIT::ConstPtr signerHit = op->networkId()->refHITPtr();
        const JipHostID::ConstPtr net = op->networkId();
        const bool started = service->fetchJCertDatums(who, signerHit, [pipe, assocThread, who, net](
                                                                           bool ok, const JscCertIf::DatumsPtr& d) {
            auto a = std::make_shared<Answer>();
            a->networkOk = ok;
            a->count = d ? d->size() : 0;
            a->onThread = assocThread->isCurrentThread();
            if (d && !d->empty()) JctUtils::checkJCertDtm(d->front(), who, net, a->end);
            pipe->write(a);
        });
        EXPECT_TRUE(started);
        return pipe->read(60);
    };
    const auto found = fetch(peer->refHITPtr());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->networkOk);
    EXPECT_EQ(found->count, 1u);
    EXPECT_TRUE(found->onThread);
    EXPECT_GT(found->end, 0u);
    const auto none = fetch(JipHIT::create("80A100000000000000000000000000F6"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->networkOk);
    EXPECT_EQ(none->count, 0u);
    bridge->stop();
    const auto lost = fetch(peer->refHITPtr());
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->networkOk);
    // Without a signer, or without the command facade, nothing starts.
    EXPECT_FALSE(service->fetchJCertDatums(peer->refHITPtr(), nullptr, [](bool, const JscCertIf::DatumsPtr&) {}));
    JfsDhtCmd::shutdown(true);
    EXPECT_FALSE(service->fetchJCertDatums(peer->refHITPtr(), op->networkId()->refHITPtr(),
                                           [](bool, const JscCertIf::DatumsPtr&) {}));
    assocThread->join();
}
