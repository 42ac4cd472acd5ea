#pragma once
// The world of the jcert tests: a network made by the operator's own init
// (node, network and news identities, their public-key datums) in a fresh
// directory; its storing peer behind an in-process "App.Msg.Bus", bridged as
// the store tasks would (QopBusBridge.h); and the daemon's real DHT command
// facade on that bus. Accounts come from QopOperator::addUser and
// certificates from QopOperator::certify, as an operator makes them.
//
// Every test makes its own world (ctest runs each case in a process of its
// own; nothing relies on an earlier case). Key sizes are small where the
// operator lets us choose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JdbTestEnv.h"
#include "JfsDhtCmd.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "QopOperator.h"
#include "QopSqliteStore.h"
#include "tests/QopBusBridge.h"

namespace jcerttest {

using namespace jelvan;
using dhtcmdtest::Channel;
using dhtcmdtest::Collector;
using dhtcmdtest::runOn;
using dhtcmdtest::waitFor;
using qoptest::wallUs;
using testsupport::JprLogCapture;

constexpr std::int64_t kSecUs = 1000000;
constexpr std::int64_t kDayUs = 86400 * kSecUs;

// A small own identity of this process (role peer).
inline JipMyHostID::ConstPtr smallIdentity(const std::string& name, int keyBytes = 64) {
    JprCrypto::setupOpenSSL();
    return JipMyHostID::createRandom(keyBytes, ALG_RSA, 2, "", name);
}

class OperatorWorld : public ::testing::Test {
protected:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        dir = testsupport::JprTestDir::fresh("net");
        op = std::make_unique<qbxop::QopOperator>(dir + "/op");
        std::string msg;
        qbxop::QopNetworkSpec spec;
        spec.network = "lab.test";
        spec.address = "198.51.100.7";
        spec.udpPort = 4433;
        ASSERT_EQ(op->init(spec, 512, wallUs(), msg), qbxop::QopOperator::kOk) << msg;
        bus = Channel::createSolo("App.Msg.Bus");
        bridge = std::make_unique<qoptest::PeerBridge>(bus, dir + "/op");
        ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus), 0);
    }
    void TearDown() override {
        if (JfsDhtCmd::isStarted()) JfsDhtCmd::shutdown(true);
        bridge.reset();
    }

    // An account as the operator makes it; its HIT (the identity itself is
    // not kept in this process).
    std::string addUser(const std::string& user, const std::string& password) {
        std::string msg;
        EXPECT_EQ(op->addUser(user, password, wallUs(), msg), qbxop::QopOperator::kOk) << msg;
        const std::size_t at = msg.rfind("HIT ");
        return at == std::string::npos ? std::string() : msg.substr(at + 4);
    }
    std::string accountName(const std::string& user) const { return op->accountName(user); }

    // Every stored row of a key, read from the node's store.
    std::vector<qbxop::QopRow> rows(const std::string& key) {
        std::string err;
        const auto store = qbxop::QopSqliteStore::open(dir + "/op/store.db", false, err);
        std::vector<qbxop::QopRow> out;
        EXPECT_TRUE(store && store->loadKey(key, out)) << err;
        return out;
    }
    // The live puts of a key as a get finds them.
    std::size_t livePuts(const std::string& key) {
        std::size_t n = 0;
        for (const auto& r : rows(key)) {
            if (!r.isRemoval() && !r.hidden && r.expiryUs > wallUs()) ++n;
        }
        return n;
    }
    // A raw datum saved through the facade and the node's checks: its status.
    int saveRaw(const JtvVal_DHT_DATUM& datum, const JipHostID& creator) {
        Collector<int> c;
        EXPECT_EQ(JfsDhtCmd::dtmSave(JdcUtils::tlvBytes(datum), JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(creator)),
                                     c.cb()),
                  0);
        return c.waitCount(1) ? c.at(0) : -1000;
    }
    // A put by an own identity of this process: its status.
    int put(const JipMyHostID& who, const std::string& key, const std::string& value, const std::string& annex,
            std::int32_t nonce, std::uint32_t ttl) {
        Collector<int> c;
        EXPECT_EQ(JfsDhtCmd::put(who.refHITPtr(), key, value, "", nonce, annex, ttl, c.cb()), 0);
        return c.waitCount(1) ? c.at(0) : -1000;
    }

    std::string dir;
    std::unique_ptr<qbxop::QopOperator> op;
    Channel::Ptr bus;
    std::unique_ptr<qoptest::PeerBridge> bridge;
};

}  // namespace jcerttest
