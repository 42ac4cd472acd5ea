// Diffie-Hellman groups, key pairs, the DIFFIE_HELLMAN parameter and Kij,
// checked against OpenSSL's own copies of the published primes and against
// secrets computed independently with BIGNUM.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>

#include "HcTestEnv.h"
#include "JipDH.h"
#include "crypto/JhcCryptoAdapter.h"
#include "detail/JipDhPrimes.h"
#include "JprLogCapture.h"
#include "JtvVal_DIFFIE_HELLMAN.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

const auto* const sEnv = ::testing::AddGlobalTestEnvironment(new Env);

struct Bn {
    BIGNUM* b;
    explicit Bn(BIGNUM* v = BN_new()) : b(v) {}
    ~Bn() { BN_free(b); }
    Bytes bytes() const {
        Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
        BN_bn2bin(b, out.data());
        return out;
    }
};

Bn fromBytes(const Bytes& v) { return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); }

}  // namespace

TEST(JipDhGroups, PublishedPrimes) {
    BIGNUM* (*const published[])(BIGNUM*) = {BN_get_rfc2409_prime_768, BN_get_rfc3526_prime_1536,
                                            BN_get_rfc3526_prime_3072, BN_get_rfc3526_prime_6144,
                                            BN_get_rfc3526_prime_8192};
    const std::size_t lengths[] = {48, 96, 192, 384, 768, 1024};
    for (unsigned id = 1; id <= 6; ++id) {
        const JipDhGroupIf& g = JipDhGroups::refById(id);
        EXPECT_EQ(g.id(), id);
        EXPECT_EQ(g.getG(), 2u);
        EXPECT_EQ(g.getP().size(), lengths[id - 1]) << id;
        if (id >= 2) {
            Bn p(published[id - 2](nullptr));
            EXPECT_EQ(g.getP(), p.bytes()) << "group " << id;
        }
    }
    // Group 1 has no OpenSSL copy: check that it is a 384-bit prime.
    Bn p1 = fromBytes(JipDhGroups::refById(1).getP());
    EXPECT_EQ(BN_num_bits(p1.b), 384);
    EXPECT_EQ(BN_check_prime(p1.b, nullptr, nullptr), 1);
}

TEST(JipDhGroups, UnknownIdsGiveThePlaceholder) {
    for (unsigned id : {0u, 7u, 255u}) {
        const JipDhGroupIf& g = JipDhGroups::refById(id);
        EXPECT_EQ(g.id(), 0u);
        EXPECT_EQ(g.getP(), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_EQ(g.getG(), 0u);
        EXPECT_FALSE(g.getLatestDH());
    }
}

TEST(JipDhGroups, OneSharedKeyPairPerGroup) {
    const JipDhGroupIf& g3 = JipDhGroups::refById(3);
    const auto a = g3.getLatestDH(), b = g3.getLatestDH();
    ASSERT_TRUE(a && a->hasKey());
    EXPECT_EQ(a, b);
    const auto pa = a->createParam(), pb = b->createParam();
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(Bytes(pa->buf(), pa->buf() + pa->bufLen()), Bytes(pb->buf(), pb->buf() + pb->bufLen()));
    // setLatestDH replaces it for every later user.
    const auto fresh = JipDH::create(g3);
    JipDhGroups::refById(3).setLatestDH(fresh);
    EXPECT_EQ(g3.getLatestDH(), fresh);
    JipDhGroups::refById(3).setLatestDH(a);
}

TEST(JtvVal_DIFFIE_HELLMAN, LengthsFollowTheMinimalPublicValue) {
    struct Case {
        std::size_t n;
        std::uint16_t length;
        std::uint32_t total;
    } cases[] = {{48, 49, 56}, {47, 48, 56}, {384, 385, 392}, {1, 2, 8}, {1024, 1025, 1032}};
    for (const Case& c : cases) {
        Bytes pub(c.n, 0xA5);
        const auto v = JtvVal_DIFFIE_HELLMAN::create(3, pub.data(), pub.size());
        ASSERT_TRUE(v) << c.n;
        EXPECT_EQ(v->tlvLength(), c.length);
        EXPECT_EQ(v->bufLen(), c.total);
        // The receiver reads group and value back from the packet's bytes.
        auto p = JipPacket::createBlank(JipPacket::pktype_I2, hit(1), hit(2));
        ASSERT_TRUE(p->appendParam(v));
        const auto rx = wire(*p);
        ASSERT_TRUE(rx);
        const auto got = rx->getParam(JtvTypes::DIFFIE_HELLMAN);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->getGroupId(), 3);
        const auto pv = got->getPublicValue();
        EXPECT_EQ(Bytes(pv.first, pv.first + pv.second), pub);
    }
    EXPECT_FALSE(JtvVal_DIFFIE_HELLMAN::create(3, nullptr, 0));
}

TEST(JipDH, BothSidesDeriveTheSameKijInEveryGroup) {
    for (unsigned id = 1; id <= 6; ++id) {
        const JipDhGroupIf& g = JipDhGroups::refById(id);
        const auto responder = g.getLatestDH();
        const auto initiator = JipDH::create(g);
        ASSERT_TRUE(responder && initiator && initiator->hasKey()) << id;
        // Each side reads the other's DIFFIE_HELLMAN off the wire.
        auto p1 = JipPacket::createBlank(JipPacket::pktype_R1, hit(1), hit(2));
        auto p2 = JipPacket::createBlank(JipPacket::pktype_I2, hit(2), hit(1));
        ASSERT_TRUE(p1->appendParam(responder->createParam()));
        ASSERT_TRUE(p2->appendParam(initiator->createParam()));
        const auto r1 = wire(*p1), i2 = wire(*p2);
        ASSERT_TRUE(r1 && i2);
        const auto kI = initiator->computeKij(*r1->getParam(JtvTypes::DIFFIE_HELLMAN));
        const auto kR = responder->computeKij(*i2->getParam(JtvTypes::DIFFIE_HELLMAN));
        ASSERT_TRUE(kI && kR) << id;
        EXPECT_EQ(kI->size(), g.getP().size());
        EXPECT_EQ(*kI, *kR) << "group " << id;
    }
}

TEST(JipDH, KijIsTheMinimalSecretFollowedByZeros) {
    // A peer whose private value the test knows: the secret is computed here
    // with BIGNUM and compared byte for byte, until one has a leading zero byte.
    const JipDhGroupIf& g = JipDhGroups::refById(1);
    const auto ours = g.getLatestDH();
    Bn p = fromBytes(g.getP()), two, x, y, s;
    Bn ourPub = fromBytes(ours->publicValue());
    BN_set_word(two.b, 2);
    BN_CTX* ctx = BN_CTX_new();
    bool sawShort = false;
    for (int tries = 0; tries < 4000 && !sawShort; ++tries) {
        BN_rand(x.b, 383, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(y.b, two.b, x.b, p.b, ctx);
        BN_mod_exp(s.b, ourPub.b, x.b, p.b, ctx);
        const Bytes peer = y.bytes(), secret = s.bytes();
        const auto kij = ours->computeKij(peer.data(), peer.size());
        ASSERT_TRUE(kij);
        Bytes expected = secret;
        expected.resize(48, 0);
        ASSERT_EQ(*kij, expected);
        sawShort = secret.size() < 48;
    }
    BN_CTX_free(ctx);
    EXPECT_TRUE(sawShort) << "no secret with a leading zero byte in 4000 tries";
}

TEST(JipDH, HostilePeerValuesGiveNoSecret) {
    const JipDhGroupIf& g = JipDhGroups::refById(1);
    const auto ours = g.getLatestDH();
    Bn p = fromBytes(g.getP()), pm1, pp1;
    BN_copy(pm1.b, p.b);
    BN_sub_word(pm1.b, 1);
    BN_copy(pp1.b, p.b);
    BN_add_word(pp1.b, 1);
    struct Case {
        const char* name;
        Bytes pub;
    } cases[] = {
        {"zero", {0}}, {"one", {1}}, {"p-1", pm1.bytes()}, {"p", p.bytes()}, {"p+1", pp1.bytes()},
        {"longer than p", Bytes(49, 0xFF)}, {"empty", {}},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        EXPECT_FALSE(ours->computeKij(c.pub.data(), c.pub.size())) << c.name;
        if (!c.pub.empty()) {
            EXPECT_TRUE(log.contains("DH shared secret cannot be computed")) << c.name;
        }
    }
    // A DIFFIE_HELLMAN of another group is refused before any arithmetic.
    const auto other = JipDhGroups::refById(2).getLatestDH()->createParam();
    JprLogCapture log;
    EXPECT_FALSE(ours->computeKij(*other));
    EXPECT_TRUE(log.contains("DH group mismatch: 2 vs 1."));
}

// Our exponents are short, a peer's may be as long as the prime (older
// builds of this system did so): both ends must still reach one Kij, each
// reading the other's DIFFIE_HELLMAN off the wire. The peer's side is
// computed here with BIGNUM from its own full-length private value.
TEST(JipDH, AgreesWithPeersThatUseFullLengthExponents) {
    BN_CTX* ctx = BN_CTX_new();
    for (unsigned id = 1; id <= 6; ++id) {
        const JipDhGroupIf& g = JipDhGroups::refById(id);
        Bn p = fromBytes(g.getP()), two, x, y, s;
        BN_set_word(two.b, 2);
        ASSERT_EQ(BN_rand(x.b, BN_num_bits(p.b) - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
        ASSERT_EQ(BN_mod_exp(y.b, two.b, x.b, p.b, ctx), 1);
        const Bytes peerPub = y.bytes();
        for (const auto& ours : {g.getLatestDH(), JipDH::create(g)}) {
            ASSERT_TRUE(ours && ours->hasKey()) << id;
            auto toPeer = JipPacket::createBlank(JipPacket::pktype_R1, hit(1), hit(2));
            auto toUs = JipPacket::createBlank(JipPacket::pktype_I2, hit(2), hit(1));
            ASSERT_TRUE(toPeer->appendParam(ours->createParam()));
            ASSERT_TRUE(toUs->appendParam(JtvVal_DIFFIE_HELLMAN::create(static_cast<std::uint8_t>(id), peerPub.data(),
                                                                        peerPub.size())));
            const auto atPeer = wire(*toPeer), atUs = wire(*toUs);
            ASSERT_TRUE(atPeer && atUs);
            // The value we send is as wide as ever: the minimal form of a
            // number spread over the whole group.
            const auto sent = atPeer->getParam(JtvTypes::DIFFIE_HELLMAN)->getPublicValue();
            EXPECT_GE(sent.second + 8, g.getP().size()) << id;
            Bn ourPub(BN_bin2bn(sent.first, static_cast<int>(sent.second), nullptr));
            ASSERT_EQ(BN_mod_exp(s.b, ourPub.b, x.b, p.b, ctx), 1);
            Bytes peerKij = s.bytes();
            peerKij.resize(g.getP().size(), 0);
            const auto kij = ours->computeKij(*atUs->getParam(JtvTypes::DIFFIE_HELLMAN));
            ASSERT_TRUE(kij) << id;
            EXPECT_EQ(*kij, peerKij) << "group " << id;
        }
    }
    BN_CTX_free(ctx);
}

// Private values are drawn from the whole short range and never beyond it;
// lengths the prime cannot take are refused.
TEST(JipDH, PrivateExponentsAreTwiceTheStrength) {
    const unsigned expected[] = {96, 144, 200, 275, 375, 400};
    for (unsigned id = 1; id <= 6; ++id) {
        const JipDhGroupIf& g = JipDhGroups::refById(id);
        const unsigned bits = dhPrivateBits(id);
        EXPECT_EQ(bits, expected[id - 1]) << id;
        unsigned longest = 0;
        for (int i = 0; i < 32; ++i) {
            const auto r = jhccrypto::dhGenerate(g.getP(), g.getG(), bits);
            ASSERT_TRUE(r.key) << id;
            const unsigned got = jhccrypto::dhPrivateBits(*r.key);
            EXPECT_LE(got, bits) << id;
            EXPECT_GE(got, 2u) << id;
            longest = std::max(longest, got);
        }
        EXPECT_EQ(longest, bits) << "group " << id << ": 32 draws never used the top bit";
    }
    EXPECT_EQ(dhPrivateBits(0), 0u);
    EXPECT_EQ(dhPrivateBits(7), 0u);
    const Bytes& p1 = JipDhGroups::refById(1).getP();
    for (unsigned bits : {0u, 1u, 383u, 384u, 4000u}) {
        const auto r = jhccrypto::dhGenerate(p1, 2, bits);
        EXPECT_FALSE(r.key) << bits;
        EXPECT_EQ(r.failedStep, 4) << bits;
    }
    EXPECT_TRUE(jhccrypto::dhGenerate(p1, 2, 382).key);
}

// For the groups OpenSSL knows by name it draws private values of the same
// length as ours (it refuses the 384- and 768-bit groups).
TEST(JipDH, ExponentLengthsMatchOpenSsl) {
    const struct {
        unsigned id;
        const char* name;
    } named[] = {{3, "modp_1536"}, {4, "modp_3072"}, {5, "modp_6144"}, {6, "modp_8192"}};
    for (const auto& n : named) {
        EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        ASSERT_TRUE(pc);
        ASSERT_EQ(EVP_PKEY_paramgen_init(pc), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_group_name(pc, n.name), 1) << n.name;
        EVP_PKEY* params = nullptr;
        ASSERT_EQ(EVP_PKEY_paramgen(pc, &params), 1) << n.name;
        EVP_PKEY_CTX_free(pc);
        // Same prime as ours.
        BIGNUM* p = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(params, "p", &p), 1);
        EXPECT_EQ(Bn(p).bytes(), JipDhGroups::refById(n.id).getP()) << n.name;
        int longest = 0;
        for (int i = 0; i < 32; ++i) {
            EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
            EVP_PKEY* key = nullptr;
            ASSERT_TRUE(kc && EVP_PKEY_keygen_init(kc) == 1 && EVP_PKEY_generate(kc, &key) == 1) << n.name;
            BIGNUM* x = nullptr;
            ASSERT_EQ(EVP_PKEY_get_bn_param(key, "priv", &x), 1);
            longest = std::max(longest, BN_num_bits(x));
            BN_clear_free(x);
            EVP_PKEY_free(key);
            EVP_PKEY_CTX_free(kc);
        }
        EVP_PKEY_free(params);
        EXPECT_EQ(static_cast<unsigned>(longest), dhPrivateBits(n.id)) << n.name;
    }
}
