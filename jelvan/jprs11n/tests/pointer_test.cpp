// Objects through pointers: written as their most-derived class, read back
// into new objects of the class the header names.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "s11n_test_util.h"

using namespace jelvan;
using namespace s11ntest;
using jelvan::testsupport::JprLogCapture;

namespace {

// The fixture holds nothing; its parameter is the type of the ids in the stream. Each typed test
// runs for both widths, so headers take one byte in one run and eight in the other.
template <class IdT>
class Pointers : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint64_t>;
TYPED_TEST_SUITE(Pointers, Widths);

// A header of the width as hex text.
template <class IdT>
std::string hdr(std::uint64_t v) {
    // An id type that is not eight bytes wide is treated as one byte, so v must then fit a byte:
    // 180 becomes B4. A value above 255 would lose its high bits in the cast.
    if (sizeof(IdT) == 8) return h8(v);
    return hex(std::string(1, static_cast<char>(v)));
}

TEST(PointersWire, CarrierThroughTheBasePointerIs46Bytes) {
    auto info = busPair<std::uint64_t>();
    std::shared_ptr<const TMsgI> msg = std::make_shared<TCarrier>(std::make_shared<TUpdateStatus>(8, "ok"));
    const std::string bytes = writeWith<std::uint64_t>(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });
    EXPECT_EQ(bytes.size(), 46u);
    // Four 8-byte headers come first: carrier 157, its base 80, payload 156 and number 5. Then
    // follow two bytes of number, the string header, two bytes of length and two characters: 32 +
    // 2 + 8 + 2 + 2 = 46. The pointers themselves leave no mark in the stream.
    EXPECT_EQ(hex(bytes), h8(157) + " " + h8(80) + " " + h8(156) + " " + h8(5) + " 00 08 " + h8(32) + " 00 02 6F 6B");
}

TYPED_TEST(Pointers, CarrierReadsBackAsItsOwnClass) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    std::shared_ptr<const TMsgI> msg = std::make_shared<TCarrier>(std::make_shared<TUpdateStatus>(8, "ok"));
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });

    std::shared_ptr<const TMsgI> back;
    // The appended "tail" shows where reading stops: readWith yields the number of bytes left,
    // here the four added ones, so the read took exactly what the write produced.
    EXPECT_EQ(readWith<IdT>(info, bytes + "tail", [&](auto& ar) { gfSerialize(ar, back, 0); }), 4u);
    // The id 157 in the stream, not the static type of back, selects the class that is made; the
    // cast would fail if a plain TMsgI came back.
    auto carrier = std::dynamic_pointer_cast<const TCarrier>(back);
    ASSERT_TRUE(carrier);
    ASSERT_TRUE(carrier->mPayload);
    EXPECT_EQ(carrier->mPayload->mState, 8);
    EXPECT_EQ(carrier->mPayload->mText, "ok");
}

TYPED_TEST(Pointers, BaseMessageAloneIsOneHeader) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    std::shared_ptr<TMsgI> msg = std::make_shared<TMsgI>();
    EXPECT_EQ(hex(writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, msg, 0); })), hdr<IdT>(80));
}

TYPED_TEST(Pointers, DerivedPayloadBehindItsBase) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    std::shared_ptr<TF2BBase> p = std::make_shared<TDoneEvent>("ck", TEvtCBInfo(5, 1));
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, p, 0); });
    // The derived id 180 comes before the base id 176, then the base's cookie, then the TEvtCBInfo
    // member under its own id 178 with two four-byte numbers. Six headers and 12 bytes of data
    // make 18 bytes in the narrow run and 60 in the wide one.
    EXPECT_EQ(hex(bytes), hdr<IdT>(180) + " " + hdr<IdT>(176) + " " + hdr<IdT>(32) + " 00 02 63 6B " + hdr<IdT>(178) +
                              " " + hdr<IdT>(8) + " 00 00 00 05 " + hdr<IdT>(8) + " 00 00 00 01");

    std::shared_ptr<TF2BBase> back;
    readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, back, 0); });
    auto event = std::dynamic_pointer_cast<TDoneEvent>(back);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->mCookie, "ck");
    EXPECT_EQ(event->mInfo.mId, 5);
    EXPECT_EQ(event->mInfo.mAnswer, 1);
}

TYPED_TEST(Pointers, SharedObjectIsWrittenTwiceAndReadAsTwo) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    auto one = std::make_shared<TUpdateStatus>(3, "x");
    std::list<std::shared_ptr<TUpdateStatus>> twice{one, one};
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { ar & twice; });
    const std::string single = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, *one, 0); });
    // The list adds one header and two bytes, then each element in full, with no mark that both
    // are the same object. One element takes 8 bytes with one-byte ids, so the list takes 1 + 2 +
    // 16 = 19.
    EXPECT_EQ(bytes.size(), sizeof(IdT) + 2 + 2 * single.size());

    std::list<std::shared_ptr<TUpdateStatus>> back;
    readWith<IdT>(info, bytes, [&](auto& ar) { ar & back; });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_NE(back.front(), back.back());
    EXPECT_EQ(back.front()->mText, "x");
    EXPECT_EQ(back.back()->mState, 3);
}

TYPED_TEST(Pointers, HeldObjectIsRefilledInPlace) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    std::shared_ptr<TUpdateStatus> src = std::make_shared<TUpdateStatus>(9, "new");
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, src, 0); });

    auto held = std::make_shared<TUpdateStatus>(1, "old");
    TUpdateStatus* const before = held.get();
    readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, held, 0); });
    EXPECT_EQ(held.get(), before);
    EXPECT_EQ(held->mText, "new");

    // A held object of another class than the stream's is refused.
    auto other = std::make_shared<TEvtCBInfo>();
    const std::string text = thrownText(
        [&] { readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, other, 0); }); });
    // The message gives the id found in the stream first and the id of the held object second: 156
    // for TUpdateStatus, 178 for TEvtCBInfo.
    EXPECT_NE(text.find("wrong stream type: 156/178."), std::string::npos) << text;
}

TYPED_TEST(Pointers, PointerToConstGetsANewObject) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    std::shared_ptr<TUpdateStatus> src = std::make_shared<TUpdateStatus>(9, "new");
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, src, 0); });

    // What the pointer held may be shared as immutable: it is never written.
    auto shared = std::make_shared<const TUpdateStatus>(1, "old");
    // A second owner keeps the old object alive across the read. Its text can then still be
    // checked, and its address cannot be given to the new object, which would upset the comparison
    // below.
    std::shared_ptr<const TUpdateStatus> held = shared;
    readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, held, 0); });
    EXPECT_NE(held, shared);
    EXPECT_EQ(held->mText, "new");
    EXPECT_EQ(shared->mText, "old");
}

TYPED_TEST(Pointers, ByReferenceAndThroughPointerAreTheSameBytes) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    TUpdateStatus status(4, "same");
    const std::string byRef = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, status, 0); });
    std::shared_ptr<const TUpdateStatus> constPtr = std::make_shared<TUpdateStatus>(4, "same");
    std::shared_ptr<TUpdateStatus> mutPtr = std::make_shared<TUpdateStatus>(4, "same");
    EXPECT_EQ(writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, constPtr, 0); }), byRef);
    EXPECT_EQ(writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, mutPtr, 0); }), byRef);
    TUpdateStatus* raw = &status;
    EXPECT_EQ(writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, raw, 0); }), byRef);
    // Writing twice gives the same bytes: the writer keeps no state.
    EXPECT_EQ(writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, mutPtr, 0); }), byRef);

    // Written by reference, read through a pointer; and the other way round.
    std::shared_ptr<const TUpdateStatus> viaPtr;
    // The bytes do not tell a reference from a pointer, so writer and reader may choose
    // differently.
    readWith<IdT>(info, byRef, [&](auto& ar) { gfSerialize(ar, viaPtr, 0); });
    ASSERT_TRUE(viaPtr);
    EXPECT_EQ(viaPtr->mText, "same");
    TUpdateStatus inPlace;
    readWith<IdT>(info, byRef, [&](auto& ar) { gfSerialize(ar, inPlace, 0); });
    EXPECT_EQ(inPlace.mState, 4);
}

TYPED_TEST(Pointers, RawPointerReceivesANewObject) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    std::shared_ptr<TF2BBase> src = std::make_shared<TDoneEvent>("r", TEvtCBInfo(1, 2));
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, src, 0); });
    TF2BBase* raw = nullptr;
    readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, raw, 0); });
    // The read hands the new object to the caller. The owner is set up before the first ASSERT,
    // since a failing ASSERT leaves the test at once and would otherwise leak the object.
    std::unique_ptr<TF2BBase> owned(raw);
    ASSERT_NE(dynamic_cast<TDoneEvent*>(raw), nullptr);
    EXPECT_EQ(raw->mCookie, "r");
}

TYPED_TEST(Pointers, StringThroughAPointer) {
    using IdT = TypeParam;
    auto info = busPair<IdT>();
    auto text = std::make_shared<std::string>("hi");
    const std::string bytes = writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, text, 0); });
    EXPECT_EQ(hex(bytes), hdr<IdT>(32) + " 00 02 68 69");
    std::shared_ptr<std::string> back;
    readWith<IdT>(info, bytes, [&](auto& ar) { gfSerialize(ar, back, 0); });
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "hi");
}

TYPED_TEST(Pointers, WriterRefusals) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();

    // An empty payload pointer: the carrier's headers stay, nothing follows.
    std::shared_ptr<TMsgI> msg = std::make_shared<TCarrier>();
    // The test keeps the buffer itself instead of using writeWith, so that the bytes written
    // before the throw can be looked at. The inner scope ends the archive before the buffer is
    // read.
    std::stringbuf buf(std::ios::out | std::ios::binary);
    {
        JzaOutArchBin<IdT> ar(info, &buf);
        const std::string text = thrownText([&] { gfSerialize(ar, msg, 0); });
        EXPECT_NE(text.find("Invariant violated 'nA(pT!=0)' : outbound archive cannot serialize NULL pointer.\n.\n"),
                  std::string::npos)
            << text;
    }
    // Nothing is rolled back: the two headers went out before the empty payload was met. After a
    // failed write the buffer holds an unfinished object and must be thrown away.
    EXPECT_EQ(hex(buf.str()), hdr<IdT>(157) + " " + hdr<IdT>(80));

    // A class registered nowhere under its own name: id 0, nothing written.
    std::shared_ptr<TUpdateStatus> stray = std::make_shared<TUnregistered>();
    std::stringbuf buf2(std::ios::out | std::ios::binary);
    {
        JzaOutArchBin<IdT> ar(info, &buf2);
        const std::string text = thrownText([&] { gfSerialize(ar, stray, 0); });
        EXPECT_NE(text.find("'fA(rqTInfo!=0)' : Serialized type not found: dynamic TypeID=0x0."), std::string::npos)
            << text;
    }
    // The id is looked up before the header is written, so this refusal leaves the buffer empty,
    // unlike the one above.
    EXPECT_EQ(buf2.str(), "");
    EXPECT_TRUE(log.contains("typeinfo not found : " + JzaTTraits<TUnregistered, IdT>::srefStaticTNAME()));

    // A self-describing id that no entry holds, printed in hex.
    class TUnknownId : public TMsgI {
    public:
        const std::uint8_t& dynamicTypeID() const override {
            // The function returns a reference, so the id must outlive the call. 240 is 0xF0, the
            // form in which the message below gives it.
            static const std::uint8_t id = 240;
            return id;
        }
    };
    std::shared_ptr<TMsgI> unknown = std::make_shared<TUnknownId>();
    EXPECT_NE(thrownText([&] { writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, unknown, 0); }); })
                  .find("Serialized type not found: dynamic TypeID=0xF0"),
              std::string::npos);

    // A self-describing class that claims another class's id is not written
    // with that class's code.
    std::shared_ptr<TMsgI> liar = std::make_shared<TLiar>();
    // 0xC8 is 200. The id alone is not enough here; the refusal comes from comparing the object's
    // real class with the one that belongs to the id.
    EXPECT_NE(thrownText([&] { writeWith<IdT>(info, [&](auto& ar) { gfSerialize(ar, liar, 0); }); })
                  .find("is not of type id 0xC8"),
              std::string::npos);
}

TEST(PointersWire, EmptyPairFailsOnTheFirstObject) {
    JprLogCapture log;
    auto info = JzaArchBinInfo<std::uint8_t>::create();
    auto p = std::make_shared<TUpdateStatus>();
    EXPECT_NE(thrownText([&] { writeWith<std::uint8_t>(info, [&](auto& ar) { gfSerialize(ar, p, 0); }); })
                  .find("dynamic TypeID=0x0"),
              std::string::npos);
    std::shared_ptr<TUpdateStatus> back;
    EXPECT_EQ(thrownText([&] {
                  // A well-formed TUpdateStatus: 9C is 156, then come the number 1 and an empty
                  // string. The bytes are good, so the failure comes from the missing entry for
                  // 156.
                  readWith<std::uint8_t>(info, unhex("9C 05 00 01 20 00 00"),
                                         [&](auto& ar) { gfSerialize(ar, back, 0); });
              }),
              "typeinfo not found");
    EXPECT_FALSE(back);
}

}  // namespace
