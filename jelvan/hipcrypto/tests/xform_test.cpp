// Transform suites and their choice, HIP_TRANSFORM / ESP_TRANSFORM, the sack
// body in both directions and the ENCRYPTED parameter.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "HcTestEnv.h"
#include "JhcEncrypted.h"
#include "JhcRandom.h"
#include "JhcSuites.h"
#include "JisXform.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvVal_ENCRYPTED.h"
#include "JtvVal_ESP_TRANSFORM.h"
#include "JtvVal_HIP_TRANSFORM.h"
#include "JtvVal_HOST_ID.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Leaves MAX_ESP_TRAILER_SIZE zero bytes behind the n data bytes, because encryptOutbBuff writes
// the padding and trailer into the caller's buffer. A buffer of exactly n bytes would be refused
// for lack of room.
Bytes frame(std::size_t n, std::uint8_t seed = 0x11) {
    Bytes b(n + MAX_ESP_TRAILER_SIZE);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

bool failingSource(std::uint8_t*, std::size_t) { return false; }

// Swaps the random source for the lifetime of the object. setSource hands back the previous one,
// and the destructor restores it even when a failed assertion leaves the test early, so later
// tests can still draw IVs.
struct FailingRandom {
    FailingRandom() : saved(JhcRandom::setSource(failingSource)) {}
    ~FailingRandom() { JhcRandom::setSource(saved); }
    JhcRandom::Source saved;
};

// The bytes are handed to the caller through keep, so that they live as long as the value that was
// read from them. The result is null when the parameter is refused.
JtvValueBase::Ptr received(std::uint16_t type, const Bytes& bytes, std::shared_ptr<Bytes>& keep) {
    keep = std::make_shared<Bytes>(bytes);
    return JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(type), keep->data(), keep->size());
}

}  // namespace

TEST(JhcSuites, ChoiceOfTheLowestCommonSuite) {
    // Suite n is bit n of the mask: the suites 1 to 6 give 2 + 4 + 8 + 16 + 32 + 64 = 0x7E, and
    // bit 0 stays clear.
    const std::uint32_t all = JhcSuites::maskOf({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(all, 0x7Eu);
    struct Case {
        JhcSuites::SuiteSet offer;
        std::int32_t chosen;
    } cases[] = {{{4, 2}, 2}, {{6}, 6}, {{1, 2, 3, 4, 5, 6}, 1}, {{7, 8}, -1}, {{}, -1}, {{0, 5}, 5}};
    // The order of the offer does not matter, the lowest common bit wins: 4 and 2 choose 2. With
    // nothing in common the answer is -1, and the 0 in the last offer finds no partner in the
    // other mask.
    for (const Case& c : cases) EXPECT_EQ(JhcSuites::choose(JhcSuites::maskOf(c.offer), all), c.chosen);
    // The masks are 0x6 and 0xC. They share 0x4, which is suite 2.
    EXPECT_EQ(JhcSuites::choose(JhcSuites::maskOf({1, 2}), JhcSuites::maskOf({2, 3})), 2);
    // The responder wants an I2 that lists exactly the chosen suite.
    EXPECT_FALSE(JhcSuites::isExactly(JhcSuites::maskOf({1, 2}), 1));
    EXPECT_TRUE(JhcSuites::isExactly(JhcSuites::maskOf({1}), 1));
}

TEST(JtvVal_HIP_TRANSFORM, BuildAndReadOffers) {
    const auto one = JtvVal_HIP_TRANSFORM::create({1});
    ASSERT_TRUE(one);
    // Four header bytes and one two-byte id make 6, which is padded to 8. The length field counts
    // the id alone, without header or padding.
    EXPECT_EQ(one->bufLen(), 8u);
    EXPECT_EQ(one->tlvLength(), 2);
    // The ids are given in falling order but appear on the wire in rising order. Type 0x0241 is
    // 577, and the length 12 is six ids of two bytes.
    const auto six = JtvVal_HIP_TRANSFORM::create({6, 5, 4, 3, 2, 1});
    ASSERT_TRUE(six);
    EXPECT_EQ(Bytes(six->buf(), six->buf() + six->bufLen()),
              (Bytes{0x02, 0x41, 0, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}));
    EXPECT_EQ(six->value(), 0x7Eu);
    // An offer must hold between one and six ids; none at all and seven both give null.
    EXPECT_FALSE(JtvVal_HIP_TRANSFORM::create({}));
    EXPECT_FALSE(JtvVal_HIP_TRANSFORM::create({1, 2, 3, 4, 5, 6, 7}));
    const auto esp = JtvVal_ESP_TRANSFORM::create({2, 4});
    ASSERT_TRUE(esp);
    // The ESP form has a reserved two-byte word before the ids, so the length is 2 + 2 * 2 = 6,
    // and the 10 bytes with the header are padded to 16. Suites 2 and 4 give the mask 0x4 + 0x10 =
    // 0x14.
    EXPECT_EQ(Bytes(esp->buf(), esp->buf() + esp->bufLen()), (Bytes{0x0F, 0xFF, 0, 6, 0, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(esp->value(), 0x14u);
}

// Being accepted and offering something are separate here. Several odd parameters are read without
// error but give the mask 0, which has no suite in common with anybody, while others are refused
// outright and yield no value.
TEST(JtvVal_HIP_TRANSFORM, HostileOffers) {
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes bytes;
        bool accepted;
        std::uint32_t mask;
    } cases[] = {
        {"HIP no id", 577, {0x02, 0x41, 0, 0, 0, 0, 0, 0}, true, 0},
        {"HIP one id", 577, {0x02, 0x41, 0, 2, 0, 4, 0, 0}, true, 0x10},
        {"HIP id 33 wraps", 577, {0x02, 0x41, 0, 2, 0, 33, 0, 0}, true, 0x2},
        {"HIP 24 bytes", 577, Bytes(24, 0), false, 0},
        {"ESP seven ids", 4095, {0x0F, 0xFF, 0, 16, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}, true, 0},
        {"ESP reserved 1", 4095, {0x0F, 0xFF, 0, 4, 0, 1, 0, 1}, false, 0},
        {"ESP only reserved", 4095, {0x0F, 0xFF, 0, 2, 0, 0, 0, 0}, true, 0},
        {"ESP length 1", 4095, {0x0F, 0xFF, 0, 1, 0, 0, 0, 0}, true, 0},
        {"ESP 32 bytes", 4095, Bytes(32, 0), false, 0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Bytes> keep;
        JprLogCapture log;
        const auto v = received(c.type, c.bytes, keep);
        ASSERT_EQ(static_cast<bool>(v), c.accepted) << c.name;
        if (!v) continue;
        // The cast is unchecked. It relies on createValue picking the class by the type number, so
        // the type tested here must be the one that was passed in.
        const std::uint32_t mask = c.type == 577 ? std::static_pointer_cast<JtvVal_HIP_TRANSFORM>(v)->value()
                                                 : std::static_pointer_cast<JtvVal_ESP_TRANSFORM>(v)->value();
        EXPECT_EQ(mask, c.mask) << c.name;
    }
    JprLogCapture log;
    std::shared_ptr<Bytes> keep;
    // The 1 in the reserved word asks for 64-bit sequence numbers. This offer is refused with a
    // message of its own, although its single suite id would be acceptable.
    EXPECT_FALSE(received(4095, {0x0F, 0xFF, 0, 4, 0, 1, 0, 1}, keep));
    EXPECT_TRUE(log.contains("64-bit ESP sequence num. requested but unsupported yet."));
}

TEST(JisXform, BodySizesAndPadding) {
    // The pad is block - (data + 2) % block, so it runs from 1 to a whole block and is never 0.
    // Suite 1 with 100 bytes: 102 % 16 = 6, pad 10, body 8 + 16 + 112 + 20 = 156. With 110 bytes
    // the remainder is 0 and the pad is 16. Suite 5 has no IV and pads to 4 bytes: 8 + 104 + 20 =
    // 132.
    struct Case {
        std::int32_t suite;
        std::size_t data;
        std::size_t pad;
        std::size_t body;
    } cases[] = {
        {1, 100, 10, 156}, {1, 110, 16, 172}, {1, 0, 14, 60},  {5, 100, 2, 132}, {6, 102, 4, 132},
        {3, 100, 2, 136},  {2, 6, 8, 52},     {4, 1400, 6, 1444}, {1, 1400, 6, 1452},
    };
    for (const Case& c : cases) {
        const auto pair = vaultPair(1, c.suite);
        ASSERT_TRUE(pair.a);
        Bytes buf = frame(c.data);
        // The data length is passed separately because the buffer is larger than the data; its
        // size only says how much room the trailer has.
        const auto body = JisXform::encryptOutbBuff(buf, c.data, *pair.a);
        ASSERT_TRUE(body) << c.suite << "/" << c.data;
        EXPECT_EQ(body->size(), c.body) << c.suite << "/" << c.data;
        // The trailer is written in the caller's buffer: 1, 2, ..., pad, pad length, 0x42.
        for (std::size_t i = 0; i < c.pad; ++i) EXPECT_EQ(buf[c.data + i], i + 1);
        // The pad length stands directly behind the padding and does not count itself or the next
        // header. The receiver reads it from the second last byte to find the end of the data.
        EXPECT_EQ(buf[c.data + c.pad], c.pad) << c.suite << "/" << c.data;
        EXPECT_EQ(buf[c.data + c.pad + 1], 0x42);
        // SPI: the peer's inbound SPI.
        EXPECT_EQ((std::uint32_t((*body)[0]) << 24 | (*body)[1] << 16 | (*body)[2] << 8 | (*body)[3]),
                  pair.a->peerSpi());
    }
}

TEST(JisXform, RoundTripsForAllSuites) {
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        const auto pair = vaultPair(2, suite, static_cast<std::uint8_t>(suite));
        ASSERT_TRUE(pair.a && pair.b);
        // Lengths below, at and above a block edge, the empty payload, and 2700, which is just
        // under the largest size that still leaves room for a trailer.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{100},
                              std::size_t{1400}, std::size_t{2700}}) {
            Bytes buf = frame(n, static_cast<std::uint8_t>(n));
            // Copied before sealing, so the comparison does not depend on what the call does to
            // the buffer.
            const Bytes data(buf.begin(), buf.begin() + static_cast<long>(n));
            const auto body = JisXform::encryptOutbBuff(buf, n, *pair.a);
            ASSERT_TRUE(body) << suite << "/" << n;
            const auto back = JisXform::decryptInbBuff(*pair.b, body->data(), body->size());
            ASSERT_TRUE(back) << suite << "/" << n;
            EXPECT_EQ(*back, data) << suite << "/" << n;
            // The sender's own keys do not open it: the direction matters.
            JprLogCapture log;
            // Each end has one key set for sending and one for receiving. The sender looks for a
            // body from its peer here, so the ICV does not verify and a body reflected to its
            // origin is refused.
            EXPECT_FALSE(JisXform::decryptInbBuff(*pair.a, body->data(), body->size()));
        }
    }
}

TEST(JisXform, TamperedBodiesAreRefused) {
    const auto pair = vaultPair(1, 1);
    Bytes buf = frame(100);
    const auto body = JisXform::encryptOutbBuff(buf, 100, *pair.a);
    ASSERT_TRUE(body);
    // In this body of 156 bytes these are the last and the first ICV byte, a ciphertext byte, one
    // of the IV (8 to 23), one of the sequence number (4 to 7) and one of the SPI. The ICV covers
    // everything before it, so one changed bit gives the same refusal wherever it is.
    for (std::size_t at : {body->size() - 1, body->size() - 20, std::size_t{30}, std::size_t{9}, std::size_t{5},
                           std::size_t{0}}) {
        Bytes bad = *body;
        bad[at] ^= 0x01;
        JprLogCapture log;
        EXPECT_FALSE(JisXform::decryptInbBuff(*pair.b, bad.data(), bad.size())) << at;
        EXPECT_TRUE(log.contains("inbound buffer authentication error.")) << at;
    }
}

TEST(JisXform, HostileBodies) {
    // Suite 5 has no cipher: the test can make bodies with a valid ICV whose
    // plaintext says anything.
    const auto pair = vaultPair(1, 5);
    const auto auth = pair.a->keyView(JipKeyVault::XKT_MY_ESP_AUTH);
    auto signedBody = [&](const Bytes& plain) {
        // A fixed header with SPI 256 and sequence number 1025. All cases may share the number
        // because decryptInbBuff keeps no record of those it has seen.
        const std::uint8_t head[8] = {0, 0, 1, 0, 0, 0, 4, 1};
        Bytes b(8 + plain.size() + 20);
        std::memcpy(b.data(), head, 8);
        std::memcpy(b.data() + 8, plain.data(), plain.size());
        unsigned int n = 0;
        HMAC(EVP_sha1(), auth.first, static_cast<int>(auth.second), b.data(), 8 + plain.size(),
             b.data() + 8 + plain.size(), &n);
        return b;
    };
    // A null line marks the case that has to open. The all-zero bodies have no valid ICV either,
    // yet the short and uneven ones are reported for their size: the lengths are checked before
    // the ICV is computed, and the padding only after it has verified.
    struct Case {
        const char* name;
        Bytes body;
        const char* line;
    } cases[] = {
        {"empty", {}, "inbound sack body too short: 0 bytes"},
        {"header only", Bytes(8, 0), "inbound sack body too short: 8 bytes"},
        {"no whole block", Bytes(8 + 3 + 20, 0), "inbound sack body too short"},
        {"odd ciphertext", Bytes(8 + 6 + 20, 0), "inbound sack ciphertext not whole blocks: 6 bytes"},
        {"pad past plaintext", signedBody({1, 2, 200, 0x42}), "inbound sack pad length past its plaintext: 200 of 4"},
        {"pad of exactly all", signedBody({9, 9, 2, 0x42}), nullptr},
        {"bad icv", Bytes(8 + 4 + 20, 0), "inbound buffer authentication error."},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        const auto out = JisXform::decryptInbBuff(*pair.b, c.body.data(), c.body.size());
        if (c.line == nullptr) {
            ASSERT_TRUE(out) << c.name;
            // The plaintext is 9, 9, 2, 0x42: two pad bytes and two trailer bytes use up all four.
            // The result is present but empty, which differs from a refusal, where there is no
            // result.
            EXPECT_TRUE(out->empty()) << c.name;
            continue;
        }
        EXPECT_FALSE(out) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
    }
    // Suite 1: a body too short for one block behind the IV.
    const auto aes = vaultPair(1, 1);
    JprLogCapture log;
    // Header, IV and ICV add up to 44 bytes and leave nothing to decrypt. A cipher suite needs at
    // least one block more.
    Bytes shortBody(8 + 16 + 20, 0);
    EXPECT_FALSE(JisXform::decryptInbBuff(*aes.b, shortBody.data(), shortBody.size()));
    EXPECT_TRUE(log.contains("inbound sack body too short: 44 bytes (suite 1)."));
}

// A flood of junk bodies from one source writes a few lines about it, not
// one per body: the rest are counted and reported once.
TEST(JisXform, JunkFromOneSourceWritesABoundedNumberOfLines) {
    const auto pair = vaultPair(1, 1);
    Bytes buf = frame(100);
    const auto body = JisXform::encryptOutbBuff(buf, 100, *pair.a);
    ASSERT_TRUE(body);
    Bytes badIcv = *body;
    badIcv.back() ^= 0x01;
    // Each case fails at a different check and so writes a different line. Cutting 3 bytes off the
    // end leaves 153, of which 109 count as ciphertext, and that is not a multiple of 16.
    struct Case {
        const char* name;
        Bytes body;
        const char* line;
    } cases[] = {
        {"bad icv", badIcv, "inbound buffer authentication error."},
        {"not whole blocks", Bytes(body->begin(), body->end() - 3), "inbound sack ciphertext not whole blocks"},
        {"too short", Bytes(30, 0), "inbound sack body too short"},
    };
    const JprDropLimits limits;
    for (const Case& c : cases) {
        JprLogCapture log(JLL_NOTICE);
        // Names the source for the drops that happen while this object is in scope, so it has to
        // be created before the loop and outlive the flush below.
        const JprDropSource from([](const void*) { return std::string("ipv4:udp:198.51.100.7:4000"); }, nullptr);
        for (int i = 0; i < 200; ++i) EXPECT_FALSE(JisXform::decryptInbBuff(*pair.b, c.body.data(), c.body.size()));
        // Writes the pending count now. Without it the summary of the suppressed lines might not
        // be there yet when the log is examined.
        JprLog::instance().flushDropReports(true);
        EXPECT_GE(log.count(c.line), 1u) << c.name;
        // At least one line must appear, so that a fault can be noticed at all, and no more than
        // the configured burst however many bodies arrive.
        EXPECT_LE(log.count(c.line), limits.burst) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("similar lines suppressed")) << c.name;
        EXPECT_TRUE(log.contains("198.51.100.7")) << c.name << ": " << log.text();
    }
}

TEST(JisXform, OutboundLimits) {
    const auto pair = vaultPair(1, 1);
    {
        // Leaves 256 bytes behind the data, one less than sealing asks for. The check goes by the
        // space in the buffer and not by the 10 pad bytes that this length would really need.
        Bytes buf(100 + 256);
        JprLogCapture log;
        EXPECT_FALSE(JisXform::encryptOutbBuff(buf, 100, *pair.a));
        EXPECT_TRUE(log.contains("No room for Trailer: max: 356, used: 100."));
    }
    {
        // The buffer has 300 bytes to spare, so the trailer check passes and the limit on the size
        // of the whole body is what refuses it.
        Bytes buf(2960 + 300);
        JprLogCapture log;
        EXPECT_FALSE(JisXform::encryptOutbBuff(buf, 2960, *pair.a));
        EXPECT_TRUE(log.contains("outbound sack body too large"));
    }
    {
        // Lives in its own block so that the normal source is back before the gathered payload
        // below is sealed, which needs a random IV. Without one nothing may be sent, so the result
        // is empty.
        FailingRandom noRandom;
        Bytes buf = frame(10);
        JprLogCapture log;
        EXPECT_FALSE(JisXform::encryptOutbBuff(buf, 10, *pair.a));
        EXPECT_TRUE(log.contains("unable to seed IV randomly."));
    }
    // Three buffers of 100, 1 and 400 bytes have to come out as one payload of 501 bytes in the
    // order of the list.
    const Bytes p1(100, 1), p2(1, 2), p3(400, 3);
    const JisXform::BufList parts = {boost::asio::buffer(p1), boost::asio::buffer(p2), boost::asio::buffer(p3)};
    const auto body = JisXform::encryptOutbAsBuffs(parts, *pair.a);
    ASSERT_TRUE(body);
    const auto back = JisXform::decryptInbBuff(*pair.b, body->data(), body->size());
    Bytes all(p1);
    all.insert(all.end(), p2.begin(), p2.end());
    all.insert(all.end(), p3.begin(), p3.end());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
    const Bytes big(2000, 4);
    JprLogCapture log;
    // Here the sum of the buffers already passes the 3000-byte limit: the message gives what was
    // gathered so far and the buffer that did not fit.
    EXPECT_FALSE(JisXform::encryptOutbAsBuffs({boost::asio::buffer(big), boost::asio::buffer(big)}, *pair.a));
    EXPECT_TRUE(log.contains("outbound AsBuffs too large: 2000+2000 >= 3000"));
}

// The sequence counter is per process: this runs in a fresh one.
namespace {

// Runs in the fresh process of the death test: exit code 0 when right.
int firstTwoSequenceNumbers() {
    // Two unrelated vaults with different suites, one used from its a side and one from its b
    // side. Consecutive numbers therefore show that the counter belongs to the process and not to
    // a vault or a direction.
    const auto one = vaultPair(1, 1, 1), two = vaultPair(1, 2, 9);
    Bytes b1 = frame(10), b2 = frame(10);
    const auto s1 = JisXform::encryptOutbBuff(b1, 10, *one.a);
    const auto s2 = JisXform::encryptOutbBuff(b2, 10, *two.b);
    // The number stands in bytes 4 to 7 with the high byte first: 1025 is 0x401, so 0, 0, 4, 1.
    const Bytes seq1025 = {0, 0, 4, 1}, seq1026 = {0, 0, 4, 2};
    const bool ok = s1 && s2 && Bytes(s1->begin() + 4, s1->begin() + 8) == seq1025 &&
                    Bytes(s2->begin() + 4, s2->begin() + 8) == seq1026;
    return ok ? 0 : 1;
}

}  // namespace

// The sequence counter is per process: this runs in a fresh one.
TEST(JisXformDeathTest, FirstSacksOfAProcessCarry1025And1026) {
    // In this style the child runs the test program anew and not as a mere fork. A fork would
    // inherit a counter that earlier tests in this process may have moved on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once, without destructors of static objects or exit handlers, so the
    // code seen by the parent is the one the function returned.
    EXPECT_EXIT(std::_Exit(firstTwoSequenceNumbers()), ::testing::ExitedWithCode(0), "");
}

TEST(JhcEncrypted, SizesAndPaddingUnderSuite1) {
    const auto pair = vaultPair(1, 1);
    // A parameter of 148 value bytes and 4 header bytes, 152 in all. That is 8 short of a whole
    // number of AES blocks.
    RawValue inner(JtvTypes::HOST_ID, Bytes(148, 0x33));
    ASSERT_EQ(inner.bufLen(), 152u);
    const auto enc = JhcEncrypted::create(inner, *pair.a);
    ASSERT_TRUE(enc);
    // Reserved word 4, IV 16 and ciphertext 160 give 180. The header makes it 184, which is a
    // multiple of 8 already and needs no padding outside.
    EXPECT_EQ(enc->tlvLength(), 180);
    EXPECT_EQ(enc->bufLen(), 184u);
    // The responder's view: 8 pad bytes of value 8 behind the inner parameter.
    const auto key = pair.b->keyView(JipKeyVault::XKT_PEER_HIP_ENC);
    const auto body = enc->getIvAndCiphertext();
    ASSERT_EQ(body.second, 16u + 160u);
    Bytes plain(160);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.first, body.first);
    // Padding is left to the test. With the library's own handling switched on, the pad bytes
    // would be removed and could not be compared below.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, plain.data(), &n1, body.first + 16, 160);
    EVP_DecryptFinal_ex(ctx, plain.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 152), Bytes(inner.buf(), inner.buf() + 152));
    // 152 % 16 is 8, so eight bytes are added, each holding the number of bytes added. This
    // differs from a sack body, whose padding counts 1, 2, 3.
    EXPECT_EQ(Bytes(plain.begin() + 152, plain.end()), Bytes(8, 8));
}

TEST(JhcEncrypted, HostIdRoundTripForAllSuites) {
    const auto hostId = JtvVal_HOST_ID::create(*Env::rsa);
    ASSERT_TRUE(hostId);
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        // The varying suite goes first here, since this parameter uses the HIP keys; the sack
        // tests vary the second argument instead.
        const auto pair = vaultPair(suite, 1, static_cast<std::uint8_t>(suite + 20));
        const auto enc = JhcEncrypted::create(*hostId, *pair.a);
        ASSERT_TRUE(enc) << suite;
        auto p = JipPacket::createBlank(JipPacket::pktype_I2, hit(1), hit(2));
        ASSERT_TRUE(p->appendParam(enc));
        // The parameter goes through a whole packet and comes back as a received one, so what is
        // opened below was parsed and is not the object that was built.
        const auto rx = wire(*p);
        ASSERT_TRUE(rx);
        const auto renc = rx->getParam(JtvTypes::ENCRYPTED);
        ASSERT_TRUE(renc);
        const auto inner = std::dynamic_pointer_cast<JtvVal_HOST_ID>(
            JhcEncrypted::getInnerTLV(*renc, JtvTypeBase::n_HOST_ID, *pair.b));
        ASSERT_TRUE(inner) << suite;
        ASSERT_TRUE(inner->refParse());
        // Comparing the HITs shows that the key inside survived the trip, since a HIT is derived
        // from the host's public key.
        EXPECT_EQ(*inner->refParse()->refHITPtr(), *Env::rsa->refHITPtr());
        // Cached; asking for another type is the caller's broken invariant.
        EXPECT_EQ(JhcEncrypted::getInnerTLV(*renc, JtvTypeBase::n_HOST_ID, *pair.b), inner);
        EXPECT_THROW(JhcEncrypted::getInnerTLV(*renc, JtvTypeBase::n_ECHO_REQUEST, *pair.b), JpcException);
    }
}

TEST(JhcEncrypted, HostileContents) {
    const auto clear = vaultPair(5, 1);  // suite 5 carries the inner parameter in clear
    const auto aes = vaultPair(1, 1);
    auto encOf = [](const Bytes& ivAndCt) {
        // No separate IV is given: for the AES cases the first 16 bytes of the body take its
        // place, and suite 5 has none.
        return JtvVal_ENCRYPTED::create(nullptr, 0, ivAndCt.data(), ivAndCt.size());
    };
    // The first case is a well-formed parameter, but its type 0x03C1 is not HOST_ID, 0x02C1. The
    // second claims 256 value bytes where four follow. For AES, 16 + 20 leaves 20 bytes behind the
    // IV, which is not whole blocks, and the IV alone leaves none.
    struct Case {
        const char* name;
        const JipKeyVault* vault;
        Bytes body;
        const char* line;  // null: refused without a message
    } cases[] = {
        {"another type inside", clear.b.get(), {0x03, 0xC1, 0, 4, 1, 2, 3, 4}, nullptr},
        {"inner length past the plaintext", clear.b.get(), {0x02, 0xC1, 0x01, 0x00, 1, 2, 3, 4},
         "Unable to parse inner TLV structure."},
        {"no room for a header", clear.b.get(), {0x02}, "holds no whole blocks after its IV"},
        {"aes: not whole blocks", aes.b.get(), Bytes(16 + 20, 0), "holds no whole blocks after its IV"},
        {"aes: IV only", aes.b.get(), Bytes(16, 0), "holds no whole blocks after its IV"},
    };
    for (const Case& c : cases) {
        const auto enc = encOf(c.body);
        ASSERT_TRUE(enc) << c.name;
        JprLogCapture log;
        EXPECT_FALSE(JhcEncrypted::getInnerTLV(*enc, JtvTypeBase::n_HOST_ID, *c.vault)) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        }
    }
    // An ENCRYPTED shorter than its reserved word.
    std::shared_ptr<Bytes> keep;
    const auto tiny = std::static_pointer_cast<JtvVal_ENCRYPTED>(received(641, {0x02, 0x81, 0, 2, 0, 0, 0, 0}, keep));
    // The parameter itself is accepted when it is read, so the short length has to be caught on
    // opening. Its length field says 2, less than the 4 bytes of the reserved word, so there is
    // neither an IV nor a ciphertext to find.
    ASSERT_TRUE(tiny);
    EXPECT_FALSE(JhcEncrypted::getInnerTLV(*tiny, JtvTypeBase::n_HOST_ID, *aes.b));
}

TEST(JhcSuites, TripleDesKeysGetOddParityAndWeakKeysFail) {
    Bytes key(24);
    for (std::size_t i = 0; i < 24; ++i) key[i] = static_cast<std::uint8_t>(0x30 + 11 * i);
    std::uint8_t out[24];
    ASSERT_TRUE(JhcSuites::prepareDes3Key(key.data(), out));
    for (std::size_t i = 0; i < 24; ++i) {
        // The lowest bit of a DES key byte is parity and carries no key material. It alone may
        // change: 0x30 has two bits set and becomes 0x31, while 0x3B has five and stays.
        EXPECT_EQ(out[i] & 0xFE, key[i] & 0xFE);
        EXPECT_EQ(__builtin_popcount(out[i]) % 2, 1) << i;
    }
    // All-zero (parity makes it 01..01), and a semi-weak key in the third slot.
    const Bytes zero(24, 0);
    EXPECT_FALSE(JhcSuites::prepareDes3Key(zero.data(), out));
    Bytes semi = key;
    const std::uint8_t weak[8] = {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE};
    // The first two thirds are still the good key. One weak part is enough to refuse the whole,
    // because the three parts are used as separate DES keys.
    std::memcpy(semi.data() + 16, weak, 8);
    EXPECT_FALSE(JhcSuites::prepareDes3Key(semi.data(), out));
    // Parity bits alone do not hide a weak key: 00 FF 00 FF ... becomes 01 FE 01 FE ...
    Bytes masked = key;
    const std::uint8_t weakNoParity[8] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    // 0x00 becomes 0x01 and 0xFF becomes 0xFE once the parity is set, the same pattern as above
    // but in the first slot. Comparing the raw bytes with a list of weak keys, without regard to
    // parity, would miss it.
    std::memcpy(masked.data(), weakNoParity, 8);
    EXPECT_FALSE(JhcSuites::prepareDes3Key(masked.data(), out));
}
