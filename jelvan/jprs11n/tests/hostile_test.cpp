// Bytes from another process or from disk: every hostile input is refused
// with its report, leaves the caller's pointer empty and never reads or
// writes out of bounds (this program also runs under ASan and UBSan).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "s11n_test_util.h"

using namespace jelvan;
using namespace s11ntest;
using jelvan::testsupport::JprLogCapture;

namespace {

template <class IdT>
class Hostile : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint64_t>;
TYPED_TEST_SUITE(Hostile, Widths);

// The header of value v in the width, as raw bytes.
template <class IdT>
std::string H(std::uint64_t v) {
    std::string b;
    // Highest byte first, as on the wire: 157 gives the single byte 9D, or seven zero bytes and
    // then 9D. The index is signed because the loop ends when it drops below 0.
    for (int i = static_cast<int>(sizeof(IdT)) - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}

// What a case reads, and what must be true afterwards.
enum class Target { U16, U32, String, VectorU8, Array16, MsgPtr, PayloadPtr, StatusInPlace };

// One input and the text its refusal must contain. The target selects what is read, since the same
// bytes can be valid for one type and wrong for another.
struct Case {
    const char* name;
    std::string bytes;
    Target target;
    std::string message;  // part of the exception text
};

// Builds the table for one id width. The sizes in the messages count what is left after the parts
// already consumed: a uint32 code followed by 00 01 reports 2, because the code itself was read.
// Where a header is cut short, the remaining size depends on the width and is computed.
template <class IdT>
std::vector<Case> cases() {
    // A complete, valid string item, used where the bytes are sound but the type or the place is
    // wrong.
    const std::string ok = H<IdT>(32) + unhex("00 02 6F 6B");
    return {
        {"empty stream, value", "", Target::U16, "insufficient istream buf size 0:."},
        {"empty stream, object", "", Target::MsgPtr, "insufficient input size for class header: 0.\n"},
        {"short header", H<IdT>(5).substr(0, sizeof(IdT) - 1), Target::U16,
         "insufficient istream buf size " + std::to_string(sizeof(IdT) - 1) + ":."},
        {"short class header", H<IdT>(157).substr(0, sizeof(IdT) - 1), Target::MsgPtr,
         "insufficient input size for class header: " + std::to_string(sizeof(IdT) - 1) + ".\n"},
        {"unknown type id", H<IdT>(77) + "rest", Target::MsgPtr, "typeinfo not found"},
        {"kind code where an object is due", H<IdT>(5) + unhex("00 08"), Target::MsgPtr, "typeinfo not found"},
        {"wrong class behind a base pointer", H<IdT>(200) + H<IdT>(9) + unhex("00 00 00 01"), Target::MsgPtr,
         "class of type id 0xC8 is not a s11ntest::TMsgI"},
        {"a string where a message is due", ok, Target::MsgPtr, "class of type id 0x20 is not a s11ntest::TMsgI"},
        {"derived class of another payload", H<IdT>(180) + H<IdT>(176) + ok + H<IdT>(178), Target::PayloadPtr,
         "class of type id 0xB4 is not a s11ntest::TUpdateStatus"},
        {"u16 where u32 is due", H<IdT>(5) + unhex("00 08"), Target::U32, "wrong stream type: 5/9."},
        {"truncated u32 body", H<IdT>(9) + unhex("00 01"), Target::U32, "insufficient istream buf size 2:."},
        {"string with no length", H<IdT>(32), Target::String, "insufficient istream buf size 0:."},
        {"string with half a length", H<IdT>(32) + unhex("00"), Target::String, "insufficient istream buf size 1:."},
        {"truncated string", H<IdT>(32) + unhex("00 05 61 62"), Target::String, "insufficient istream buf size 2:."},
        {"string length 65530", H<IdT>(32) + unhex("FF FA") + "abc", Target::String, "illegal string size: 65530"},
        {"string length 65535", H<IdT>(32) + unhex("FF FF"), Target::String, "illegal string size: 65535"},
        {"vector count 65530", H<IdT>(33) + unhex("FF FA"), Target::VectorU8, "illegal container size: 65530"},
        {"vector count 65535", H<IdT>(33) + unhex("FF FF"), Target::VectorU8, "illegal container size: 65535"},
        {"vector count above its elements", H<IdT>(33) + unhex("00 03") + H<IdT>(3) + unhex("01"), Target::VectorU8,
         "insufficient istream buf size 0:."},
        {"list kind for a vector", H<IdT>(34) + unhex("00 00"), Target::VectorU8, "wrong stream type: 34/33."},
        {"array count 17 for 16 places", H<IdT>(20) + unhex("00 00 00 11") + H<IdT>(3) + "\x01", Target::Array16,
         "illegal Array Count: 17."},
        {"array count 0 for 16 places", H<IdT>(20) + unhex("00 00 00 00"), Target::Array16,
         "illegal Array Count: 0."},
        {"negative array count", H<IdT>(20) + unhex("80 00 00 00"), Target::Array16,
         "Invariant violated 'nA(arrayCount>=0)' : illegal Array Count: -2147483648."},
        {"truncated array count", H<IdT>(20) + unhex("00 00"), Target::Array16, "insufficient istream buf size 2:."},
        {"object with truncated fields", H<IdT>(156) + H<IdT>(5) + unhex("00"), Target::PayloadPtr,
         "insufficient istream buf size 1:."},
        {"wrong class header in place", H<IdT>(157) + H<IdT>(5) + unhex("00 08") + ok, Target::StatusInPlace,
         "wrong stream type: 157/156."},
    };
}

// Reads the case's target; returns the text of the refusal.
template <class IdT>
std::string readCase(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const Case& c, std::string& msgBefore,
                     bool& pointerEmpty, bool& destinationKept) {
    // A fresh buffer and archive for each case, so the read position left by one refusal cannot
    // influence the next.
    std::stringbuf buf(c.bytes, std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    std::shared_ptr<const TMsgI> msg;
    std::shared_ptr<TUpdateStatus> payload;
    // These destinations hold recognisable content before the read, so a partial store can be told
    // from none.
    std::string text = "keep";
    std::vector<std::uint8_t> vec{9};
    std::uint8_t arr[16] = {};
    arr[0] = 0xAA;
    // Both flags start as true and are recomputed only for the targets they concern; a uint16 case
    // passes them unchanged.
    pointerEmpty = true;
    destinationKept = true;
    const std::string what = thrownText([&] {
        std::uint16_t u16 = 0;
        std::uint32_t u32 = 0;
        TUpdateStatus status;
        switch (c.target) {
            case Target::U16: ar & u16; break;
            case Target::U32: ar & u32; break;
            case Target::String: ar & text; break;
            case Target::VectorU8: ar & vec; break;
            case Target::Array16: ar & arr; break;
            case Target::MsgPtr: ar & msg; break;
            case Target::PayloadPtr: ar & payload; break;
            case Target::StatusInPlace: gfSerialize(ar, status, 0); break;
        }
    });
    msgBefore = what;
    // The pointer was empty before the read, so this asks that no half-read object was handed out.
    if (c.target == Target::MsgPtr) pointerEmpty = !msg;
    if (c.target == Target::PayloadPtr) pointerEmpty = !payload;
    if (c.target == Target::String) destinationKept = text == "keep";
    // In the case of count 3 with one element, that element can be read, yet the vector must still
    // be {9}. Its content may be replaced only once all elements have arrived.
    if (c.target == Target::VectorU8) destinationKept = vec == std::vector<std::uint8_t>{9};
    // The stream with count 17 carries a valid first element 01, so storing before the count is
    // checked would overwrite AA.
    if (c.target == Target::Array16) destinationKept = arr[0] == 0xAA && arr[1] == 0;
    return what;
}

TYPED_TEST(Hostile, EveryCaseIsRefused) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    for (const Case& c : cases<IdT>()) {
        std::string text;
        // Both start as false, so the checks below pass only when readCase has set them.
        bool pointerEmpty = false, kept = false;
        readCase<IdT>(info, c, text, pointerEmpty, kept);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        EXPECT_TRUE(pointerEmpty) << c.name;
        EXPECT_TRUE(kept) << c.name;
    }
}

// An unknown id is looked at without being consumed: the whole header and the x remain, 2 bytes in
// one width and 9 in the other.
TYPED_TEST(Hostile, UnknownIdLeavesTheHeaderUnread) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    std::stringbuf buf(H<IdT>(77) + "x", std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    std::shared_ptr<TMsgI> msg;
    EXPECT_EQ(thrownText([&] { gfSerialize(ar, msg, 0); }), "typeinfo not found");
    EXPECT_FALSE(msg);
    EXPECT_EQ(buf.in_avail(), static_cast<std::streamsize>(sizeof(IdT) + 1));
}

// The comparison must cover all eight bytes of the header. The report still reads 5/5, as the
// differing top byte does not appear in the text, so equal numbers there do not mean equal
// headers.
TEST(HostileWide, UpperHeaderBytesMustBeZero) {
    JprLogCapture log;
    auto info = busPair<std::uint64_t>();
    // The low 32 bits match the expected code 5; the top byte does not.
    const std::string bytes = unhex("01 00 00 00 00 00 00 05 00 08");
    std::uint16_t v = 0;
    const std::string text = thrownText([&] { readWith<std::uint64_t>(info, bytes, [&](auto& ar) { ar & v; }); });
    EXPECT_NE(text.find("Invariant violated 'nA(classId == ntwk2host(hdr))' : wrong stream type: 5/5."),
              std::string::npos)
        << text;
    EXPECT_EQ(v, 0);

    // Nor does an object's header with a set upper byte name a class.
    std::shared_ptr<TMsgI> msg;
    EXPECT_EQ(thrownText([&] {
                  // The last byte is 50, but the second byte is set as well, so the lookup must
                  // fail instead of using the low part alone.
                  readWith<std::uint64_t>(info, unhex("00 01 00 00 00 00 00 50"),
                                          [&](auto& ar) { gfSerialize(ar, msg, 0); });
              }),
              "typeinfo not found");
}

// The narrow stream is 9 bytes long: 9C 05 00 08 20 00 02 6F 6B. The wide reader can thus fill its
// eight-byte header, but takes class id, state and most of the text item for one id, which names
// no class.
TEST(HostileWide, OneByteStreamGivenToTheWideReader) {
    JprLogCapture log;
    auto info8 = busPair<std::uint64_t>();
    auto info1 = busPair<std::uint8_t>();
    auto src = std::make_shared<TUpdateStatus>(8, "ok");
    const std::string narrow = writeWith<std::uint8_t>(info1, [&](auto& ar) { gfSerialize(ar, src, 0); });
    std::shared_ptr<TUpdateStatus> back;
    EXPECT_THROW(readWith<std::uint64_t>(info8, narrow, [&](auto& ar) { gfSerialize(ar, back, 0); }), JpcException);
    EXPECT_FALSE(back);
}

// Every prefix of a valid message is refused; every single-byte change either
// reads or is refused with JpcException. Either way nothing else escapes and
// no byte outside the input is touched.
TYPED_TEST(Hostile, TruncationsAndMutationsOfAValidMessage) {
    using IdT = TypeParam;
    JprLogCapture log(JLL_ERROR);
    auto info = busPair<IdT>();
    std::shared_ptr<const TMsgI> msg = std::make_shared<TCarrier>(std::make_shared<TUpdateStatus>(8, "ok"));
    const std::string good = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });
    // Runs from the empty input up to the message without its last byte; the full length is left
    // out because it must read.
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::shared_ptr<const TMsgI> back;
        EXPECT_THROW(readWith<IdT>(info, good.substr(0, n), [&](auto& ar) { gfSerialize(ar, back, 0); }),
                     JpcException)
            << "prefix " << n;
    }
    // Boundary bytes mixed with codes in use, such as 0x14 for arrays, 0x20 for strings and 0x9C
    // for the status class, so that some changes turn a header into another known one.
    const unsigned char probes[] = {0x00, 0x01, 0x14, 0x20, 0x50, 0x7F, 0x80, 0x9C, 0x9D, 0xC8, 0xFF};
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (unsigned char p : probes) {
            std::string bad = good;
            // No result is demanded here: a probe can equal the byte it replaces, or change just a
            // value such as the state, and the message then still reads.
            bad[i] = static_cast<char>(p);
            std::shared_ptr<const TMsgI> back;
            try {
                // Only JpcException is caught below. An exception of another type leaves both
                // loops and fails the test.
                readWith<IdT>(info, bad, [&](auto& ar) { gfSerialize(ar, back, 0); });
            } catch (const JpcException&) {
            }
        }
    }
}

}  // namespace
