// The kept per-direction sack state: sealing from parts into the caller's
// buffer, opening in place, the receive window, and re-keying when the
// vault's keys change.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "HcTestEnv.h"
#include "JisReplayWindow.h"
#include "JisXform.h"
#include "JprLogCapture.h"
#include "crypto/JhcAesLanesCryptoAdapter.h"
#include "crypto/JhcSackCryptoAdapter.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Since 3 shares no factor with 256, the bytes repeat only after 256 of them, so a block that
// lands in the wrong place shows up in a comparison. The sum wraps at 8 bits: pattern(3, 250) is
// 250, 253, 0.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return b;
}

// Seals through views on the parts, which therefore have to stay alive until the call returns. The
// buffer starts at the full working size and is then cut to the length sealInto reports; a refusal
// reports 0, so the caller gets an empty body and not a partly filled one.
Bytes sealParts(const JipKeyVault& v, const std::vector<Bytes>& parts) {
    std::vector<boost::asio::const_buffer> bufs;
    for (const Bytes& p : parts) bufs.emplace_back(p.data(), p.size());
    Bytes out(kSackWorkBytes);
    out.resize(JisXform::sealInto(v, bufs.data(), bufs.size(), out.data(), out.size()));
    return out;
}

// A suite-5 body (no cipher) with any sequence number and a valid ICV.
Bytes signedBody(const JipKeyVault& sender, std::uint32_t seq, const Bytes& plain) {
    // The sender's own outbound authentication key. The receiving vault of the pair checks with
    // the matching peer key, so a body signed here verifies there.
    const auto auth = sender.keyView(JipKeyVault::XKT_MY_ESP_AUTH);
    // Eight header bytes, then the plaintext as it is, then 20 bytes for the HMAC-SHA1 value.
    // There is no IV, because no cipher runs under this suite.
    Bytes b(8 + plain.size() + 20);
    const std::uint32_t spi = sender.peerSpi();
    // SPI first, then the sequence number, both with the high byte first: sequence 2000 is 0x7D0
    // and becomes 0, 0, 7, 0xD0.
    const std::uint8_t head[8] = {std::uint8_t(spi >> 24), std::uint8_t(spi >> 16), std::uint8_t(spi >> 8),
                                  std::uint8_t(spi),       std::uint8_t(seq >> 24), std::uint8_t(seq >> 16),
                                  std::uint8_t(seq >> 8),  std::uint8_t(seq)};
    std::memcpy(b.data(), head, 8);
    std::memcpy(b.data() + 8, plain.data(), plain.size());
    unsigned int n = 0;
    // The ICV covers the header as well as the plaintext, so a chosen sequence number has to be
    // written before this call or the body would not verify.
    HMAC(EVP_sha1(), auth.first, static_cast<int>(auth.second), b.data(), 8 + plain.size(),
         b.data() + 8 + plain.size(), &n);
    return b;
}

// Takes the body by value, so a test can open the same bytes again later. The output buffer is as
// large as the whole body, which is more than its plaintext can need. The caller's payload is
// written only on OPEN_OK and keeps its old content otherwise.
JisXform::OpenResult openCopy(const JipKeyVault& v, Bytes body, bool antiReplay, Bytes* payload = nullptr) {
    JisXform::Opened o;
    Bytes plain(body.size());
    const auto r = JisXform::open(v, body.data(), body.size(), plain.data(), o, antiReplay);
    if (payload && r == JisXform::OPEN_OK) *payload = Bytes(plain.begin(), plain.begin() + static_cast<long>(o.length));
    return r;
}

// The body of one CBC run with a context made for it alone.
Bytes freshCbc(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    // The reference result for the kept contexts. The fetch gives null when no loaded provider has
    // the cipher; the chain below then stops early, both frees accept null, and an empty result
    // comes back, which cannot equal a real ciphertext.
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    // Padding is switched off after the init and before any data, so the input must be whole
    // blocks and the output has exactly its length. With padding on, encryption would add a block
    // that a sack body does not carry.
    const bool ok = c && ctx && EVP_CipherInit_ex2(ctx, c, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    if (!ok) return {};
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

}  // namespace

// Traces a window of 64 numbers, the top and the 63 below it. With 1094 on top, 1031 is 63 behind
// and still new, while 1030 is 64 behind and out. With 5000 on top the same edge lies between 4937
// and 4936.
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
        // The answer is taken first and the number recorded only if it was accepted. Recording a
        // refused number would change the state that the following steps rely on.
        const bool ok = w.check(s.seq);
        EXPECT_EQ(ok, s.accepted) << s.seq;
        if (ok) w.update(s.seq);
    }
    // The late numbers 4937 and 4999 were accepted after 5000, yet the top stays: filling a gap
    // must not pull the window back.
    EXPECT_EQ(w.top(), 5000u);
}

// Distances are taken modulo 2^32. Going from 0xFFFFFFFF to 0 is one step forward, so the counter
// may wrap without the window taking the new numbers for very old ones.
TEST(JisReplayWindow, FollowsTheCounterAcrossItsWrap) {
    JisReplayWindow w;
    for (std::uint32_t seq : {0xFFFFFFF0u, 0xFFFFFFFFu, 0u, 3u}) {
        ASSERT_TRUE(w.check(seq)) << seq;
        w.update(seq);
    }
    EXPECT_EQ(w.top(), 3u);
    // Seen from the top at 3, 0xFFFFFFFF is 4 behind and already recorded, while 0xFFFFFFFE is 5
    // behind and was skipped on the way. Both lie inside the window, so the seen marks must have
    // survived the wrap.
    EXPECT_FALSE(w.check(0xFFFFFFFFu));
    // The last number tried below, 0x80000004, is 0x7FFFFFFF behind 3 when counted backwards, and
    // 0x80000001 ahead when counted forwards. The shorter way decides, which makes it old.
    EXPECT_TRUE(w.check(0xFFFFFFFEu));
    // Half the number space behind is old, not new.
    EXPECT_FALSE(w.check(0x80000004u));
}

TEST(JisXformState, SealingFromPartsEqualsSealingTheWhole) {
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        const auto pair = vaultPair(1, suite, static_cast<std::uint8_t>(40 + suite));
        // 13 + 700 + 1 = 714 bytes, with the first cut inside the first cipher block, so the
        // sealing has to carry a partial block from one part into the next.
        const Bytes a = pattern(13, 1), b = pattern(700, 2), c = pattern(1, 3);
        const Bytes body = sealParts(*pair.a, {a, b, c});
        ASSERT_EQ(body.size(), JisXform::sealedLength(suite, 714)) << suite;
        Bytes payload;
        // This open records the sequence number in the receive window. The second read of the same
        // body further down still succeeds, so decryptInbBuff does not refuse a number that was
        // already used.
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
    // The 8 header bytes and the 16-byte IV come first, so the ciphertext starts at offset 24.
    // Using that address for the plaintext makes input and output overlap exactly.
    std::uint8_t* plain = body.data() + 8 + 16;
    ASSERT_EQ(JisXform::open(*pair.b, body.data(), body.size(), plain, o, true), JisXform::OPEN_OK);
    EXPECT_EQ(Bytes(plain, plain + o.length), frame);
}

TEST(JisXformState, ReplayedAndOldBodiesAreDroppedQuietly) {
    const auto pair = vaultPair(1, 5, 62);
    // The last two bytes are the pad length 2 and the next header 0x42, so 5 and 6 count as
    // padding and the payload is 1, 2, 3, 4. The eight bytes are whole units of four, as this
    // suite wants.
    const Bytes plain = {1, 2, 3, 4, 5, 6, 2, 0x42};
    JprLogCapture log(JLL_NOTICE);
    // 2000 becomes the top. 1936 is then 64 behind and out of the window, while 1937 is 63 behind
    // and the oldest number still taken. All these bodies carry a valid ICV, so the refusals can
    // come only from the window.
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), true), JisXform::OPEN_OK);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), true), JisXform::OPEN_REPLAYED);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 1936, plain), true), JisXform::OPEN_REPLAYED);
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 1937, plain), true), JisXform::OPEN_OK);
    // A duplicate or late packet is normal on a network, so neither refusal may write a line at
    // this level. They are told apart from real failures by the result OPEN_REPLAYED.
    EXPECT_TRUE(log.text().empty()) << log.text();
    // Without the window the same body opens again (the stateless form).
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 2000, plain), false), JisXform::OPEN_OK);
}

// The window may move only once a body has passed both its ICV and its padding check. If it moved
// earlier, one bad body with a high number would shut out the genuine sacks that follow with lower
// ones.
TEST(JisXformState, AForgedSackDoesNotMoveTheWindow) {
    const auto pair = vaultPair(1, 5, 63);
    const Bytes plain = {1, 2, 3, 4, 5, 6, 2, 0x42};
    Bytes forged = signedBody(*pair.a, 900000, plain);
    // Changing one bit of the last ICV byte leaves the header as it was, so the high number 900000
    // is still readable in a body that does not verify.
    forged.back() ^= 1;
    {
        JprLogCapture log;
        EXPECT_EQ(openCopy(*pair.b, forged, true), JisXform::OPEN_REFUSED);
        EXPECT_TRUE(log.contains("inbound buffer authentication error."));
    }
    // A body refused for its padding after the ICV verified does not move it either.
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 800000, {1, 2, 3, 4, 5, 6, 200, 0x42}), true),
              JisXform::OPEN_REFUSED);
    // 3000 lies far below both 900000 and 800000. It opens only if neither refused body became the
    // top of the window.
    EXPECT_EQ(openCopy(*pair.b, signedBody(*pair.a, 3000, plain), true), JisXform::OPEN_OK);
}

TEST(JisXformState, NewKeysRekeyTheKeptContexts) {
    auto pair = vaultPair(1, 1, 64);
    const Bytes frame = pattern(200, 5);
    // Sealing and opening once before the change makes both vaults build their kept contexts under
    // the first keys. Without this there would be nothing old to replace.
    const Bytes before = sealParts(*pair.a, {frame});
    ASSERT_EQ(openCopy(*pair.b, before, true), JisXform::OPEN_OK);
    // Both ends move to another key index (as an UPDATE would).
    ASSERT_TRUE(pair.a->setup_KeymatIndex_and_KeyAnchors(40));
    ASSERT_TRUE(pair.b->setup_KeymatIndex_and_KeyAnchors(40));
    // The same vault objects are used again, so the kept state has to notice the changed keys by
    // itself; the test does not tell it to start over.
    const Bytes after = sealParts(*pair.a, {frame});
    Bytes payload;
    ASSERT_EQ(openCopy(*pair.b, after, true, &payload), JisXform::OPEN_OK);
    EXPECT_EQ(payload, frame);
    // The old body no longer verifies under the new keys.
    JprLogCapture log;
    // If both ends had gone on with their old contexts, the new body would have opened just as
    // well, so this check on the old body is the one that proves the change. The window is off
    // here, so that the refusal comes from the keys and not from a repeated number.
    EXPECT_EQ(openCopy(*pair.b, before, false), JisXform::OPEN_REFUSED);
}

TEST(JisXformState, BodiesThatDoNotFitTheCallersBufferAreRefused) {
    const auto pair = vaultPair(1, 1, 65);
    const Bytes frame = pattern(100, 1);
    const boost::asio::const_buffer part(frame.data(), frame.size());
    // 100 bytes plus 10 pad bytes and 2 trailer bytes make 112, and with 8 header bytes, 16 of IV
    // and 20 of ICV the body needs 156. This buffer is one byte short.
    Bytes out(155);
    JprLogCapture log;
    EXPECT_EQ(JisXform::sealInto(*pair.a, &part, 1, out.data(), out.size()), 0u);
    EXPECT_TRUE(log.contains("outbound sack body does not fit: 156 > 155"));
    out.resize(156);
    // An exact fit is enough, and the refused attempt before it has not left the vault's kept
    // state unusable.
    EXPECT_EQ(JisXform::sealInto(*pair.a, &part, 1, out.data(), out.size()), 156u);
}

TEST(JisXformState, GatheredPayloadsUpTo2743BytesAreSealed) {
    const auto pair = vaultPair(1, 1, 66);
    // 1500 + 1243 = 2743 leaves 257 of the 3000 bytes for the trailer and is accepted. One byte
    // more leaves 256 and is refused, so the limit sits exactly between b and c.
    const Bytes a(1500, 1), b(1243, 2), c(1244, 2);
    const auto ok = JisXform::encryptOutbAsBuffs({boost::asio::buffer(a), boost::asio::buffer(b)}, *pair.a);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), JisXform::sealedLength(1, 2743));
    JprLogCapture log;
    EXPECT_FALSE(JisXform::encryptOutbAsBuffs({boost::asio::buffer(a), boost::asio::buffer(c)}, *pair.a));
    EXPECT_TRUE(log.contains("No room for Trailer: max: 3000, used: 2744."));
}

// The kept contexts run their CBC chain on from one sack to the next: every
// sack's bytes equal those of a context made for it alone, sealed from parts
// cut anywhere (also inside a block) and opened in place, after runs that
// ended inside a block, and under a second key.
TEST(JisXformState, KeptCipherContextsGiveTheBytesOfFreshOnes) {
    using jhccrypto::SackDir;
    // The first two members name the same cipher twice, once for SackDir and once for the
    // library's fetch, and have to agree. The block size sets the IV length, the data lengths and
    // the places where the parts are cut.
    struct Suite {
        SackDir::Cipher cipher;
        const char* name;
        std::size_t keyLen, block;
    } const suites[] = {{SackDir::Cipher::Aes128Cbc, "AES-128-CBC", 16, 16},
                        {SackDir::Cipher::DesEde3Cbc, "DES-EDE3-CBC", 24, 8},
                        {SackDir::Cipher::BlowfishCbc, "BF-CBC", 16, 8}};
    const Bytes macKey = pattern(20, 77);
    for (const Suite& s : suites) {
        for (std::uint8_t k = 0; k < 2; ++k) {
            const Bytes key = pattern(s.keyLen, static_cast<std::uint8_t>(11 + 50 * k));
            // Both objects live through all 300 sacks of this key. That is the point of the test:
            // anything left over from one sack would spoil the next.
            auto enc = SackDir::create(s.cipher, true, key.data(), jhccrypto::MacKind::Sha1, macKey.data(), 20);
            auto dec = SackDir::create(s.cipher, false, key.data(), jhccrypto::MacKind::Sha1, macKey.data(), 20);
            if (!enc || !dec) {
                // Blowfish needs the legacy provider, which a system may not load.
                EXPECT_EQ(s.cipher, SackDir::Cipher::BlowfishCbc) << s.name;
                continue;
            }
            for (std::size_t i = 0; i < 300; ++i) {
                SCOPED_TRACE(::testing::Message() << s.name << ", key " << int(k) << ", sack " << i);
                // 37 and 95 share no factor, so the first 95 sacks run through all lengths from 1
                // to 95 blocks, in mixed order. The length is never zero.
                const std::size_t len = s.block * (1 + (i * 37) % 95);
                const Bytes plain = pattern(len, static_cast<std::uint8_t>(i));
                // The IV changes from one sack to the next. A context that went on from the
                // previous sack's last block and ignored the new IV would give other bytes than
                // the fresh one.
                const Bytes iv = pattern(s.block, static_cast<std::uint8_t>(3 * i + 1));
                // Parts cut at two points, the first often inside the first block.
                const std::size_t cut1 = std::min(len, i % (2 * s.block + 1));
                // For AES and sack 7, len is 1120, cut1 is 7 and cut2 is 7 + 1113 * 2 / 5 = 452,
                // so the parts hold 7, 445 and 668 bytes. When i is a multiple of 5 the middle
                // part is empty, which has to be harmless too.
                const std::size_t cut2 = cut1 + (len - cut1) * (i % 5) / 5;
                Bytes ct(len);
                std::size_t at = 0, n = 0;
                ASSERT_TRUE(enc->begin(iv.data()));
                const std::pair<std::size_t, std::size_t> parts[] = {{0, cut1}, {cut1, cut2}, {cut2, len}};
                for (const auto& [from, to] : parts) {
                    ASSERT_TRUE(enc->update(plain.data() + from, to - from, ct.data() + at, n));
                    // The output advances by what update reports and not by the part's length: CBC
                    // cannot give out a block before all its bytes are in, so a part that ends
                    // inside a block leaves some of it for the next call.
                    at += n;
                }
                ASSERT_TRUE(enc->end());
                ASSERT_EQ(at, len);
                EXPECT_EQ(ct, freshCbc(s.name, key, iv, plain, true));
                Bytes opened = ct;
                ASSERT_TRUE(dec->begin(iv.data()));
                // Input and output are the same memory. CBC needs the previous ciphertext block to
                // decrypt the next one, so the cipher has to keep it before writing over it.
                ASSERT_TRUE(dec->update(opened.data(), len, opened.data(), n));
                ASSERT_TRUE(dec->end());
                EXPECT_EQ(opened, plain);
                // True for sacks 7, 57, 107 and so on, six times per key. The sack after each of
                // them shows that begin clears what the refused runs left behind.
                if (i % 50 == 7) {
                    // Runs that end inside a block (one after a whole block went through) are refused.
                    for (SackDir* d : {enc.get(), dec.get()}) {
                        // 15 and 19 bytes for AES, 7 and 11 for the 8-byte ciphers. They are read
                        // from plain, which is long enough because the sacks chosen here have at
                        // least 10 blocks.
                        for (std::size_t part : {s.block - 1, s.block + 3}) {
                            Bytes junk(part + s.block);
                            ASSERT_TRUE(d->begin(iv.data()));
                            ASSERT_TRUE(d->update(plain.data(), part, junk.data(), n));
                            EXPECT_FALSE(d->end());
                        }
                    }
                }
            }
        }
    }
}

// Bodies sealed together open as those sealed one by one do, in their order,
// interleaved with single seals on the same kept state, under every suite;
// a job that cannot be sealed ends the prefix and leaves the rest untouched.
TEST(JisXformState, SealingManyTogetherGivesBodiesThatOpenInOrder) {
    // Many of these sit at a block edge. Under AES, 14 and 46 plus the two trailer bytes are
    // already whole blocks and so get a full extra block of padding, while their neighbours get
    // less or nearly as much.
    const std::size_t lengths[] = {0, 1, 14, 15, 16, 17, 653, 599, 1400, 31, 2000, 46, 47, 48};
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        SCOPED_TRACE(::testing::Message() << "suite " << suite);
        const auto pair = vaultPair(1, suite, static_cast<std::uint8_t>(90 + suite));
        for (int round = 0; round < 3; ++round) {
            std::vector<Bytes> payloads, bodies;
            std::vector<JisXform::SealJob> jobs;
            // 40 jobs: more than one pass of the cipher.
            for (std::size_t i = 0; i < 40; ++i) {
                payloads.push_back(pattern(lengths[(i + round) % std::size(lengths)], static_cast<std::uint8_t>(i)));
                // The buffer has exactly the sealed length, so writing past it would leave the
                // allocation, and the 0xEE filling makes untouched bytes recognisable.
                bodies.emplace_back(JisXform::sealedLength(suite, payloads.back().size()), 0xEE);
            }
            for (std::size_t i = 0; i < 40; ++i) {
                // A job holds bare pointers, so payloads and bodies must stay alive and keep their
                // sizes until sealMany is done. The last member starts at 0 and receives the
                // sealed length.
                jobs.push_back({payloads[i].data(), payloads[i].size(), bodies[i].data(), bodies[i].size(), 0});
            }
            ASSERT_EQ(JisXform::sealMany(*pair.a, jobs.data(), jobs.size()), jobs.size());
            // One by one on the same state between the batches.
            const Bytes single = sealParts(*pair.a, {pattern(333, 5)});
            // The single body was sealed after the batch, so it has a later number and is opened
            // last. Within the batch the numbers must rise strictly in job order, although the
            // cipher may work on several jobs at once.
            std::uint32_t lastSeq = 0;
            for (std::size_t i = 0; i < 40; ++i) {
                SCOPED_TRACE(::testing::Message() << "round " << round << ", body " << i);
                ASSERT_EQ(jobs[i].sealed, bodies[i].size());
                Bytes payload;
                ASSERT_EQ(openCopy(*pair.b, bodies[i], true, &payload), JisXform::OPEN_OK);
                EXPECT_EQ(payload, payloads[i]);
                const std::uint32_t seq = std::uint32_t(bodies[i][4]) << 24 | std::uint32_t(bodies[i][5]) << 16 |
                                          std::uint32_t(bodies[i][6]) << 8 | bodies[i][7];
                EXPECT_GT(seq, lastSeq);
                lastSeq = seq;
            }
            Bytes payload;
            ASSERT_EQ(openCopy(*pair.b, single, true, &payload), JisXform::OPEN_OK);
            EXPECT_EQ(payload, pattern(333, 5));
        }
        // The fourth job's buffer is too small: three sealed, the rest untouched.
        std::vector<Bytes> payloads(6, pattern(600, 1)), bodies;
        std::vector<JisXform::SealJob> jobs;
        for (std::size_t i = 0; i < 6; ++i) {
            // Only job 3 is one byte short. Jobs 4 and 5 would fit, so they show that sealing
            // stops at the first failure and does not skip over it.
            bodies.emplace_back(JisXform::sealedLength(suite, 600) - (i == 3 ? 1 : 0), 0xEE);
            jobs.push_back({payloads[i].data(), 600, bodies[i].data(), bodies[i].size(), 0});
        }
        JprLogCapture log;
        ASSERT_EQ(JisXform::sealMany(*pair.a, jobs.data(), jobs.size()), 3u);
        for (std::size_t i = 0; i < 6; ++i) {
            if (i < 3) {
                EXPECT_EQ(openCopy(*pair.b, bodies[i], true), JisXform::OPEN_OK) << i;
            } else {
                // A length of 0 together with the untouched filling tells the caller that these
                // jobs still have to be dealt with; the return value 3 is the index of the first
                // of them.
                EXPECT_EQ(jobs[i].sealed, 0u) << i;
                EXPECT_EQ(bodies[i], Bytes(bodies[i].size(), 0xEE)) << i;
            }
        }
    }
}

// Bodies encrypted side by side give what the library's CBC gives each one
// alone: job counts around the number of lanes, bodies that end at different
// blocks (a lane takes the next job mid-way), and bodies with no block.
TEST(AesCbcLanes, EachBodyAsTheLibrarysCbcGivesIt) {
    const Bytes key = pattern(16, 77);
    // The result is null on a processor without the needed instructions. That is a valid outcome
    // and no failure, hence the skip.
    const auto lanes = jhccrypto::AesCbcLanes::create(key.data());
    if (!lanes) GTEST_SKIP() << "this CPU has no AES instructions: the lanes are not used here";
    struct Case {
        std::string name;
        std::vector<std::size_t> blocks;
    };
    std::vector<std::size_t> varied;
    // 41 is prime, so the first 41 entries give the lengths 0 to 40 once each in mixed order, and
    // the last four repeat 0, 13, 26 and 39.
    for (std::size_t i = 0; i < 45; ++i) varied.push_back((i * 13) % 41);
    // The case with nine bodies has a second one of a single block. Its lane is free long before
    // the others, and the ninth body of 90 blocks has to start there with its own IV while the
    // neighbours are in the middle of theirs.
    const std::vector<Case> cases = {
        {"one body", {37}},
        {"fewer than the lanes", {1, 2, 3, 4, 5, 6, 7}},
        {"as many as the lanes", {38, 38, 38, 38, 38, 38, 38, 38}},
        {"one more than the lanes", {38, 1, 38, 38, 38, 38, 38, 38, 90}},
        {"bodies with no block among others", {0, 3, 0, 0, 5}},
        {"only empty bodies", {0, 0}},
        {"many of every length", varied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> ivs, data, expected;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            ivs.push_back(pattern(16, static_cast<std::uint8_t>(200 + i)));
            data.push_back(pattern(16 * c.blocks[i], static_cast<std::uint8_t>(i)));
            Bytes out(data.back().size());
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), ivs.back().data()), 1);
            ASSERT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
            // There is no final call: with padding off and whole blocks, the update already gives
            // out everything, as the next check confirms.
            ASSERT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.back().data(), static_cast<int>(out.size())), 1);
            EXPECT_EQ(static_cast<std::size_t>(n), out.size());
            EVP_CIPHER_CTX_free(ctx);
            expected.push_back(out);
        }
        std::vector<jhccrypto::AesCbcLanes::Job> jobs;
        // The length is given in blocks here, not in bytes. The lanes write the ciphertext over
        // data, so the expected bytes had to be computed before this point.
        for (std::size_t i = 0; i < data.size(); ++i) jobs.push_back({ivs[i].data(), data[i].data(), c.blocks[i]});
        lanes->encrypt(jobs.data(), jobs.size());
        for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], expected[i]) << "body " << i;
    }
}
