// The datums an identity is published with, the certificate datum the
// network identity signs, and the removal-token check a storing peer makes.
#include <gtest/gtest.h>

#include "HcTestEnv.h"
#include "JctUtils.h"
#include "JdbKeyDatums.h"
#include "JdbUtils.h"
#include "JtvVal_DHT_DATUM.h"

using namespace jelvan;
using namespace hctest;

namespace {
constexpr std::int64_t kWhen = 1262304000000000;  // 2010-01-01 in microseconds
}

// The identity's HIT is compared before and after, so the test shows that the same key comes back
// and not merely some key that parses.
TEST(JdbKeyDatums, PrivateKeyDatumRestoresTheIdentityWithItsPassphrase) {
    const auto d = JdbKeyDatums::createPrivKeyDatum(*Env::rsa, "s3cret", kWhen);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getKey(), "privkey.rsa.hcry.example");
    EXPECT_EQ(d->getAnnex(), "");
    EXPECT_EQ(d->getNonce(), 0);
    EXPECT_EQ(d->getTTL(), 0);
    // The datum is signed by the very identity whose private key it carries, so that identity's
    // own public key checks it.
    EXPECT_TRUE(d->isSIGValid(*Env::rsa));
    const auto back = JipMyHostID::createFromPrivKeyStr("rsa.hcry.example", d->getValue(), false, "s3cret");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->refHITPtr(), *Env::rsa->refHITPtr());
    // A wrong passphrase gives a null pointer rather than an identity with a different key.
    EXPECT_FALSE(JipMyHostID::createFromPrivKeyStr("rsa.hcry.example", d->getValue(), false, "wrong"));
    // With the last argument true a datum is still made, but its value is empty and holds no key.
    EXPECT_EQ(JdbKeyDatums::createPrivKeyDatum(*Env::rsa, "s3cret", kWhen, true)->getValue(), "");
}

TEST(JdbKeyDatums, PublicKeyDatumRebuildsTheIdentityByHit) {
    const auto d = JdbKeyDatums::createPubKeyDatum(*Env::dsa, kWhen);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getKey(), "pubkey_" + to_string(*Env::dsa->refHITPtr()));
    EXPECT_EQ(d->getAnnex(), "dsa.hcry.example");
    EXPECT_EQ(d->getTTL(), 0);
    // The annex holds the host name and the value holds the public key, and these two are all that
    // create needs. The HIT is worked out again from the key, so it must match the one in the
    // datum's key.
    const auto id = JipHostID::create(d->getAnnex(), d->getValue());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id->refHITPtr(), *Env::dsa->refHITPtr());
}

TEST(JctUtils, CertificateDatumPassesTheDaemonsCheck) {
    // The lifetime is given in seconds while kWhen counts microseconds: 7 * 86400 = 604800
    // seconds, which the check below returns as kWhen + 604800000000.
    const auto d = JctUtils::createJCertDtm(*Env::dsa, *Env::rsa->refHITPtr(), 7 * 86400, kWhen, 5);
    ASSERT_TRUE(d);
    std::uint64_t exp = 0;
    EXPECT_TRUE(JctUtils::checkJCertDtm(d, Env::rsa->refHITPtr(), Env::dsa, exp));
    EXPECT_EQ(exp, static_cast<std::uint64_t>(kWhen) + 7ull * 86400000000ull);
    // Checked for another HIT or with another signer it is refused.
    EXPECT_FALSE(JctUtils::checkJCertDtm(d, Env::dsa->refHITPtr(), Env::dsa, exp));
    EXPECT_FALSE(JctUtils::checkJCertDtm(d, Env::rsa->refHITPtr(), Env::rsa, exp));
    // A certificate never lives for ever.
    EXPECT_FALSE(JctUtils::createJCertDtm(*Env::dsa, *Env::rsa->refHITPtr(), 0, kWhen, 5));
}

// A removal token proves that whoever put a value wants it gone. It starts with a hash tied to the
// put, followed by the putter's signature, so each row breaks one of these bindings and expects a
// refusal.
TEST(JdbUtils, RemovalTokenCheckTable) {
    const auto put = JtvVal_DHT_DATUM::create(*Env::rsa, "presence", "online", "", 12, 300, kWhen);
    // This differs from put in its value alone, so a token made for "online" must not remove it.
    const auto other = JtvVal_DHT_DATUM::create(*Env::rsa, "presence", "away", "", 12, 300, kWhen);
    const std::string good = *JdbUtils::createRemLicStr(*Env::rsa, 12, "online", "presence");
    std::string flipped = good;
    // The last byte lies in the signature and the first byte in the hash, so the two altered
    // tokens break different parts.
    flipped.back() ^= 1;
    std::string wrongHash = good;
    wrongHash[0] ^= 1;
    const std::string byOther = *JdbUtils::createRemLicStr(*Env::dsa, 12, "online", "presence");
    // This datum carries the token as its value, with -1 where put has 12. A removal cannot itself
    // be the target of a token.
    const auto removal = JtvVal_DHT_DATUM::create(*Env::rsa, "presence", good, "", -1, 300, kWhen);
    struct Case {
        const char* name;
        std::string token;
        const JtvVal_DHT_DATUM& target;
        const JipHostID& creator;
        bool valid;
    } cases[] = {
        {"good token", good, *put, *Env::rsa, true},
        {"tampered signature", flipped, *put, *Env::rsa, false},
        {"tampered hash", wrongHash, *put, *Env::rsa, false},
        {"token for another value", good, *other, *Env::rsa, false},
        {"token signed by another identity", byOther, *put, *Env::rsa, false},
        {"creator is not the putter", good, *put, *Env::dsa, false},
        {"four bytes only", good.substr(0, 4), *put, *Env::rsa, false},
        {"target is a removal", good, *removal, *Env::rsa, false},
    };
    for (const Case& c : cases) EXPECT_EQ(JdbUtils::isRemLicValid(c.token, c.target, c.creator), c.valid) << c.name;
    // The hash can be read from the token without the signer's key, and equals the one the put
    // computes for itself. Three bytes are too few to hold it, which gives 0xFFFFFFFF.
    EXPECT_EQ(JdbUtils::remLicHash4PNVK(good), put->calcHash4PNVK());
    EXPECT_EQ(JdbUtils::remLicHash4PNVK("abc"), 0xFFFFFFFFu);
}
