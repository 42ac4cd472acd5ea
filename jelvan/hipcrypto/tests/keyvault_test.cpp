// Key vaults: KEYMAT, key positions, SPIs and ESP_INFO.
#include <gtest/gtest.h>

#include "HcTestEnv.h"
#include "JipKeyVault.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvVal_ESP_INFO.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

TEST(JipKeyVault, KeymatFollowsTheSha1ChainWithHitsInNumericOrder) {
    // The HITs, Kij and SOLUTION built below must be the ones vaultPair uses when its third
    // argument is 3, otherwise the two results cannot agree.
    const auto pair = vaultPair(1, 1, 3);
    ASSERT_TRUE(pair.a && pair.b);
    // Recomputed here from the definition: K1 = SHA-1(Kij | lower | higher | I | J | 1),
    // Kn = SHA-1(Kij | K(n-1) | n), 28 blocks, 16 zero bytes behind.
    const auto ha = hit(4), hb = hit(102);
    // Ordering the HITs by value, not by own and peer, lets both ends hash the same bytes.
    const JipHIT& lower = *ha < *hb ? *ha : *hb;
    const JipHIT& higher = *ha < *hb ? *hb : *ha;
    const Bytes kij = kijOf(192, 3);
    const auto sol = solution(3, 53);
    Bytes in(kij);
    in.insert(in.end(), lower.data(), lower.data() + 16);
    in.insert(in.end(), higher.data(), higher.data() + 16);
    in.insert(in.end(), sol->getI(), sol->getI() + 8);
    in.insert(in.end(), sol->getJ(), sol->getJ() + 8);
    in.push_back(1);
    Bytes expected = *JprCrypto::createSHA1MDBuf(in.data(), in.size());
    for (int n = 2; n <= 28; ++n) {
        Bytes step(kij);
        // A SHA-1 digest has 20 bytes, so the last 20 bytes gathered so far are the previous block
        // K(n-1).
        step.insert(step.end(), expected.end() - 20, expected.end());
        step.push_back(static_cast<std::uint8_t>(n));
        const auto k = JprCrypto::createSHA1MDBuf(step.data(), step.size());
        expected.insert(expected.end(), k->begin(), k->end());
    }
    // 28 blocks of 20 bytes make 560, and growing to 576 adds the 16 zero bytes.
    expected.resize(576, 0);
    EXPECT_EQ(Bytes(pair.a->keymat().begin(), pair.a->keymat().end()), expected);
    EXPECT_EQ(pair.a->keymat(), pair.b->keymat());
    // Exactly one end is the greater host. As the KEYMAT is the same for both, this flag is what
    // tells the ends which keys are for sending and which for receiving.
    EXPECT_NE(pair.a->isGreater(), pair.b->isGreater());
}

TEST(JipKeyVault, BothEndsSeeMirroredKeys) {
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        // Pairing suite with 7 - suite runs HIP suite 1 with ESP suite 6, 2 with 5 and so on, so
        // each suite is used in both places.
        const auto pair = vaultPair(suite, 7 - suite);
        ASSERT_TRUE(pair.a && pair.b) << suite;
        for (int kind = 0; kind < 8; ++kind) {
            const auto mine = pair.a->getKeyStringPtr(kind);
            // Own and peer keys lie four kinds apart: kind 1 here is kind 5 at the other end, and
            // kind 6 here is kind 2 there.
            const auto theirs = pair.b->getKeyStringPtr((kind + 4) % 8);
            ASSERT_TRUE(mine && theirs);
            EXPECT_EQ(*mine, *theirs) << "suite " << suite << " kind " << kind;
        }
        // The greater host's kind 0 is position 0.
        const auto& g = pair.a->isGreater() ? pair.a : pair.b;
        // This compares addresses, not contents: keyView points into the vault's KEYMAT, so a view
        // must not be used after its vault is gone.
        EXPECT_EQ(g->keyView(JipKeyVault::XKT_MY_HIP_ENC).first, g->keymat().data() + g->anchorOffset(0));
    }
}

// Each offset is the one before plus that key's length, with encryption and authentication keys
// taking turns, four HIP keys before four ESP keys. For 2/2 the lengths are 24 and 20, giving 0,
// 24, 44, 68 and so on. For 5/6 the encryption keys have length 0, so neighbours share an offset,
// and the step drops from 20 to 16 at the ESP half.
TEST(JipKeyVault, AnchorsBySuites) {
    struct Case {
        std::int32_t hip, esp;
        std::size_t anchors[8];
    } cases[] = {
        {1, 1, {0, 16, 36, 52, 72, 88, 108, 124}},
        {2, 2, {0, 24, 44, 68, 88, 112, 132, 156}},
        {3, 3, {0, 24, 40, 64, 80, 104, 120, 144}},
        {5, 6, {0, 0, 20, 20, 40, 40, 56, 56}},
        {4, 1, {0, 16, 36, 52, 72, 88, 108, 124}},
    };
    for (const Case& c : cases) {
        const auto pair = vaultPair(c.hip, c.esp);
        ASSERT_TRUE(pair.a);
        for (int pos = 0; pos < 8; ++pos) EXPECT_EQ(pair.a->anchorOffset(pos), c.anchors[pos]) << c.hip << "/" << c.esp;
    }
    // Suites without a cipher have empty encryption keys.
    const auto none = vaultPair(5, 6);
    // An empty key is still a non-null string, unlike the null pointer a vault returns when its
    // keys are not set up.
    EXPECT_EQ(none.a->getKeyStringPtr(JipKeyVault::XKT_MY_ESP_ENC)->size(), 0u);
    EXPECT_EQ(none.a->getKeyStringPtr(JipKeyVault::XKT_MY_ESP_AUTH)->size(), 16u);
}

TEST(JipKeyVault, PeerKeymatIndexPastTheEndLeavesNoKeys) {
    auto pair = vaultPair(2, 2);
    ASSERT_TRUE(pair.a);
    // The last key starts at 156 and has 20 bytes, so the keys span 176. From index 400 they end
    // at 576, exactly the KEYMAT's size; from 401 they would end at 577.
    EXPECT_TRUE(pair.a->setup_KeymatIndex_and_KeyAnchors(400));
    EXPECT_EQ(pair.a->anchorOffset(7), 400u + 156u);
    JprLogCapture log;
    EXPECT_FALSE(pair.a->setup_KeymatIndex_and_KeyAnchors(401));
    EXPECT_TRUE(log.contains("Invariant violated 'fA(kmIdx<=mKeymat.size())' : Key Index/Anchors overflow (401, 577, 576)!!!"));
    // A failed call also drops the index 400 that was valid before, so no stale keys can be used
    // afterwards.
    EXPECT_EQ(pair.a->keymatIndex(), 0xFFFF);
    EXPECT_FALSE(pair.a->getKeyStringPtr(0));
    // 0xFFFE + 176 is 65710, which would wrap to 174 in 16 bits and look like a fit. The index
    // must be refused all the same.
    EXPECT_FALSE(pair.a->setup_KeymatIndex_and_KeyAnchors(0xFFFE));
}

TEST(JipKeyVault, MissingInputsGiveNoVault) {
    const auto ha = hit(1), hb = hit(2);
    const Bytes kij = kijOf(48, 1);
    const auto sol = solution(1, 2);
    struct Case {
        const char* name;
        JipHIT::ConstPtr own, peer;
        Bytes kij;
        const JtvVal_SOLUTION* sol;
        std::int32_t hip, esp;
    } cases[] = {
        {"no own HIT", nullptr, hb, kij, sol.get(), 1, 1}, {"no peer HIT", ha, nullptr, kij, sol.get(), 1, 1},
        {"no Kij", ha, hb, {}, sol.get(), 1, 1},            {"no SOLUTION", ha, hb, kij, nullptr, 1, 1},
        {"no HIP suite", ha, hb, kij, sol.get(), -1, 1},    {"no ESP suite", ha, hb, kij, sol.get(), 1, -1},
    };
    // Each row lacks one input and has the others in order, so a refusal can only come from the
    // one named.
    for (const Case& c : cases) EXPECT_FALSE(JipKeyVault::create(c.own, c.peer, c.kij, c.sol, c.hip, c.esp)) << c.name;
    // Kinds run from 0 to 7. One outside that range throws instead of returning null.
    EXPECT_THROW(JipKeyVault::create(ha, hb, kij, sol.get(), 1, 1)->getKeyStringPtr(8), JpcException);
}

TEST(JipKeyVault, EqualityIgnoresOwnSpisOnly) {
    const auto ha = hit(1), hb = hit(2);
    const Bytes kij = kijOf(96, 9);
    const auto sol = solution(4, 5), otherJ = solution(4, 6);
    const auto v1 = JipKeyVault::create(ha, hb, kij, sol.get(), 1, 2);
    const auto v2 = JipKeyVault::create(ha, hb, kij, sol.get(), 1, 2);
    ASSERT_TRUE(v1 && v2);
    // Each vault draws its own SPI when made, so two vaults with the same inputs differ here and
    // still compare equal.
    EXPECT_NE(v1->newSpi(), v2->newSpi());
    EXPECT_TRUE(*v1 == *v2);
    EXPECT_FALSE(*v1 == *JipKeyVault::create(ha, hb, kij, otherJ.get(), 1, 2));
    EXPECT_FALSE(*v1 == *JipKeyVault::create(ha, hb, kij, sol.get(), 1, 3));
    // Swapping own and peer HIT leaves the KEYMAT the same but reverses the direction of the keys,
    // so the vaults are not equal.
    EXPECT_FALSE(*v1 == *JipKeyVault::create(hb, ha, kij, sol.get(), 1, 2));
    // The peer's SPI does count in the comparison, unlike the vault's own.
    v2->setPeerSpi(77);
    EXPECT_FALSE(*v1 == *v2);
}

// SPIs come from a per-process counter: this runs in a fresh process.
TEST(JipKeyVaultDeathTest, ThirdVaultOfAProcessGetsSpi258) {
    // The threadsafe style starts the test program again for the child, so the SPI counter begins
    // afresh. A plain fork would inherit the count left by the tests run before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto p = vaultPair(1, 1);  // two vaults: 256 and 257
            const auto third = JipKeyVault::create(hit(1), hit(2), kijOf(48, 1), solution(1, 2).get(), 1, 1);
            const bool ok = p.a->newSpi() == 256 && p.b->newSpi() == 257 && third->newSpi() == 258 &&
                            third->oldSpi() == 0 && third->peerSpi() == 0;
            std::_Exit(ok ? 0 : 1);  // no static destructors in the child
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JtvVal_ESP_INFO, BuildAndRead) {
    // The three numbers have a different value in every byte, so a swapped field or byte order
    // would show in the expected bytes.
    const auto v = JtvVal_ESP_INFO::create(0x0102, 0x03040506, 0x0708090A);
    ASSERT_TRUE(v);
    EXPECT_EQ(Bytes(v->buf(), v->buf() + v->bufLen()),
              (Bytes{0, 65, 0, 12, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto p = JipPacket::createBlank(JipPacket::pktype_I2, hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(v));
    const auto rx = wire(*p);
    const auto got = rx->getParam(JtvTypes::ESP_INFO);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getKeymatIndex(), 0x0102);
    EXPECT_EQ(got->getOldSpi(), 0x03040506u);
    EXPECT_EQ(got->getNewSpi(), 0x0708090Au);
    // Received sizes: 16 bytes with a length field of 5..12 only.
    struct Case {
        std::uint16_t len;
        std::size_t size;
        bool ok;
    } cases[] = {{12, 16, true}, {5, 16, true}, {4, 8, false}, {13, 24, false}, {12, 8, false}, {0, 4, false}};
    // The 4-byte header plus the length field is rounded up to a multiple of 8: 4 + 5 = 9 takes 16
    // bytes, 4 + 4 takes 8, and 4 + 13 = 17 takes 24. In the row 12/8 the buffer is shorter than
    // its length field claims.
    for (const Case& c : cases) {
        auto keep = std::make_shared<Bytes>(c.size, 0);
        (*keep)[1] = 65;
        if (c.size >= 4) (*keep)[3] = static_cast<std::uint8_t>(c.len);
        EXPECT_EQ(static_cast<bool>(JtvTypes::createValue(JtvTypeBase::n_ESP_INFO, keep->data(), keep->size())), c.ok)
            << c.len << "/" << c.size;
    }
}
