/*
 * Checks how a type number leads to a value object. The JtvTypes registry maps numbers to type
 * objects, and createValue uses them to pick a value class, which accepts or refuses the bytes and
 * sets the initial buffer state. Unregistered numbers become JtvVal_Unknown and are not refused.
 * Accepted values are views of the caller's bytes. The last cases cover shrinking an internally
 * allocated buffer and comparing type objects by number.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "HipTestBytes.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvValues.h"
#include "JtvVal_HOST_ID.h"
#include "JtvVal_NotSupported.h"
#include "JtvVal_Unknown.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Bytes come in by reference because the value keeps a pointer to them; the caller's vector must
// outlive the value and not be resized.
JtvValueBase::Ptr make(std::uint16_t type, Bytes& bytes) {
    return JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(type), bytes.data(), bytes.size());
}

}  // namespace

TEST(JtvTypes, RegistryHoldsTheCatalogue) {
    const JtvTypes& reg = JtvTypes::instance();
    // The count has to be updated whenever a type is added to or removed from the registry.
    EXPECT_EQ(reg.size(), 45u);
    EXPECT_EQ(reg.find(65535), nullptr);
    // Names are specific to a number, but value classes can be shared: 768 and 832 both lead to
    // JtvVal_NotSupported.
    struct Row {
        std::uint16_t number;
        const char* name;
        const char* valueClass;
    } rows[] = {
        {65, "ESP_INFO", "JtvVal_ESP_INFO"}, {705, "HOST_ID", "JtvVal_HOST_ID"},
        {768, "CERT", "JtvVal_NotSupported"}, {832, "NOTIFY", "JtvVal_NotSupported"},
        {63425, "ECHO_RESPONSE_2", "JtvVal_ECHO_RESPONSE"}, {63661, "ECHO_REQUEST_2", "JtvVal_ECHO_REQUEST"},
        {34504, "MY_DCPROXY", "JtvVal_MY_DCPROXY"}, {64501, "LASTHOP_DSTADDR", "JtvVal_LASTHOP_DSTADDR"},
        {64510, "DHT_DATUM", "JtvVal_DHT_DATUM"}, {64599, "RECORD_ROUTE", "JtvVal_RECORD_ROUTE"},
    };
    for (const Row& r : rows) {
        const JtvTypeBase* t = reg.find(r.number);
        ASSERT_NE(t, nullptr) << r.number;
        EXPECT_EQ(t->name(), r.name);
        EXPECT_EQ(t->getTypeId(), r.number);
        // A value of the whole size the class accepts, or a refusal; the class is what is checked here.
        Bytes b = param(r.number, Bytes(r.number == 64501 ? 20 : 12, 0));
        const auto v = make(r.number, b);
        // A refusal is accepted silently here, so a row whose bytes its class rejects has just its
        // registry entry checked.
        if (v) {
            EXPECT_EQ(v->getName(), r.valueClass) << r.number;
        }
    }
    EXPECT_EQ(JtvTypeBase::n_HOST_ID, 705);
    EXPECT_EQ(JtvTypeBase::n_DHT_DATUM, 64510);
}

TEST(JtvTypes, ReceivedValueChecks) {
    // rawParam takes the claimed length and the whole size separately, so the two can disagree.
    // For ESP_INFO in 16 bytes, length 5 pads to 16 and passes, while length 4 pads to 8 and is
    // refused. Consistency alone is not enough for some classes: 24 consistent bytes are still
    // refused for ESP_INFO.
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes bytes;
        int state;  // 0: refused
        const char* valueClass;
    } cases[] = {
        {"HOST_ID takes anything", 705, rawParam(705, 3, 8), JtvValueBase::INB_RECEIVED, "JtvVal_HOST_ID"},
        {"RECORD_ROUTE consistent", 64599, param(64599, Bytes(20)), JtvValueBase::INB_PARSED, "JtvVal_RECORD_ROUTE"},
        {"ESP_INFO of 24 bytes", 65, param(65, Bytes(20)), 0, ""},
        {"ESP_INFO length 5 in 16", 65, rawParam(65, 5, 16), JtvValueBase::INB_PARSED, "JtvVal_ESP_INFO"},
        {"ESP_INFO length 12 in 16", 65, rawParam(65, 12, 16), JtvValueBase::INB_PARSED, "JtvVal_ESP_INFO"},
        {"ESP_INFO length 4 in 16", 65, rawParam(65, 4, 16), 0, ""},
        {"HMAC of 32 bytes", 61505, param(61505, Bytes(28)), 0, ""},
        {"HMAC of 24 bytes", 61505, param(61505, Bytes(20)), JtvValueBase::INB_RECEIVED, "JtvVal_HMAC"},
        {"HIP_TRANSFORM of 24 bytes", 577, param(577, Bytes(20)), 0, ""},
        {"HIP_TRANSFORM of 16", 577, param(577, Bytes(6)), JtvValueBase::INB_RECEIVED, "JtvVal_HIP_TRANSFORM"},
        {"ESP_TRANSFORM 64-bit flag", 4095, param(4095, Bytes{0, 1, 0, 1}), 0, ""},
        {"ESP_TRANSFORM of 32", 4095, param(4095, Bytes(26)), 0, ""},
        {"PUZZLE of 16", 257, param(257, Bytes(12)), JtvValueBase::INB_RECEIVED, "JtvVal_PUZZLE"},
        {"SOLUTION of 16", 321, param(321, Bytes(12)), 0, ""},
        {"CERT", 768, param(768, Bytes(3)), JtvValueBase::INB_RECEIVED, "JtvVal_NotSupported"},
        {"unregistered", 12345, param(12345, Bytes(1)), JtvValueBase::INB_RECEIVED, "JtvVal_Unknown"},
        {"65535", 65535, param(65535, Bytes(1)), JtvValueBase::INB_RECEIVED, "JtvVal_Unknown"},
        {"RELAYED consistent", 64502, param(64502, Bytes(9)), JtvValueBase::INB_RECEIVED, "JtvVal_RELAYED"},
        {"SEQ inconsistent", 385, rawParam(385, 4, 16), 0, ""},
    };
    for (Case& c : cases) {
        JprLogCapture log;
        const auto v = make(c.type, c.bytes);
        if (c.state == 0) {
            EXPECT_FALSE(v) << c.name;
        } else {
            ASSERT_TRUE(v) << c.name;
            EXPECT_EQ(v->bufStatus(), c.state) << c.name;
            EXPECT_EQ(v->getName(), c.valueClass) << c.name;
            EXPECT_EQ(v->getTypeId(), c.type) << c.name;
            EXPECT_EQ(v->buf(), c.bytes.data()) << c.name;  // a view, not a copy
            EXPECT_FALSE(v->intBuf()) << c.name;
        }
        // The size condition picks out the flag case: its 4-byte value makes 8 bytes, while the
        // other 4095 row has 32 and is refused without this line being expected.
        if (c.type == 4095 && c.bytes.size() == 8) {
            EXPECT_TRUE(log.contains("64-bit ESP sequence num. requested but unsupported yet.")) << log.text();
        }
    }
}

TEST(JtvTypes, UnknownAndNotSupportedKeepTheirNumbers) {
    Bytes b = param(12345, Bytes(2));
    const auto u = make(12345, b);
    std::ostringstream os;
    u->toStream(os);
    EXPECT_EQ(os.str().rfind("...TLV:UNKNOWN         (12345)  start=0X", 0), 0u) << os.str();
    Bytes c = param(768, Bytes(2));
    const auto ns = make(768, c);
    // One class serves several numbers, so the number has to come from the received bytes and not
    // from the class.
    EXPECT_EQ(ns->getTypeId(), 768);
    EXPECT_EQ(ns->getName(), "JtvVal_NotSupported");
    // Fewer than two bytes: no number is read past the end.
    std::uint8_t one = 0xFF;
    // With a single byte there is no complete type field, and 65535, a number the registry does
    // not hold, is reported instead.
    JtvVal_Unknown tiny(JtvTypes::UNKNOWN, &one, 1);
    EXPECT_EQ(tiny.getTypeId(), 65535);
}

TEST(JtvTypes, ManifestLengthMustMatchItsCounts) {
    // Value head: byte 4 counts 16-byte replica HITs, bytes 6..7 count 20-byte fingerprints.
    Bytes ok = rawParam(64514, 8 + 20 * 2, JtvValueBase::sizeFor(48));
    ok[4 + 7] = 2;
    EXPECT_TRUE(make(64514, ok));
    // Lengths 48 and 49 both pad to 56 bytes, so the size check cannot tell them apart; the
    // comparison with the counts has to refuse this one.
    Bytes more = rawParam(64514, 49, JtvValueBase::sizeFor(49));
    more[4 + 7] = 2;
    EXPECT_FALSE(make(64514, more));
    Bytes hits = rawParam(64514, 48, JtvValueBase::sizeFor(48));
    // One HIT and two fingerprints would need 8 + 16 + 40 = 64, but the length says 48.
    hits[4 + 4] = 1;  // claims 16 more bytes
    hits[4 + 7] = 2;
    EXPECT_FALSE(make(64514, hits));
    // Two replica HITs and three fingerprints: length 100.
    Bytes both = rawParam(64514, 100, JtvValueBase::sizeFor(100));
    both[4 + 4] = 2;
    both[4 + 7] = 3;
    EXPECT_TRUE(make(64514, both));
}

TEST(JtvValueBase, ResizeIntBuf) {
    JprLogCapture log;
    hiptest::RawValue v(JtvTypes::DHT_JOIN, Bytes(516));
    // Resizing is allowed in this state alone, so it is set by hand before the call.
    v.setBufStatus(JtvValueBase::OUTB_INTBUF_ALLOCED);
    v.buf()[2] = 0;
    // The new size is taken from the length field: 4 + 131 = 135, padded to 136, down from 520.
    v.buf()[3] = 131;
    v.resizeIntBuf();
    EXPECT_EQ(v.bufLen(), 136u);
    Bytes b = param(64599, Bytes(4));
    const auto in = make(64599, b);
    // A received value is a view of someone else's bytes and has no internal buffer to shrink, so
    // the call throws.
    EXPECT_THROW(in->resizeIntBuf(), JpcException);
    EXPECT_TRUE(log.contains("fA((mBufStatus==OUTB_INTBUF_ALLOCED))"));
}

TEST(JtvTypeBase, EqualityByNumberReportsTwoObjectsOfOneNumber) {
    JprLogCapture log;
    // A second type object with number 705. Comparison goes by number, so it equals the registered
    // one, but two distinct objects for one number are also logged.
    const JtvType<JtvTypeBase::n_HOST_ID, JtvVal_HOST_ID> twin("HOST_ID twin");
    EXPECT_TRUE(twin == JtvTypes::HOST_ID);
    EXPECT_TRUE(log.contains(").getTypeId()=705, rhs(0x"));
    EXPECT_FALSE(JtvTypes::HOST_ID == JtvTypes::PEERS);
    EXPECT_TRUE(JtvTypes::PEERS == JtvTypes::PEERS);
}
