// Sack bodies: sizes and trailer per suite, the first sequence number of a
// process, the META bit, the lazy wire form and rebinding, and the limits.
#include <gtest/gtest.h>

#include "JhcSuites.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JisXform.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Reads four bytes in network order, highest first, as the sack header carries its SPI (offset 0)
// and sequence number (offset 4). There is no bounds check, so b must hold at least at + 4 bytes.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Opens a wire form with the peer's vault and returns the plaintext with its
// trailer (so pad length and next header can be read).
Bytes plaintextOf(const JipKeyVault& peer, Bytes body) {
    // Clears the META bit, because the ICV is computed with it clear. The body is taken by value,
    // so the caller's wire buffer keeps its bit and one helper serves both DATA and META.
    body[0] &= 0x7F;
    const JhcSuiteInfo* s = JhcSuites::find(peer.espSuite());
    JisXform::Opened o;
    Bytes plain(body.size());
    // A refused body comes back as an empty vector, which callers use to tell that the keys do not
    // fit.
    if (JisXform::open(peer, body.data(), body.size(), plain.data(), o, false) != JisXform::OPEN_OK) return {};
    // What remains is payload, padding, pad length and next header. For the 108-byte sack of suite
    // 1 that is 108 - 8 - 16 - 20 = 64 bytes.
    plain.resize(body.size() - 8 - s->ivBytes - s->icvBytes);
    return plain;
}

// Builds an UPDATE packet of 40 + paramBytes bytes, or a bare 40-byte one when paramBytes is 0.
// The parameter takes 16 bytes besides its data, so 64 holds 48 bytes of pattern; a nonzero value
// below 16 would wrap the subtraction.
JipPacket::Ptr packetOf(std::size_t paramBytes, const Assoc& s) {
    auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    if (paramBytes) {
        const auto fragment = JtvVal_FRAGGED_PKT::createAll(1, 1, {boost::asio::buffer(pattern(paramBytes - 16, 1))},
                                                         paramBytes);
        p->appendParam(fragment->front());
    }
    return p;
}

}  // namespace

TEST(JioData, SixtyByteFrameUnderSuite1) {
    const Assoc s = assoc(1, 1);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    const auto data = JioData::create(s.ha, s.hb, frame(60, 3), link, JioAddr::Ptr());
    const JioBytesPtr& wire = data->refEncBufPtr();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->size(), 108u);  // 8 + 16 + 64 + 20
    // The SPI on the wire is the one the receiving side goes by, so it comes from the sender's
    // view of its peer. The top bit stays clear for DATA.
    EXPECT_EQ(u32(*wire, 0), s.a->peerSpi());
    EXPECT_EQ((*wire)[0] & 0x80, 0);
    const Bytes plain = plaintextOf(*s.b, *wire);
    ASSERT_EQ(plain.size(), 64u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 60), pattern(60, 3));
    // The encrypted part must fill whole 16-byte blocks: 60 + 2 trailer bytes need 2 more to reach
    // 64. The padding bytes count up from 1.
    EXPECT_EQ(plain[60], 1);
    EXPECT_EQ(plain[61], 2);
    EXPECT_EQ(plain[62], 2);     // pad length
    EXPECT_EQ(plain[63], 0x42);  // next header
    EXPECT_EQ(data->getPktLength(), 60u);
}

// In each case frame length + 2 already fills whole blocks, so no padding would be needed, yet a
// full block is added. Suite 1: 30 + 2 = 32, and the plaintext becomes 30 + 16 + 2 = 48 bytes.
TEST(JioData, AlignedPayloadsGetAWholeBlockOfPadding) {
    struct Case {
        std::int32_t suite;
        std::size_t frameLen;
        std::uint8_t pad;
    } cases[] = {{1, 30, 16}, {2, 14, 8}, {3, 22, 8}, {4, 6, 8}, {5, 10, 4}, {6, 2, 4}};
    for (const Case& c : cases) {
        const Assoc s = assoc(c.suite, static_cast<std::uint8_t>(10 + c.suite));
        auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        const auto data = JioData::create(s.ha, s.hb, frame(c.frameLen, 1), link, JioAddr::Ptr());
        ASSERT_TRUE(data->refEncBufPtr()) << c.suite;
        const Bytes plain = plaintextOf(*s.b, *data->refEncBufPtr());
        ASSERT_EQ(plain.size(), c.frameLen + c.pad + 2) << c.suite;
        EXPECT_EQ(plain[plain.size() - 2], c.pad) << c.suite;
        for (std::uint8_t i = 0; i < c.pad; ++i) EXPECT_EQ(plain[c.frameLen + i], i + 1) << c.suite;
    }
}

namespace {
// Two associations with different suites draw from one counter, so the second sack gets 1026 and
// not 1025 again. The && matters: it seals d1 before d2. Returns 0 on success, to serve as an exit
// code.
int firstSequenceNumbers() {
    const Assoc one = assoc(1, 21), two = assoc(5, 22);
    auto l1 = std::make_shared<TestLink>(one.a, one.ha, one.hb);
    auto l2 = std::make_shared<TestLink>(two.b, two.hb, two.ha);
    const auto d1 = JioData::create(one.ha, one.hb, frame(10, 1), l1, JioAddr::Ptr());
    const auto d2 = JioData::create(two.hb, two.ha, frame(10, 1), l2, JioAddr::Ptr());
    return u32(*d1->refEncBufPtr(), 4) == 1025 && u32(*d2->refEncBufPtr(), 4) == 1026 ? 0 : 1;
}
}  // namespace

TEST(JioSackDeathTest, TheFirstSackOfAProcessCarries1025) {
    // The threadsafe style starts the test binary afresh for the child. A plain fork would inherit
    // a counter already moved on by any sack sealed earlier in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(firstSequenceNumbers()), ::testing::ExitedWithCode(0), "");
}

TEST(JioMeta, Bit31IsSetAfterTheIcv) {
    const Assoc s = assoc(1, 31);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    const auto meta = JioMeta::create(s.ha, s.hb, packetOf(64, s), link, JioAddr::Ptr(), false);
    const JioBytesPtr& wire = meta->refEncBufPtr();
    ASSERT_TRUE(wire);
    EXPECT_EQ(u32(*wire, 0), s.a->peerSpi() | 0x80000000u);
    // The ICV verifies only with the bit clear.
    Bytes asSent = *wire;
    JisXform::Opened o;
    Bytes plain(asSent.size());
    JprLogCapture log;
    // Opening the bytes exactly as sent must fail, which shows that a receiver has to clear the
    // bit before it checks the ICV.
    EXPECT_EQ(JisXform::open(*s.b, asSent.data(), asSent.size(), plain.data(), o, false), JisXform::OPEN_REFUSED);
    const Bytes inner = plaintextOf(*s.b, *wire);
    // Header 40, parameter 64, padding 6 and trailer 2 make 112 bytes, seven blocks of 16. The
    // reported packet length of 104 leaves out padding and trailer.
    ASSERT_EQ(inner.size(), 40u + 64u + 6u + 2u);
    EXPECT_EQ(Bytes(inner.begin(), inner.begin() + 104), meta->refHipPktPtr()->toBytes());
    EXPECT_EQ(meta->getPktLength(), 104u);
    EXPECT_EQ(meta->getSubType(), 1);
}

TEST(JioSack, WireFormIsMadeOnceAndRebindingMakesANewOne) {
    const Assoc one = assoc(1, 41), two = assoc(2, 42);
    auto l1 = std::make_shared<TestLink>(one.a, one.ha, one.hb);
    auto l2 = std::make_shared<TestLink>(two.a, two.ha, two.hb);
    const auto data = JioData::create(one.ha, one.hb, frame(300, 7), l1, JioAddr::Ptr());
    // Held by value, so the first buffer outlives the rebinding and can be compared with the
    // second.
    const JioBytesPtr first = data->refEncBufPtr();
    ASSERT_TRUE(first);
    EXPECT_EQ(data->refEncBufPtr(), first);  // the same buffer, not sealed again
    const auto bufs = data->getOutbAsBufsPtr();
    ASSERT_TRUE(bufs);
    ASSERT_EQ(bufs->size(), 1u);
    // The buffer list points into the sealed bytes and does not copy them.
    EXPECT_EQ(bufs->front().data(), first->data());

    // Rebinding discards the sealed state only; the frame is kept, and the next request for the
    // wire form seals it under the new link's keys, with that link's SPI and a fresh, higher
    // sequence number.
    data->rebindLink(l2);
    EXPECT_FALSE(data->isEncrypted());
    const JioBytesPtr second = data->refEncBufPtr();
    ASSERT_TRUE(second);
    EXPECT_EQ(u32(*second, 0), two.a->peerSpi());
    EXPECT_NE(u32(*second, 0), u32(*first, 0));
    EXPECT_GT(u32(*second, 4), u32(*first, 4));
    const Bytes plain = plaintextOf(*two.b, *second);
    ASSERT_GE(plain.size(), 300u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 300), pattern(300, 7));
    JprLogCapture log;
    EXPECT_TRUE(plaintextOf(*one.b, *second).empty());  // the old keys no longer open it
}

// A missing link and a link without a key vault are both accepted at creation and throw only when
// the wire form is asked for. An oversized frame, in contrast, yields a null buffer.
TEST(JioSack, SealingWithoutLinkOrKeysIsTheSendersFault) {
    const Assoc s = assoc(1, 51);
    const auto noLink = JioData::create(s.ha, s.hb, frame(10, 1), JioLinkIf::ConstPtr(), JioAddr::Ptr());
    EXPECT_THROW(noLink->refEncBufPtr(), JpcException);
    auto keyless = std::make_shared<TestLink>(JipKeyVault::ConstPtr(), s.ha, s.hb);
    const auto noKeys = JioMeta::create(s.ha, s.hb, packetOf(0, s), keyless, JioAddr::Ptr(), false);
    EXPECT_THROW(noKeys->refEncBufPtr(), JpcException);
}

TEST(JioSack, FramesAndPacketsTooLargeForOneSackAreRefusedBeforeSealing) {
    const Assoc s = assoc(1, 52);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    // Suite 1: 8 + 16 + (L + pad + 2) + 20 <= 3000 holds up to 2941 bytes.
    const auto fits = JioData::create(s.ha, s.hb, frame(2941, 1), link, JioAddr::Ptr());
    ASSERT_TRUE(fits->refEncBufPtr());
    // 2941 + 2 needs 1 byte of padding to reach 2944, and 8 + 16 + 2944 + 20 = 2988. One byte more
    // would be aligned, take a whole block of padding and come to 3004.
    EXPECT_EQ(fits->refEncBufPtr()->size(), 2988u);
    const auto big = JioData::create(s.ha, s.hb, frame(2960, 1), link, JioAddr::Ptr());
    JprLogCapture log;
    // 2960 + 2 is padded by 14 to 2976, which gives 3020 bytes in all. The result is null rather
    // than an exception, and the buffer list is null as well.
    EXPECT_FALSE(big->refEncBufPtr());
    EXPECT_TRUE(log.contains("would be 3020 bytes, more than 3000; not sent."));
    EXPECT_TRUE(log.contains("unable to encrypt outbound DATA."));
    EXPECT_FALSE(big->getOutbAsBufsPtr());
    // Not tried again on the next call.
    EXPECT_EQ(log.count("unable to encrypt outbound DATA."), 1u);
    // The failure is remembered: a repeated call returns null again without a second log line.
    EXPECT_FALSE(big->refEncBufPtr());
    EXPECT_EQ(log.count("unable to encrypt outbound DATA."), 1u);
    // The largest HIP packet fits a META sack.
    const auto largest = JioMeta::create(s.ha, s.hb, packetOf(2008, s), link, JioAddr::Ptr(), false);
    // 40 + 2008 = 2048 bytes; padded to 2064 under suite 1 they make a sack of 2108, well below
    // 3000.
    ASSERT_EQ(largest->getPktLength(), 2048u);
    EXPECT_TRUE(largest->refEncBufPtr());
}

TEST(JioSack, MakersRefuseWhatIsNotThere) {
    const Assoc s = assoc(1, 53);
    // A null link alone does not make creation fail, so the null result here is due to the missing
    // frame.
    EXPECT_FALSE(JioData::create(s.ha, s.hb, JioBytesPtr(), JioLinkIf::ConstPtr(), JioAddr::Ptr()));
    // 8 and 3 add up to 11, which runs past the 10 bytes of the frame.
    EXPECT_FALSE(JioData::create(s.ha, s.hb, frame(10, 1), 8, 3, JioLinkIf::ConstPtr(), JioAddr::Ptr()));
    EXPECT_FALSE(JioMeta::create(s.ha, s.hb, JipPacket::ConstPtr(), JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
    JprLogCapture log;
    // 30 bytes are shorter than the 40-byte packet header, so parsing fails; this refusal is also
    // logged.
    EXPECT_FALSE(JioMeta::create(s.ha, s.hb, frame(30, 1), JioLinkIf::ConstPtr(), JioAddr::Ptr()));
    EXPECT_TRUE(log.contains("unable to parse META msg into Hip Packet."));
    // A relay copy shares the packet and the loop count, nothing else.
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    const auto meta = JioMeta::create(s.ha, s.hb, packetOf(0, s), link, JioAddr::Ptr(), true);
    meta->incLoopCnt();
    // The copy takes its own HITs, here swapped, and its own last flag, false where the original
    // was made with true. It starts without a link and needs one before it can be sealed.
    const auto copy = JioMeta::create(*meta, s.hb, s.ha, false);
    EXPECT_EQ(copy->refHipPktPtr(), meta->refHipPktPtr());
    EXPECT_EQ(copy->getLoopCnt(), 1);
    EXPECT_FALSE(copy->refLinkPtr());
    EXPECT_EQ(copy->refSndrHITPtr(), s.hb);
    EXPECT_FALSE(copy->isLasthopDstAddrNeeded());
}
