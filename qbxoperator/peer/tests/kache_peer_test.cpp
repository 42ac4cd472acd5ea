// The daemon's datum cache against this storing peer, in one process: the
// cache follows a key through the real DHT command facade, the bridge puts
// its observe and follow datums at the peer, and what the peer then loads
// and writes through ends up as cache files, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "JdaDtmFile.h"
#include "JdaUtils.h"
#include "JfsKACHE.h"
#include "JprConfig.h"
#include "JprTestConfig.h"
#include "QopTestKit.h"
#include "tests/QopBusBridge.h"

using namespace jelvan;
using namespace dhtcmdtest;

namespace {

// Every cache file by name: its bytes. A file being written atomically is
// still a hidden temporary beside it and not counted yet.
std::map<std::string, std::string> cacheFiles(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind('.', 0) == 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

int putStatus(const JipMyHostID::ConstPtr& who, const std::string& key, const std::string& value, std::int32_t nonce,
              std::uint32_t ttl) {
    Collector<int> c;
    EXPECT_EQ(JfsDhtCmd::post2Put(who->refHITPtr(), key, value, "", nonce, ttl, c.cb()), 0);
    return c.waitCount(1) ? c.at(0) : -1000;
}

int kadStatus(const std::string& key) {
    const auto mgr = JfsKACHE::sgetKacheMgr();
    if (!mgr) return -1;
    auto pipe = PipeTObj<int>::create(-1);
    mgr->refThread()->post([mgr, key, pipe] {
        auto k = mgr->findKad(key);
        pipe->write(k ? static_cast<int>(k->getStatus()) : -1);
    });
    return pipe->read(30);
}

}  // namespace

TEST(KacheAgainstPeer, FollowedKeyIsLoadedWrittenThroughAndKeptOnDisk) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    const std::string base = qoptest::freshDir("kache-peer");
    ASSERT_FALSE(base.empty());
    const std::string cacheDir = base + "/jdbkache";
    JprConfig::setJdbKachePath(cacheDir);
    auto bus = Channel::createSolo("App.Msg.Bus");
    auto bridge = std::make_unique<qoptest::PeerBridge>(bus, base);
    ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus), 0);
    ASSERT_EQ(JfsKACHE::Base::startup(nullptr), 0);
    ASSERT_TRUE(waitFor([] { return JfsKACHE::Base::sStatus.load() == JFS_BASE_RUNNING; }, std::chrono::seconds(30)));
    ASSERT_EQ(JdaUtils::srefJdaDtmFileBaseDir(), cacheDir);

    const JipMyHostID::ConstPtr mid = JprConfig::getMyHostID();
    // Made after the configuration, which starts the own identities afresh.
    const auto alice = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "alice.kache-peer.test");  // follows the key
    const auto bob = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "bob.kache-peer.test");      // never does
    ASSERT_TRUE(alice && bob);
    ASSERT_EQ(putStatus(alice, "doc", "v0", 1, 0), 1);  // permanent
    ASSERT_EQ(putStatus(bob, "doc", "b0", 1, 600), 1);

    Collector<int> followed;
    ASSERT_EQ(JfsKACHE::post2AddKache(std::make_shared<const std::string>("doc"), alice, mid->refHITPtr(),
                                      followed.cb()),
              0);
    ASSERT_TRUE(followed.waitCount(1));
    EXPECT_EQ(followed.at(0), 1) << "the node stored alice's follow datum";
    ASSERT_TRUE(waitFor([] { return kadStatus("doc") == JdaKAD::KAD_IN_STEP; }, std::chrono::seconds(30)));

    // Every file holds a datum and its creator as the node stored them, then
    // the three meta bytes, under the name the datum gives.
    auto check = [&](const std::map<std::string, std::string>& files) {
        std::map<std::string, std::string> byValue;
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            EXPECT_GE(bytes.size(), 3u);
            if (bytes.size() < 3) continue;
            EXPECT_EQ(bytes.substr(bytes.size() - 3, 2), "\xD3\x01");
            JtvVal_DHT_DATUM::Ptr d;
            JtvVal_HOST_ID::Ptr c;
            EXPECT_EQ(JdcUtils::readDatumFromStr(bytes.substr(0, bytes.size() - 3), d, c), 0);
            if (!d) continue;
            EXPECT_EQ(cacheDir + "/" + name, JdaDtmFile::getDtmFilePath(*d, cacheDir));
            EXPECT_EQ(JipHIT(d->getPutterHITBytes()), *alice->refHITPtr()) << "only the enlisted writer's datums";
            byValue[d->getNonce() == -1 ? "removal" : d->getKey() + "=" + d->getValue()] = bytes;
        }
        return byValue;
    };
    auto loaded = check(cacheFiles(cacheDir));
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.count("doc=v0"), 1u);
    EXPECT_EQ(loaded.count("%FW$doc=" + qoptest::hitOf(*mid)), 1u) << "alice's follow datum names this machine";

    // A new put of alice's is written through to this machine and kept.
    ASSERT_EQ(putStatus(alice, "doc", "v1", 2, 600), 1);
    ASSERT_TRUE(waitFor([&] { return cacheFiles(cacheDir).size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(check(cacheFiles(cacheDir)).count("doc=v1"), 1u);

    // Her removal of the permanent put comes through too: its own "__RD"
    // file, and the put's file marked (last byte 1).
    Collector<int> removed;
    ASSERT_EQ(JfsDhtCmd::removeMyDatum(alice, "doc", "v0", 1, "", 600, removed.cb()), 0);
    ASSERT_TRUE(removed.waitCount(1));
    EXPECT_EQ(removed.at(0), 1);
    ASSERT_TRUE(waitFor([&] { return cacheFiles(cacheDir).size() == 4; }, std::chrono::seconds(30)));
    auto after = check(cacheFiles(cacheDir));
    ASSERT_EQ(after.count("removal"), 1u);
    ASSERT_TRUE(waitFor(
        [&] {
            auto files = check(cacheFiles(cacheDir));
            return files.count("doc=v0") && files["doc=v0"].back() == '\x01';
        },
        std::chrono::seconds(30)));
    std::size_t rd = 0;
    for (const auto& f : cacheFiles(cacheDir)) rd += f.first.size() > 4 && f.first.substr(f.first.size() - 4) == "__RD";
    EXPECT_EQ(rd, 1u);

    EXPECT_EQ(JfsKACHE::Base::shutdown(true), 0);
    EXPECT_EQ(JfsDhtCmd::shutdown(true), 0);
    bridge.reset();
    JprConfig::cleanup();
}
