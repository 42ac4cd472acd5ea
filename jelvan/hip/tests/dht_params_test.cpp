// The DHT acknowledgement and get parameters: exact bytes of what we build,
// and the readers against hostile values.
#include <gtest/gtest.h>

#include <set>

#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_DHT_GET_REXMIT.h"

using namespace jelvan;

namespace {

// Twenty bytes is the fingerprint length these parameters use; one repeated letter makes order and
// offsets easy to spot in a failure.
std::string fp(char c) { return std::string(20, c); }
// Four bytes is the tag length: the request test shows the three-byte "abc" being refused.
std::string tag() { return std::string("\x01\x02\x03\x04", 4); }

std::vector<std::uint8_t> dhtBytesOf(const JtvValueBase& v) { return {v.buf(), v.buf() + v.bufLen()}; }

// A received copy of an outbound value, through the registry's wire check.
template <class T>
std::shared_ptr<T> received(const JtvValueBase& v, std::vector<std::uint8_t>& keep) {
    // The caller owns this copy, so the bytes createValue was pointed at still exist while the
    // test reads the returned value.
    keep = dhtBytesOf(v);
    // Null when the wire check refuses the bytes, or when the registry makes a class other than T
    // for this type number.
    return std::dynamic_pointer_cast<T>(JtvTypes::createValue(v.getTypeId(), keep.data(), keep.size()));
}

}  // namespace

TEST(DhtParams, AckIsThirtyTwoBytes) {
    const auto ack = JtvVal_DHT_DATUM_ACK::create(10, fp('F'));
    ASSERT_TRUE(ack);
    // Type 0xFBFF, length 0x001C = 28, six zero bytes, then status 10 with its high byte first.
    // The 20 fingerprint bytes bring the total to 4 + 28 = 32, already a multiple of 8, so no
    // padding follows them.
    const std::vector<std::uint8_t> head = {0xFB, 0xFF, 0x00, 0x1C, 0, 0, 0, 0, 0, 0, 0x00, 0x0A};
    auto b = dhtBytesOf(*ack);
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 12), head);
    EXPECT_EQ(std::string(b.begin() + 12, b.end()), fp('F'));
    std::vector<std::uint8_t> keep;
    const auto in = received<JtvVal_DHT_DATUM_ACK>(*ack, keep);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->getStatus(), 10);
    EXPECT_EQ(*in->getFingerprintPtr(), fp('F'));
    // The status goes out as its low 16 bits; a fingerprint of 19 bytes is refused.
    EXPECT_EQ(JtvVal_DHT_DATUM_ACK::create(0x1000B, fp('a'))->getStatus(), 11);
    EXPECT_FALSE(JtvVal_DHT_DATUM_ACK::create(1, std::string(19, 'x')));
}

TEST(DhtParams, RequestForAThreeByteKey) {
    JipHIT putter;
    const auto req = JtvVal_DHT_GET_REQUEST::create(tag(), "abc", putter);
    ASSERT_TRUE(req);
    // 4 tag bytes, 16 HIT bytes and 3 key bytes. With the 4-byte header that makes 27, padded by
    // five zeros to 32; the key read back must be "abc" without those zeros.
    EXPECT_EQ(req->tlvLength(), 23);
    auto b = dhtBytesOf(*req);
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.end() - 5, b.end()), std::vector<std::uint8_t>(5, 0));
    std::vector<std::uint8_t> keep;
    const auto in = received<JtvVal_DHT_GET_REQUEST>(*req, keep);
    std::string t, key;
    JipHIT::Ptr who;
    ASSERT_TRUE(in->read(t, who, key));
    EXPECT_EQ(t, tag());
    EXPECT_EQ(key, "abc");
    EXPECT_EQ(*who, putter);
    EXPECT_FALSE(JtvVal_DHT_GET_REQUEST::create("abc", "k", putter));
}

TEST(DhtParams, RexmitOfThreeFingerprintsAscends) {
    // Passed as c, a, b because the output must ascend whatever order is given. The value is 4 + 3
    // * 20 = 64 bytes and the whole 68 is padded to 72; the fingerprints start at offsets 8, 28
    // and 48.
    const auto rx = JtvVal_DHT_GET_REXMIT::create(tag(), {fp('c'), fp('a'), fp('b')});
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->tlvLength(), 64);
    auto b = dhtBytesOf(*rx);
    EXPECT_EQ(b.size(), 72u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 28), fp('a'));
    EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 68), fp('c'));
    std::vector<std::uint8_t> keep;
    std::string t;
    std::set<std::string> fps;
    ASSERT_TRUE(received<JtvVal_DHT_GET_REXMIT>(*rx, keep)->read(t, fps));
    EXPECT_EQ(fps, (std::set<std::string>{fp('a'), fp('b'), fp('c')}));
}

TEST(DhtParams, ManifestOfTwoHitsAndThreeFingerprints) {
    const auto m = JtvVal_DHT_GET_MANIFEST::create(tag(), {std::string(16, 'h'), std::string(16, 'i')},
                                                   {fp('a'), fp('b'), fp('c')});
    ASSERT_TRUE(m);
    // 4 tag bytes, 2 * 16 HIT bytes, 3 * 20 fingerprint bytes and 4 further bytes.
    EXPECT_EQ(m->tlvLength(), 100);
    std::vector<std::uint8_t> keep;
    const auto in = received<JtvVal_DHT_GET_MANIFEST>(*m, keep);
    ASSERT_TRUE(in) << "a manifest with replica HITs must pass the wire check";
    std::string t;
    std::vector<std::string> hits, fps;
    ASSERT_TRUE(in->read(t, hits, fps));
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(fps.back(), fp('c'));
}

TEST(DhtParams, ResponseWalkStopsAtUnknownOrTruncatedEntries) {
    JtvVal_DHT_GET_RESPONSE::Entry seen;
    std::string full(1, '\x01');
    full += std::string("\x05\x00\x01\x00\x00\x00\x02", 7);  // RSA, v=1, a=0, s=2
    // The closing "v" and "SS" are sized by the v = 1 and s = 2 fields above, so a case that drops
    // the last byte leaves the signature one byte short.
    full += std::string(8, '\0') + std::string("\x00\x00\x00\x3c", 4) + std::string(16, 'P') +
            std::string("\x00\x00\x00\x07", 4) + "vSS";
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        int walked;
    } cases[] = {
        {"one full datum", {full}, 1},
        {"full then fingerprint", {full, JtvVal_DHT_GET_RESPONSE::fingerprintEntry(fp('z'))}, 2},
        {"second entry of type 7", {full, std::string("\x07", 1) + fp('z')}, 1},
        {"datum whose signature runs past the end", {full.substr(0, full.size() - 1)}, 0},
        {"fingerprint cut short", {std::string("\x02", 1) + std::string(19, 'z')}, 0},
        {"no entries", {}, 0},
    };
    for (const Case& c : cases) {
        // Malformed entries still give a response here; it is the walk that stops at the first
        // entry it cannot read whole, keeping the ones before it.
        const auto r = JtvVal_DHT_GET_RESPONSE::create(tag(), c.entries);
        ASSERT_TRUE(r) << c.name;
        int n = 0;
        EXPECT_EQ(r->walk([&](const JtvVal_DHT_GET_RESPONSE::Entry& e) {
            ++n;
            seen = e;
        }),
                  c.walked)
            << c.name;
        EXPECT_EQ(n, c.walked) << c.name;
    }
    // A count that claims more entries than the value holds stops at the end.
    auto r = JtvVal_DHT_GET_RESPONSE::create(tag(), {full});
    // Offset 8 lies behind the 4 header and 4 tag bytes, where the count is; a 9 there claims more
    // than the single entry present.
    r->buf()[4 + 4] = 9;
    EXPECT_EQ(r->walk([](const JtvVal_DHT_GET_RESPONSE::Entry&) {}), 1);
    const auto one = JtvVal_DHT_GET_RESPONSE::create(tag(), {full});
    one->walk([&](const JtvVal_DHT_GET_RESPONSE::Entry& e) { seen = e; });
    EXPECT_EQ(seen.ttl, 60);
    EXPECT_EQ(seen.nonce, 7);
    EXPECT_EQ(seen.value, "v");
    EXPECT_EQ(seen.signature, "SS");
}
