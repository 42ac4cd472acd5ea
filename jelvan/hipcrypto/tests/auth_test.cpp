// HMAC, HMAC_2, HIP_SIGNATURE(_2), PUZZLE / SOLUTION and R1_COUNTER: both ends
// in one process, and the authentication dump checked against an HMAC that
// OpenSSL computes over bytes assembled here by hand.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sstream>
#include <vector>

#include "HcTestEnv.h"
#include "JhcHmac.h"
#include "JhcPuzzle.h"
#include "JprLogCapture.h"
#include "JtvVal_ESP_INFO.h"
#include "JtvVal_HIP_SIGNATURE.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HOST_ID.h"
#include "JtvVal_R1_COUNTER.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

// An I2-like packet: ESP_INFO and R1_COUNTER below the authentication parameters.
JipPacket::Ptr i2(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to) {
    // The vault pairs used below are built for other HITs than the hit(1) and hit(2) given here,
    // so the packet's addresses play no part in which key is used. Both parameters are appended
    // before any MAC or signature is made, so each of those covers them.
    auto p = JipPacket::createBlank(JipPacket::pktype_I2, from, to);
    p->appendParam(JtvVal_ESP_INFO::create(0, 0, 300));
    p->appendParam(JtvVal_R1_COUNTER::create(JipR1GenCounter(0, 168)));
    return p;
}

// The result is exactly 20 bytes, so comparing it with generateHMAC's vector also proves that the
// vector was cut down from the 64 bytes it was passed with.
Bytes hmacSha1(const std::uint8_t* key, std::size_t keyLen, const Bytes& data) {
    Bytes out(20);
    unsigned int n = 0;
    HMAC(EVP_sha1(), key, static_cast<int>(keyLen), data.data(), data.size(), out.data(), &n);
    return out;
}

// Copies the whole parameter with its type and length fields, not only its contents, because the
// dump is made of complete parameters.
Bytes bytesOf(const JtvValueBase& v) { return Bytes(v.buf(), v.buf() + v.bufLen()); }

// The 40-byte header as the dump writes it: length byte for the dump's
// size, hop count (checksum field) zero.
Bytes dumpHeader(const JipPacket& p, std::size_t dumpSize) {
    Bytes h(p.hdr(), p.hdr() + 40);
    // The length field counts 8-byte units without the first one: a dump of 72 bytes gives 72 / 8
    // - 1 = 8. The size has to be a multiple of 8 and at most 2048 to fit the byte.
    h[1] = static_cast<std::uint8_t>(dumpSize / 8 - 1);
    h[4] = h[5] = 0;
    return h;
}

}  // namespace

TEST(JhcHmac, BothEndsAgreeForEverySuite) {
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        // The seed changes with the suite (3, 6, ... 18), so each round runs on its own keying
        // material.
        const auto pair = vaultPair(suite, 1, static_cast<std::uint8_t>(suite * 3));
        auto p = i2(hit(1), hit(2));
        // The MAC is computed over the packet before the HMAC parameter is in it. The receiver
        // holds the packet with the parameter, so isValid has to leave the parameter out to arrive
        // at the same bytes.
        const auto mac = JhcHmac::createHMAC(*p, *pair.a);
        ASSERT_TRUE(mac) << suite;
        ASSERT_TRUE(p->appendParam(mac));
        // These suites use MD5, whose 16 bytes sit at the end of the 20-byte value. The first four
        // bytes after the type and length fields are zero filler.
        if (suite == 3 || suite == 6) {
            EXPECT_EQ(Bytes(mac->buf() + 4, mac->buf() + 8), Bytes(4, 0));
        }
        const auto rx = wire(*p);
        ASSERT_TRUE(rx);
        const auto got = rx->getParam(JtvTypes::HMAC);
        ASSERT_TRUE(got);
        // The sender's outbound key in vault a has to equal the inbound key in vault b, so this
        // also checks that the two vaults derive their directions crosswise.
        EXPECT_TRUE(JhcHmac::isValid(*got, *rx, *pair.b)) << suite;
        // HMAC_2 with the sender's identity (inserted before EPOCH_TIME).
        auto p2 = i2(hit(1), hit(2));
        ASSERT_TRUE(p2->appendParam(raw(JtvTypes::EPOCH_TIME, 12, 0)));
        const auto mac2 = JhcHmac::createHMAC_2(Env::rsa, *p2, *pair.a);
        ASSERT_TRUE(mac2 && p2->appendParam(mac2));
        const auto rx2 = wire(*p2);
        EXPECT_TRUE(JhcHmac::isValid(*rx2->getParam(JtvTypes::HMAC_2), Env::rsa, *rx2, *pair.b)) << suite;
        // Another identity in the dump gives another MAC.
        const auto rx3 = wire(*p2);
        JprLogCapture log;
        // A fresh parse is needed here: the verdict is kept with the parameter object, and the one
        // in rx2 has already been found valid, so asking it again would not compute a MAC with the
        // other identity.
        EXPECT_FALSE(JhcHmac::isValid(*rx3->getParam(JtvTypes::HMAC_2), Env::dsa, *rx3, *pair.b)) << suite;
        EXPECT_TRUE(log.contains("mismatched Msg Digest; HMAC verification failed."));
    }
}

TEST(JhcHmac, TamperedPacketFailsAndTheResultIsKept) {
    const auto pair = vaultPair(1, 1);
    auto p = i2(hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(JhcHmac::createHMAC(*p, *pair.a)));
    Bytes bytes = p->toBytes();
    bytes[40 + 13] ^= 0x80;  // the ESP_INFO's new SPI
    // The changed packet still has to parse, otherwise the failure below would not come from the
    // MAC comparison.
    const auto rx = parseBytes(bytes);
    ASSERT_TRUE(rx);
    const auto got = rx->getParam(JtvTypes::HMAC);
    JprLogCapture log;
    EXPECT_FALSE(JhcHmac::isValid(*got, *rx, *pair.b));
    EXPECT_FALSE(JhcHmac::isValid(*got, *rx, *pair.b));
    // Two failed calls but one log line: the second call answers from the kept verdict without
    // comparing again.
    EXPECT_EQ(log.count("mismatched Msg Digest; HMAC verification failed."), 1u);
}

TEST(JhcHmac, Md5ValueIsComparedOnItsLast16Bytes) {
    const auto pair = vaultPair(3, 1);
    auto p = i2(hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(JhcHmac::createHMAC(*p, *pair.a)));
    Bytes bytes = p->toBytes();
    // The HMAC is the last parameter and takes 24 bytes: 4 of type and length, then the 20-byte
    // value. Offsets 4 to 7 from here are therefore the filler in front of the MD5 digest.
    const std::size_t macAt = bytes.size() - 24;
    for (int i = 0; i < 4; ++i) bytes[macAt + 4 + i] = 0xEE;
    auto rx = parseBytes(bytes);
    EXPECT_TRUE(JhcHmac::isValid(*rx->getParam(JtvTypes::HMAC), *rx, *pair.b));
    // The packet's last byte is the digest's last byte, so unlike the filler it must count. The
    // packet is parsed again afterwards to get a parameter without a kept verdict.
    bytes[bytes.size() - 1] ^= 1;
    rx = parseBytes(bytes);
    EXPECT_FALSE(JhcHmac::isValid(*rx->getParam(JtvTypes::HMAC), *rx, *pair.b));
}

TEST(JhcHmac, Hmac2DumpInsertsTheHostIdBeforeTheFirstOrderedParameterAbove705) {
    const auto pair = vaultPair(1, 1);
    const auto key = pair.a->keyView(JipKeyVault::XKT_MY_HIP_INT);
    const auto hostId = JtvVal_HOST_ID::create(*Env::rsa);
    static const AnyType<3000> kType3000;
    struct Case {
        const char* name;
        bool with3000;
    } cases[] = {{"R2: ESP_INFO, EPOCH_TIME", false}, {"with a 3000 between", true}};
    for (const Case& c : cases) {
        auto r2 = JipPacket::createBlank(JipPacket::pktype_R2, hit(2), hit(1));
        const auto espInfo = JtvVal_ESP_INFO::create(0, 0, 257);
        const auto epoch = raw(JtvTypes::EPOCH_TIME, 12, 0x31);
        const auto p3000 = raw(kType3000, 4, 0x77);
        ASSERT_TRUE(r2->appendParam(espInfo));
        ASSERT_TRUE(r2->appendParam(epoch));
        if (c.with3000) {
            // Appended last, yet expected ahead of EPOCH_TIME in both dumps, so the order of the
            // dump does not follow the order of the append calls.
            ASSERT_TRUE(r2->appendParam(p3000));
        }
        Bytes body = bytesOf(*espInfo);
        // 3000 is above 705, yet the HOST_ID is expected after it: this unregistered type does not
        // mark the insertion point, EPOCH_TIME does.
        if (c.with3000) {
            const Bytes b = bytesOf(*p3000);
            body.insert(body.end(), b.begin(), b.end());
        }
        const Bytes hi = bytesOf(*hostId), ep = bytesOf(*epoch);
        body.insert(body.end(), hi.begin(), hi.end());
        body.insert(body.end(), ep.begin(), ep.end());
        // The length in the header counts the inserted HOST_ID although the packet itself does not
        // carry one. Both ends must do this alike or their MACs differ.
        Bytes dump = dumpHeader(*r2, 40 + body.size());
        dump.insert(dump.end(), body.begin(), body.end());
        // generateHMAC wants a 64-byte vector whatever the digest. The 20 bytes tried at the end
        // of this test would hold a SHA-1 digest and are still refused.
        std::vector<std::uint8_t> mac(64);
        ASSERT_TRUE(JhcHmac::generateHMAC(Env::rsa, *r2, key.first, key.second, 1, mac));
        EXPECT_EQ(mac, hmacSha1(key.first, key.second, dump)) << c.name;
        // Without an identity (HMAC): header and both parameters only.
        Bytes plain = bytesOf(*espInfo);
        if (c.with3000) {
            const Bytes b = bytesOf(*p3000);
            plain.insert(plain.end(), b.begin(), b.end());
        }
        plain.insert(plain.end(), ep.begin(), ep.end());
        Bytes dump1 = dumpHeader(*r2, 40 + plain.size());
        dump1.insert(dump1.end(), plain.begin(), plain.end());
        std::vector<std::uint8_t> mac1(64);
        // A null identity selects the plain HMAC form, with no HOST_ID in the dump.
        ASSERT_TRUE(JhcHmac::generateHMAC(JipHostID::ConstPtr(), *r2, key.first, key.second, 1, mac1));
        EXPECT_EQ(mac1, hmacSha1(key.first, key.second, dump1)) << c.name;
    }
    std::vector<std::uint8_t> small(20);
    JprLogCapture log;
    EXPECT_FALSE(JhcHmac::generateHMAC(Env::rsa, *i2(hit(1), hit(2)), key.first, key.second, 1, small));
    EXPECT_TRUE(log.contains("HMAC MD size mismatch (20 v.s. 64)."));
}

TEST(JhcHmac, VaultWithoutUsableSuiteOrKeys) {
    auto pair = vaultPair(1, 1);
    auto p = i2(hit(1), hit(2));
    pair.a->setup_KeymatIndex_and_KeyAnchors(600);  // leaves no keys
    JprLogCapture log;
    EXPECT_FALSE(JhcHmac::createHMAC(*p, *pair.a));
    EXPECT_TRUE(log.contains("unable to get outbound HIP authentication key."));
    EXPECT_FALSE(JhcHmac::createHMAC_2(Env::rsa, *p, *pair.a));
    // The two functions word their message differently ("outbound" and "outb"), so the line logged
    // by createHMAC cannot satisfy this check.
    EXPECT_TRUE(log.contains("unable to get outb HIP authentication key."));
}

TEST(JtvVal_HIP_SIGNATURE, SignAndVerifyWithBothAlgorithms) {
    for (const auto& me : {Env::rsa, Env::dsa}) {
        auto p = i2(hit(1), hit(2));
        const auto sig = JtvVal_HIP_SIGNATURE::create(*p, *me);
        ASSERT_TRUE(sig);
        EXPECT_EQ(sig->getAlgorithm(), me->getAlgorithm());
        // One algorithm byte comes first in both cases: 1 + 128 for the RSA key of 128 bytes, and
        // 1 + 41 for DSA, whose signature is one byte T followed by r and s of 20 bytes each.
        EXPECT_EQ(sig->tlvLength(), me->getAlgorithm() == ALG_DSA ? 42 : 129);
        ASSERT_TRUE(p->appendParam(sig));
        const auto rx = wire(*p);
        const auto got = rx->getParam(JtvTypes::HIP_SIGNATURE);
        ASSERT_TRUE(got);
        EXPECT_TRUE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE, *got, *rx, *me));
        // One changed bit anywhere below the signature.
        Bytes bytes = p->toBytes();
        bytes[40 + 9] ^= 0x04;
        const auto bad = parseBytes(bytes);
        EXPECT_FALSE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE, *bad->getParam(JtvTypes::HIP_SIGNATURE),
                                                  *bad, *me));
    }
}

TEST(JtvVal_HIP_SIGNATURE, AlgorithmMismatchIsRefusedFirst) {
    auto p = i2(hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(JtvVal_HIP_SIGNATURE::create(*p, *Env::rsa)));
    const auto rx = wire(*p);
    JprLogCapture log;
    EXPECT_FALSE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE, *rx->getParam(JtvTypes::HIP_SIGNATURE), *rx,
                                              *Env::dsa));
    // The signature's algorithm is printed first, then the identity's: 5 is RSA and 3 is DSA.
    EXPECT_TRUE(log.contains("Signature's Algorithm type mismatch with Peer HI's (5/3)"));
}

TEST(JtvVal_HIP_SIGNATURE, HostileSignatureValues) {
    const auto rxOf = [](const Bytes& sigValue) {
        auto p = i2(hit(1), hit(2));
        p->appendParam(std::make_shared<RawValue>(JtvTypes::HIP_SIGNATURE, sigValue));
        return wire(*p);
    };
    struct Case {
        const char* name;
        // The first byte is read as the algorithm. Bytes(41, 3) is thus DSA with 40 signature
        // bytes, one short of 41, and Bytes(201, 5) is RSA with 200 bytes where the key gives 128.
        Bytes value;
    } cases[] = {{"empty", {}}, {"algorithm only", {5}}, {"short RSA", {5, 1, 2, 3}},
                 {"DSA of 40", Bytes(41, 3)}, {"RSA too long", Bytes(1 + 200, 5)}};
    for (const Case& c : cases) {
        const auto rx = rxOf(c.value);
        ASSERT_TRUE(rx) << c.name;
        const auto sig = rx->getParam(JtvTypes::HIP_SIGNATURE);
        ASSERT_TRUE(sig) << c.name;
        EXPECT_FALSE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE, *sig, *rx, *Env::rsa)) << c.name;
        // Each value is tried with both keys, so one that names an algorithm meets the key of that
        // algorithm, where only its length or content can refuse it, as well as the other key.
        EXPECT_FALSE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE, *sig, *rx, *Env::dsa)) << c.name;
    }
}

TEST(JtvVal_HIP_SIGNATURE_2, SurvivesNewReceiverOpaqueAndI) {
    auto r1 = JipPacket::createBlank(JipPacket::pktype_R1, Env::dsa->refHITPtr(), JipHIT::ConstPtr());
    auto puzzle = JtvVal_PUZZLE::create(3, 34);
    ASSERT_TRUE(r1->appendParam(puzzle));
    ASSERT_TRUE(r1->appendParam(JtvVal_HIP_SIGNATURE_2::create(*r1, *Env::dsa)));
    Bytes bytes = r1->toBytes();
    for (std::size_t i = 24; i < 40; ++i) bytes[i] = static_cast<std::uint8_t>(i);  // receiver HIT
    for (std::size_t i = 40 + 6; i < 40 + 16; ++i) bytes[i] = 0xC3;                 // opaque and I
    auto rx = parseBytes(bytes);
    ASSERT_TRUE(rx);
    EXPECT_TRUE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE_2, *rx->getParam(JtvTypes::HIP_SIGNATURE_2),
                                             *rx, *Env::dsa));
    bytes[40 + 4] ^= 1;  // K is signed
    rx = parseBytes(bytes);
    EXPECT_FALSE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE_2, *rx->getParam(JtvTypes::HIP_SIGNATURE_2),
                                              *rx, *Env::dsa));
}

TEST(JtvVal_SOLUTION, IsZeroEnded) {
    Bytes d(20, 0xFF);
    // K = 0 asks for no zero bits, so even a digest of all ones passes.
    EXPECT_TRUE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 0));
    EXPECT_FALSE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 1));
    d[19] = 0;
    d[18] = 0xF0;
    // Bits are counted from the low end of the last byte: 8 from 0x00 and 4 from 0xF0 make 12.
    // With 0xF8 only 3 more are zero, which makes 11.
    EXPECT_TRUE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 12));
    EXPECT_FALSE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 13));
    d[18] = 0xF8;
    EXPECT_FALSE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 12));
    EXPECT_TRUE(JtvVal_SOLUTION::isZeroEnded(d.data(), 20, 11));
    const Bytes zeros(20, 0);
    EXPECT_TRUE(JtvVal_SOLUTION::isZeroEnded(zeros.data(), 20, 160));
    // 20 bytes hold 160 bits, so a larger K has to fail rather than run past the start of the
    // digest.
    EXPECT_FALSE(JtvVal_SOLUTION::isZeroEnded(zeros.data(), 20, 161));
}

namespace {

// A received R1 from the responder to the initiator carrying one puzzle.
JipPacket::Ptr r1WithPuzzle(std::uint8_t k, std::uint8_t lifetime, std::uint8_t iSeed) {
    auto p = JipPacket::createBlank(JipPacket::pktype_R1, hit(2), hit(1));
    auto puzzle = JtvVal_PUZZLE::create(k, lifetime);
    puzzle->buf()[6] = 0x12;
    puzzle->buf()[7] = 0x34;
    for (int i = 0; i < 8; ++i) puzzle->buf()[8 + i] = static_cast<std::uint8_t>(iSeed * (i + 1));
    p->appendParam(puzzle);
    return wire(*p);
}

}  // namespace

TEST(JhcPuzzle, SolveAndCheckSmallK) {
    for (std::uint8_t k : {0, 1, 8, 10}) {
        // The lifetime is nonzero so that the check on byte 5 of the solution would notice it
        // being copied from the puzzle.
        const auto r1 = r1WithPuzzle(k, 37, static_cast<std::uint8_t>(k + 1));
        const auto puzzle = r1->getParam(JtvTypes::PUZZLE);
        const auto sol = JhcPuzzle::solve(*r1, *puzzle);
        ASSERT_TRUE(sol) << int(k);
        EXPECT_EQ(sol->bufLen(), 24u);
        EXPECT_EQ(sol->getK(), k);
        EXPECT_EQ(sol->buf()[5], 0) << "reserved, whatever the lifetime";
        // The bytes 0x12 0x34 read in little-endian order.
        EXPECT_EQ(sol->getOpaqueLE(), 0x3412);
        EXPECT_EQ(Bytes(sol->getI(), sol->getI() + 8), Bytes(puzzle->getI(), puzzle->getI() + 8));
        // The initiator's HIT goes first, although it is the receiver of the R1.
        EXPECT_TRUE(JhcPuzzle::check(sol->getI(), *hit(1), *hit(2), sol->getJ(), k));
        // With K = 0 every J is a solution, so the two lists would be equal. At K = 8 about 256 of
        // the 65536 values are expected to solve the puzzle, at K = 10 about 64.
        if (k >= 8) {
            // The HITs' order counts: the J below 65536 that solve the puzzle
            // differ when the HITs are swapped. (The found J itself solves
            // the swapped puzzle by chance once in 2^K runs, as J starts at
            // random; these J, I and HITs are the same every run.)
            std::vector<std::uint64_t> forward, swapped;
            for (std::uint64_t j = 0; j < 65536; ++j) {
                std::uint8_t j8[8];
                // J is written with its highest byte first: j = 0x0102 ends in the bytes 01 02.
                for (int b = 0; b < 8; ++b) j8[b] = static_cast<std::uint8_t>(j >> (8 * (7 - b)));
                if (JhcPuzzle::check(sol->getI(), *hit(1), *hit(2), j8, k)) forward.push_back(j);
                if (JhcPuzzle::check(sol->getI(), *hit(2), *hit(1), j8, k)) swapped.push_back(j);
            }
            EXPECT_FALSE(forward.empty()) << int(k);
            EXPECT_NE(forward, swapped) << int(k);
        }
        // Kept with the puzzle: a retransmitted R1 is not solved again.
        EXPECT_EQ(JhcPuzzle::solve(*r1, *puzzle), sol);
    }
}

TEST(JhcPuzzle, KOverTheCeilingIsRefused) {
    const auto r1 = r1WithPuzzle(29, 34, 1);
    JprLogCapture log;
    EXPECT_FALSE(JhcPuzzle::solve(*r1, *r1->getParam(JtvTypes::PUZZLE)));
    EXPECT_TRUE(log.contains("puzzle difficulty K=29 above 28 refused."));
    const Bytes i(8, 1), j(8, 2);
    EXPECT_FALSE(JhcPuzzle::check(i.data(), *hit(1), *hit(2), j.data(), 29));
}

TEST(JhcPuzzle, GivesUpWhenTheClockSaysSo) {
    // The first check comes after 5000 tries, which solve K=28 once in some
    // 50,000 runs: a search that was that lucky is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto r1 = r1WithPuzzle(28, 34, 7);
        std::uint64_t now = 1000;
        int reads = 0;
        const JhcPuzzle::NowMs clock = [&] {
            ++reads;
            const std::uint64_t t = now;
            // The first read returns 1000 as the start time and the second 5001, so 4001 ms seem
            // to have passed without the test waiting.
            now += 4001;  // past the 4-second cap at the first check
            return t;
        };
        JprLogCapture log;
        if (JhcPuzzle::solve(*r1, *r1->getParam(JtvTypes::PUZZLE), clock)) continue;
        EXPECT_TRUE(log.contains("cannot solve puzzle within 4 sec (5000 tries).")) << log.text();
        // One read at the start and one after 5000 tries: the clock is not read on every try.
        EXPECT_EQ(reads, 2);
        return;
    }
    ADD_FAILURE() << "every search found a solution before the clock's first check";
}

TEST(JhcPuzzle, SearchRunsInSlices) {
    const Bytes i(8, 9);
    JhcPuzzle::Search s(i.data(), *hit(1), *hit(2), 10);
    ASSERT_TRUE(s.usable());
    // K = 10 takes about 1024 tries on average, so some ten slices of 100. The bound on the loop
    // only stops a search that does not end.
    std::uint64_t slices = 0;
    while (!s.step(100) && slices < 100000) ++slices;
    ASSERT_TRUE(s.found());
    EXPECT_TRUE(JhcPuzzle::check(i.data(), *hit(1), *hit(2), s.j(), 10));
    EXPECT_FALSE(JhcPuzzle::Search(i.data(), *hit(1), *hit(2), 29).usable());
}

TEST(JtvVal_R1_COUNTER, WireFormAndText) {
    const JipR1GenCounter c(0, 168);
    const auto v = JtvVal_R1_COUNTER::create(c);
    // Type 128 and length 12, then 4 reserved bytes and the 8-byte counter, both in network order;
    // 168 is 0xA8.
    EXPECT_EQ(bytesOf(*v), (Bytes{0, 128, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA8}));
    std::ostringstream os;
    os << c;
    EXPECT_EQ(os.str(), "0x00000000000000a8(00000000)");
    // Each byte differs from the others, so a wrong byte order or swapped fields would show after
    // the round trip.
    const JipR1GenCounter c2(0x01020304, 0x1122334455667788ull);
    auto p = JipPacket::createBlank(JipPacket::pktype_R1, hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(JtvVal_R1_COUNTER::create(c2)));
    // The counter is copied out, because the parsed packet is a temporary that is gone after this
    // statement.
    const auto back = wire(*p)->getParam(JtvTypes::R1_COUNTER)->getCounter();
    EXPECT_EQ(back.reserved(), 0x01020304u);
    EXPECT_EQ(back.counter(), 0x1122334455667788ull);
}
