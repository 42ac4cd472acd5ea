// The kept per-direction sack state: sealing from parts into the caller's
// buffer, opening in place, the receive window, and re-keying when the
// vault's keys change.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "HcTestEnv.h"
#include "JisReplayWindow.h"
#include "JisXform.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return b;
}

Bytes sealParts(const JipKeyVault& v, const std::vector<Bytes>& parts) {
    std::vector<boost::asio::const_buffer> bufs;
    for (const Bytes& p : parts) bufs.emplace_back(p.data(), p.size());
    Bytes out(kSackWorkBytes);
    out.resize(JisXform::sealInto(v, bufs.data(), bufs.size(), out.data(), out.size()));
    return out;
}

// A suite-5 body (no cipher) with any sequence number and a valid ICV.
Bytes signedBody(const JipKeyVault& sender, std::uint32_t seq, const Bytes& plain) {
    const auto auth = sender.keyView(JipKeyVault::XKT_MY_ESP_AUTH);
    Bytes b(8 + plain.size() + 20);
    const std::uint32_t spi = sender.peerSpi();
    const std::uint8_t head[8] = {std::uint8_t(spi >> 24), std::uint8_t(spi >> 16), std::uint8_t(spi >> 8),
                                  std::uint8_t(spi),       std::uint8_t(seq >> 24), std::uint8_t(seq >> 16),
                                  std::uint8_t(seq >> 8),  std::uint8_t(seq)};
    std::memcpy(b.data(), head, 8);
    std::memcpy(b.data() + 8, plain.data(), plain.size());
    unsigned int n = 0;
    HMAC(EVP_sha1(), auth.first, static_cast<int>(auth.second), b.data(), 8 + plain.size(),
         b.data() + 8 + plain.size(), &n);
    return b;
}

JisXform::OpenResult openCopy(const JipKeyVault& v, Bytes body, bool antiReplay, Bytes* payload = nullptr) {
    JisXform::Opened o;
    Bytes plain(body.size());
    const auto r = JisXform::open(v, body.data(), body.size(), plain.data(), o, antiReplay);
    if (payload && r == JisXform::OPEN_OK) *payload = Bytes(plain.begin(), plain.begin() + static_cast<long>(o.length));
    return r;
}

}  // namespace

TEST(JisReplayWindow, AcceptsEachNumberOnceInsideTheWindow) {
    struct Step {
        std::uint32_t seq;
        bool accepted;
    } steps[] = {
        {1025, true},  {1025, false}, {1030, true},  {1026, true},  {1026, false}, {1030, false},
        {1029, true},  {1093, true},  {1030, false}, {1029, false}, {1094, true},  {1031, true},
        {1030, false}, {5000, true},  {4937, true},  {4936, false}, {4999, true},  {5000, false},
    };
    JisReplayWindow w;
    for (const Step& s : steps) {
        const bool ok = w.check(s.seq);
        EXPECT_EQ(ok, s.accepted) << s.seq;
        if (ok) w.update(s.seq);
    }
    EXPECT_EQ(w.top(), 5000u);
}

TEST(JisReplayWindow, FollowsTheCounterAcrossItsWrap) {
    JisReplayWindow w;
    for (std::uint32_t seq : {0xFFFFFFF0u, 0xFFFFFFFFu, 0u, 3u}) {
        ASSERT_TRUE(w.check(seq)) << seq;
        w.update(seq);
    }
    EXPECT_EQ(w.top(), 3u);
    EXPECT_FALSE(w.check(0xFFFFFFFFu));
    EXPECT_TRUE(w.check(0xFFFFFFFEu));
    // Half the number space behind is old, not new.
    EXPECT_FALSE(w.check(0x80000004u));
}

TEST(JisXformState, SealingFromPartsEqualsSealingTheWhole) {
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        const auto pair = vaultPair(1, suite, static_cast<std::uint8_t>(40 + suite));
        const Bytes a = pattern(13, 1), b = pattern(700, 2), c = pattern(1, 3);
        const Bytes body = sealParts(*pair.a, {a, b, c});
        ASSERT_EQ(body.size(), JisXform::sealedLength(suite, 714)) << suite;
        Bytes payload;
        ASSERT_EQ(openCopy(*pair.b, body, true, &payload), JisXform::OPEN_OK) << suite;
        Bytes all = a;
        all.insert(all.end(), b.begin(), b.end());
        all.insert(all.end(), c.begin(), c.end());
        EXPECT_EQ(payload, all) << suite;
        // The allocating form reads the same body.
        const auto back = JisXform::decryptInbBuff(*pair.b, body.data(), body.size());
        ASSERT_TRUE(back) << suite;
        EXPECT_EQ(*back, all) << suite;
    }
}

TEST(JisXformState, OpensInPlace) {
    const auto pair = vaultPair(1, 1, 61);
    const Bytes frame = pattern(1400, 9);
    Bytes body = sealParts(*pair.a, {frame});
    JisXform::Opened o;
    std::uint8_t* plain = body.data() + 8 + 16;
    ASSERT_EQ(JisXform::open(*pair.b, body.data(), body.size(), plain, o, true), JisXform::OPEN_OK);
    EXPECT_EQ(Bytes(plain, plain + o.length), frame);
}

TEST(JisXformState, ReplayedAndOldBodiesAreDroppedQuietly) {
    const auto pair = vaultPair(1, 5, 62);
    const Bytes plain = {1, 2, 3, 4, 5, 6, 2, 0x42};
    JprLogCapture log(JLL_NOTICE);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), true), JisXform::OPEN_OK);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), true), JisXform::OPEN_REPLAYED);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 1936, plain), true), JisXform::OPEN_REPLAYED);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 1937, plain), true), JisXform::OPEN_OK);
    EXPECT_TRUE(log.text().empty()) << log.text();
    // Without the window the same body opens again (the stateless form).
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), false), JisXform::OPEN_OK);
}

TEST(JisXformState, AForgedSackDoesNotMoveTheWindow) {
    const auto pair = vaultPair(1, 5, 63);
    const Bytes plain = {1, 2, 3, 4, 5, 6, 2, 0x42};
    Bytes forged = signedBody(*pair.a, 900000, plain);
    forged.back() ^= 1;
    {
        JprLogCapture log;
        EXPECT_EQ(openCopy(*pair.b, forged, true), JisXform::OPEN_REFUSED);
        EXPECT_TRUE(log.contains("inbound buffer authentication error."));
    }
    // A body refused for its padding after the ICV verified does not move it either.
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 800000, {1, 2, 3, 4, 5, 6, 200, 0x42}), true),
              JisXform::OPEN_REFUSED);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 3000, plain), true), JisXform::OPEN_OK);
}

TEST(JisXformState, NewKeysRekeyTheKeptContexts) {
    auto pair = vaultPair(1, 1, 64);
    const Bytes frame = pattern(200, 5);
    const Bytes before = sealParts(*pair.a, {frame});
    ASSERT_EQ(openCopy(*pair.b, before, true), JisXform::OPEN_OK);
    // Both ends move to another key index (as an UPDATE would).
    ASSERT_TRUE(pair.a->setup_KeymatIndex_and_KeyAnchors(40));
    ASSERT_TRUE(pair.b->setup_KeymatIndex_and_KeyAnchors(40));
    const Bytes after = sealParts(*pair.a, {frame});
    Bytes payload;
    ASSERT_EQ(openCopy(*pair.b, after, true, &payload), JisXform::OPEN_OK);
    EXPECT_EQ(payload, frame);
    // The old body no longer verifies under the new keys.
    JprLogCapture log;
    EXPECT_EQ(openCopy(*pair.b, before, false), JisXform::OPEN_REFUSED);
}

TEST(JisXformState, BodiesThatDoNotFitTheCallersBufferAreRefused) {
    const auto pair = vaultPair(1, 1, 65);
    const Bytes frame = pattern(100, 1);
    const boost::asio::const_buffer part(frame.data(), frame.size());
    Bytes out(155);
    JprLogCapture log;
    EXPECT_EQ(JisXform::sealInto(*pair.a, &part, 1, out.data(), out.size()), 0u);
    EXPECT_TRUE(log.contains("outbound sack body does not fit: 156 > 155"));
    out.resize(156);
    EXPECT_EQ(JisXform::sealInto(*pair.a, &part, 1, out.data(), out.size()), 156u);
}

TEST(JisXformState, GatheredPayloadsUpTo2743BytesAreSealed) {
    const auto pair = vaultPair(1, 1, 66);
    const Bytes a(1500, 1), b(1243, 2), c(1244, 2);
    const auto ok = JisXform::encryptOutbAsBuffs({boost::asio::buffer(a), boost::asio::buffer(b)}, *pair.a);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), JisXform::sealedLength(1, 2743));
    JprLogCapture log;
    EXPECT_FALSE(JisXform::encryptOutbAsBuffs({boost::asio::buffer(a), boost::asio::buffer(c)}, *pair.a));
    EXPECT_TRUE(log.contains("No room for Trailer: max: 3000, used: 2744."));
}
