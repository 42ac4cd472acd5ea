// The wire format: golden bytes of every kind, round trips at the limits in
// both id widths, and the archive's own construction checks.
#include <gtest/gtest.h>

#include <limits>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "s11n_test_util.h"

using namespace jelvan;
using namespace s11ntest;
using jelvan::testsupport::JprLogCapture;

namespace {

using Info1 = JzaArchBinInfo<std::uint8_t>;
using Info8 = JzaArchBinInfo<std::uint64_t>;

// Writes each item alone through the one-byte archive and compares the bytes as hex text. An item
// is its kind code followed by its body, highest byte first: the uint16 8 is code 05, then 00 08.
// These strings pin the format, so a changed expectation means that existing streams and record
// files no longer read.
TEST(ArchiveWire, OneByteGoldenItems) {
    auto info = Info1::create();
    struct Case {
        const char* name;
        // A std::function over the concrete archive type lets the generic lambdas share one table.
        std::function<void(JzaOutArchBin<std::uint8_t>&)> write;
        const char* bytes;
    } cases[] = {
        {"u16 8", [](auto& ar) { ar.executePrim(std::uint16_t(8)); }, "05 00 08"},
        {"string ok", [](auto& ar) { ar.serialize4string(std::string("ok"), 0); }, "20 00 02 6F 6B"},
        {"string abc", [](auto& ar) { ar.serialize4string(std::string("abc"), 0); }, "20 00 03 61 62 63"},
        {"empty string", [](auto& ar) { ar.serialize4string(std::string(), 0); }, "20 00 00"},
        {"bool true", [](auto& ar) { ar.executePrim(true); }, "01 01"},
        {"bool false", [](auto& ar) { ar.executePrim(false); }, "01 00"},
        {"vector u8 1 2",
         [](auto& ar) {
             // The count takes two bytes, and each element is a full item with its own code: 21,
             // 00 02, then 03 01 and 03 02.
             std::vector<std::uint8_t> v{1, 2};
             ar & v;
         },
         "21 00 02 03 01 03 02"},
        {"empty vector",
         [](auto& ar) {
             // With no elements nothing on the wire tells the element type; only the vector code
             // and a zero count remain.
             std::vector<std::uint32_t> v;
             ar & v;
         },
         "21 00 00"},
        {"empty list",
         [](auto& ar) {
             // A list differs from a vector in its kind code alone, 22 instead of 21.
             std::list<std::uint32_t> l;
             ar & l;
         },
         "22 00 00"},
        {"list u32",
         [](auto& ar) {
             // All four bytes of the value differ, so a swapped byte order would show.
             std::list<std::uint32_t> l{0x01020304};
             ar & l;
         },
         "22 00 01 09 01 02 03 04"},
        {"s64 -2", [](auto& ar) { ar.executePrim(std::int64_t(-2)); }, "0A FF FF FF FF FF FF FF FE"},
        {"long long -2", [](auto& ar) { ar.executePrim(-2LL); }, "0A FF FF FF FF FF FF FF FE"},
        {"long -2", [](auto& ar) { ar.executePrim(-2L); }, "0A FF FF FF FF FF FF FF FE"},
        {"unsigned long long 1", [](auto& ar) { ar.executePrim(1ULL); }, "0B 00 00 00 00 00 00 00 01"},
        {"unsigned long 1", [](auto& ar) { ar.executePrim(1UL); }, "0B 00 00 00 00 00 00 00 01"},
        {"s16 -1", [](auto& ar) { ar.executePrim(std::int16_t(-1)); }, "04 FF FF"},
        {"s32 -2", [](auto& ar) { ar.executePrim(std::int32_t(-2)); }, "08 FF FF FF FE"},
        {"u32", [](auto& ar) { ar.executePrim(std::uint32_t(0x0A0B0C0D)); }, "09 0A 0B 0C 0D"},
        {"u8", [](auto& ar) { ar.executePrim(std::uint8_t(0xFE)); }, "03 FE"},
        {"array u8[2]",
         [](auto& ar) {
             // A C array has a four-byte count, 00 00 00 02, where strings, vectors and lists have
             // two bytes.
             std::uint8_t a[2] = {7, 8};
             ar & a;
         },
         "14 00 00 00 02 03 07 03 08"},
        {"response of two ints",
         [](auto& ar) {
             // An object starts with its class id, here B2, followed by its fields as ordinary
             // items: 08 with 7, then 08 with 0.
             TEvtCBInfo r(7, 0);
             gfSerialize(ar, r, 0);
         },
         "B2 08 00 00 00 07 08 00 00 00 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(writeWith<std::uint8_t>(info, c.write)), c.bytes) << c.name;
}

// The 30 bytes are 8 for the class id, 8 + 2 for the state item and 8 + 2 + 2 for the text item.
// Only the codes grow with the id width; the string's length field stays at two bytes. Reading
// back in place must leave 0 bytes unread.
TEST(ArchiveWire, EightByteUpdateStatusByReferenceIs30Bytes) {
    auto info = Info8::create();
    TUpdateStatus status(8, "ok");
    const std::string bytes = writeWith<std::uint64_t>(info, [&](auto& ar) { gfSerialize(ar, status, 0); });
    EXPECT_EQ(bytes.size(), 30u);
    EXPECT_EQ(hex(bytes), h8(156) + " " + h8(5) + " 00 08 " + h8(32) + " 00 02 6F 6B");

    TUpdateStatus back;
    EXPECT_EQ(readWith<std::uint64_t>(info, bytes, [&](auto& ar) { gfSerialize(ar, back, 0); }), 0u);
    EXPECT_EQ(back.mState, 8);
    EXPECT_EQ(back.mText, "ok");
}

// The code fills eight bytes, yet the count after it is still 00 00, as in the one-byte format.
TEST(ArchiveWire, EightByteEmptyContainers) {
    auto info = Info8::create();
    EXPECT_EQ(hex(writeWith<std::uint64_t>(info, [](auto& ar) { ar.serialize4string(std::string(), 0); })),
              h8(32) + " 00 00");
    EXPECT_EQ(hex(writeWith<std::uint64_t>(info,
                                           [](auto& ar) {
                                               std::vector<std::uint64_t> v;
                                               ar & v;
                                           })),
              h8(33) + " 00 00");
}

// Both archives share one buffer here, and neither they nor the registry pair may add text to the
// stream.
TEST(ArchiveWire, ToStreamWritesNothing) {
    auto info = Info8::create();
    std::stringbuf buf;
    JzaOutArchBin<std::uint64_t> out(info, &buf);
    JzaInArchBin<std::uint64_t> in(info, &buf);
    std::ostringstream os;
    out.toStream(os);
    in.toStream(os);
    info->toStream(os);
    EXPECT_EQ(os.str(), "");
}

// Each construction has just one bad argument, so the text found belongs to that check. The last
// line requires the refusal to be logged as well as thrown.
TEST(ArchiveWire, ConstructionRefusesNullBufferAndEmptyPair) {
    JprLogCapture log;
    auto info = Info1::create();
    std::stringbuf buf;
    EXPECT_NE(thrownText([&] { JzaOutArchBin<std::uint8_t> ar(info, nullptr); })
                  .find("Invariant violated 'fA(mpStmBuf!=0)' : NULL stream buffer."),
              std::string::npos);
    EXPECT_NE(thrownText([&] { JzaInArchBin<std::uint8_t> ar(info, nullptr); }).find("NULL stream buffer"),
              std::string::npos);
    EXPECT_NE(thrownText([&] { JzaOutArchBin<std::uint8_t> ar(nullptr, &buf); })
                  .find("Invariant violated 'fA(mqArchInfo != 0)' : null Type Info found."),
              std::string::npos);
    EXPECT_NE(thrownText([&] { JzaInArchBin<std::uint64_t> ar(nullptr, &buf); }).find("null Type Info found"),
              std::string::npos);
    EXPECT_TRUE(log.contains("[v0.60.4] Invariant violated 'fA(mpStmBuf!=0)' : NULL stream buffer."));
}

// ---------------------------------------------------------------------------
// Round trips in both widths.

template <class IdT>
class ArchiveRoundTrip : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint64_t>;
// Each typed test below runs once per id width. Expected sizes are therefore computed from
// sizeof(IdT) instead of being written as fixed numbers.
TYPED_TEST_SUITE(ArchiveRoundTrip, Widths);

// Writes v, reads it back into a fresh value and checks that exactly the
// written bytes were consumed.
template <class IdT, class V>
V roundTrip(const V& v, std::size_t* size = nullptr) {
    // Writer and reader use the same pair, so both know the same classes.
    auto info = busPair<IdT>();
    V copy = v;
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { ar & copy; });
    if (size) *size = bytes.size();
    // Value-initialised, so a read that stored nothing is noticed for each value other than zero,
    // false or empty.
    V back{};
    EXPECT_EQ(readWith<IdT>(info, bytes, [&](auto& ar) { ar & back; }), 0u);
    return back;
}

// An item's size is the id width plus the size of its value. A bool takes 2 or 9 bytes, a 16-bit
// value 3 or 10, a 64-bit value 9 or 16, for one-byte and eight-byte ids.
TYPED_TEST(ArchiveRoundTrip, PrimitivesAtTheirLimits) {
    using IdT = TypeParam;
    constexpr std::size_t h = sizeof(IdT);
    std::size_t n = 0;
    EXPECT_EQ(roundTrip<IdT>(true, &n), true);
    EXPECT_EQ(n, h + 1);
    EXPECT_EQ(roundTrip<IdT>(false), false);
    EXPECT_EQ(roundTrip<IdT>(std::uint8_t(0)), 0);
    EXPECT_EQ(roundTrip<IdT>(std::uint8_t(255)), 255);
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int16_t>::min()), std::numeric_limits<std::int16_t>::min());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int16_t>::max()), std::numeric_limits<std::int16_t>::max());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::uint16_t>::max(), &n), std::numeric_limits<std::uint16_t>::max());
    EXPECT_EQ(n, h + 2);
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::uint32_t>::max()), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int64_t>::min(), &n), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(n, h + 8);
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
    // long long is a type of its own even where int64_t is long, so it selects a different
    // overload or instantiation and needs its own check.
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<long long>::min()), std::numeric_limits<long long>::min());
    EXPECT_EQ(roundTrip<IdT>(std::numeric_limits<unsigned long long>::max()),
              std::numeric_limits<unsigned long long>::max());
}

// 65529 is the largest length or count that both sides accept, for strings and containers alike.
TYPED_TEST(ArchiveRoundTrip, StringsAndContainersUpToTheLimit) {
    using IdT = TypeParam;
    constexpr std::size_t h = sizeof(IdT);
    std::size_t n = 0;
    EXPECT_EQ(roundTrip<IdT>(std::string()), "");
    std::string big(65529, '\0');
    // 7 is odd, so the low byte of i * 7 runs through all 256 values, zero bytes included; text
    // handled as a zero-terminated string would come back short.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(roundTrip<IdT>(big, &n), big);
    // Only one code and one length for the whole text: 65532 bytes with one-byte ids, 65539 with
    // eight-byte ids.
    EXPECT_EQ(n, h + 2 + 65529);

    std::vector<std::uint8_t> many(65529);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(roundTrip<IdT>(many, &n), many);
    // Here each element pays for a code as well, which gives 3 + 65529 * 2 = 131061 bytes or 10 +
    // 65529 * 9 = 589771.
    EXPECT_EQ(n, h + 2 + 65529 * (h + 1));
    std::list<std::uint32_t> manyList(65529, 0xDEADBEEF);
    EXPECT_EQ(roundTrip<IdT>(manyList), manyList);
    EXPECT_EQ(roundTrip<IdT>(std::vector<std::uint64_t>()), std::vector<std::uint64_t>());
    // The length 300 is 01 2C, so both bytes of the length field are in use.
    EXPECT_EQ(roundTrip<IdT>(std::list<std::string>{"", "a", std::string(300, 'x')}),
              (std::list<std::string>{"", "a", std::string(300, 'x')}));
    // The empty inner vector checks that an element without content does not shift the one after
    // it.
    EXPECT_EQ(roundTrip<IdT>(std::vector<std::vector<std::int16_t>>{{-1, 2}, {}, {3}}),
              (std::vector<std::vector<std::int16_t>>{{-1, 2}, {}, {3}}));
}

// Chooses values that a wrong width or sign would alter, writes them as one object and compares
// field by field, since the pointers inside cannot be equal after a read.
TYPED_TEST(ArchiveRoundTrip, EveryKindInOneObject) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    TAllKinds a;
    a.b = true;
    a.u8 = 200;
    a.s16 = -300;
    a.u16 = 65000;
    a.s32 = -70000;
    // Above the largest int32, so a signed reading would turn it negative.
    a.u32 = 4000000000u;
    a.s64 = -5000000000LL;
    // The highest and the lowest bit are set, so losing either half of the value would show.
    a.u64 = 0x8000000000000001ULL;
    // The explicit length 3 keeps the zero byte and the b; built from the literal alone the text
    // would end after a.
    a.text = std::string("a\0b", 3);
    a.vec8 = {0, 255};
    a.list32 = {1, 2, 3};
    a.arr[0] = 9;
    a.arr[3] = 10;
    a.strs = {std::make_shared<std::string>("x"), std::make_shared<std::string>("")};
    a.hits = {TEvtCBInfo(1, 2), TEvtCBInfo(-3, 4)};
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, a, 0); });

    TAllKinds b;
    b.vec8 = {1, 2, 3};  // replaced, not appended to
    EXPECT_EQ(readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, b, 0); }), 0u);
    EXPECT_EQ(b.b, a.b);
    EXPECT_EQ(b.u8, a.u8);
    EXPECT_EQ(b.s16, a.s16);
    EXPECT_EQ(b.u16, a.u16);
    EXPECT_EQ(b.s32, a.s32);
    EXPECT_EQ(b.u32, a.u32);
    EXPECT_EQ(b.s64, a.s64);
    EXPECT_EQ(b.u64, a.u64);
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(b.vec8, a.vec8);
    EXPECT_EQ(b.list32, a.list32);
    EXPECT_EQ(std::vector<int>(b.arr, b.arr + 4), std::vector<int>(a.arr, a.arr + 4));
    // front() and back() of an empty list are undefined, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(b.strs.size(), 2u);
    EXPECT_EQ(*b.strs.front(), "x");
    EXPECT_EQ(*b.strs.back(), "");
    ASSERT_EQ(b.hits.size(), 2u);
    EXPECT_EQ(b.hits[1].mId, -3);
    EXPECT_EQ(b.hits[1].mAnswer, 4);
}

// Each oversized item must be refused while it is written, with the offending size in the text, so
// that no stream is produced that no reader would take.
TYPED_TEST(ArchiveRoundTrip, WriterRefusesWhatTheReaderWouldRefuse) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    struct Case {
        const char* name;
        std::function<void(JzaOutArchBin<IdT>&)> write;
        std::string message;
        IdT kind;
    } cases[] = {
        {"string 65530", [](auto& ar) { ar.serialize4string(std::string(65530, 'a'), 0); },
         "Invariant violated 'nA(rStr.size() < gsJZA_MAX_STRING_SIZE)' : std::string too long: 65530.",
         JZA_KIND_STRING},
        {"string 65531", [](auto& ar) { ar.serialize4string(std::string(65531, 'a'), 0); },
         "std::string too long: 65531.", JZA_KIND_STRING},
        {"string 70000", [](auto& ar) { ar.serialize4string(std::string(70000, 'a'), 0); },
         "std::string too long: 70000.", JZA_KIND_STRING},
        {"vector 65530",
         [](auto& ar) {
             std::vector<std::uint8_t> v(65530);
             ar & v;
         },
         "Invariant violated 'nA(rCont.size() < gsJZA_MAX_CONTAINER_SIZE)' : std container too big: 65530.",
         JZA_KIND_VECTOR},
        {"list 65531",
         [](auto& ar) {
             std::list<std::uint8_t> l(65531);
             ar & l;
         },
         "std container too big: 65531.", JZA_KIND_LIST},
        {"vector 65536 (would wrap to 0)",
         [](auto& ar) {
             // 65536 is 0x10000 and its low sixteen bits are 0, so a two-byte count would claim an
             // empty vector. The message must show 65536, which proves that the size was checked
             // before it was narrowed.
             std::vector<std::uint8_t> v(65536);
             ar & v;
         },
         "std container too big: 65536.", JZA_KIND_VECTOR},
    };
    for (const Case& c : cases) {
        // The buffer is owned here because the write throws, and the bytes written up to then are
        // examined afterwards.
        std::stringbuf buf(std::ios::out | std::ios::binary);
        JzaOutArchBin<IdT> ar(info, &buf);
        const std::string text = thrownText([&] { c.write(ar); });
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        // Only the item's kind code was written: no length, no element.
        std::string kind(sizeof(IdT), '\0');
        // Codes are stored highest byte first, so the code sits in the last byte with zeros before
        // it: 20 for a string in one width, seven zero bytes and 20 in the other.
        kind.back() = static_cast<char>(c.kind);
        EXPECT_EQ(hex(buf.str()), hex(kind)) << c.name;
    }
}

TYPED_TEST(ArchiveRoundTrip, ContainerReadReplacesOldContent) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    const std::string empty = writeWith<IdT>(info, [](auto& ar) {
        std::list<std::uint32_t> l;
        ar & l;
    });
    std::list<std::uint32_t> dst{4, 5, 6};
    // The stream holds a count of 0, so no element is read; the old 4, 5 and 6 must go all the
    // same.
    readWith<IdT>(info, empty, [&](auto& ar) { ar & dst; });
    EXPECT_TRUE(dst.empty());
}

// A byte other than 00 and 01 is not refused but reads as false.
TEST(ArchiveWire, BoolReadsTrueOnlyForOne) {
    auto info = Info1::create();
    struct Case {
        const char* bytes;
        bool value;
    } cases[] = {{"01 01", true}, {"01 00", false}, {"01 02", false}, {"01 FF", false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a read that stores nothing fails.
        bool v = !c.value;
        readWith<std::uint8_t>(info, unhex(c.bytes), [&](auto& ar) { ar.executePrim(v); });
        EXPECT_EQ(v, c.value) << c.bytes;
    }
}

}  // namespace
