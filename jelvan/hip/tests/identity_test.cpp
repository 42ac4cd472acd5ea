#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "HipTestBytes.h"
#include "JipMyHostID.h"
#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JtvValues.h"
#include "crypto/JipCryptoAdapter.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

// Key generation is slow: every identity of the program is made once here.
class Keys : public ::testing::Environment {
public:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        rsa1024 = JipMyHostID::createRandom(128, ALG_RSA, 2, "seed text", "rsa.user.example");
        dsa1024 = JipMyHostID::createRandom(128, ALG_DSA, 3, "", "dsa.user.example");
        rsa512 = JipMyHostID::createRandom(64, ALG_RSA, 1, "", "small.user.example");
    }
    void TearDown() override {
        rsa1024.reset();
        dsa1024.reset();
        rsa512.reset();
    }
    static inline JipMyHostID::ConstPtr rsa1024, dsa1024, rsa512;
};
const auto* const sKeys = ::testing::AddGlobalTestEnvironment(new Keys);

std::vector<std::uint8_t> digestOf(const std::string& text) {
    return *JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

JtvVal_HOST_ID::Ptr parsedHostId(const JipHostID& hi, JipPacket::Ptr& holder) {
    auto p = JipPacket::createBlank(JipPacket::pktype_I2, hit(1), hit(2));
    EXPECT_TRUE(p->appendParam(JtvVal_HOST_ID::create(hi)));
    holder = parse(p->toBytes());
    return holder ? holder->getParam(JtvTypes::HOST_ID) : JtvVal_HOST_ID::Ptr();
}

}  // namespace

TEST(JipHostID, HitDerivationAndRoles) {
    const std::uint8_t byte1[4] = {0x02, 0xC0, 0xA1, 0x81};
    for (const auto& id : {Keys::rsa1024, Keys::dsa1024, Keys::rsa512}) {
        ASSERT_TRUE(id);
        const JipHIT& h = *id->refHITPtr();
        EXPECT_EQ(h.data()[0], 0x80);
        EXPECT_EQ(h.data()[1], byte1[h.data()[15] & 3]);
        const auto again = JipHostID::create_HIT(id->getAlgorithm(), id->getKeyLength(), id->refDSA(), id->refRSA());
        ASSERT_TRUE(again);
        EXPECT_EQ(to_string(*again), to_string(h));
    }
    EXPECT_EQ(JipHostID::getRoleType4HIT(*Keys::rsa1024->refHITPtr()), 2);
    EXPECT_EQ(Keys::rsa1024->refHITPtr()->data()[1], 0xA1);
    EXPECT_EQ(JipHostID::getRoleType4HIT(*Keys::dsa1024->refHITPtr()), 3);
    EXPECT_EQ(Keys::dsa1024->refHITPtr()->data()[1], 0x81);
    EXPECT_EQ(JipHostID::getRoleType4HIT(*JipHostID::refDummyServerHITPtr()), 3);
    EXPECT_EQ(to_string(*JipHostID::refDummyServerHITPtr()), "80810000000000000000000000000003");
    // The wrong key for the algorithm gives no HIT.
    EXPECT_FALSE(JipHostID::create_HIT(ALG_DSA, 128, nullptr, Keys::rsa1024->refRSA()));
}

TEST(JipHostID, RsaHostIdRoundTrip) {
    const auto& id = Keys::rsa1024;
    EXPECT_EQ(id->getKeyLength(), 128u);
    const auto v = JtvVal_HOST_ID::create(*id);
    ASSERT_TRUE(v);
    const std::uint8_t* b = v->buf();
    EXPECT_EQ(b[4] << 8 | b[5], 4 + 1 + 3 + 128);        // HI length
    EXPECT_EQ(b[8] << 8 | b[9], 0x0202);
    EXPECT_EQ(b[10], 0xFF);
    EXPECT_EQ(b[11], 5);
    EXPECT_EQ(b[12], 3);                                   // exponent length
    EXPECT_EQ(b[13] << 16 | b[14] << 8 | b[15], 65537);
    EXPECT_EQ((b[6] << 8 | b[7]) >> 12, 1);                // FQDN
    EXPECT_EQ((b[6] << 8 | b[7]) & 0xFFF, 16);
    JipPacket::Ptr holder;
    const auto parsed = parsedHostId(*id, holder);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->refParse().get(), static_cast<const JipHostID*>(id.get()));
}

TEST(JipHostID, DsaHostIdRoundTrip) {
    const auto& id = Keys::dsa1024;
    const auto v = JtvVal_HOST_ID::create(*id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->buf()[4] << 8 | v->buf()[5], 409);  // 4 + 21 + 3 * 128
    EXPECT_EQ(v->buf()[12], 8);                      // T
    JipPacket::Ptr holder;
    const auto parsed = parsedHostId(*id, holder);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->refParse().get(), static_cast<const JipHostID*>(id.get()));
    // The value stays parsed and keeps its identity.
    EXPECT_EQ(parsed->bufStatus(), JtvValueBase::INB_PARSED);
    EXPECT_EQ(parsed->refParse().get(), static_cast<const JipHostID*>(id.get()));
}

TEST(JipHostID, DomainIdentifierTypesAndLengths) {
    // An identity seen only through its HOST_ID: no own identity holds the key.
    const auto pub = JipHostID::create("pub.example", *Keys::rsa512->getPubKeyStrPtr());
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub.get(), static_cast<const JipHostID*>(Keys::rsa512.get()));  // same HIT: the indexed object

    const auto v = JtvVal_HOST_ID::create(*Keys::rsa512);
    std::string bytes(reinterpret_cast<const char*>(v->buf()), v->bufLen());
    // DI type 0: no domain identifier, yet an identity.
    std::string none = bytes;
    none[6] = static_cast<char>(none[6] & 0x0F);
    const auto noneV = JtvVal_HOST_ID::create(none);
    ASSERT_TRUE(noneV);
    EXPECT_TRUE(noneV->refParse());
    // A DI of 300 bytes keeps 255.
    const std::size_t hiLen = static_cast<unsigned char>(bytes[4]) << 8 | static_cast<unsigned char>(bytes[5]);
    std::string longDi = bytes.substr(0, 8 + hiLen) + std::string(300, 'x');
    const std::size_t tlvLen = 4 + hiLen + 300;
    longDi[2] = static_cast<char>(tlvLen >> 8);
    longDi[3] = static_cast<char>(tlvLen);
    longDi[6] = static_cast<char>(0x10 | (300 >> 8));
    longDi[7] = static_cast<char>(300 & 0xFF);
    longDi.resize(JtvValueBase::sizeFor(static_cast<std::uint32_t>(tlvLen)), '\0');
    auto buf = std::make_shared<JtvValueBase::Bytes>(longDi.begin(), longDi.end());
    JtvVal_HOST_ID raw(JtvTypes::HOST_ID, buf);
    ASSERT_TRUE(raw.refParse());
    // The key is known, so the indexed identity (with its own name) comes back.
    EXPECT_EQ(raw.refParse()->refHITPtr()->bytes(), Keys::rsa512->refHITPtr()->bytes());
}

TEST(JipHostID, IndexDeduplicatesAndForgets) {
    JprLogCapture log;
    const auto& id = Keys::rsa512;
    const auto same = JipHostID::create(id->getKeyLength(), nullptr, id->refRSA(), id->domainIdStr());
    EXPECT_EQ(same.get(), static_cast<const JipHostID*>(id.get()));
    const auto other = JipHostID::create(id->getKeyLength(), nullptr, id->refRSA(), "another.name");
    EXPECT_EQ(other.get(), static_cast<const JipHostID*>(id.get()));
    EXPECT_TRUE(log.contains("duplicated HI with same HIT " + to_string(*id->refHITPtr()) + " but diff content."));
    EXPECT_FALSE(JipHostID::create(64, nullptr, nullptr, "x"));
    EXPECT_FALSE(JipHostID::create(64, id->refRSA(), id->refRSA(), "x"));

    // A public identity of its own key, dropped: it leaves the index.
    const auto key = jipcrypto::generateRsa(512);
    JipHIT::ConstPtr h;
    {
        const auto tmp = JipHostID::create(64, nullptr, key, "tmp.example");
        ASSERT_TRUE(tmp);
        h = tmp->refHITPtr();
        EXPECT_EQ(JipHostID::lookup(h), tmp);
        const auto byName = JipHostID::lookup(std::string("tmp.example"));
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->size(), 1u);
        const auto second = JipHostID::create(64, nullptr, jipcrypto::generateRsa(512), "tmp.example");
        EXPECT_EQ(JipHostID::lookup(std::string("tmp.example"))->size(), 2u);
    }
    EXPECT_FALSE(JipHostID::lookup(h));
    EXPECT_FALSE(JipHostID::lookup(std::string("tmp.example")));
}

namespace {
struct Obj {
    int n;
};
struct IntLess {
    bool operator()(int a, int b) const { return a < b; }
};
using TestIndex = ObjWIndex<Obj, int, std::string, IntLess, std::less<std::string>>;
}  // namespace

TEST(ObjWIndex, DyingEntryIsReplaced) {
    auto a = std::make_shared<Obj>(Obj{1});
    EXPECT_TRUE(TestIndex::insert(a, 7, "n"));
    EXPECT_FALSE(TestIndex::insert(std::make_shared<Obj>(Obj{2}), 7, "n"));
    a.reset();  // gone, but its entry is still there (no destructor erases it)
    EXPECT_EQ(TestIndex::size(), 1u);
    auto b = std::make_shared<Obj>(Obj{3});
    const auto res = TestIndex::insert2(b, 7, "m");
    EXPECT_TRUE(res.second);
    EXPECT_EQ(res.first, b);
    EXPECT_EQ(TestIndex::lookup1_impl(7), b);
    EXPECT_FALSE(TestIndex::lookup2_impl("n"));
    EXPECT_EQ(TestIndex::lookup2_impl("m")->size(), 1u);
}

TEST(JipHostID, DatumKeyHits) {
    auto h = [](const std::string& k) {
        return JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(k.data()), k.size());
    };
    EXPECT_EQ(to_string(*h("%TP$news")), to_string(*h("news")));
    EXPECT_EQ(to_string(*h("%BZ$news")), to_string(*h("news")));
    EXPECT_NE(to_string(*h("%XX$news")), to_string(*h("news")));
    EXPECT_EQ(h("news%")->data()[1], 0x20);
    EXPECT_EQ(h("news")->data()[1], 0x00);
    EXPECT_EQ(h("%AC$")->data()[1], 0x00);
    EXPECT_EQ(to_string(*h("%AC$")), to_string(*h("")));
    EXPECT_EQ(h("%AC$%")->data()[1], 0x20);
    EXPECT_EQ(h("news")->data()[0], 0x80);
    EXPECT_EQ(*JipHostID::getKeyStrQ_4PubKeyDtm(*JipHostID::refDummyServerHITPtr()),
              "pubkey_80810000000000000000000000000003");
    EXPECT_EQ(*JipHostID::getKeyStrQ_4PrivKeyDtm("a.b"), "privkey.a.b");
    EXPECT_EQ(JipHostID::getJCertDtmKeyStr(*JipHostID::refDummyServerHITPtr()), "JCT-80810000000000000000000000000003");
    EXPECT_STREQ(JipHostID::getHiQueryErrStr(3), "Duplicated credentials found");
    EXPECT_STREQ(JipHostID::getHiQueryErrStr(9), "unknown error for credential query");
}

TEST(JipMyHostID, SignAndVerify) {
    const auto d = digestOf("the packet");
    std::uint8_t sig[256] = {};
    // DSA: 41 bytes beginning with T = 8.
    ASSERT_EQ(Keys::dsa1024->create_SIG(d, sig, 41), 41);
    EXPECT_EQ(sig[0], 8);
    EXPECT_TRUE(Keys::dsa1024->verify_SIG(d.data(), sig, 41));
    EXPECT_FALSE(Keys::dsa1024->verify_SIG(d.data(), sig, 40));
    EXPECT_FALSE(Keys::dsa1024->verify_SIG(digestOf("another").data(), sig, 41));
    sig[30] ^= 1;
    EXPECT_FALSE(Keys::dsa1024->verify_SIG(d.data(), sig, 41));
    JprLogCapture log;
    EXPECT_THROW(Keys::dsa1024->create_SIG(d, sig, 40), JpcException);
    EXPECT_TRUE(log.contains("work buffer too small to build Signature (40/41)."));
    // RSA-1024: a 128-byte signature.
    ASSERT_EQ(Keys::rsa1024->create_SIG(d, sig, 128), 128);
    EXPECT_TRUE(Keys::rsa1024->verify_SIG(d.data(), sig, 128));
    EXPECT_FALSE(Keys::rsa1024->verify_SIG(d.data(), sig, 129));  // longer than the modulus
    EXPECT_FALSE(Keys::rsa512->verify_SIG(d.data(), sig, 128));
    sig[5] ^= 1;
    EXPECT_FALSE(Keys::rsa1024->verify_SIG(d.data(), sig, 128));
    EXPECT_THROW(Keys::rsa1024->create_SIG(d, sig, 127), JpcException);
    EXPECT_TRUE(log.contains("work buffer too small to build Signature (127/128)."));
    // A digest of the wrong size signs nothing.
    EXPECT_EQ(Keys::rsa1024->create_SIG(std::vector<std::uint8_t>(19), sig, 128), 0);
}

// Signing and verifying keep one context per key and direction: a failed
// check must not spoil it, every thread must get the same RSA bytes (the
// kept context for one of them, fresh ones while it is busy), and every DSA
// signature made concurrently must verify.
TEST(JipMyHostID, SignaturesOnOneIdentityFromManyThreads) {
    const auto d = digestOf("shared identity");
    std::uint8_t rsaRef[128], sig[128];
    ASSERT_EQ(Keys::rsa1024->create_SIG(d, rsaRef, sizeof rsaRef), 128);
    std::memcpy(sig, rsaRef, sizeof sig);
    sig[9] ^= 0x40;
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(Keys::rsa1024->verify_SIG(d.data(), rsaRef, 128)) << round;
        EXPECT_FALSE(Keys::rsa1024->verify_SIG(d.data(), sig, 128)) << round;
    }
    std::atomic<int> faults{0};
    auto work = [&] {
        for (int i = 0; i < 60; ++i) {
            std::uint8_t r[128], ds[41];
            if (Keys::rsa1024->create_SIG(d, r, sizeof r) != 128 || std::memcmp(r, rsaRef, 128) != 0) ++faults;
            if (!Keys::rsa1024->verify_SIG(d.data(), r, 128)) ++faults;
            r[100] ^= 1;
            if (Keys::rsa1024->verify_SIG(d.data(), r, 128)) ++faults;
            if (Keys::dsa1024->create_SIG(d, ds, sizeof ds) != 41 || !Keys::dsa1024->verify_SIG(d.data(), ds, 41)) {
                ++faults;
            }
            ds[40] ^= 1;
            if (Keys::dsa1024->verify_SIG(d.data(), ds, 41)) ++faults;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
}

// The signature bytes are what an outside verifier expects: RSA PKCS #1 v1.5
// over a SHA-1 DigestInfo, DSA r and s (here re-wrapped in DER for the tool).
TEST(JipMyHostID, OutsideClientChecksTheSignatures) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    const std::string dir = JprTestDir::fresh("sigs");
    const auto d = digestOf("checked outside");
    std::ofstream(dir + "/digest", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), 20);
    auto derInt = [](const std::uint8_t* v) {
        std::vector<std::uint8_t> out;
        std::size_t i = 0;
        while (i < 19 && v[i] == 0) ++i;
        if (v[i] & 0x80) out.push_back(0);
        out.insert(out.end(), v + i, v + 20);
        out.insert(out.begin(), {0x02, static_cast<std::uint8_t>(out.size())});
        return out;
    };
    for (const auto& id : {Keys::rsa1024, Keys::dsa1024}) {
        for (int round = 0; round < 2; ++round) {  // kept context on the second round
            std::uint8_t sig[128];
            const int len = id->create_SIG(d, sig, sizeof sig);
            ASSERT_GT(len, 0);
            std::vector<std::uint8_t> bytes(sig, sig + len);
            std::string opt = " -pkeyopt digest:sha1";
            if (id->getAlgorithm() == ALG_DSA) {
                const auto r = derInt(sig + 1), s = derInt(sig + 21);
                bytes = {0x30, static_cast<std::uint8_t>(r.size() + s.size())};
                bytes.insert(bytes.end(), r.begin(), r.end());
                bytes.insert(bytes.end(), s.begin(), s.end());
                opt.clear();
            }
            const std::string base = dir + "/" + id->domainIdStr();
            std::ofstream(base + ".pub") << *JprCrypto::B642BinStrPtr(*id->getPubKeyStrPtr());
            std::ofstream(base + ".sig", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const std::string cmd = "openssl pkeyutl -verify -pubin -inkey '" + base + ".pub' -in '" + dir +
                                    "/digest' -sigfile '" + base + ".sig'" + opt + " > /dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
}

TEST(JipMyHostID, SealedValues) {
    JprLogCapture log;
    const std::string secret = "session key bytes";
    const auto sealed = jipcrypto::rsaPublicEncrypt(*Keys::rsa1024->refRSA(),
                                                    reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    ASSERT_TRUE(sealed);
    const auto open = Keys::rsa1024->decrypt_SEAL(std::string(sealed->begin(), sealed->end()));
    ASSERT_TRUE(open);
    EXPECT_EQ(std::string(open->begin(), open->end()), secret);
    EXPECT_FALSE(Keys::rsa1024->decrypt_SEAL(std::string(127, 'x')));
    EXPECT_TRUE(log.contains("SEAL Length mismatch (127/128)"));
    EXPECT_FALSE(Keys::rsa1024->decrypt_SEAL(std::string(128, 'x')));
    EXPECT_TRUE(log.contains("error recovering RSA SEAL."));
    EXPECT_FALSE(Keys::dsa1024->decrypt_SEAL(std::string(41, 'x')));
    EXPECT_TRUE(log.contains("SEAL Length mismatch (41/41)"));
    EXPECT_FALSE(Keys::dsa1024->decrypt_SEAL(std::string(40, 'x')));
}

TEST(JipMyHostID, ExportAndRestore) {
    JprLogCapture log;
    for (const auto& id : {Keys::rsa1024, Keys::dsa1024}) {
        const auto text = id->getPrivKeyStrPtr("pass phrase 1");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find('\n'), std::string::npos);
        const auto pem = JprCrypto::B642BinStrPtr(*text);
        EXPECT_EQ(pem->rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
        // Alive: the very same object comes back.
        const auto back = JipMyHostID::createFromPrivKeyStr(id->domainIdStr(), *text, false, "pass phrase 1");
        EXPECT_EQ(back, id);
        EXPECT_FALSE(JipMyHostID::createFromPrivKeyStr(id->domainIdStr(), *text, false, "pass phrase 2"));
        EXPECT_TRUE(log.contains("error reading privkey for " + id->domainIdStr() + ": password error"));
        EXPECT_EQ(JipMyHostID::find(id->refHITPtr()), id);
        const auto trad = id->getPrivKeyPEMStrPtr("pw");
        ASSERT_TRUE(trad);
        EXPECT_NE(trad->find("AES-128-CBC"), std::string::npos);
        EXPECT_EQ(JipMyHostID::createFromPrivKeyStr(id->domainIdStr(), *trad, true, "pw"), id);
        const auto plain = id->getPrivKeyPEMStrPtr("");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->find("ENCRYPTED"), std::string::npos);
    }
    EXPECT_EQ(log.text().find("pass phrase 1"), std::string::npos);  // never logged
    EXPECT_FALSE(JipMyHostID::createFromPrivKeyStr("x", "not base64!", false, "p"));
    EXPECT_TRUE(log.contains("unable to decode MyHostID."));
}

TEST(JipMyHostID, RestoredAfterDropKeepsItsHit) {
    const auto key = jipcrypto::generateRsa(512);
    ASSERT_TRUE(key);
    std::string text;
    JipHIT::ConstPtr h;
    {
        auto id = std::make_shared<const JipMyHostID>(64, nullptr, key, "gone.example", JipMyHostID::KSet{5},
                                                      JipMyHostID::DhGroupSet{3}, JipR1GenCounter(0, 168));
        text = *id->getPrivKeyStrPtr("x");
        h = id->refHITPtr();
    }
    const auto back = JipMyHostID::createFromPrivKeyStr("gone.example", text, false, "x");
    ASSERT_TRUE(back);
    EXPECT_EQ(to_string(*back->refHITPtr()), to_string(*h));
    EXPECT_EQ(JipMyHostID::find(h), back);
    EXPECT_EQ(JipHostID::lookup(h).get(), static_cast<const JipHostID*>(back.get()));
    // The same key under another name is a conflicting duplicate.
    JprLogCapture log;
    EXPECT_THROW(JipMyHostID::createFromPrivKeyStr("other.example", text, false, "x"), JpcException);
    EXPECT_TRUE(log.contains("duplicated MyHI with same HIT " + to_string(*h) + " but diff content."));
}

TEST(JipMyHostID, OutsideClientOpensTheExportedKey) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    const std::string dir = JprTestDir::fresh("pkey");
    for (const auto& id : {Keys::rsa1024, Keys::dsa1024}) {
        const auto pem = JprCrypto::B642BinStrPtr(*id->getPrivKeyStrPtr("outside pass"));
        const std::string path = dir + "/" + id->domainIdStr() + ".pem";
        std::ofstream(path) << *pem;
        const std::string out = path + ".pub";
        const std::string cmd = "openssl pkey -in '" + path + "' -passin pass:'outside pass' -pubout -out '" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // The public key it writes is the identity's own.
        const std::string pub = testsupport::readFile(out);
        EXPECT_EQ(*JprCrypto::Bin2B64StrPtr(pub), *id->getPubKeyStrPtr());
        const std::string wrong = "openssl pkey -in '" + path + "' -passin pass:nope -noout 2>/dev/null";
        EXPECT_NE(std::system(wrong.c_str()), 0);
    }
}

TEST(JipMyHostID, KeySizeInvariants) {
    JprLogCapture log;
    EXPECT_THROW(JipMyHostID::createRandom(63, ALG_RSA, 2, "", "x"), JpcException);
    EXPECT_TRUE(log.contains("Key length too short : (504<512)"));
    EXPECT_THROW(JipMyHostID::createRandom(65, ALG_RSA, 2, "", "x"), JpcException);
    EXPECT_TRUE(log.contains("Key length must be multiiple of 64 : 520."));
    EXPECT_TRUE(log.contains("nA((keyBitSize%64)==0)"));
    EXPECT_THROW(JipMyHostID::createRandom(64, 4, 2, "", "x"), JpcException);
    EXPECT_TRUE(log.contains("invalide HostID algorithm : 4."));
    EXPECT_THROW(JipMyHostID::createRandom(64, ALG_RSA, 4, "", "x"), JpcException);
}

TEST(JipMyHostID, PropertiesAndSettings) {
    EXPECT_EQ(Keys::rsa1024->refKSet(), JipMyHostID::KSet{5});
    EXPECT_EQ(Keys::rsa1024->refDhGroupSet(), JipMyHostID::DhGroupSet{3});
    std::ostringstream os;
    os << Keys::rsa1024->refR1GenCounter();
    EXPECT_EQ(os.str(), "0x00000000000000a8(00000000)");
    EXPECT_EQ(JipMyHostID::getBuiltinPassphrase(), "k7pw2zq9xh4nd");
    JipMyHostID::setBuiltinPassphrase("changed");
    EXPECT_EQ(JipMyHostID::getBuiltinPassphrase(), "changed");
    JipMyHostID::setBuiltinPassphrase("k7pw2zq9xh4nd");
}

TEST(JipMyHostID, CertificateData) {
    JprLogCapture log;
    const auto& id = Keys::rsa512;
    EXPECT_EQ(id->setMyJCert(nullptr, nullptr, 5), -1);
    EXPECT_TRUE(log.contains("NO New Network ID found: "));
    EXPECT_THROW(id->getNetHIPtr(), JpcException);
    EXPECT_FALSE(id->peekNetHIPtr());
    EXPECT_EQ(id->getJCertFname(), "");
    id->setJCertFname("/some/dir/mycert.xml");
    EXPECT_EQ(id->getJCertFname(), "/some/dir/mycert.xml");
    id->setJCertFname("");
    EXPECT_EQ(id->setMyJCert(Keys::rsa1024, nullptr, 5), 0);
    EXPECT_EQ(id->peekNetHIPtr().get(), static_cast<const JipHostID*>(Keys::rsa1024.get()));
    const JipHostID::ConstPtr sameHit = JipHostID::lookup(Keys::rsa1024->refHITPtr());
    EXPECT_EQ(id->setMyJCert(sameHit, nullptr, 9), 0);
    EXPECT_EQ(id->getJCertExpTimeInUS2Epoch(), 9u);
    EXPECT_EQ(id->getNetHIPtr().get(), static_cast<const JipHostID*>(Keys::rsa1024.get()));
    EXPECT_THROW(id->setMyJCert(Keys::dsa1024, nullptr, 1), JpcException);
    EXPECT_TRUE(log.contains("Inconsist Network ID: "));
}

TEST(JipPacket, HmacTwoDumpPlacesTheHostId) {
    const auto& id = Keys::rsa512;
    const auto hostId = JtvVal_HOST_ID::create(*id);
    auto p = JipPacket::createBlank(JipPacket::pktype_R2, hit(1), hit(2));
    p->appendParam(raw(JtvTypes::ESP_INFO, 12));
    p->appendParam(JtvVal_EPOCH_TIME::create(1));
    p->appendParam(raw(JtvTypes::HMAC_2, 20));
    const auto d = p->dump4AUTH(JtvTypes::HMAC_2, id);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 40u + 16 + hostId->bufLen() + 16);
    EXPECT_EQ((*d)[56] << 8 | (*d)[57], 705);
    EXPECT_TRUE(std::equal(hostId->buf(), hostId->buf() + hostId->bufLen(), d->begin() + 56));
    EXPECT_EQ((*d)[56 + hostId->bufLen()] << 8 | (*d)[57 + hostId->bufLen()], 34500);
    EXPECT_EQ((*d)[1], d->size() / 8 - 1);

    auto q = JipPacket::createBlank(JipPacket::pktype_R2, hit(1), hit(2));
    q->appendParam(raw(JtvTypes::ESP_INFO, 12));
    q->appendParam(raw(JtvTypes::HMAC_2, 20));
    const auto e = q->dump4AUTH(JtvTypes::HMAC_2, id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), 56u);  // no HOST_ID without a parameter above it
}
