// A network made by init, read back the way daemons and DNS read it, and
// the datums of accounts, certificates and news in the node's store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include <map>
#include <memory>
#include <sstream>

#include "JctUtils.h"
#include "JdcUtils.h"
#include "JprCrypto.h"
#include "JprConfig.h"
#include "QopDomainFiles.h"
#include "QopFiles.h"
#include "QopDhcpConstants.h"
#include "QopOpConstants.h"
#include "QopOperator.h"
#include "QopPgCluster.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"
#include "XMLNode.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace {

struct Net {
    Net() {
        JprCrypto::setupOpenSSL();
        dir = freshDir("op");
        QopNetworkSpec s;
        s.network = "lab.test";
        s.address = "198.51.100.7";
        s.udpPort = 4433;
        s.tcpPort = 8443;
        s.seedDomain = "seeds.lab.test";
        QopOperator op(dir);
        std::string msg;
        result = op.init(s, 512, kT0, msg);
        EXPECT_EQ(result, QopOperator::kOk) << msg;
        node = op.nodeId();
        network = op.networkId();
    }
    std::vector<QopRow> rows(const std::string& key) {
        std::string err;
        auto store = QopSqliteStore::open(dir + "/store.db", false, err);
        std::vector<QopRow> r;
        if (store) store->loadKey(key, r);
        return r;
    }
    std::string dir;
    QopOperator::Result result;
    JipMyHostID::ConstPtr node;
    JipMyHostID::ConstPtr network;
};

}  // namespace

TEST(QopOperator, InitMakesTheNetworksFiles) {
    Net net;
    EXPECT_EQ(qopFileMode(net.dir + "/keys/network.key"), 0600);
    EXPECT_EQ(qopFileMode(net.dir + "/keys/node.key"), 0600);
    EXPECT_EQ(qopFileMode(net.dir + "/keys/news.key"), 0600);
    // A second init refuses to overwrite the network.
    QopOperator again(net.dir);
    std::string msg;
    EXPECT_EQ(again.init(QopNetworkSpec{"lab.test", "198.51.100.7", 1, 0, "", ""}, 512, kT0, msg), QopOperator::kExists);
    // The daemons' configuration names the node as fixed seed and the seed domain.
    ASSERT_EQ(JprConfig::initialize(net.dir + "/domains/lab.test/midcfg.xml", "pass"), 0);
    EXPECT_EQ(JprConfig::getSeedDomainBaseStr(), "seeds.lab.test");
    const auto seeds = JprConfig::getSeedStaticAddrs();
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(*seeds.begin()->first, *net.node->refHITPtr());
    EXPECT_EQ(seeds.begin()->second.size(), 2u);
    EXPECT_EQ(JipHostID::getRoleType4HIT(*net.node->refHITPtr()), 3) << "the node is a server";
    // It names the network identity, so a daemon checks certificates (on by
    // default) and finds its own first one before it holds any.
    EXPECT_TRUE(JprConfig::hasJCertCheck());
    ASSERT_TRUE(JprConfig::getNetworkHI());
    EXPECT_EQ(*JprConfig::getNetworkHI()->refHITPtr(), *net.network->refHITPtr());
    EXPECT_EQ(JprConfig::getNetworkHI()->domainIdStr(), "network.lab.test");
    // A daemon may sit behind a NAT: it tells its peers its own addresses.
    EXPECT_FALSE(JprConfig::isNotBehindNATs());
    JprConfig::cleanup();
    // The node's own configuration holds its key.
    ASSERT_EQ(JprConfig::initialize(net.dir + "/node/midcfg.xml", JipMyHostID::getBuiltinPassphrase()), 0);
    EXPECT_EQ(*JprConfig::getMyHIT(), *net.node->refHITPtr());
    EXPECT_EQ(JprConfig::getUdpPortMin(), 4433);
    // The node serves on a fixed address, as the DC proxy of hosts behind NATs.
    EXPECT_TRUE(JprConfig::isNotBehindNATs());
    JprConfig::cleanup();
    // The zone's four hit records spell the node HIT; proto records name the transports.
    std::string zone, err;
    ASSERT_TRUE(qopReadFile(net.dir + "/dns/seeds.lab.test.zone", zone, err));
    std::istringstream in(zone);
    std::string line;
    std::uint8_t hit[16] = {};
    std::vector<std::string> protos;
    while (std::getline(in, line)) {
        unsigned i, b0, b1, b2, b3;
        if (std::sscanf(line.c_str(), "hit%u.seed0 IN A %u.%u.%u.%u", &i, &b0, &b1, &b2, &b3) == 5 && i < 4) {
            hit[4 * i] = static_cast<std::uint8_t>(b0), hit[4 * i + 1] = static_cast<std::uint8_t>(b1);
            hit[4 * i + 2] = static_cast<std::uint8_t>(b2), hit[4 * i + 3] = static_cast<std::uint8_t>(b3);
        }
        if (line.rfind("proto.seed0 IN A ", 0) == 0) protos.push_back(line.substr(17));
    }
    EXPECT_EQ(JipHIT(hit), *net.node->refHITPtr());
    EXPECT_EQ(protos, (std::vector<std::string>{"17.0.17.81", "6.0.32.251"}));
    EXPECT_NE(zone.find("pip00 IN CNAME seed0.seeds.lab.test."), std::string::npos);
    EXPECT_NE(zone.find("seed0 IN A 198.51.100.7"), std::string::npos);
}

TEST(QopOperator, AccountsCertificatesAndNews) {
    Net net;
    QopOperator op(net.dir);
    std::string msg;
    ASSERT_TRUE(op.load(msg)) << msg;
    ASSERT_EQ(op.addUser("Alice", "wonderland", kT0, msg), QopOperator::kOk) << msg;
    EXPECT_EQ(op.addUser("alice", "another1", kT0, msg), QopOperator::kExists);
    EXPECT_EQ(op.addUser("bad/name", "wonderland", kT0, msg), QopOperator::kUsage);
    EXPECT_EQ(op.addUser("bob", "four", kT0, msg), QopOperator::kUsage);
    EXPECT_EQ(op.addUser("carol", "five5", kT0, msg), QopOperator::kOk) << "as short as the clients' dialogs allow";
    // The log-in's look-up: the private-key datum opens with the password and
    // its public-key datum rebuilds the same HIT.
    const auto priv = net.rows("privkey.alice.lab.test");
    ASSERT_EQ(priv.size(), 1u);
    const auto privDatum = JtvVal_DHT_DATUM::create(priv[0].datum);
    const auto user = JipMyHostID::createFromPrivKeyStr("alice.lab.test", privDatum->getValue(), false, "wonderland");
    ASSERT_TRUE(user);
    EXPECT_FALSE(JipMyHostID::createFromPrivKeyStr("alice.lab.test", privDatum->getValue(), false, "wrong-pass"));
    const auto pub = net.rows("pubkey_" + to_string(*user->refHITPtr()));
    ASSERT_EQ(pub.size(), 1u);
    EXPECT_EQ(JtvVal_DHT_DATUM::create(pub[0].datum)->getAnnex(), "alice.lab.test");

    const std::string machine = "80A15EED0000000100000002000000AB";
    ASSERT_EQ(op.certify(machine, 7, kT0, msg), QopOperator::kOk) << msg;
    EXPECT_EQ(op.certify("80A15EED", 7, kT0, msg), QopOperator::kUsage);
    EXPECT_EQ(op.certify(machine, 0, kT0, msg), QopOperator::kUsage);
    const auto cert = net.rows("JCT-" + machine);
    ASSERT_EQ(cert.size(), 1u);
    std::uint64_t exp = 0;
    EXPECT_TRUE(JctUtils::checkJCertDtm(JtvVal_DHT_DATUM::create(cert[0].datum), JipHIT::create(machine),
                                        op.networkId(), exp));
    EXPECT_EQ(exp, static_cast<std::uint64_t>(kT0) + 7ull * 86400000000ull);
    // The signer's public key is in the store for the daemons to check with.
    EXPECT_EQ(net.rows("pubkey_" + to_string(*op.networkId()->refHITPtr())).size(), 1u);

    ASSERT_EQ(op.publishNews("maintenance on sunday", 3, kT0, msg), QopOperator::kOk) << msg;
    const auto news = net.rows("news." + op.newsId()->domainIdStr());
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(JtvVal_DHT_DATUM::create(news[0].datum)->getValue(), "maintenance on sunday");
    EXPECT_EQ(news[0].putter, hitOf(*op.newsId()));
}

TEST(QopOperator, LoadSaysWhichFileFailed) {
    Net net;
    std::string bytes, err;
    ASSERT_TRUE(qopWriteFile(net.dir + "/keys/network.key", "<mykey name=\"x\">not a key</mykey>", 0600, false, err));
    QopOperator op(net.dir);
    std::string msg;
    EXPECT_FALSE(op.load(msg));
    EXPECT_NE(msg.find("network.key"), std::string::npos) << msg;
    QopOperator none(net.dir + "/nowhere");
    EXPECT_FALSE(none.load(msg));
    EXPECT_NE(msg.find("operator.xml"), std::string::npos) << msg;
}

TEST(QopOperator, TheVipPoolIsSetAtInitAndReadBack) {
    // Without one: the default, written down and read back.
    Net net;
    std::string xml, err, msg;
    ASSERT_TRUE(qopReadFile(net.dir + "/operator.xml", xml, err)) << err;
    // The product's default stays a name here: the tests' own pools are TEST-NET.
    const std::string byDefault = kDefaultVipPool;
    EXPECT_NE(xml.find("vip-pool=\"" + byDefault + "\""), std::string::npos) << xml;
    QopOperator op(net.dir);
    ASSERT_TRUE(op.load(msg)) << msg;
    EXPECT_EQ(op.vipPool().text(), byDefault);
    // The daemons' configuration leaves the VIP to DHCP and names the subnet
    // in a comment, which jprconfig passes over.
    std::string midcfg;
    ASSERT_TRUE(qopReadFile(net.dir + "/domains/lab.test/midcfg.xml", midcfg, err)) << err;
    EXPECT_NE(midcfg.find("leases in " + byDefault), std::string::npos) << midcfg;
    EXPECT_NE(midcfg.find("ip=\"A.B.C.D/16\""), std::string::npos) << midcfg;
    ASSERT_EQ(JprConfig::initialize(net.dir + "/domains/lab.test/midcfg.xml", "pass"), 0);
    const auto mids = JprConfig::getMidInfos();
    ASSERT_EQ(mids.size(), 1u);
    EXPECT_TRUE(mids.front().vifConfig.getVIP().is_unspecified()) << "the VIP comes from DHCP";
    JprConfig::cleanup();

    // One given at init; the node's own VIP is its first address.
    const std::string dir = freshDir("pool");
    QopNetworkSpec s;
    s.network = "pool.test";
    s.address = "198.51.100.7";
    s.udpPort = 4433;
    s.vipPool = "203.0.113.0/24";
    QopOperator made(dir);
    ASSERT_EQ(made.init(s, 512, kT0, msg), QopOperator::kOk) << msg;
    QopOperator loaded(dir);
    ASSERT_TRUE(loaded.load(msg)) << msg;
    EXPECT_EQ(loaded.vipPool().text(), "203.0.113.0/24");
    EXPECT_EQ(loaded.vipPool().serverVip(), 0xCB007101u);

    // A pool that cannot be one is refused before anything is made.
    for (const char* bad : {"203.0.113.0", "203.0.113.5/24", "203.0.113.0/31", "127.0.0.0/8"}) {
        const std::string d = freshDir("badpool");
        s.vipPool = bad;
        QopOperator refused(d);
        EXPECT_EQ(refused.init(s, 512, kT0, msg), QopOperator::kUsage) << bad;
        EXPECT_NE(msg.find("bad VIP pool"), std::string::npos) << bad << ": " << msg;
        EXPECT_FALSE(qopExists(d + "/operator.xml")) << bad;
        EXPECT_FALSE(qopExists(d + "/keys")) << bad;
    }

    // A network made before pools were set has the default one; a pool
    // that cannot be one is a bad setting.
    const auto withPool = [&](const std::string& attr) {
        std::string text = xml;
        const auto at = text.find(" vip-pool=");
        text = text.substr(0, at) + attr + text.substr(text.find("/>", at));
        return qopReplaceFile(net.dir + "/operator.xml", text, 0644, err);
    };
    ASSERT_TRUE(withPool("")) << err;
    QopOperator older(net.dir);
    ASSERT_TRUE(older.load(msg)) << msg;
    EXPECT_EQ(older.vipPool().text(), byDefault);
    ASSERT_TRUE(withPool(" vip-pool=\"203.0.113.1/24\"")) << err;
    QopOperator broken(net.dir);
    EXPECT_FALSE(broken.load(msg));
    EXPECT_NE(msg.find("bad settings"), std::string::npos) << msg;
    EXPECT_NE(msg.find("host bits"), std::string::npos) << msg;
}

namespace {

// The certificate string of a "mycert" file: its datum and the signer.
struct MyCert {
    JtvVal_DHT_DATUM::Ptr datum;
    JipHostID::ConstPtr signer;
    std::string hitAttr, signerAttr, issued, expired;
};

MyCert readMyCert(const std::string& file) {
    MyCert c;
    std::string err;
    const XMLNode top = XMLNode::openFile(file, "mycert", err);
    if (top.isEmpty() || !top.getText()) return c;
    const std::string text = top.getText();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    JtvVal_HOST_ID::Ptr signer;
    if (JdcUtils::readDatumFromStr(bytes, c.datum, signer) < 0 || !signer) return MyCert();
    c.signer = signer->refParse();
    c.hitAttr = top.getAttribute("HIT") ? top.getAttribute("HIT") : "";
    c.signerAttr = top.getAttribute("Signer") ? top.getAttribute("Signer") : "";
    c.issued = top.getAttribute("issued-date") ? top.getAttribute("issued-date") : "";
    c.expired = top.getAttribute("expired-date") ? top.getAttribute("expired-date") : "";
    return c;
}

constexpr std::int64_t kDayUs = 86400LL * 1000000LL;

// A network loaded back, with a storing peer on its store (as `run` has).
struct Loaded : Net {
    Loaded() {
        std::string msg, err;
        EXPECT_TRUE(op.load(msg)) << msg;
        store = QopSqliteStore::open(dir + "/store.db", false, err);
        EXPECT_TRUE(store) << err;
        peer = std::make_unique<QopStoringPeer>(store, op.nodeId()->refHITPtr());
    }
    QopOperator op{dir};
    QopStore::Ptr store;
    std::unique_ptr<QopStoringPeer> peer;
};

}  // namespace

TEST(QopOperator, InitStartsNetworkTimeADayBackAndCertifiesTheNode) {
    Loaded net;
    QopOperator& op = net.op;
    // kT0 is the wall clock at init: the network's time is one day then.
    EXPECT_EQ(op.epochUs(), kT0 - kDayUs);
    EXPECT_EQ(op.networkNowUs(kT0), kDayUs);
    // The node's certificate: in the store under "JCT-" + its HIT, signed by
    // the network identity, for kNodeCertDays from init.
    ASSERT_EQ(net.rows(JipHostID::getJCertDtmKeyStr(*op.nodeId()->refHITPtr())).size(), 1u);
    std::uint64_t exp = 0;
    const auto inStore = op.findCertificate(*net.store, *op.nodeId()->refHITPtr(), kDayUs, exp);
    ASSERT_TRUE(inStore);
    EXPECT_EQ(exp, static_cast<std::uint64_t>(kDayUs + kNodeCertDays * kDayUs));
    // And in its "mycert" file, the form a machine keeps its own in.
    const MyCert file = readMyCert(op.myCertPath());
    ASSERT_TRUE(file.datum && file.signer) << op.myCertPath();
    EXPECT_EQ(*file.datum->getFingerprintPtr(), *inStore->getFingerprintPtr());
    EXPECT_EQ(*file.signer->refHITPtr(), *op.networkId()->refHITPtr());
    EXPECT_EQ(file.hitAttr, op.nodeId()->refHITPtr()->toIPv6String());
    EXPECT_EQ(file.signerAttr, op.networkId()->refHITPtr()->toIPv6String());
    // Dates: network time plus the epoch, as readable UTC.
    EXPECT_EQ(file.issued, "2023-Nov-14 22:13:20");
    EXPECT_EQ(file.expired, "2024-Feb-12 22:13:20");
    EXPECT_EQ(qopFileMode(op.myCertPath()), 0644) << "a certificate is public";
}

TEST(QopOperator, TheNodesCertificateIsRenewedOnlyWhenItEndsSoon) {
    Loaded net;
    QopOperator& op = net.op;
    QopStoringPeer& peer = *net.peer;
    std::string msg, err;
    const std::int64_t renew = kNodeCertRenewDays * kDayUs;
    const std::string before = [&] {
        std::string b;
        qopReadFile(op.myCertPath(), b, err);
        return b;
    }();
    struct Step {
        std::int64_t nowUs;
        bool signedNow;
        std::int64_t expiryUs;
    } steps[] = {
        {kDayUs + 10 * kDayUs, false, kDayUs + kNodeCertDays * kDayUs},
        // One second more than the renewal window before the end: kept.
        {kDayUs + (kNodeCertDays - kNodeCertRenewDays) * kDayUs - 1000000, false, kDayUs + kNodeCertDays * kDayUs},
        {kDayUs + (kNodeCertDays - kNodeCertRenewDays) * kDayUs + 1000000, true,
         kDayUs + (2 * kNodeCertDays - kNodeCertRenewDays) * kDayUs + 1000000},
        {kDayUs + (kNodeCertDays - kNodeCertRenewDays) * kDayUs + 2000000, false,
         kDayUs + (2 * kNodeCertDays - kNodeCertRenewDays) * kDayUs + 1000000},
    };
    for (const Step& s : steps) {
        const QopOperator::NodeCert c = op.nodeCertificate(peer, s.nowUs, renew, msg);
        ASSERT_TRUE(c.datum) << msg;
        EXPECT_EQ(c.signedNow, s.signedNow) << s.nowUs;
        EXPECT_EQ(c.expiryUs, static_cast<std::uint64_t>(s.expiryUs)) << s.nowUs;
    }
    std::string after;
    ASSERT_TRUE(qopReadFile(op.myCertPath(), after, err));
    EXPECT_NE(after, before) << "mycert holds the renewed certificate";
    const MyCert file = readMyCert(op.myCertPath());
    ASSERT_TRUE(file.datum);
    EXPECT_EQ(file.datum->getCreationTime(), kDayUs + (kNodeCertDays - kNodeCertRenewDays) * kDayUs + 1000000);
    EXPECT_EQ(net.rows(JipHostID::getJCertDtmKeyStr(*op.nodeId()->refHITPtr())).size(), 2u);
}

TEST(QopOperator, CertifyHitSignsOnlyWhatHoldsNoLastingCertificate) {
    Loaded net;
    QopOperator& op = net.op;
    QopStoringPeer& peer = *net.peer;
    QopStore& store = *net.store;
    std::string msg;
    const JipHIT::Ptr hit = JipHIT::create("80A15EED0000000100000002000000AC");
    const JipHIT& machine = *hit;
    const std::int64_t half = 5 * kDayUs;
    EXPECT_EQ(op.certifyHit(peer, machine, 10, half, kT0, msg), QopOperator::kOk) << msg;
    EXPECT_EQ(op.certifyHit(peer, machine, 10, half, kT0 + 4 * kDayUs, msg), QopOperator::kExists);
    EXPECT_EQ(op.certifyHit(peer, machine, 10, half, kT0 + 6 * kDayUs, msg), QopOperator::kOk) << msg;
    std::uint64_t exp = 0;
    ASSERT_TRUE(op.findCertificate(store, machine, kT0 + 6 * kDayUs, exp));
    EXPECT_EQ(exp, static_cast<std::uint64_t>(kT0 + 16 * kDayUs));
    // The certify command hands the machine its mycert file too.
    const std::string out = net.dir + "/machine.cert";
    ASSERT_EQ(op.certify("80A15EED0000000100000002000000AD", 3, kT0, msg, out), QopOperator::kOk) << msg;
    const MyCert file = readMyCert(out);
    ASSERT_TRUE(file.datum && file.signer);
    EXPECT_TRUE(JctUtils::checkJCertDtm(file.datum, JipHIT::create("80A15EED0000000100000002000000AD"), file.signer,
                                        exp));
    EXPECT_EQ(*file.signer->refHITPtr(), *op.networkId()->refHITPtr());
}

// The counts the node's status shows: the node's own certificate is not a
// machine's, a machine with a renewed certificate is one machine with two
// certificate datums (the older stays until it expires), and each account
// counts once.
TEST(QopOperator, StoreCountsForTheStatus) {
    Net net;
    QopOperator op(net.dir);
    std::string msg;
    ASSERT_TRUE(op.load(msg)) << msg;
    const auto counted = [&] {
        std::string err;
        auto store = QopSqliteStore::open(net.dir + "/store.db", false, err);
        EXPECT_TRUE(store) << err;
        QopOperator::NodeCounts c;
        EXPECT_TRUE(store && op.countStore(*store, c, msg)) << msg;
        return c;
    };
    QopOperator::NodeCounts c = counted();
    EXPECT_EQ(c.machinesCertified, 0);  // only the node's own certificate so far
    EXPECT_EQ(c.certificateDatums, 0);
    EXPECT_EQ(c.accounts, 0);
    const std::int64_t initial = c.datums;
    EXPECT_GT(initial, 0);
    const std::string machine = "80A15EED0000000100000002000000AB";
    ASSERT_EQ(op.certify(machine, 7, kT0, msg), QopOperator::kOk) << msg;
    ASSERT_EQ(op.certify(machine, 9, kT0 + 1000000, msg), QopOperator::kOk) << msg;  // renewed
    ASSERT_EQ(op.certify("80A15EED0000000100000002000000AC", 7, kT0, msg), QopOperator::kOk) << msg;
    ASSERT_EQ(op.addUser("alice", "wonderland", kT0, msg), QopOperator::kOk) << msg;
    c = counted();
    EXPECT_EQ(c.machinesCertified, 2);
    EXPECT_EQ(c.certificateDatums, 3);
    EXPECT_EQ(c.accounts, 1);
    EXPECT_EQ(c.datums, initial + 3 + 2);  // three certificates, the account's two key datums
}

// Several nodes of one network: the domain files a machine copies name every
// node as a seed, in the form the daemons' configuration and DNS read.
TEST(QopOperator, DomainFilesNameEveryNodeAsASeed) {
    Net net;
    QopOperator op(net.dir);
    std::string msg;
    ASSERT_TRUE(op.load(msg)) << msg;
    std::vector<QopNodeEntry> nodes;
    const JipMyHostID::ConstPtr others[] = {identity("n2.lab.test"), identity("n3.lab.test")};
    nodes.push_back(op.selfEntry());
    for (int i = 0; i < 2; ++i) {
        QopNodeEntry e;
        e.hit = hitOf(*others[i]);
        e.address = "198.51.100." + std::to_string(8 + i);
        e.udpPort = static_cast<std::uint16_t>(5000 + i);
        e.tcpPort = i == 0 ? 0 : 6001;
        nodes.push_back(e);
    }
    QopNodeEntry broken;  // a registry row no daemon could use
    broken.hit = "short";
    broken.address = "198.51.100.99";
    nodes.push_back(broken);
    ASSERT_TRUE(op.writeDomainFiles(nodes, msg)) << msg;
    ASSERT_EQ(JprConfig::initialize(net.dir + "/domains/lab.test/midcfg.xml", "pass"), 0);
    const auto seeds = JprConfig::getSeedStaticAddrs();
    ASSERT_EQ(seeds.size(), 3u);
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& [hit, addrs] : seeds) {
        for (const auto& a : addrs) {
            got[to_string(*hit)].push_back(a->getAddress().to_string() + ":" + std::to_string(a->getPort()));
        }
    }
    EXPECT_EQ(got[to_string(*net.node->refHITPtr())],
              (std::vector<std::string>{"198.51.100.7:4433", "198.51.100.7:8443"}));
    EXPECT_EQ(got[to_string(*others[0]->refHITPtr())], (std::vector<std::string>{"198.51.100.8:5000"}));
    EXPECT_EQ(got[to_string(*others[1]->refHITPtr())],
              (std::vector<std::string>{"198.51.100.9:5001", "198.51.100.9:6001"}));
    JprConfig::cleanup();
    // The zone: one pip name per node, the highest index in pipinfo.
    std::string zone, err;
    ASSERT_TRUE(qopReadFile(net.dir + "/dns/seeds.lab.test.zone", zone, err));
    EXPECT_NE(zone.find("pipinfo IN A 0.0.0.2\n"), std::string::npos) << zone;
    for (int i = 0; i < 3; ++i) {
        const std::string idx = std::to_string(i);
        EXPECT_NE(zone.find("pip0" + idx + " IN CNAME seed" + idx + ".seeds.lab.test.\n"), std::string::npos) << i;
        EXPECT_NE(zone.find("seed" + idx + " IN A 198.51.100." + std::to_string(7 + i) + "\n"), std::string::npos);
    }
    EXPECT_NE(zone.find("proto.seed1 IN A 17.0.19.136\n"), std::string::npos) << "udp 5000";
    EXPECT_EQ(zone.find("seed3"), std::string::npos) << "the broken row is no seed";
    // Nothing to name: refused, the files stay.
    EXPECT_FALSE(op.writeDomainFiles({broken}, msg));
    ASSERT_TRUE(qopReadFile(net.dir + "/dns/seeds.lab.test.zone", zone, err));
    EXPECT_NE(zone.find("seed2"), std::string::npos);
}

// The account service's address file as the nodes rewrite it: every node
// named once, the URLs there first kept in their order, removed nodes gone.
TEST(QopDomainFiles, TheAccountServiceNamesEveryNode) {
    struct Case {
        const char* name;
        std::string current;
        std::vector<std::string> addresses;
        std::string expected;  // empty: current cannot be read
        std::string host = {}, hostAddress = {};  // the first node's account host name and its address
    } cases[] = {
        {"one node as init wrote it", "https://198.51.100.1:8443/\n", {"198.51.100.1"}, "https://198.51.100.1:8443/\n"},
        {"nodes added after the first, its port",
         "https://198.51.100.1:9443/\n",
         {"198.51.100.3", "198.51.100.1", "198.51.100.2"},
         "https://198.51.100.1:9443/ https://198.51.100.3:9443/ https://198.51.100.2:9443/\n"},
        {"a removed node goes, the order stays",
         "https://198.51.100.1:8443/ https://198.51.100.2:8443/ https://198.51.100.3:8443/\n",
         {"198.51.100.3", "198.51.100.1"},
         "https://198.51.100.1:8443/ https://198.51.100.3:8443/\n"},
        {"a host name of no known node stays",
         "https://accounts.lab.example:8443/\n",
         {"198.51.100.1", "198.51.100.2"},
         "https://accounts.lab.example:8443/ https://198.51.100.1:8443/ https://198.51.100.2:8443/\n"},
        {"the first node's host name names it once",
         "https://accounts.lab.example:8443/\n",
         {"198.51.100.2", "198.51.100.1", "198.51.100.3"},
         "https://accounts.lab.example:8443/ https://198.51.100.2:8443/ https://198.51.100.3:8443/\n",
         "accounts.lab.example", "198.51.100.1"},
        {"the first node alone, by its host name",
         "https://accounts.lab.example:8443/\n",
         {"198.51.100.1"},
         "https://accounts.lab.example:8443/\n",
         "accounts.lab.example", "198.51.100.1"},
        {"its host name gone from the file: the address comes back",
         "https://198.51.100.2:8443/\n",
         {"198.51.100.1", "198.51.100.2"},
         "https://198.51.100.2:8443/ https://198.51.100.1:8443/\n",
         "accounts.lab.example", "198.51.100.1"},
        {"blanks, tabs and a second line", " https://198.51.100.1:8443/\t\nhttps://198.51.100.9:1/\n", {"198.51.100.1"},
         "https://198.51.100.1:8443/\n"},
        {"no URL", "\n", {"198.51.100.1"}, ""},
        {"not https", "http://198.51.100.1:8443/\n", {"198.51.100.1"}, ""},
        {"no port", "https://198.51.100.1/\n", {"198.51.100.1"}, ""},
        {"port out of range", "https://198.51.100.1:65536/\n", {"198.51.100.1"}, ""},
        {"a bad second URL", "https://198.51.100.1:8443/ ftp://x/\n", {"198.51.100.1"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accountServiceText(c.current, c.addresses, c.host, c.hostAddress), c.expected) << c.name;
}

// A network made with an account host name: its operator.xml keeps the name
// and the first node's address, and the node names itself by the name alone.
TEST(QopOperator, TheAccountHostNameNamesTheFirstNodeOnce) {
    JprCrypto::setupOpenSSL();
    const std::string dir = freshDir("op-host");
    QopNetworkSpec s;
    s.network = "lab.test";
    s.address = "198.51.100.7";
    s.udpPort = 4433;
    s.accountHost = "accounts.lab.test";
    std::string msg;
    ASSERT_EQ(QopOperator(dir).init(s, 512, kT0, msg), QopOperator::kOk) << msg;
    const std::string service = dir + "/domains/lab.test/account-service";
    ASSERT_TRUE(qopWriteFile(service, "https://accounts.lab.test:8443/\n", 0644, false, msg)) << msg;
    QopOperator op(dir);  // what operator.xml kept
    ASSERT_TRUE(op.load(msg)) << msg;
    QopNodeEntry other;
    other.hit = hitOf(*identity("n2.lab.test"));
    other.address = "198.51.100.8";
    other.udpPort = 4433;
    ASSERT_TRUE(op.writeDomainFiles({op.selfEntry(), other}, msg)) << msg;
    std::string text, err;
    ASSERT_TRUE(qopReadFile(service, text, err)) << err;
    EXPECT_EQ(text, "https://accounts.lab.test:8443/ https://198.51.100.8:8443/\n");
}

TEST(QopOperator, ConnectionStringsWithAPasswordAreRecognised) {
    struct Case {
        const char* text;
        bool password;
    } cases[] = {
        {"postgresql://qop@db.example/net", false},
        {"postgresql://qop:secret@db.example/net", true},
        {"postgres://qop:@db.example:5432/net", true},
        {"postgresql://db.example/net?user=qop&password=secret", true},
        {"postgresql://db.example/net?user=qop&passwordless=1", false},
        {"host=db.example user=qop dbname=net", false},
        {"host=db.example password=secret dbname=net", true},
        {"host=db.example PASSWORD = secret", true},
        {"host=db.example dbname=password_store", false},
        {"postgresql://db.example:5432/a:b@c", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qopConninfoHasPassword(c.text), c.password) << c.text;
}

TEST(QopOperator, InitRefusesAStoreUriThatCarriesAPassword) {
    const std::string dir = freshDir("op-pw");
    QopOperator op(dir);
    QopStoreSetting store;
    store.uri = "postgresql://qop:secret@127.0.0.1/net";
    std::string msg;
    EXPECT_EQ(op.init(QopNetworkSpec{"lab.test", "198.51.100.7", 4433, 0, "", ""}, 512, kT0, msg, store),
              QopOperator::kUsage);
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
    EXPECT_FALSE(qopExists(dir + "/operator.xml"));
    EXPECT_FALSE(qopExists(dir + "/keys/node.key")) << "refused before anything is made";
}

// A network on a shared PostgreSQL store and a second node joining it: what
// each directory records, what the store lists, what the daemons' files name.
TEST(QopOperator, ASecondNodeJoinsTheNetworkOverItsSharedStore) {
    JprCrypto::setupOpenSSL();
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << "no PostgreSQL cluster: " << pg.why();
    std::string conninfo, err, msg;
    ASSERT_TRUE(pg.createDatabase("op_join", conninfo, err)) << err;
    const std::string base = freshDir("op-join");
    const std::string connFile = base + "/store.conn";
    ASSERT_TRUE(qopWriteFile(connFile, conninfo + "\n", 0600, false, err)) << err;
    QopStoreSetting store;
    store.file = connFile;
    QopOperator first(base + "/n1");
    ASSERT_EQ(first.init(QopNetworkSpec{"lab.test", "198.51.100.7", 4433, 0, "seeds.lab.test", "203.0.113.0/28"}, 512,
                         kT0, msg, store),
              QopOperator::kOk)
        << msg;
    std::string xml;
    ASSERT_TRUE(qopReadFile(base + "/n1/operator.xml", xml, err));
    EXPECT_NE(xml.find("store-file=\"" + connFile + "\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find(pg.password()), std::string::npos) << "no password in operator.xml";
    EXPECT_FALSE(qopExists(base + "/n1/store.db")) << "no SQLite file beside a shared store";

    QopOperator second(base + "/n2");
    ASSERT_EQ(second.join(base + "/n1", QopNetworkSpec{"", "198.51.100.8", 5000, 5001, "", ""}, 512, QopStoreSetting(),
                          kT0 + 1000000, msg),
              QopOperator::kOk)
        << msg;
    for (const char* k : {"node", "network", "news"}) {
        EXPECT_EQ(qopFileMode(base + "/n2/keys/" + std::string(k) + ".key"), 0600) << k;
    }
    QopOperator n1(base + "/n1"), n2(base + "/n2");
    ASSERT_TRUE(n1.load(msg)) << msg;
    ASSERT_TRUE(n2.load(msg)) << msg;
    EXPECT_NE(*n1.nodeId()->refHITPtr(), *n2.nodeId()->refHITPtr()) << "a node key of its own";
    EXPECT_EQ(*n1.networkId()->refHITPtr(), *n2.networkId()->refHITPtr());
    EXPECT_EQ(*n1.newsId()->refHITPtr(), *n2.newsId()->refHITPtr());
    EXPECT_EQ(n1.epochUs(), n2.epochUs());
    EXPECT_TRUE(n2.joined());
    EXPECT_EQ(n2.spec().address, "198.51.100.8");
    EXPECT_EQ(n2.storeSetting().file, connFile) << "the store of the node joined";
    EXPECT_EQ(n1.nodeVip(), n1.vipPool().serverVip());
    EXPECT_TRUE(n2.vipPool().leasable(n2.nodeVip()));

    const QopStore::Ptr shared = n2.openStore("", msg);
    ASSERT_TRUE(shared) << msg;
    std::vector<QopNodeEntry> nodes;
    ASSERT_TRUE(shared->loadNodes(nodes));
    ASSERT_EQ(nodes.size(), 2u);
    // Node 2's VIP is held by its HIT for ever: no machine leases it.
    std::vector<QopLease> leases;
    ASSERT_TRUE(shared->loadLeases(leases));
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_EQ(leases[0].addr, n2.nodeVip());
    EXPECT_EQ(leases[0].hit, hitOf(*n2.nodeId()));
    EXPECT_TRUE(leases[0].heldAt(INT64_MAX - 1));
    // Its certificate is the network identity's, in the shared store.
    std::uint64_t exp = 0;
    EXPECT_TRUE(n2.findCertificate(*shared, *n2.nodeId()->refHITPtr(), n2.networkNowUs(kT0 + 1000000), exp));
    // The joined node's domain files name both nodes.
    ASSERT_EQ(JprConfig::initialize(base + "/n2/domains/lab.test/midcfg.xml", "pass"), 0);
    const auto seeds = JprConfig::getSeedStaticAddrs();
    EXPECT_EQ(seeds.size(), 2u);
    ASSERT_TRUE(JprConfig::getNetworkHI());
    EXPECT_EQ(*JprConfig::getNetworkHI()->refHITPtr(), *n1.networkId()->refHITPtr());
    JprConfig::cleanup();
    std::string zone;
    ASSERT_TRUE(qopReadFile(base + "/n2/dns/seeds.lab.test.zone", zone, err));
    EXPECT_NE(zone.find("pipinfo IN A 0.0.0.1\n"), std::string::npos) << zone;
    EXPECT_TRUE(qopExists(base + "/n2/domains/lab.test/news-publisher"));

    // A node that no longer runs leaves the registry and frees its VIP; one
    // that beats is refused.
    const std::int64_t now = n1.networkNowUs(kT0 + 2000000);
    QopNodeEntry beating = n1.selfEntry();
    beating.seenUs = now - 1000000;
    ASSERT_TRUE(shared->putNode(beating));
    EXPECT_EQ(n1.removeNode(to_string(*n1.nodeId()->refHITPtr()), now, 6000000, msg), QopOperator::kFailed);
    EXPECT_NE(msg.find("runs"), std::string::npos) << msg;
    EXPECT_EQ(n1.removeNode("XYZ", now, 6000000, msg), QopOperator::kUsage);
    EXPECT_EQ(n1.removeNode(std::string(32, '0'), now, 6000000, msg), QopOperator::kFailed);
    ASSERT_EQ(n1.removeNode(to_string(*n2.nodeId()->refHITPtr()), now, 6000000, msg), QopOperator::kOk) << msg;
    nodes.clear();
    ASSERT_TRUE(shared->loadNodes(nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].hit, hitOf(*n1.nodeId()));
    leases.clear();
    ASSERT_TRUE(shared->loadLeases(leases));
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_FALSE(leases[0].heldAt(now)) << "the VIP is back in the pool";
    ASSERT_TRUE(shared->putNode(n2.selfEntry()));  // registered again for the cases below

    // The store serves one network: a second init over it is refused; a
    // network on SQLite cannot be joined; a readable connection file is refused.
    QopOperator again(base + "/n3");
    EXPECT_EQ(again.init(QopNetworkSpec{"other.test", "198.51.100.9", 4433, 0, "", ""}, 512, kT0, msg, store),
              QopOperator::kExists);
    Net sqlite;
    QopOperator fromSqlite(base + "/n4");
    EXPECT_EQ(fromSqlite.join(sqlite.dir, QopNetworkSpec{"", "198.51.100.9", 4433, 0, "", ""}, 512,
                              QopStoreSetting(), kT0, msg),
              QopOperator::kUsage);
    EXPECT_NE(msg.find("SQLite"), std::string::npos) << msg;
    ASSERT_EQ(::chmod(connFile.c_str(), 0640), 0);
    QopOperator readable(base + "/n5");
    EXPECT_EQ(readable.join(base + "/n1", QopNetworkSpec{"", "198.51.100.9", 4433, 0, "", ""}, 512, QopStoreSetting(),
                            kT0, msg),
              QopOperator::kFailed);
    EXPECT_EQ(msg.find(pg.password()), std::string::npos) << msg;
}
