/*
 * Checks the 128-bit HIT value: parsing and printing of its hex text, XOR, comparison of bit
 * ranges, ordering and the shared constants. Text is aligned to the right, so short input gets
 * leading zeros, and malformed text throws. Random inputs come from fixed seeds, so a failing case
 * comes back on the next run. The bit comparison is judged against a plain bit-by-bit loop kept
 * here as the reference.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "JipHIT.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JprText.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// Places the given bytes at the end of an otherwise zero HIT: {0xab} starts at index 15. The list
// must not exceed 16 bytes, or the index would start below zero.
JipHIT::Ptr fromBytes(std::initializer_list<int> tail) {
    std::uint8_t b[16] = {};
    int i = 16 - static_cast<int>(tail.size());
    for (int v : tail) b[i++] = static_cast<std::uint8_t>(v);
    return JipHIT::create(b);
}

// Reference for compareBits: the index of the first differing bit in [from, to), or to when there
// is none or the range is empty. Bit 0 is the top bit of byte 0, so bit 70 is in byte 8 at shift 7
// - 6 = 1.
std::uint16_t naiveCompareBits(const JipHIT& a, const JipHIT& b, std::uint16_t from, std::uint16_t to) {
    if (from >= to) return to;
    // The limit of 128 matters because the random test passes values of to up to 129; without it
    // the loop would read a seventeenth byte.
    for (int bit = from; bit < 128 && bit < to; ++bit) {
        const int byte = bit / 8, shift = 7 - bit % 8;
        if (((a.data()[byte] >> shift) & 1) != ((b.data()[byte] >> shift) & 1)) return static_cast<std::uint16_t>(bit);
    }
    return to;
}

}  // namespace

TEST(JipHIT, ParsesTextForms) {
    struct Case {
        std::string text;
        std::string canonical;
    } cases[] = {
        {"", "00000000000000000000000000000000"},
        {"1", "00000000000000000000000000000001"},
        {"abc", "00000000000000000000000000000ABC"},
        {"8001-0203:0405.0607,0809-0A0B-0C0D-0E0F", "800102030405060708090A0B0C0D0E0F"},
        {"80010203040506070809aBcDeF0d0E0F", "80010203040506070809ABCDEF0D0E0F"},
        {"8-0", "00000000000000000000000000000080"},  // a separator between the nibbles of one byte
        {"FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_string(*JipHIT::create(c.text)), c.canonical) << c.text;
}

// Positions in the messages count from 1. A separator left over in front of 32 digits is treated
// as overflow too: with the leading '-' that is the first 1 of 33 characters, and with "abc" the
// first 3 of 35.
TEST(JipHIT, BadTextIsABrokenInvariant) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"12g4", "Bad charactor 'g' in HIT string '12g4' (at 3/4)"},
        {"00 1", "Bad charactor ' ' in HIT string '00 1' (at 3/4)"},
        {"-00000000000000000000000000000000",
         "HIT string '-00000000000000000000000000000000' is too long for HIT of 128-bit binary. (first 1 of 33 "
         "overflowed)\n"},
        {"abc00000000000000000000000000000000",
         "HIT string 'abc00000000000000000000000000000000' is too long for HIT of 128-bit binary. (first 3 of 35 "
         "overflowed)\n"},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        try {
            JipHIT::create(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const JpcException& e) {
            EXPECT_NE(std::string(e.what()).find("Invariant violated 'nA(0)' : " + c.message), std::string::npos)
                << e.what();
        }
    }
}

TEST(JipHIT, TextFormsRoundTrip) {
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        std::uint8_t b[16];
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        JipHIT h(b);
        const std::string text = to_string(h);
        ASSERT_EQ(text.size(), 32u);
        EXPECT_EQ(*JipHIT::create(text), h);
        // 32 digits and 7 colons, with no shortening of zero groups.
        EXPECT_EQ(h.toIPv6String().size(), 39u);
    }
    EXPECT_EQ(JipHIT::srefKeyMAXPtr()->toIPv6String(), "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
}

TEST(JipHIT, StreamOutputHonoursWidthAndKeepsFlags) {
    std::ostringstream os;
    os << std::hex << std::setw(34) << std::setfill('*') << *fromBytes({0xab});
    // The width covers the whole text: 34 minus 32 digits leaves two fill characters in front.
    EXPECT_EQ(os.str(), "**" + std::string(30, '0') + "AB");
    std::ostringstream raw;
    raw << std::showbase << std::hex;
    fromBytes({1})->toStream(raw);
    raw << 255;
    // The caller's showbase and hex still apply to 255 afterwards, yet put no 0x into the HIT's
    // own digits.
    EXPECT_EQ(raw.str(), "000000000000000000000000000000010xff");
}

TEST(JipHIT, XorIsTheBytewiseDistance) {
    JipHIT::Ptr a = JipHIT::create("F0F0");
    JipHIT::Ptr b = JipHIT::create("0FF0");
    EXPECT_EQ(to_string(*a->XOR(*b)), "0000000000000000000000000000FF00");
    EXPECT_TRUE(a->XOR(*a)->isZero());
}

TEST(JipHIT, CompareBitsCases) {
    JipHIT::Ptr zero = JipHIT::create("0");
    JipHIT::Ptr bit127 = JipHIT::create("1");
    std::uint8_t b70[16] = {};
    // Bit 70 is 0x80 >> 6 = 0x02 in byte 8.
    b70[70 / 8] = static_cast<std::uint8_t>(0x80 >> (70 % 8));
    JipHIT::Ptr bit70 = JipHIT::create(b70);
    // With from at or past to the range is empty, and the result is to.
    EXPECT_EQ(zero->compareBits(*bit127, 10, 5), 5);
    EXPECT_EQ(zero->compareBits(*zero, 0, 128), 128);
    EXPECT_EQ(zero->compareBits(*bit127, 0, 128), 127);
    EXPECT_EQ(zero->compareBits(*bit70, 0, 128), 70);
    EXPECT_EQ(zero->compareBits(*bit70, 70, 128), 70);
    EXPECT_EQ(zero->compareBits(*bit70, 71, 128), 128);  // a difference before from is ignored
    // The only difference, at bit 70, lies beyond to, so the result is to and not 70.
    EXPECT_EQ(zero->compareBits(*bit70, 0, 64), 64);
}

TEST(JipHIT, CompareBitsAgreesWithABitLoop) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t a[16], b[16];
        for (int k = 0; k < 16; ++k) a[k] = b[k] = static_cast<std::uint8_t>(rng());
        // Share a random-length prefix, then differ somewhere after it.
        const int diff = static_cast<int>(rng() % 128);
        // Flipping exactly this bit makes diff the first difference; the later bytes are random
        // and must not influence the answer.
        b[diff / 8] ^= static_cast<std::uint8_t>(0x80 >> (diff % 8));
        for (int k = diff / 8 + 1; k < 16; ++k) b[k] = static_cast<std::uint8_t>(rng());
        JipHIT ha(a), hb(b);
        // Values run from 0 to 129, which brings in empty ranges and limits past the last bit.
        const auto from = static_cast<std::uint16_t>(rng() % 130);
        const auto to = static_cast<std::uint16_t>(rng() % 130);
        ASSERT_EQ(ha.compareBits(hb, from, to), naiveCompareBits(ha, hb, from, to))
            << to_string(ha) << " " << to_string(hb) << " " << from << " " << to;
    }
}

TEST(JipHIT, TailZeroCountOfPowersOfTwo) {
    for (int k = 0; k < 64; ++k) EXPECT_EQ(JipHIT::tailZEROCountFor2Power_64b(std::uint64_t(1) << k), k);
    // Zero has no set bit, so the answer is the full width.
    EXPECT_EQ(JipHIT::tailZEROCountFor2Power_64b(0), 64);
}

TEST(JipHIT, SpecialValues) {
    EXPECT_TRUE(JipHIT::srefKeyZeroPtr()->isZero());
    EXPECT_EQ(to_string(*JipHIT::srefKeyMAXPtr()), std::string(32, 'F'));
    EXPECT_FALSE(JipHIT::srefNullPtr());
    EXPECT_FALSE(JipHIT::srefNullPtr2Const());
    // Comparing addresses shows that each call hands out the same static pointer object.
    EXPECT_EQ(&JipHIT::srefKeyZeroPtr(), &JipHIT::srefKeyZeroPtr());
    EXPECT_TRUE(JipHIT().isZero());
}

// The comparator goes by the HITs pointed to, not by the pointers. The empty pointer is inserted
// first and must still come out last, and "10" is hex, so it sorts after "2".
TEST(JipHIT, OrderingByValueWithEmptyLast) {
    std::set<JipHIT::ConstPtr, less4TPtr<const JipHIT>> s;
    s.insert(JipHIT::srefNullPtr2Const());
    s.insert(JipHIT::srefKeyMAXPtr());
    s.insert(JipHIT::create("2"));
    s.insert(JipHIT::create("10"));
    s.insert(JipHIT::create("0002"));  // equal to "2": not a second entry
    // Five inserts leave four entries, as "0002" and "2" are the same value in separate objects.
    ASSERT_EQ(s.size(), 4u);
    auto it = s.begin();
    EXPECT_EQ(to_string(**it++), "00000000000000000000000000000002");
    EXPECT_EQ(to_string(**it++), "00000000000000000000000000000010");
    EXPECT_EQ(**it++, *JipHIT::srefKeyMAXPtr());
    EXPECT_FALSE(*it);
}
