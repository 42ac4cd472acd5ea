// Publishing an own identity's key datums against the operator's storing
// peer: both or neither, the rollbacks, the removals' TTL and annex, the
// blocking single-datum updates, and a private key never published without
// a passphrase.
#include "JcertTestKit.h"
#include "JctConstants.h"
#include "JipHiQuery.h"
#include "JipMyKeyDatums.h"

using namespace jcerttest;

namespace {

class KeyDatums : public OperatorWorld {
protected:
    static std::string privKey(const JipMyHostID& me) { return "privkey." + me.domainIdStr(); }
    static std::string pubKey(const JipMyHostID& me) { return "pubkey_" + to_string(*me.refHITPtr()); }

    // The removals stored under a key: (TTL, annex) of each.
    std::vector<std::pair<std::int32_t, std::string>> removals(const std::string& key) {
        std::vector<std::pair<std::int32_t, std::string>> out;
        for (const auto& r : rows(key)) {
            if (!r.isRemoval()) continue;
            const auto d = JtvVal_DHT_DATUM::create(r.datum);
            if (d) out.emplace_back(d->getTTL(), d->getAnnex());
        }
        return out;
    }
    // The value and annex of the one live put under key.
    std::pair<std::string, std::string> livePut(const std::string& key) {
        for (const auto& r : rows(key)) {
            if (r.isRemoval() || r.hidden) continue;
            const auto d = JtvVal_DHT_DATUM::create(r.datum);
            if (d) return {d->getValue(), d->getAnnex()};
        }
        return {"(none)", "(none)"};
    }
};

// The command client with one kind of posting refused, as when its thread
// went away between two requests.
class RefusingDht : public JipKeyDatumsDht {
public:
    explicit RefusingDht(std::string prefix) : mPrefix(std::move(prefix)) {}
    int put(const JdbHitCPtr& putter, const std::string& key, const std::string& value, const std::string& annex,
            std::int32_t nonce, std::uint32_t ttlSec, const StatusCB& cb) override {
        if (key.compare(0, mPrefix.size(), mPrefix) == 0) return -1;
        return JipKeyDatumsDht::put(putter, key, value, annex, nonce, ttlSec, cb);
    }

private:
    std::string mPrefix;
};

}  // namespace

TEST_F(KeyDatums, BothSavedGiveZeroAndRemoveNothing) {
    const auto me = smallIdentity("erin.lab.test");
    ASSERT_EQ(JipMyKeyDatums::saveKeyDatums(me, "erin-pass", 20, false), 0);
    // Exactly what a log-in and a peer read back: the key under the password,
    // and the public key with the name as annex; no removal anywhere.
    const auto priv = livePut(privKey(*me));
    EXPECT_EQ(priv.second, "");
    EXPECT_TRUE(JipMyHostID::createFromPrivKeyStr(me->domainIdStr(), priv.first, false, "erin-pass"));
    EXPECT_EQ(livePut(pubKey(*me)), std::make_pair(*me->getPubKeyStrPtr(), me->domainIdStr()));
    EXPECT_TRUE(removals(privKey(*me)).empty());
    EXPECT_TRUE(removals(pubKey(*me)).empty());
    for (const auto& r : rows(privKey(*me))) {
        EXPECT_EQ(r.ttl, 0);
        EXPECT_EQ(r.nonce, 0);
    }
}

TEST_F(KeyDatums, AFailedPrivateKeyDatumTakesThePublicOneBackOut) {
    // A 2048-bit key exported under a passphrase is longer than a datum may
    // hold: the node refuses the private-key datum and stores the public one.
    const auto me = smallIdentity("frank.lab.test", 256);
    ASSERT_TRUE(me);
    JprLogCapture log;
    EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "frank-pass", 20, false), -30);
    EXPECT_TRUE(log.contains("Jdb-Server-Error: 16"));
    EXPECT_TRUE(log.contains("rollback Public Key (frank.lab.test,"));
    EXPECT_EQ(livePuts(pubKey(*me)), 0u);
    EXPECT_EQ(livePuts(privKey(*me)), 0u);
    const auto removed = removals(pubKey(*me));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], std::make_pair(static_cast<std::int32_t>(kKeyDatumRemovalTtlSec), me->domainIdStr()));
}

TEST_F(KeyDatums, APublicKeyPutThatCannotBePostedTakesThePrivateOneBackOut) {
    const auto me = smallIdentity("gina.lab.test");
    RefusingDht dht("pubkey_");
    JprLogCapture log;
    EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "gina-pass", 20, false, dht), -21);
    EXPECT_TRUE(log.contains("error saving public key datum: '" + pubKey(*me) + "'; transaction rollback"));
    EXPECT_TRUE(log.contains("rollback status for privkey datum '" + privKey(*me) + "' : 1"));
    EXPECT_EQ(livePuts(privKey(*me)), 0u);
    const auto removed = removals(privKey(*me));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], std::make_pair(static_cast<std::int32_t>(kKeyDatumRemovalTtlSec), std::string()));
    // The private-key put itself that cannot be posted: nothing goes out.
    RefusingDht none("privkey.");
    EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "gina-pass", 20, false, none), -11);
}

TEST_F(KeyDatums, RemovingBothCarriesPubNPrivAndTwoDays) {
    const auto me = smallIdentity("hank.lab.test");
    ASSERT_EQ(JipMyKeyDatums::saveKeyDatums(me, "hank-pass", 20, false), 0);
    ASSERT_EQ(JipMyKeyDatums::removeKeyDatums(me, 20), 0);
    for (const std::string& key : {privKey(*me), pubKey(*me)}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(livePuts(key), 0u);
        const auto removed = removals(key);
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0], std::make_pair(static_cast<std::int32_t>(172800), std::string("PubNPriv")));
    }
    // Nothing left to remove: the node has nothing of ours (22), so -30.
    EXPECT_EQ(JipMyKeyDatums::removeKeyDatums(me, 20), -30);
}

TEST_F(KeyDatums, APrivateKeyIsNeverPublishedWithoutAPassphrase) {
    const auto me = smallIdentity("ivy.lab.test");
    JprLogCapture log;
    EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "", 20, false), -5);
    EXPECT_TRUE(log.contains("refusing to publish the private key of ivy.lab.test under an empty passphrase"));
    EXPECT_TRUE(rows(privKey(*me)).empty());
    EXPECT_TRUE(rows(pubKey(*me)).empty());
    EXPECT_EQ(JipMyKeyDatums::updatePrivKeyDatum(me, "", 20), -1);
    EXPECT_TRUE(rows(privKey(*me)).empty());
    // An empty private-key datum holds no key: no passphrase is needed.
    EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "", 20, true), 0);
    EXPECT_EQ(livePut(privKey(*me)).first, "");
}

TEST_F(KeyDatums, BlockingSingleDatumOperations) {
    const auto me = smallIdentity("jack.lab.test");
    EXPECT_EQ(JipMyKeyDatums::updatePubKeyDatum(me, 20), 0);
    EXPECT_EQ(livePut(pubKey(*me)), std::make_pair(*me->getPubKeyStrPtr(), me->domainIdStr()));
    EXPECT_EQ(JipMyKeyDatums::updatePrivKeyDatum(me, "jack-pass", 20), 0);
    EXPECT_EQ(livePut(privKey(*me)).second, "");
    const auto found = JipHiQuery::findMyOrQueryByName(me->domainIdStr(), "jack-pass");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().get(), me.get());
    EXPECT_EQ(JipMyKeyDatums::removePrivKeyDatum(me, 20), 0);
    EXPECT_EQ(livePuts(privKey(*me)), 0u);
    ASSERT_EQ(removals(privKey(*me)).size(), 1u);
    EXPECT_EQ(removals(privKey(*me))[0].first, static_cast<std::int32_t>(172800));
    // No answer (a stopped node): -1, never a hang.
    bridge->stop();
    EXPECT_EQ(JipMyKeyDatums::updatePubKeyDatum(me, 20), -1);
}

TEST_F(KeyDatums, OperationsRefuseThreadsThatMustNotWait) {
    const auto me = smallIdentity("kim.lab.test");
    for (const std::string name : {"PIF Facade", "JCERT thread"}) {
        SCOPED_TRACE(name);
        const JpsThread::Ptr t = JpsThread::create(name);
        auto pipe = PipeTObj<std::vector<int>>::create({});
        t->post([me, pipe] {
            pipe->write({JipMyKeyDatums::saveKeyDatums(me, "kim-pass", 20, false),
                         JipMyKeyDatums::removeKeyDatums(me, 20), JipMyKeyDatums::updatePubKeyDatum(me, 20)});
        });
        EXPECT_EQ(pipe->read(60), (std::vector<int>{-6, -6, -1}));
        t->join();
    }
    EXPECT_TRUE(rows(pubKey(*me)).empty());
}
