// JipHIT in the binary archives: its class header 48 and its 16 bytes as a
// fixed array, in both id widths, through pointers and in place.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "JprHexText.h"
#include "JipHIT.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JzaArchBinary.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {
using jelvan::testsupport::hex;

// Writes v with its high byte first in as many bytes as IdT has: 48 is the single byte 30 in the
// narrow form, and seven zero bytes then 30 in the wide one. The index is signed so that the loop
// can end below zero.
template <class IdT>
std::string header(std::uint64_t v) {
    std::string b;
    for (int i = static_cast<int>(sizeof(IdT)) - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}

// One info object with the HIT class registered serves both the writer and the reader of a test,
// so both sides agree on the class id.
template <class IdT>
std::shared_ptr<JzaArchBinInfo<IdT>> hitPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(info->template registerSerableClass<JipHIT>(), 0);
    return info;
}

// Upper case and without separators, because the round trip compares it directly with what
// to_string prints.
const char kHitText[] = "80A1000102030405060708090A0B0C0E";

// The expected bytes of the HIT above: header 48, array kind 20, count 16,
// then each byte behind kind 3.
template <class IdT>
std::string expectedBytes(const JipHIT& hit) {
    // The count takes four bytes in both id widths. Its length is passed explicitly since the
    // literal starts with zero bytes.
    std::string b = header<IdT>(48) + header<IdT>(20) + std::string("\0\0\0\x10", 4);
    for (std::uint8_t byte : hit.bytes()) b += header<IdT>(3) + static_cast<char>(byte);
    return b;
}

template <class IdT>
class HitArchive : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint64_t>;
TYPED_TEST_SUITE(HitArchive, Widths);

TYPED_TEST(HitArchive, WireFormAndRoundTrip) {
    using IdT = TypeParam;
    auto info = hitPair<IdT>();
    JipHIT::ConstPtr hit = JipHIT::create(std::string(kHitText));

    std::stringbuf out(std::ios::out | std::ios::binary);
    {
        // The block ends the archive's life before the buffer's contents are taken.
        JzaOutArchBin<IdT> ar(info, &out);
        gfSerialize(ar, hit, 0);
    }
    const std::string bytes = out.str();
    // Narrow ids: 1 + 1 + 4 + 16 * 2 = 38 bytes. Wide ids: 8 + 8 + 4 + 16 * 9 = 164.
    EXPECT_EQ(bytes.size(), sizeof(IdT) == 1 ? 38u : 164u);
    EXPECT_EQ(hex(bytes), hex(expectedBytes<IdT>(*hit)));

    // In place, the same bytes.
    std::stringbuf inPlace(std::ios::out | std::ios::binary);
    {
        JzaOutArchBin<IdT> ar(info, &inPlace);
        gfSerialize(ar, const_cast<JipHIT&>(*hit), 0);
    }
    EXPECT_EQ(inPlace.str(), bytes);

    std::stringbuf in(bytes, std::ios::in | std::ios::binary);
    JipHIT::ConstPtr back;
    {
        JzaInArchBin<IdT> ar(info, &in);
        gfSerialize(ar, back, 0);
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *hit);
    EXPECT_EQ(to_string(*back), kHitText);
    // Nothing is left over, so the reader consumed exactly what the writer produced.
    EXPECT_EQ(in.in_avail(), 0);
}

// The expected bytes are spelled out here instead of coming from expectedBytes, so a mistake
// shared by that helper and the archive would still show. 30 is class 48, 14 is array kind 20, and
// 00 00 00 10 is the count of 16.
TEST(HitArchiveWire, OneByteGolden) {
    auto info = hitPair<std::uint8_t>();
    JipHIT::ConstPtr hit = JipHIT::create(std::string("0102030405060708090A0B0C0D0E0F10"));
    std::stringbuf out(std::ios::out | std::ios::binary);
    {
        JzaOutArchBin<std::uint8_t> ar(info, &out);
        gfSerialize(ar, hit, 0);
    }
    EXPECT_EQ(hex(out.str()),
              "30 14 00 00 00 10 03 01 03 02 03 03 03 04 03 05 03 06 03 07 03 08 03 09 03 0A 03 0B 03 0C 03 0D 03 "
              "0E 03 0F 03 10");
}

// The destination starts out pointing at the shared zero HIT. Reading must give the pointer
// another object; filling the existing one would turn the zero key into all ones for everybody who
// holds it.
TYPED_TEST(HitArchive, SharedHitsAreNeverOverwritten) {
    using IdT = TypeParam;
    auto info = hitPair<IdT>();
    const std::string bytes = expectedBytes<IdT>(*JipHIT::srefKeyMAXPtr());
    JipHIT::ConstPtr hit = JipHIT::srefKeyZeroPtr();
    std::stringbuf in(bytes, std::ios::in | std::ios::binary);
    {
        JzaInArchBin<IdT> ar(info, &in);
        gfSerialize(ar, hit, 0);
    }
    EXPECT_EQ(*hit, *JipHIT::srefKeyMAXPtr());
    EXPECT_TRUE(JipHIT::srefKeyZeroPtr()->isZero());
}

TYPED_TEST(HitArchive, RegisteredUnderItsRunTimeName) {
    using IdT = TypeParam;
    auto info = hitPair<IdT>();
    const auto& entry = info->refReaderTypeInfo().lookup_HTI(48);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->refTypeName(), (JzaTTraits<JipHIT, IdT>::srefStaticTNAME()));
    JipHIT hit;
    EXPECT_EQ((JzaTTraits<JipHIT, IdT>::srefDynamicTID(hit, info->refWriterTypeInfo())), 48u);
}

// The input carries as many elements as its count claims, so the count itself is the only thing
// wrong. Accepting 17 would mean storing a seventeenth byte in a 16-byte HIT, and 0 or 15 would
// leave part of it unset.
TYPED_TEST(HitArchive, WrongArrayCountsAreRefusedBeforeAnyByte) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = hitPair<IdT>();
    struct Case {
        std::uint32_t count;
        const char* message;
    } cases[] = {{17, "illegal Array Count: 17."}, {0, "illegal Array Count: 0."}, {15, "illegal Array Count: 15."}};
    for (const Case& c : cases) {
        std::string bytes = header<IdT>(48) + header<IdT>(20);
        for (int i = 3; i >= 0; --i) bytes += static_cast<char>((c.count >> (8 * i)) & 0xff);
        for (std::uint32_t i = 0; i < c.count; ++i) bytes += header<IdT>(3) + "\x7F";
        std::stringbuf in(bytes, std::ios::in | std::ios::binary);
        JzaInArchBin<IdT> ar(info, &in);
        JipHIT::ConstPtr hit;
        try {
            gfSerialize(ar, hit, 0);
            ADD_FAILURE() << "count " << c.count << " accepted";
        } catch (const JpcException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused read hands no half-read HIT to the destination.
        EXPECT_FALSE(hit);
    }
}

TYPED_TEST(HitArchive, TruncatedHitIsRefused) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = hitPair<IdT>();
    const std::string good = expectedBytes<IdT>(*JipHIT::create(std::string(kHitText)));
    // Steps of 3 never reach the full 38 or 164 bytes. In the narrow form the cuts fall inside the
    // count (3), right after it (6) and between an element's kind and its byte (9); 0 covers empty
    // input.
    for (std::size_t n = 0; n < good.size(); n += 3) {
        std::stringbuf in(good.substr(0, n), std::ios::in | std::ios::binary);
        JzaInArchBin<IdT> ar(info, &in);
        JipHIT::ConstPtr hit;
        EXPECT_THROW(gfSerialize(ar, hit, 0), JpcException) << n;
    }
}

}  // namespace
