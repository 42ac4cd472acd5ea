// The stored-datum string: a good one splits into the signed datum and its
// creator; a table of hostile strings is refused with its logged reason.
#include <gtest/gtest.h>

#include "HcTestEnv.h"
#include "JdcUtils.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

// A fixed creation time in microseconds, 2010-01-01, so the tests do not depend on the clock.
constexpr std::int64_t kSiloT = 1262304000000000;

struct Parts {
    std::string datum, hostId;
};

// Signs a fresh datum with the RSA test identity and pairs it with that identity's HOST_ID. The
// parts stay separate so that a test can damage either one before joining them, datum first.
Parts goodParts() {
    const auto d = JtvVal_DHT_DATUM::create(*Env::rsa, "mykey", "value", "annex", 3, 60, kSiloT);
    const auto h = JtvVal_HOST_ID::create(*Env::rsa);
    return {JdcUtils::tlvBytes(*d), JdcUtils::tlvBytes(*h)};
}

}  // namespace

TEST(JdcUtils, SplitsASiloIntoDatumAndCreator) {
    const Parts p = goodParts();
    const std::string silo = p.datum + p.hostId;
    JtvVal_DHT_DATUM::Ptr datum;
    JtvVal_HOST_ID::Ptr creator;
    ASSERT_EQ(JdcUtils::readDatumFromStr(silo, datum, creator), 0);
    ASSERT_TRUE(datum && creator);
    EXPECT_EQ(datum->getKey(), "mykey");
    ASSERT_TRUE(creator->refParse());
    EXPECT_EQ(*creator->refParse()->refHITPtr(), *Env::rsa->refHITPtr());
    EXPECT_TRUE(datum->isSIGValid(*creator->refParse()));
    // Rebuilding the string from the two parsed values must give the same bytes, padding included,
    // so reading and writing lose nothing.
    EXPECT_EQ(JdcUtils::makeDatumSiloStr(*datum, *creator), silo);
}

TEST(JdcUtils, RefusesHostileSilos) {
    const Parts p = goodParts();
    std::string badKey = p.hostId;
    // The RSA exponent length byte claims more than the HI holds.
    badKey[12] = static_cast<char>(0xFF);
    // The first two bytes are the type, high byte first: 0xFBFE is 64510, and a second byte of
    // 0x01 makes it 0xFB01, the 64257 in the logged line.
    std::string datumOfOtherType = p.datum;
    datumOfOtherType[1] = 0x01;
    std::string bloatedDatum = p.datum;
    bloatedDatum[2] = 0x7F;  // a length field far past the string
    // Byte 7 is the low byte of the key length, so 5 becomes 240. The fixed fields, key, value and
    // annex would then take 40 + 240 + 5 + 5 = 290 bytes, more than the TLV's own length of 183.
    std::string brokenDatum = p.datum;
    brokenDatum[7] = static_cast<char>(0xF0);  // key length over the limit
    // A datum that fills the whole string also counts as too long, because a HOST_ID has to follow
    // it. After the HOST_ID nothing may remain, so extra bytes and missing bytes give the same
    // mismatch line.
    struct Case {
        const char* name;
        std::string silo;
        const char* logged;
    } cases[] = {
        {"empty", "", "illeagl S3Obj format: DHT_DATUM TLV not found (0)"},
        {"one byte", std::string(1, '\xFB'), "DHT_DATUM TLV not found"},
        {"other first type", datumOfOtherType + p.hostId, "DHT_DATUM TLV not found (64257)"},
        {"datum alone", p.datum, "DHT_DATUM TLV too long"},
        {"datum length past the end", bloatedDatum + p.hostId, "DHT_DATUM TLV too long"},
        {"datum inconsistent", brokenDatum + p.hostId, "parse error for DHT_DATUM TLV"},
        {"no HOST_ID after it", p.datum + p.datum, "HOST_ID TLV not found (64510)"},
        {"three bytes after it", p.datum + std::string(3, '\x02'), "HOST_ID TLV not found"},
        {"trailing meta bytes", p.datum + p.hostId + std::string("\xD3\x01\x00", 3),
         "mismatched DHT_DATUM/HOST_D length"},
        {"HOST_ID cut short", p.datum + p.hostId.substr(0, p.hostId.size() - 8), "mismatched DHT_DATUM/HOST_D"},
        {"key that does not parse", p.datum + badKey, "illegal HOST_ID TLV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creator;
        EXPECT_LT(JdcUtils::readDatumFromStr(c.silo, datum, creator), 0);
        // The creator stays null on every refusal. The datum is not checked here, because it may
        // already be set when the HOST_ID fails, as the next test shows.
        EXPECT_FALSE(creator);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(JdcUtils, UnparsableKeyIsMinusTwoWithBothLines) {
    const Parts p = goodParts();
    std::string badKey = p.hostId;
    badKey[12] = static_cast<char>(0xFF);
    JprLogCapture log;
    JtvVal_DHT_DATUM::Ptr datum;
    JtvVal_HOST_ID::Ptr creator;
    // The datum is read before the HOST_ID, so a bad key in the second part still leaves the
    // caller with a parsed datum. Callers must go by the return code, not by the datum pointer.
    EXPECT_EQ(JdcUtils::readDatumFromStr(p.datum + badKey, datum, creator), -2);
    EXPECT_TRUE(datum);
    EXPECT_TRUE(log.contains("illegal HOST_ID TLV"));
    EXPECT_TRUE(log.contains("parse error for HOST_ID TLV"));
}
