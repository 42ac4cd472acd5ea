// DHT_DATUM: layout, limits, signing, digests, the PNVK hash with its mixed
// byte orders, removal tokens, malformed datums; then JdbDatum and the host
// certificate checks.
#include <gtest/gtest.h>

#include "HcTestEnv.h"
#include "JctUtils.h"
#include "JdbDatum.h"
#include "JdbUtils.h"
#include "JprLogCapture.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Copies the whole buffer, zero padding included, so comparisons made with it cover the padding
// too.
Bytes datumBytesOf(const JtvValueBase& v) { return Bytes(v.buf(), v.buf() + v.bufLen()); }

constexpr std::int64_t kT = 1262304000000000;  // 2010-01-01 in microseconds

// The bytes of a DHT_DATUM with the given length fields and total value length.
Bytes rawDatum(std::uint16_t key, std::uint16_t value, std::uint16_t annex, std::uint16_t length,
               std::int64_t size = -1) {
    // Without an explicit size the buffer is as long as the length field demands. Passing a size
    // makes the two disagree, which the truncated and oversized cases need.
    Bytes b(size >= 0 ? static_cast<std::size_t>(size) : JtvValueBase::sizeFor(length), 0);
    auto put16 = [&b](std::size_t at, std::uint16_t v) {
        // Writes high byte first and skips a field that does not fit, so even a three-byte buffer
        // can be filled without running over its end.
        if (at + 1 < b.size()) b[at] = static_cast<std::uint8_t>(v >> 8), b[at + 1] = static_cast<std::uint8_t>(v);
    };
    put16(0, 64510);
    put16(2, length);
    if (b.size() > 4) b[4] = 5;
    put16(6, key);
    put16(8, value);
    put16(10, annex);
    return b;
}

}  // namespace

TEST(JtvVal_DHT_DATUM, PnvkKnownAnswerAndByteOrders) {
    const Bytes putter = {0x20, 0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto d = JtvVal_DHT_DATUM::create(kT, 60, 1, JipHIT(putter.data()), "k", "v", "", ALG_RSA, "x");
    ASSERT_TRUE(d);
    // The five digest words are read high byte first and folded by XOR to 0x9DE8EF0E. The putter
    // HIT's words are read low byte first, giving 0x10000120 here, and the XOR of both is
    // 0x8DE8EE2E.
    EXPECT_EQ(d->calcHash4PNVK(), 0x8DE8EE2Eu);
    const auto nvk = d->getNvkMdStrPtr();
    ASSERT_TRUE(nvk);
    // The digest covers the nonce as four bytes, high byte first, then the value, then the key: 1,
    // "v" (0x76), "k" (0x6B). Creation time, TTL and putter are not in it.
    EXPECT_EQ(*nvk, str(*JprCrypto::createSHA1MDBuf(Bytes{0, 0, 0, 1, 0x76, 0x6B}.data(), 6)));
    EXPECT_EQ(JdbUtils::createHash4PNVK(JipHIT(putter.data()), *nvk), 0x8DE8EE2Eu);
    // Reading either part in the other byte order gives another hash.
    std::uint32_t xLE = 0, hBE = 0;
    // Folds the digest with its words read low byte first, the wrong way round, to show that the
    // known answer really pins the byte order.
    for (int w = 0; w < 5; ++w) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(nvk->data()) + 4 * w;
        xLE ^= p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    for (int w = 0; w < 4; ++w) {
        const std::uint8_t* p = putter.data() + 4 * w;
        hBE ^= static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    EXPECT_NE(xLE ^ 0x10000120u, 0x8DE8EE2Eu);
    EXPECT_NE(0x9DE8EF0Eu ^ hBE, 0x8DE8EE2Eu);
    // A removal datum names the removed one by its value's first word.
    const auto rem = JtvVal_DHT_DATUM::create(kT + 1, 60, -1, JipHIT(putter.data()), "k",
                                              str({0x8D, 0xE8, 0xEE, 0x2E, 9, 9}), "", ALG_RSA, "y");
    // With a negative nonce the hash is not computed but read from the value's first four bytes,
    // high byte first. The two trailing 9s have no influence.
    EXPECT_EQ(rem->calcHash4PNVK(), 0x8DE8EE2Eu);
    // Three bytes cannot hold the token word, so the result is 0xFFFFFFFF, the mark for "no hash".
    const auto noToken = JtvVal_DHT_DATUM::create(kT, 60, -1, JipHIT(putter.data()), "k", "abc", "", ALG_RSA, "y");
    EXPECT_EQ(noToken->calcHash4PNVK(), 0xFFFFFFFFu);
}

TEST(JtvVal_DHT_DATUM, LayoutOfASignedDatum) {
    const auto d = JtvVal_DHT_DATUM::create(*Env::dsa, "key", "value", "", 7, 3600, kT);
    ASSERT_TRUE(d);
    // 40 bytes of fixed fields, 5 of value, 3 of key, no annex and a 41-byte DSA signature make
    // 89. The four bytes of type and length are not counted.
    EXPECT_EQ(d->tlvLength(), 89);
    EXPECT_EQ(d->bufLen(), 96u);
    // 4 + 89 = 93 is padded to the next multiple of 8, which is 96, and the three added bytes must
    // be zero.
    EXPECT_EQ(Bytes(d->buf() + 93, d->buf() + 96), Bytes(3, 0));
    EXPECT_EQ(d->getSigLen(), 41);
    EXPECT_EQ(d->getSigUChar(), d->buf() + 44 + 5 + 3);
    const Bytes b = datumBytesOf(*d);
    // In order: type 64510, length 89, the algorithm byte, a zero, then the key, value and annex
    // lengths as 16-bit numbers, high byte first.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), (Bytes{0xFB, 0xFE, 0, 89, 3, 0, 0, 3, 0, 5, 0, 0}));
    // The value comes before the key in the data, although the key's length comes before the
    // value's in the header. Swapping them would break every stored or sent datum.
    EXPECT_EQ(str(Bytes(b.begin() + 44, b.begin() + 52)), "valuekey");
    EXPECT_EQ(d->getCreationTime(), kT);
    EXPECT_EQ(d->getTTL(), 3600);
    EXPECT_EQ(d->getNonce(), 7);
    EXPECT_EQ(JipHIT(d->getPutterHITBytes()), *Env::dsa->refHITPtr());
    EXPECT_EQ(d->getKey(), "key");
    EXPECT_EQ(d->getValue(), "value");
    EXPECT_TRUE(d->isSIGValid(*Env::dsa));
    EXPECT_FALSE(d->isSIGValid(*Env::rsa));
    // Received as it was sent.
    auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(d));
    const auto rx = wire(*p);
    ASSERT_TRUE(rx);
    const auto got = rx->getParam(JtvTypes::DHT_DATUM);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->isSIGValid(*Env::dsa));
    EXPECT_EQ(*got->getFingerprintPtr(), *d->getFingerprintPtr());
    // A datum taken from a received packet must come out byte for byte the same when made ready to
    // send, since any change would spoil the putter's signature.
    const auto copy = JtvVal_DHT_DATUM::create4IN2OUT(*got);
    EXPECT_EQ(datumBytesOf(*copy), b);
    EXPECT_EQ(datumBytesOf(*JtvVal_DHT_DATUM::create(str(b))), b);
}

// Each part is built at its exact maximum, 512, 1500 and 433 bytes, and then one byte over. Too
// long a part gives a null pointer instead of a cut-off datum.
TEST(JtvVal_DHT_DATUM, LimitsOnBuilding) {
    const std::string key(512, 'k'), value(1500, 'v'), annex(433, 'a');
    const auto max = JtvVal_DHT_DATUM::create(*Env::rsa, key, value, annex, 0, 0, kT);
    ASSERT_TRUE(max);
    EXPECT_EQ(max->getSigLen(), 128);
    EXPECT_TRUE(max->isSIGValid(*Env::rsa));
    EXPECT_FALSE(JtvVal_DHT_DATUM::create(*Env::rsa, key + "k", value, annex, 0, 0, kT));
    EXPECT_FALSE(JtvVal_DHT_DATUM::create(*Env::rsa, key, value + "v", annex, 0, 0, kT));
    EXPECT_FALSE(JtvVal_DHT_DATUM::create(*Env::rsa, key, value, annex + "a", 0, 0, kT));
    const JipHIT putter(Env::rsa->refHITPtr()->data());
    EXPECT_TRUE(JtvVal_DHT_DATUM::create(kT, 0, 0, putter, "k", "v", "", ALG_RSA, std::string(512, 's')));
    EXPECT_FALSE(JtvVal_DHT_DATUM::create(kT, 0, 0, putter, "k", "v", "", ALG_RSA, std::string(513, 's')));
    EXPECT_FALSE(JtvVal_DHT_DATUM::create(kT, 0, 0, putter, "k", "v", "", ALG_RSA, ""));
}

TEST(JtvVal_DHT_DATUM, TamperingAndDigests) {
    const auto d = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "annex", 3, 600, kT);
    Bytes b = datumBytesOf(*d);
    // The offsets start behind the length fields, which end at byte 11: 13, 21, 30 and 42 lie in
    // the fixed fields, 46 in the value and 55 behind the key. The datum therefore still parses,
    // and the damage shows up in the signature check alone.
    for (std::size_t at : {std::size_t{13}, std::size_t{21}, std::size_t{30}, std::size_t{42}, std::size_t{46},
                           std::size_t{55}}) {
        Bytes bad = b;
        bad[at] ^= 1;
        const auto t = JtvVal_DHT_DATUM::create(str(bad));
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->isSIGValid(*Env::rsa)) << at;
    }
    // Creation time changes the birthmark always, the fingerprint unless TTL is 0.
    const auto t1 = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "", 3, 600, kT);
    const auto t2 = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "", 3, 600, kT + 1);
    const auto p1 = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "", 3, 0, kT);
    // With TTL 0 the creation time stays out of the fingerprint, so putting the same persistent
    // datum again gives the same fingerprint but a new birthmark.
    const auto p2 = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "", 3, 0, kT + 1);
    EXPECT_NE(*t1->getBirthmarkPtr(), *t2->getBirthmarkPtr());
    EXPECT_NE(*t1->getFingerprintPtr(), *t2->getFingerprintPtr());
    EXPECT_NE(*p1->getBirthmarkPtr(), *p2->getBirthmarkPtr());
    EXPECT_EQ(*p1->getFingerprintPtr(), *p2->getFingerprintPtr());
    // As soon as the TTL is not 0 the two digests are the same.
    EXPECT_EQ(*t1->getBirthmarkPtr(), *t1->getFingerprintPtr());
}

// The TTL is in seconds and the clock in microseconds, so 60 means 60,000,000 after creation. The
// datum is alive one microsecond before that moment and expired exactly at it.
TEST(JtvVal_DHT_DATUM, Expiry) {
    const JipHIT putter(Env::rsa->refHITPtr()->data());
    const auto plus = JtvVal_DHT_DATUM::create(kT, 60, 0, putter, "k", "v", "", ALG_RSA, "s");
    // The field is unsigned, but a negative TTL stored in it counts by its magnitude: -60 expires
    // at the same instant as 60.
    const auto minus = JtvVal_DHT_DATUM::create(kT, static_cast<std::uint32_t>(-60), 0, putter, "k", "v", "", ALG_RSA, "s");
    const auto never = JtvVal_DHT_DATUM::create(kT, 0, 0, putter, "k", "v", "", ALG_RSA, "s");
    for (const auto& d : {plus, minus}) {
        EXPECT_FALSE(d->isExpired(kT + 59999999));
        EXPECT_TRUE(d->isExpired(kT + 60000000));
    }
    // TTL 0 means no expiry at all, even at the largest time that can be expressed.
    EXPECT_FALSE(never->isExpired(INT64_MAX));
}

// The signature has no length field; it is what the total length leaves after the 40 fixed bytes
// and the three parts. The over-limit cases leave 10 bytes for it, so the oversized part is what
// gets them refused. With key 3, value 5 and length 48 nothing is left, and that is refused too.
TEST(JtvVal_DHT_DATUM, MalformedDatumsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"key over 512", rawDatum(513, 0, 0, 40 + 513 + 10)},
        {"value over 1500", rawDatum(0, 1501, 0, 40 + 1501 + 10)},
        {"annex over 433", rawDatum(0, 0, 434, 40 + 434 + 10)},
        {"no signature", rawDatum(3, 5, 0, 40 + 8)},
        {"signature of 513", rawDatum(0, 1, 0, 40 + 1 + 513)},
        {"parts past the length", rawDatum(100, 100, 0, 40 + 50)},
        {"length below the fixed fields", rawDatum(0, 0, 0, 39)},
        {"length 0", rawDatum(0, 0, 0, 0)},
        {"size disagrees with length", rawDatum(1, 1, 0, 40 + 2 + 41, 96 + 8)},
        {"shorter than its fixed fields", rawDatum(0, 0, 0, 48, 16)},
        {"header only", rawDatum(0, 0, 0, 0, 4)},
        {"three bytes", rawDatum(0, 0, 0, 0, 3)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(JtvVal_DHT_DATUM::create(str(c.bytes))) << c.name;
        // Both ways in must refuse the same bytes: the string form above, and the factory that
        // parameters go through. The shared buffer keeps the bytes alive during the factory call.
        auto keep = std::make_shared<Bytes>(c.bytes);
        EXPECT_FALSE(JtvTypes::createValue(JtvTypeBase::n_DHT_DATUM, keep->data(), keep->size())) << c.name;
    }
    // In a packet: the parameter is malformed and the packet dropped with its line.
    const Bytes bad = rawDatum(0, 0, 0, 40 + 513);
    Bytes pkt(40, 0);
    pkt[0] = 59;
    pkt[2] = 70;
    pkt[3] = 0x11;
    pkt.insert(pkt.end(), bad.begin(), bad.end());
    // The packet's length byte counts units of 8 bytes without the first one. 40 bytes of header
    // and 560 of padded datum make 600, so it holds 74.
    pkt[1] = static_cast<std::uint8_t>(pkt.size() / 8 - 1);
    JprLogCapture log;
    EXPECT_FALSE(parseBytes(pkt));
    EXPECT_TRUE(log.contains("Bad TLV (type:64510) at offset 40.!!!"));
    // The smallest well-formed datum passes.
    EXPECT_TRUE(JtvVal_DHT_DATUM::create(str(rawDatum(0, 0, 0, 41))));
}

TEST(JdbUtils, RemovalTokenNamesAndProvesTheRemovedDatum) {
    const auto d = JtvVal_DHT_DATUM::create(*Env::rsa, "presence", "online", "", 12, 300, kT);
    // The token is made from nonce, value and key alone, the inputs of the datum's digest. They
    // must match the datum being removed, or the hash and the proof will point elsewhere.
    const auto token = JdbUtils::createRemLicStr(*Env::rsa, 12, "online", "presence");
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 4u + 128u);
    const std::uint32_t h = d->calcHash4PNVK();
    // The first word is the removed datum's hash, high byte first, the order in which
    // calcHash4PNVK reads it back from a removal's value.
    EXPECT_EQ(Bytes(token->begin(), token->begin() + 4),
              (Bytes{std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h)}));
    const auto nvk = d->getNvkMdStrPtr();
    // After the four hash bytes comes the signature over the removed datum's nonce, value and key
    // digest, which proves that the remover holds the key.
    EXPECT_TRUE(Env::rsa->verify_SIG(reinterpret_cast<const std::uint8_t*>(nvk->data()),
                                     reinterpret_cast<const std::uint8_t*>(token->data()) + 4, token->size() - 4));
    // The token travels as the value of a new datum with a negative nonce and the same key. Its
    // hash is then that of the datum it removes, so a lookup by hash finds the target.
    const auto removal = JtvVal_DHT_DATUM::create(*Env::rsa, "presence", *token, "", -1, 300, kT + 5);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->calcHash4PNVK(), h);
    // DSA tokens carry the 41-byte signature.
    EXPECT_EQ(JdbUtils::createRemLicStr(*Env::dsa, 1, "v", "k")->size(), 45u);
}

namespace {

// A host certificate for the certified HIT, put and signed by the signer.
JtvVal_DHT_DATUM::Ptr cert(const JipMyHostID& signer, const JipHIT& certified, std::uint32_t ttl, std::int32_t nonce,
                           const std::string& key = std::string()) {
    // Without a key of its own the certificate gets the standard one for the certified HIT. The
    // tests pass a key to get a properly signed certificate whose key is malformed.
    return JtvVal_DHT_DATUM::create(signer, key.empty() ? JipHostID::getJCertDtmKeyStr(certified) : key, "cert",
                                    "", nonce, ttl, kT);
}

}  // namespace

TEST(JctUtils, ValidCertificate) {
    std::uint64_t exp = 0;
    EXPECT_TRUE(JctUtils::checkJCertDtm(cert(*Env::dsa, *Env::rsa->refHITPtr(), 86400, 0), Env::rsa->refHITPtr(),
                                        Env::dsa, exp));
    // The expiry handed back is creation time plus TTL, both in microseconds: 86400 seconds add
    // 86,400,000,000.
    EXPECT_EQ(exp, static_cast<std::uint64_t>(kT) + 86400000000ull);
    const auto rec = JdbDatum::create4JCERT(*cert(*Env::dsa, *Env::rsa->refHITPtr(), 86400, 0), Env::dsa);
    ASSERT_TRUE(rec);
    // The certified HIT is not stored as a field of its own; it is read back out of the record's
    // key.
    EXPECT_EQ(*JctUtils::getSigneeHIT_8JCertDtm(*rec), *Env::rsa->refHITPtr());
    EXPECT_EQ(rec->getSigAlgorithm(), ALG_DSA);
    EXPECT_EQ(*rec->refBirthmarkPtr(), *rec->refFingerprintPtr());
    const std::string text = to_string(*rec);
    EXPECT_NE(text.find("\tKey: JCT-" + to_string(*Env::rsa->refHITPtr()) + "\n"), std::string::npos);
    // Printable values are shown as text and again in hex: "cert" is 63 65 72 74.
    EXPECT_NE(text.find("\tValue: cert. (HEX: 63657274)"), std::string::npos);
    EXPECT_NE(text.find("\tTTL (in seconds): 86400.\n"), std::string::npos);
    // This record was made without a sender, so it counts as committed at once.
    // RecordWithSenderIsNotCommitted covers the other case.
    EXPECT_NE(text.find("JSync:0, JEvent:0, JWThru:0Commited: YES.\n"), std::string::npos);
}

TEST(JctUtils, RefusedCertificates) {
    const auto& who = Env::rsa->refHITPtr();
    const JipHIT creatorOther(hit(77)->data());
    // Signed by the signer but claiming another putter HIT.
    const auto genuine = cert(*Env::dsa, *who, 86400, 0);
    // Reuses the genuine signature under another putter HIT, so the claimed creator no longer
    // matches the signer's identity.
    const auto otherPutter = JtvVal_DHT_DATUM::create(kT, 86400, 0, creatorOther, genuine->getKey(), "cert", "",
                                                      ALG_DSA, genuine->getSignature());
    Bytes badSig = datumBytesOf(*genuine);
    // Ten bytes from the end lies beyond the padding, which is at most 7 bytes, and inside the
    // signature. The datum still parses and then fails authentication.
    badSig[badSig.size() - 10] ^= 1;
    // A certificate must expire and must not be a removal, so TTL 0 and a negative nonce share one
    // refusal line. Its key is "JCT-" and 32 hex digits, 36 characters in all, which is why 31 and
    // 33 digits are reported as 35 and 37.
    struct Case {
        const char* name;
        JtvVal_DHT_DATUM::ConstPtr datum;
        JipHIT::ConstPtr expected;
        JipHostID::ConstPtr signer;
        const char* line;
    } cases[] = {
        {"no datum", nullptr, who, Env::dsa, "NULL JCert parameter"},
        {"no signer", genuine, who, nullptr, "NULL JCert parameter"},
        {"other putter", otherPutter, who, Env::dsa, "mismatched Datum Creator: "},
        {"bad signature", JtvVal_DHT_DATUM::create(std::string(badSig.begin(), badSig.end())), who, Env::dsa,
         "DHT_DATUM authentication failed."},
        {"other signer", genuine, who, Env::rsa, "mismatched Signature Algorithm between HOST_ID and DHT_DATUM TLV"},
        {"persistent", cert(*Env::dsa, *who, 0, 0), who, Env::dsa, "bad persist/removal JCert-Datum from '"},
        {"removal", cert(*Env::dsa, *who, 60, -1), who, Env::dsa, "bad persist/removal JCert-Datum from '"},
        {"for another HIT", genuine, hit(5), Env::dsa, "wrong Peer HIT in JCert-Datum : "},
        {"short key", cert(*Env::dsa, *who, 60, 0, "JCT-" + std::string(31, 'A')), who, Env::dsa,
         "bad JCert Key size: 35 (JCT-"},
        {"long key", cert(*Env::dsa, *who, 60, 0, "JCT-" + std::string(33, 'A')), who, Env::dsa,
         "bad JCert Key size: 37"},
        {"other prefix", cert(*Env::dsa, *who, 60, 0, "JXT-" + std::string(32, 'A')), who, Env::dsa,
         "bad JCert Key string: JXT-"},
        {"not hex", cert(*Env::dsa, *who, 60, 0, "JCT-" + std::string(31, 'A') + "G"), who, Env::dsa,
         "bad JCert Key string: JCT-"},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        // A value no refusal would produce, to show that the expiry output is left untouched.
        std::uint64_t exp = 7;
        EXPECT_FALSE(JctUtils::checkJCertDtm(c.datum, c.expected, c.signer, exp)) << c.name;
        EXPECT_EQ(exp, 7u) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
    }
    JprLogCapture log;
    std::uint64_t exp = 0;
    // A failed check logs the specific reason and also a general line; the table above looks for
    // the specific one, this for the other.
    EXPECT_FALSE(JctUtils::checkJCertDtm(otherPutter, who, Env::dsa, exp));
    EXPECT_TRUE(log.contains("Cannot create MID Key Datum (failed signature check?)"));
}

TEST(JctUtils, CertificateStringsAreSplitAndChecked) {
    const auto& who = Env::rsa->refHITPtr();
    const auto genuine = cert(*Env::dsa, *who, 86400, 3);
    const std::string signerTlv = str(datumBytesOf(*JtvVal_HOST_ID::create(*Env::dsa)));
    // The certificate string is the datum followed by the signer's HOST_ID, the same order as a
    // stored-datum string.
    const std::string good = str(datumBytesOf(*genuine)) + signerTlv;
    JipHostID::ConstPtr signer;
    JtvVal_DHT_DATUM::Ptr datum;
    std::uint64_t end = 0;
    ASSERT_TRUE(JctUtils::parseHitCERTStr(good, who, signer, datum, end));
    EXPECT_EQ(*signer->refHITPtr(), *Env::dsa->refHITPtr());
    EXPECT_EQ(str(datumBytesOf(*datum)), str(datumBytesOf(*genuine)));
    EXPECT_EQ(end, static_cast<std::uint64_t>(kT) + 86400000000ull);

    // Each refusal leaves the outputs alone.
    struct Case {
        const char* name;
        std::string bytes;
        JipHIT::ConstPtr own;
        const char* line;
    } cases[] = {
        {"empty", "", who, "error parsing HIT-CERt string"},
        {"datum only", str(datumBytesOf(*genuine)), who, "error parsing HIT-CERt string"},
        {"cut short", good.substr(0, good.size() - 9), who, "error parsing HIT-CERt string"},
        {"a byte too many", good + std::string(1, '\0'), who, "error parsing HIT-CERt string"},
        {"another host's", good, hit(9), "wrong Peer HIT in JCert-Datum : "},
        {"signed by another key", str(datumBytesOf(*genuine)) + str(datumBytesOf(*JtvVal_HOST_ID::create(*Env::rsa))), who,
         "mismatched Signature Algorithm"},
    };
    // Cutting nine bytes removes more than padding, and one extra zero byte is refused as well, so
    // the two TLVs must fill the string exactly. The last two cases split correctly and fail in
    // the certificate check afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        JipHostID::ConstPtr s2;
        JtvVal_DHT_DATUM::Ptr d2;
        std::uint64_t e2 = 5;
        EXPECT_FALSE(JctUtils::parseHitCERTStr(c.bytes, c.own, s2, d2, e2));
        EXPECT_FALSE(s2);
        EXPECT_FALSE(d2);
        EXPECT_EQ(e2, 5u);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST(JdbDatum, RecordWithSenderIsNotCommitted) {
    const auto d = JtvVal_DHT_DATUM::create(*Env::rsa, "k", "v123", "", -2, 60, kT);
    // The nonce -2 makes this a removal. The two HITs, sender and own, mark the record as waiting
    // for an acknowledgement, and it keeps the datum to send in its ack info.
    const JdbDatum rec(hit(1), hit(2), *d, Env::rsa);
    EXPECT_TRUE(rec.isValid());
    ASSERT_TRUE(rec.refAckInfo());
    EXPECT_EQ(datumBytesOf(*rec.refAckInfo()->outbDatum), datumBytesOf(*d));
    const std::string text = to_string(rec);
    EXPECT_NE(text.find("\tValue (Rem.Lic. in Hex):76313233\n"), std::string::npos);
    EXPECT_NE(text.find("Commited: NO: (Initor=" + to_string(*hit(1)) + ",ME=" + to_string(*hit(2)) + ".\n"),
              std::string::npos);
    // The hash is the value's first word: "v123" is 76 31 32 33 in hex, or 1982935603 in decimal.
    EXPECT_NE(text.find("Hash4PNVK: 0x76313233 (d: 1982935603)"), std::string::npos);
    // A removal whose value holds no whole token word has no PNVK hash: refused.
    const auto noWord = JtvVal_DHT_DATUM::create(*Env::rsa, "k", "v", "", -2, 60, kT);
    JprLogCapture log;
    // One byte of value yields no token word, so the record is built but reports itself invalid.
    // Callers must ask isValid() before using it.
    EXPECT_FALSE(JdbDatum(JipHIT::ConstPtr(), JipHIT::ConstPtr(), *noWord, Env::rsa).isValid());
    EXPECT_TRUE(log.contains("unable to calcuate hash value for Persistent Datum."));
}

TEST(JtvVal_DHT_DATUM, LengthsChangedUnderAReceivedValueAreRefusedNotFatal) {
    // A received datum reads the packet's buffer; should those bytes change
    // while it is still read (a buffer handed back too early), its lengths
    // fail their limits: logged and refused, never the end of the thread.
    const auto d = JtvVal_DHT_DATUM::create(*Env::rsa, "key", "value", "annex", 3, 600, kT);
    auto p = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(d));
    const Bytes sent = p->toBytes();
    // The lengths sit at bytes 6, 8 and 10 of the datum, so for the key the damage lands at packet
    // bytes 46 and 47.
    constexpr std::size_t kDatumAt = 40;  // the only parameter, after the header
    struct Case {
        const char* name;
        std::size_t field;
        const char* line;
    } cases[] = {
        {"key", 6, "key_length in DHT_DATUM too long: 61166 (>512)"},
        {"value", 8, "value_length in DHT_DATUM too long: 61166 (>1500)"},
        {"annex", 10, "annex_length in DHT_DATUM too long: 61166 (>433)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own copy, because the bytes are overwritten after parsing. The test
        // keeps its pointer to the buffer that the parsed packet reads.
        auto buf = std::make_shared<Bytes>(sent);
        const auto rx = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
        ASSERT_TRUE(rx);
        const auto got = rx->getParam(JtvTypes::DHT_DATUM);
        ASSERT_TRUE(got);
        // The datum passed its checks while parsing; the lengths have to be checked again on each
        // later read, since the buffer can change in between.
        ASSERT_TRUE(got->isIntact());
        (*buf)[kDatumAt + c.field] = 0xEE;
        (*buf)[kDatumAt + c.field + 1] = 0xEE;
        JprLogCapture log;
        EXPECT_FALSE(got->isIntact());
        // Every accessor must fall back to its empty answer: -1, null, an empty string, or
        // 0xFFFFFFFF for the hash. Working out a position from a length of 61166 (0xEEEE) would
        // read far past the buffer.
        EXPECT_EQ(got->getSigLen(), -1);
        EXPECT_EQ(got->getSigUChar(), nullptr);
        EXPECT_EQ(got->getKey(), "");
        EXPECT_EQ(got->getValue(), "");
        EXPECT_EQ(got->getAnnex(), "");
        EXPECT_EQ(got->getSignature(), "");
        EXPECT_FALSE(got->getFingerprintPtr());
        EXPECT_FALSE(got->getBirthmarkPtr());
        EXPECT_FALSE(got->getNvkMdStrPtr());
        EXPECT_EQ(got->calcHash4PNVK(), 0xFFFFFFFFu);
        EXPECT_FALSE(got->isSIGValid(*Env::rsa));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST(JtvVal_HOST_ID, APeersKeyTooLongToSendBackIsRefusedNotFatal) {
    // A peer's HOST_ID with a 4096-bit RSA key parses (its HI is 520 bytes);
    // building our own HOST_ID of that identity (a write-through, a datum
    // string, the storing peer's row) cannot fit it in 512 and says so.
    Bytes hi = {0x02, 0x02, 0xFF, ALG_RSA, 3, 0x01, 0x00, 0x01};
    Bytes modulus(512, 0x5A);
    // The top bit is set so that the modulus really has 4096 bits, and the last byte is odd, as an
    // RSA modulus must be.
    modulus.front() = 0xC3;
    modulus.back() = 0x27;
    hi.insert(hi.end(), modulus.begin(), modulus.end());
    // The HI is 4 bytes of prefix, 1 of exponent length, 3 of exponent and 512 of modulus, 520 in
    // all. Four more for the HOST_ID's own fields give 524.
    const std::size_t len = 4 + hi.size();
    Bytes tlv = {static_cast<std::uint8_t>(JtvTypeBase::n_HOST_ID >> 8),
                 static_cast<std::uint8_t>(JtvTypeBase::n_HOST_ID & 0xFF), static_cast<std::uint8_t>(len >> 8),
                 static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(hi.size() >> 8),
                 static_cast<std::uint8_t>(hi.size() & 0xFF), 0, 0};
    tlv.insert(tlv.end(), hi.begin(), hi.end());
    tlv.resize(JtvValueBase::sizeFor(static_cast<std::uint32_t>(len)), 0);
    const auto received = JtvVal_HOST_ID::create(str(tlv));
    ASSERT_TRUE(received);
    const JipHostID::ConstPtr peer = received->refParse();
    ASSERT_TRUE(peer);
    JprLogCapture log;
    // The 512-byte limit applies to building, not to parsing, so a peer can be known whose HOST_ID
    // we cannot make. Code that builds one from a peer's identity must expect null.
    EXPECT_FALSE(JtvVal_HOST_ID::create(*peer));
    EXPECT_TRUE(log.contains("HI too long (520 > 512): no HOST_ID for " + to_string(*peer->refHITPtr())))
        << log.text();
    // Our own identities still make theirs.
    EXPECT_TRUE(JtvVal_HOST_ID::create(*Env::rsa));
}
