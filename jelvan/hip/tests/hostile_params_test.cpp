// Hostile parameter bytes for every value class: each must be refused, or
// read only inside its own bytes (run under ASan and UBSan as well).
#include <gtest/gtest.h>

#include "HipTestBytes.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_JOIN.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_EPOCH_TIME.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_HOST_ID.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_MY_SRCADDRS.h"
#include "JtvVal_PEERS.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Exactly the parameter's bytes in their own heap block, so ASan sees any overread.
JtvValueBase::Ptr make(std::uint16_t type, const Bytes& bytes, std::shared_ptr<Bytes>& keep) {
    // The caller keeps the block, so it is still there when a test calls the accessors of the
    // returned value.
    keep = std::make_shared<Bytes>(bytes);
    return JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(type), keep->data(), keep->size());
}

}  // namespace

// minLen is the smallest length field the class accepts. The first loop keeps the buffer size in
// step with the length, so falling short of the minimum is the only possible reason for a refusal;
// the checks after it then break the size instead.
TEST(HostileParams, FixedLayoutMinimums) {
    struct Case {
        std::uint16_t type;
        std::uint16_t minLen;
    } cases[] = {
        {64504, 12}, {64505, 12}, {64506, 40}, {34500, 12}, {34504, 20}, {34502, 9},
        {64508, 12}, {64500, 20}, {64501, 20}, {64514, 8},  {64599, 4},  {64590, 4},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Bytes> keep;
        // Every length below the minimum, consistent sizes: refused before any field is read.
        for (std::uint16_t len = 0; len < c.minLen; ++len) {
            EXPECT_FALSE(make(c.type, rawParam(c.type, len, JtvValueBase::sizeFor(len)), keep))
                << c.type << " length " << len;
        }
        // A manifest of zeros at its minimum length may be accepted or refused: for this type the
        // next check passes either way.
        const bool manifest = c.type == 64514;
        EXPECT_TRUE(make(c.type, rawParam(c.type, c.minLen, JtvValueBase::sizeFor(c.minLen)), keep) || manifest)
            << c.type;
        // A size that disagrees with the length field, and fewer bytes than a header.
        EXPECT_FALSE(make(c.type, rawParam(c.type, c.minLen, JtvValueBase::sizeFor(c.minLen) + 8), keep)) << c.type;
        // Three bytes hold the type but not the length field, which rawParam writes only from four
        // bytes on.
        EXPECT_FALSE(make(c.type, rawParam(c.type, 0, 3), keep)) << c.type;
        // A packet carrying the short parameter is refused with its line.
        JprLogCapture log;
        // Length 0 is below each minimum in the table. The parameter comes straight after the
        // 40-byte packet header, hence the offset in the log line.
        EXPECT_FALSE(parse(packet(2, {rawParam(c.type, 0, 8)}))) << c.type;
        EXPECT_TRUE(log.contains("Bad TLV (type:" + std::to_string(c.type) + ") at offset 40.!!!")) << c.type;
    }
}

// A valid length is 4 fixed bytes plus a multiple of 16: 4, 20 and 36 pass, while 5, 19 and 35
// would leave a partial HIT.
TEST(HostileParams, RouteListsHoldWholeHits) {
    struct Case {
        std::uint16_t len;
        bool ok;
    } cases[] = {{4, true}, {5, false}, {19, false}, {20, true}, {35, false}, {36, true}};
    for (std::uint16_t type : {64599, 64590}) {
        for (const Case& c : cases) {
            std::shared_ptr<Bytes> keep;
            EXPECT_EQ(static_cast<bool>(make(type, rawParam(type, c.len, JtvValueBase::sizeFor(c.len)), keep)), c.ok)
                << type << " " << c.len;
        }
    }
}

TEST(HostileParams, ConsistencyCheckedClassesBelowHeaderSize) {
    for (std::uint16_t type : {65, 128, 385, 449, 897, 961, 34501, 34503, 64502, 64507, 64510, 64511, 64512, 64513,
                               64515, 64516, 64517, 64518, 63425, 63661}) {
        std::shared_ptr<Bytes> keep;
        // Two bytes end before the length field, so it must not be read.
        EXPECT_FALSE(make(type, rawParam(type, 0, 2), keep)) << type;
        // A length of 12 needs 16 bytes with the header, and only 8 are there.
        EXPECT_FALSE(make(type, rawParam(type, 12, 8), keep)) << type;  // length past its bytes
    }
    std::shared_ptr<Bytes> keep;
    EXPECT_FALSE(make(4095, rawParam(4095, 0, 4), keep));  // no value bytes to check
}

// The value is a 4-byte head followed by 16-byte HITs, and a partial HIT at the end is dropped:
// length 35 gives (35 - 4) / 16 = 1.
TEST(HostileParams, PeersReadOnlyWholeHits) {
    struct Case {
        const char* name;
        std::uint16_t len;
        std::size_t hits;
        std::uint8_t peerType;
    } cases[] = {
        {"no head", 0, 0, 0},
        {"head short", 3, 0, 0},
        {"head only", 4, 0, 7},
        {"one hit and a half", 4 + 16 + 8, 1, 7},
        {"two hits", 4 + 32, 2, 7},
        {"one byte short of two", 4 + 31, 1, 7},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Bytes> keep;
        // The filler also covers the padding. For length 35 the one padding byte would complete a
        // second HIT, so the expected count of 1 shows that the reader goes by the length field
        // and not by the buffer size.
        Bytes b = rawParam(34503, c.len, JtvValueBase::sizeFor(c.len), 0x80);
        // Byte 7 is the last byte of the head and carries the peer type. With length 3 it is
        // already padding, so the expected type 0 proves that the 0x80 there was not read.
        if (b.size() > 7) b[7] = c.len >= 4 ? 7 : 0x80;
        const auto v = std::static_pointer_cast<JtvVal_PEERS>(make(34503, b, keep));
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->getHITQListPtr()->size(), c.hits) << c.name;
        EXPECT_EQ(v->getPeerType(), c.peerType) << c.name;
    }
}

TEST(HostileParams, SourceAddressRecords) {
    // One complete record of 8 bytes: family 2, transport 2, two more bytes and a four-byte
    // address.
    const Bytes udp = {2, 2, 0x04, 0x01, 198, 51, 100, 1};
    // A record can be stepped over only if its family gives its size: 8 bytes for family 2, 20 for
    // family 30. A bad transport therefore skips just that record, while an unknown family ends
    // the walk and hides the good record behind it. A record cut short at the end adds nothing to
    // the ones already read.
    struct Case {
        const char* name;
        Bytes value;
        std::size_t addrs;
    } cases[] = {
        {"one record", udp, 1},
        {"a second record cut short", [&] { Bytes v = udp; v.insert(v.end(), {2, 2, 0, 1}); return v; }(), 1},
        {"IPv6 family with 8 bytes left", [&] { Bytes v = udp; v.insert(v.end(), {30, 2, 0, 1, 0, 0, 0, 0}); return v; }(), 1},
        {"IPv6 record skipped whole", [&] { Bytes v(20, 0); v[0] = 30; v.insert(v.end(), udp.begin(), udp.end()); return v; }(), 1},
        {"unknown family ends the list", [&] { Bytes v = {10, 2, 0, 1, 1, 2, 3, 4}; v.insert(v.end(), udp.begin(), udp.end()); return v; }(), 0},
        {"bad transport skipped", [&] { Bytes v = {2, 9, 0, 1, 1, 2, 3, 4}; v.insert(v.end(), udp.begin(), udp.end()); return v; }(), 1},
        {"one byte", {2}, 0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Bytes> keep;
        const auto v = std::static_pointer_cast<JtvVal_MY_SRCADDRS>(make(34501, param(34501, c.value), keep));
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->getJioAddrs()->size(), c.addrs) << c.name;
    }
}

TEST(HostileParams, EchoAndJoinAccessorsStayInside) {
    std::shared_ptr<Bytes> keep;
    const auto echo = std::static_pointer_cast<JtvVal_ECHO_REQUEST>(make(897, param(897, Bytes(3, 1)), keep));
    ASSERT_TRUE(echo);
    // The parameter is 8 bytes with one of padding, which must not show up in the opaque data.
    EXPECT_EQ(echo->getOpaque().size(), 3u);
    const auto join = std::static_pointer_cast<JtvVal_DHT_JOIN>(make(34502, param(34502, Bytes(9, 0x41)), keep));
    ASSERT_TRUE(join);
    // Nine is the minimum length for this type: eight bytes come before the text, which leaves a
    // single 0x41, and the three padding bytes stay out of it.
    EXPECT_EQ(join->getText(), "A");
}

TEST(HostileParams, HostIdRefusals) {
    // Builds a HOST_ID whose two length fields, DI field and total size are set independently, so
    // each case can make them disagree. The pairs in set are offsets from the start of the
    // parameter and are written last, so they win over the defaults.
    auto hostId = [](std::uint16_t tlvLen, std::uint16_t hiLen, std::uint16_t di, std::uint8_t alg,
                     std::size_t total, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set = {}) {
        Bytes b(total, 0);
        b[0] = 0x02;
        b[1] = 0xC1;
        b[2] = static_cast<std::uint8_t>(tlvLen >> 8);
        b[3] = static_cast<std::uint8_t>(tlvLen);
        b[4] = static_cast<std::uint8_t>(hiLen >> 8);
        b[5] = static_cast<std::uint8_t>(hiLen);
        // The top four bits are the DI type and the low twelve its length: 0x1009 is type 1 with 9
        // bytes, 0x3001 is type 3 with 1.
        b[6] = static_cast<std::uint8_t>(di >> 8);
        b[7] = static_cast<std::uint8_t>(di);
        // The four bytes before the key, ending in the algorithm. The guard is for the 8-byte
        // case, which has no room for them.
        if (total > 11) b[8] = 2, b[9] = 2, b[10] = 0xFF, b[11] = alg;
        for (const auto& s : set) b[s.first] = s.second;
        return b;
    };
    // Offset 12 is the first key byte: T for DSA, the exponent length for RSA. For T = 8 each
    // number has 64 + 8 * 8 = 128 bytes, so the HI needs 4 + 1 + 20 + 3 * 128 = 409; T = 57 would
    // give 520. An RSA HI of 16 has 16 - 4 - 1 = 11 bytes after the exponent length, so an
    // exponent of 11 uses them all. A zero at offset 12 moves the exponent length to the next two
    // bytes, where 02 01 is 513.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* logLine;
    } cases[] = {
        {"shorter than its fixed fields", hostId(4, 4, 0, 5, 8), "HOST_ID TLV of 8 bytes does not hold its length (4)."},
        {"TLV length past its bytes", hostId(100, 20, 0, 5, 48), "does not hold its length (100)."},
        {"HI past the TLV", hostId(20, 40, 0, 5, 24), "HI length (40) does not fit HOST_ID TLV length (20)."},
        // DSA with T = 8 needs 409 HI bytes: 408 is one short.
        {"DSA HI one byte short", hostId(420, 408, 0, 3, 424, {{12, 8}}), "HI length (408) too short for DSA T of 8 (128)."},
        {"DSA TLV too short", hostId(300, 296, 0, 3, 304, {{12, 8}}), "TLV length (300) too short for DSA T of 8 (128)."},
        {"DSA T of 57", hostId(300, 296, 0, 3, 304, {{12, 57}}), "Maximum size of DSA HI exceeded: 520."},
        {"RSA exponent past the HI", hostId(20, 16, 0, 5, 24, {{12, 20}}), "RSA exponent of 20 bytes leaves no modulus"},
        {"RSA exponent fills the HI", hostId(20, 16, 0, 5, 24, {{12, 11}}), "RSA exponent of 11 bytes leaves no modulus"},
        {"RSA two-byte exponent length cut", hostId(10, 6, 0, 5, 16, {{12, 0}}), "HI length (6) too short for an RSA key."},
        {"RSA exponent over 512", hostId(20, 16, 0, 5, 24, {{12, 0}, {13, 0x02}, {14, 0x01}}), "Invalid exponent value of 513 for RSA HI."},
        {"DI past the value", hostId(24, 16, 0x1009, 5, 32, {{12, 1}, {13, 3}, {14, 5}}), "DI length (9) runs past HOST_ID TLV length (24)."},
        {"DI type 3", hostId(24, 16, 0x3001, 5, 32, {{12, 1}, {13, 3}}), "unknown DI type '3' in HOST_ID."},
        {"algorithm 7", hostId(24, 16, 0, 7, 32), "invalide HI type '15' in RDATA (0x020"},
        {"algorithm 0", hostId(24, 16, 0, 0, 32), "invalide HI type '0' in RDATA (0x0202ff00)."},
        {"RSA zero modulus", hostId(24, 16, 0, 5, 32, {{12, 1}, {13, 3}}), "is not a usable key."},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        std::shared_ptr<Bytes> keep;
        const auto v = std::static_pointer_cast<JtvVal_HOST_ID>(make(705, c.bytes, keep));
        ASSERT_TRUE(v) << c.name;  // HOST_ID values are checked when parsed
        // Creating the value succeeded; the refusal comes only here, as an empty result with its
        // reason in the log.
        EXPECT_FALSE(v->refParse()) << c.name;
        EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.text();
        // The same bytes carried as a string.
        EXPECT_FALSE(JtvVal_HOST_ID::create(std::string(c.bytes.begin(), c.bytes.end()))) << c.name;
    }
}
