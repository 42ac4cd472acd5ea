// Host certificates between real processes in network namespaces: the
// operator node (`qubrix-operator run`) on one host, daemon stacks with
// their own certificate service (dht_stack --jcert on) on others. Machines
// the operator certified get their certificates from the DHT and associate;
// one never certified, or whose certificate ended, is refused (36, 37), one
// whose certificate ends while associated is dropped at the next UPDATE
// (38), and with the domain's check turned off uncertified machines
// associate. Identities are looked up across the overlay, and a stopped
// node gives "no answer". Needs root.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <fstream>

#include "JctUtils.h"
#include "JkgMyCert.h"
#include "JprClock.h"
#include "JprCrypto.h"
#include "OpLabKit.h"
#include "QopOperator.h"

using namespace oplab;
using namespace jelvan;

namespace {

const std::vector<std::string> kJcert = {"--jcert", "on"};
constexpr int kCertMs = 120000;  // a tracker's look-ups back off to one a minute

class JcertNetns : public NodeLabTest {
protected:
    std::string labTag() const override { return "jcn"; }

    std::string readNodeDomain() const {
        std::ifstream in(mNode->domain());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The network's domain file with one change, for one daemon.
    std::string domainWith(const std::string& name, const std::string& from, const std::string& to) {
        std::string text = readNodeDomain();
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        const std::string path = mLab->dir() + "/" + name + "-midcfg.xml";
        std::ofstream(path) << text;
        return path;
    }
    // A "mycert" file for hitText, signed here with the network's key,
    // lasting from startSec to endSec around the network's now.
    std::string certificateFile(const std::string& name, const std::string& hitText, std::int64_t startSec,
                                std::int64_t endSec) {
        JprCrypto::setupOpenSSL();
        qbxop::QopOperator op(mNode->dir());
        std::string msg;
        EXPECT_TRUE(op.load(msg)) << msg;
        const JipHIT::ConstPtr hit = JipHIT::create(hitText);
        const std::int64_t now = op.networkNowUs(jprWallUs());
        const auto datum = JctUtils::createJCertDtm(*op.networkId(), *hit, static_cast<std::uint32_t>(endSec - startSec),
                                                    now + startSec * 1000000, 1);
        const std::string file = mLab->dir() + "/" + name + "-mycert.xml";
        const auto cert = JkgMyCert::create(*op.networkId()->refHITPtr(), *hit, name, datum,
                                            JtvVal_HOST_ID::create(*op.networkId()),
                                            boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)));
        EXPECT_TRUE(cert && cert->refElement()->print2File(file) == 0);
        return file;
    }
    // A daemon whose identity is made here and whose certificate file (as
    // above) its domain file names, so its tracker loads it at start.
    std::string domainWithCertificate(const std::string& name, std::int64_t startSec, std::int64_t endSec,
                                      std::string& hitOut) {
        JprCrypto::setupOpenSSL();
        const auto id = JipMyHostID::createRandom(128, ALG_RSA, 1, "", name + ".lab.test");
        hitOut = to_string(*id->refHITPtr());
        const std::string keyFile = mLab->dir() + "/" + name + ".key";
        std::ofstream(keyFile) << "<mykey name=\"" << id->domainIdStr() << "\">"
                               << *id->getPrivKeyStrPtr(JipMyHostID::getBuiltinPassphrase()) << "</mykey>\n";
        const std::string certFile = certificateFile(name, hitOut, startSec, endSec);
        return domainWith(name, "<mid role=\"client\" alg=\"RSA\" bits=\"1024\"/>",
                          "<mid role=\"client\" mykey-file=\"" + keyFile + "\" mycert-file=\"" + certFile + "\"/>");
    }
    // The operator certifies a daemon's machine now (network time).
    void certify(const DhtStack& d, int days = 5) {
        const Ran r = runNode("certify " + d.hit() + " --dir " + mNode->dir() + " --days " + std::to_string(days));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The end of a daemon's own certificate (0: none), as its stack reports it.
    static long long certEnd(DhtStack& d) {
        const auto w = d.ask("certstate", "");
        return w.empty() ? -1 : std::atoll(w[0].c_str());
    }
    static bool hasCertificate(DhtStack& d) {
        return NetLab::waitFor([&d] { return certEnd(d) > 0; }, kCertMs);
    }
    bool linkDaemons(DhtStack& from, DhtStack& to, int timeoutMs = kLinkMs) {
        return from.link(to.hit(), NetLab::ipOf(NetLab::hostNumber(to.ns())), to.port(), timeoutMs);
    }
    static bool logHas(const DhtStack& d, const std::string& text) { return d.log().find(text) != std::string::npos; }
};

TEST_F(JcertNetns, CertifiedMachinesGetTheirCertificatesAndAssociate) {
    ASSERT_TRUE(mNode->start({"--auto-certify", "--days", "9"})) << mNode->log();
    DhtStack& a = daemon(2, true, kJcert);
    DhtStack& b = daemon(3, true, kJcert);
    // Each checked the node's certificate with its own service (the domain
    // names the network identity), and fetched its own first certificate.
    ASSERT_TRUE(hasCertificate(a)) << a.log();
    ASSERT_TRUE(hasCertificate(b)) << b.log();
    EXPECT_TRUE(logHas(a, "renewed JCert for " + a.hit() + ", signed by " + mNode->networkHit())) << a.log();
    ASSERT_TRUE(linkDaemons(a, b)) << a.log() << b.log();
    EXPECT_TRUE(NetLab::waitFor([&] { return b.established(a.hit()); }, kLinkMs)) << b.log();
    EXPECT_EQ(a.status(a.ask("put", "between-certified yes 1 600")), 1) << a.output();
}

TEST_F(JcertNetns, AMachineNeverCertifiedIsRefused) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2, true, kJcert);
    DhtStack& never = daemon(3, true, kJcert);  // the node takes it; nobody else will
    certify(a);
    ASSERT_TRUE(hasCertificate(a)) << a.log();
    EXPECT_EQ(certEnd(never), 0);
    // The certified machine asks: it refuses the answer (R2) without a certificate.
    a.send("seed " + never.hit() + " " + NetLab::ipOf(3) + " " + std::to_string(never.port()));
    EXPECT_TRUE(NetLab::waitFor([&] { return logHas(a, "processR2: No JCert-Datum found"); }, kLinkMs)) << a.log();
    EXPECT_FALSE(a.established(never.hit()));
    // An uncertified machine asks (another one: a host keeps its side of a
    // refused exchange for a while): its I2 is refused.
    DhtStack& asking = daemon(4, true, kJcert);
    asking.send("seed " + a.hit() + " " + NetLab::ipOf(2) + " " + std::to_string(a.port()));
    EXPECT_TRUE(NetLab::waitFor([&] { return logHas(a, "processI2: No JCert-Datum found"); }, kLinkMs)) << a.log();
    EXPECT_FALSE(asking.established(a.hit()));
}

TEST_F(JcertNetns, AMachineWhoseCertificateEndedIsRefused) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    std::string endedHit;
    // Ended ten hours ago (the network's time began a day before init).
    const std::string domain = domainWithCertificate("ended", -20 * 3600, -10 * 3600, endedHit);
    DhtStack& a = daemon(2, true, kJcert);
    DhtStack& ended = daemon(3, true, kJcert, domain);
    ASSERT_EQ(ended.hit(), endedHit);
    // Its tracker loaded the file (and looks for a renewal in vain).
    EXPECT_TRUE(logHas(ended, "found JCert for " + endedHit)) << ended.log();
    certify(a);
    ASSERT_TRUE(hasCertificate(a)) << a.log();
    ended.send("seed " + a.hit() + " " + NetLab::ipOf(2) + " " + std::to_string(a.port()));
    EXPECT_TRUE(NetLab::waitFor([&] { return logHas(a, "processI2: expired JCert-Datum"); }, kLinkMs)) << a.log();
    EXPECT_FALSE(ended.established(a.hit()));
}

TEST_F(JcertNetns, ACertificateThatEndsWhileAssociatedEndsTheAssociation) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    // Heartbeats five times as often (3.4 to 3.8 s), so the first UPDATE
    // after the end comes soon.
    const std::vector<std::string> fast = {"--jcert", "on", "--timers-divided-by", "5"};
    DhtStack& a = daemon(2, true, fast);
    DhtStack& brief = daemon(3, true, fast);
    certify(a);
    ASSERT_TRUE(hasCertificate(a)) << a.log();
    // A certificate that lasts 25 s more, handed to the machine as it links
    // (a link takes a few seconds even on a loaded machine).
    const std::string file = certificateFile("brief", brief.hit(), -10, 25);
    brief.send("cert " + file);
    ASSERT_FALSE(brief.waitLine("CERT ok").empty()) << brief.output();
    const auto linkFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(linkDaemons(brief, a)) << brief.log() << a.log();
    // For the record, not judged: how much of the certificate the link took.
    RecordProperty("link_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - linkFrom)
                                                 .count()));
    // An UPDATE after the end: 38, closed.
    EXPECT_TRUE(NetLab::waitFor([&] { return logHas(a, "Peer JCert is expired"); }, 120000)) << a.log();
}

TEST_F(JcertNetns, WithTheCheckTurnedOffUncertifiedMachinesAssociate) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    const std::string off = domainWith("off", "<jprcfg>", "<jprcfg host-cert-check=\"no\">");
    DhtStack& a = daemon(2, true, kJcert, off);
    DhtStack& b = daemon(3, true, kJcert, off);
    EXPECT_EQ(certEnd(a), 0);
    ASSERT_TRUE(linkDaemons(a, b)) << a.log() << b.log();
    EXPECT_FALSE(logHas(b, "JCert-Datum found"));
}

TEST_F(JcertNetns, IdentitiesAcrossTheOverlayAndAStoppedNode) {
    ASSERT_TRUE(mNode->start()) << mNode->log();
    DhtStack& a = daemon(2, true, kJcert);
    DhtStack& b = daemon(3, true, kJcert);
    EXPECT_EQ(a.status(a.ask("savemykeys", "pass-of-a")), 0) << a.output() << a.log();
    // b finds a's identity by HIT, and by name only with a's password.
    const auto found = b.ask("hiquery", a.hit());
    ASSERT_EQ(found.size(), 2u) << b.output();
    EXPECT_EQ(found[0], "0");
    EXPECT_EQ(found[1], "localMID0.local");
    EXPECT_EQ(b.ask("myhi", "localMID0.local pass-of-a"), std::vector<std::string>{"1"}) << b.output();
    EXPECT_EQ(b.ask("myhi", "localMID0.local guess"), std::vector<std::string>{"0"}) << b.output();
    EXPECT_EQ(b.status(b.ask("hiquery", "80A100000000000000000000000000F7")), 1) << b.output();
    // The node stopped: no answer within the wait (32 s), status 2.
    mNode->stop();
    EXPECT_EQ(b.status(b.ask("hiquery", "80A100000000000000000000000000F8", 90000)), 2) << b.output() << b.log();
}

}  // namespace
