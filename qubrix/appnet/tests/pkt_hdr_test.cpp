// The app transport header: its bytes, the packet kinds by Flags, the
// session ids of channel ends, and the payload conversions.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <istream>
#include <string>

#include "AppnetTestKit.h"
#include "JprLogCapture.h"
#include "QasPktHdr.h"
#include "QasSockImpl.h"
#include "QasXport.h"

using namespace jelvan;
using appnettest::hitOf;

namespace {

// Joins the packet's buffers in sequence order into one string, so that the tests can check bytes
// by their offset from the start of the header.
std::string wireOf(const QasPacket& p) {
    std::string out;
    for (const auto& b : p) out.append(static_cast<const char*>(b.data()), b.size());
    return out;
}

// The ATID and both HITs are fixed and differ in their first or last byte, which lets a test tell
// from one byte which field it is looking at. The payload length must fit 16 bits, since the cast
// would drop the rest.
std::string packet(const std::string& payload, std::uint16_t sp, std::uint16_t rp, std::uint8_t flags) {
    QasPktHdr::Ptr h = QasPktHdr::create(static_cast<std::uint16_t>(payload.size()), hitOf(0xA7, 1), hitOf(0x20, 1),
                                         sp, hitOf(0x20, 2), rp, flags);
    return wireOf(QasPacket(*h, QasXport::create_Str2OBuf(payload), nullptr));
}

TEST(AppHeader, DataPacketBytes) {
    // The header takes 55 bytes: size 2, ATID 16, sender HIT 16, sender port 2, receiver HIT 16,
    // receiver port 2, flags 1. With "abc" the packet is 58 bytes, and PktSize counts the header
    // too, hence 0x3A. Sizes and ports go high byte first: 1025 is 04 01.
    const std::string w = packet("abc", 1025, 1026, 0x00);
    ASSERT_EQ(w.size(), 58u);
    EXPECT_EQ(static_cast<std::uint8_t>(w[0]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(w[1]), 0x3A);
    EXPECT_EQ(static_cast<std::uint8_t>(w[2]), 0xA7);   // ATID byte 0
    EXPECT_EQ(static_cast<std::uint8_t>(w[17]), 0x01);  // ATID byte 15
    EXPECT_EQ(static_cast<std::uint8_t>(w[18]), 0x20);  // SndrHIT
    EXPECT_EQ(static_cast<std::uint8_t>(w[34]), 0x04);
    EXPECT_EQ(static_cast<std::uint8_t>(w[35]), 0x01);
    EXPECT_EQ(static_cast<std::uint8_t>(w[51]), 0x02);  // RcvrHIT byte 15
    EXPECT_EQ(static_cast<std::uint8_t>(w[52]), 0x04);
    EXPECT_EQ(static_cast<std::uint8_t>(w[53]), 0x02);
    EXPECT_EQ(static_cast<std::uint8_t>(w[54]), 0x00);
    EXPECT_EQ(w.substr(55), "abc");
}

// Every handshake step and reason text the channels send, with its PktSize.
TEST(AppHeader, HandshakeSizes) {
    // Each size is 55 plus the length of the reason, without a terminating zero: "Bad Buddy
    // Answer" has 16 characters and gives 71. Changing a reason text therefore changes the
    // packet's size.
    struct Case {
        std::uint8_t flags;
        const char* reason;
        int pktSize;
    } cases[] = {
        {0x02, "", 55},
        {0x01, "", 55},
        {0x11, "", 55},
        {0x12, "Service Request is auto-allowed", 86},
        {0x12, "Buddy allows this App Request", 84},
        {0x16, "Service Request is auto-denied", 85},
        {0x16, "Buddy denies this App Request", 84},
        {0x16, "Bad Buddy Answer", 71},
        {0x16, "No listener socket found", 79},
        {0x16, "Listener Socket not found", 80},
        {0x16, "cannot create Socket", 75},
        {0x16, "duplicated Listener Socket", 81},
    };
    for (const Case& c : cases) {
        const std::string w = packet(c.reason, 0, 1025, c.flags);
        EXPECT_EQ(static_cast<int>(w.size()), c.pktSize) << c.reason;
        // PktSize is put together from the bytes on the wire and must agree with the real length,
        // because the receiver finds the end of a packet by it.
        EXPECT_EQ((static_cast<std::uint8_t>(w[0]) << 8) | static_cast<std::uint8_t>(w[1]), c.pktSize) << c.reason;
        EXPECT_EQ(static_cast<std::uint8_t>(w[54]), c.flags) << c.reason;
    }
}

TEST(AppHeader, KindsByFlags) {
    // With 0x04 set, the two low bits decide first: both or neither means Abort (0x17, 0x14),
    // while exactly one keeps its open or close meaning, and 0x10 marks the answer. Other bits are
    // then ignored, so 0x1E is a refusal like 0x16. Without 0x04 only 0x00, 0x01, 0x02, 0x11 and
    // 0x12 of this table are valid; a stray bit such as 0x08 makes the packet Bad.
    struct Case {
        int flags;
        QasPktKind kind;
    } cases[] = {
        {0x00, QasPktKind::Data},        {0x01, QasPktKind::CloseReq},     {0x05, QasPktKind::CloseReq},
        {0x02, QasPktKind::OpenReq},     {0x06, QasPktKind::OpenReq},      {0x11, QasPktKind::CloseResp},
        {0x15, QasPktKind::CloseResp},   {0x12, QasPktKind::OpenAccepted}, {0x16, QasPktKind::OpenRefused},
        {0x1E, QasPktKind::OpenRefused}, {0x04, QasPktKind::Abort},        {0x14, QasPktKind::Abort},
        {0x17, QasPktKind::Abort},       {0xFF, QasPktKind::Abort},        {0x08, QasPktKind::Bad},
        {0x03, QasPktKind::Bad},         {0x10, QasPktKind::Bad},          {0x13, QasPktKind::Bad},
        {0x20, QasPktKind::Bad},         {0x80, QasPktKind::Bad},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qasKindOf(static_cast<std::uint8_t>(c.flags)), c.kind) << std::hex << c.flags;
    }
}

TEST(AppHeader, ParseRoundTripAndEarlyGetters) {
    const std::string w = packet("hello", 1025, 0, 0x02);
    JpnStreamBuf buf(128);
    // Forty bytes end inside the receiver HIT, which covers offsets 36 to 51. The size and ATID
    // have arrived by then, yet the getters must still give 0 or null until the whole header is
    // parsed.
    std::ostream(&buf).write(w.data(), 40);
    std::istream in(&buf);
    QasPktHdr h;
    h.fromStream(in);
    EXPECT_FALSE(h.isParserDone());
    EXPECT_EQ(h.getPktLength(), 0);
    EXPECT_EQ(h.getSndrPort(), 0);
    EXPECT_FALSE(h.getATIDPtr());
    EXPECT_FALSE(h.getRcvrHITPtr());
    std::ostream(&buf).write(w.data() + 40, static_cast<std::streamsize>(w.size() - 40));
    // The same header object carries on once the other 20 bytes are there; a caller can simply try
    // again when more data comes.
    h.fromStream(in);
    ASSERT_TRUE(h.isParserDone());
    EXPECT_EQ(h.getPktLength(), 60);
    EXPECT_EQ(h.getSndrPort(), 1025);
    EXPECT_EQ(h.getRcvrPort(), 0);
    EXPECT_EQ(h.getFlags(), 0x02);
    EXPECT_EQ(*h.getATIDPtr(), *hitOf(0xA7, 1));
    EXPECT_EQ(*h.getSndrHITPtr(), *hitOf(0x20, 1));
    EXPECT_EQ(*h.getRcvrHITPtr(), *hitOf(0x20, 2));
    // Parsing takes just the 55 header bytes, so the 5 payload bytes are still in the buffer, and
    // the conversion to a string drains them.
    EXPECT_EQ(QasXport::create_IBuf2Str(buf), "hello");
    EXPECT_EQ(buf.size(), 0u);
}

// The conversion alone still cuts (and says so); the transport refuses
// such a payload before it gets here (see the loopback tests).
TEST(AppHeader, OversizedPayloadIsCutAndLogged) {
    testsupport::JprLogCapture log;
    JpnStreamBuf::Ptr b = QasXport::create_Str2OBuf(std::string(6000, 'p'));
    ASSERT_TRUE(b);
    // The limit counts payload only. A cut still returns a buffer, so a caller can notice it only
    // by comparing sizes.
    EXPECT_EQ(b->size(), 5000u);
    EXPECT_TRUE(log.contains("incomplete write: 5000 vs 6000"));
}

TEST(AppHeader, SessionIds) {
    const auto atid = hitOf(0xA7, 1), me = hitOf(0x20, 1), you = hitOf(0x20, 2);
    // The id starts with the local port as four hex digits and the remote port without padding:
    // 1025 and 0 give "0401" and "0". The ATID, local HIT and remote HIT follow as 48 raw bytes,
    // which may include zeros, so the id is not printable text.
    const std::string req = QasSockImpl::createSessIdStr(atid, me, 1025, you, 0);
    ASSERT_EQ(req.size(), 5u + 48u);
    EXPECT_EQ(req.substr(0, 5), "04010");
    EXPECT_EQ(req.substr(5, 16), std::string(reinterpret_cast<const char*>(atid->data()), 16));
    EXPECT_EQ(req.substr(21, 16), std::string(reinterpret_cast<const char*>(me->data()), 16));
    EXPECT_EQ(req.substr(37, 16), std::string(reinterpret_cast<const char*>(you->data()), 16));
    // The accepting end swaps ports and HITs, so the two ends of one channel have different ids.
    // Here the ports text is "0000" and "401", seven characters long, which moves the raw bytes
    // two places along.
    const std::string acc = QasSockImpl::createSessIdStr(atid, you, 0, me, 1025);
    EXPECT_EQ(acc.substr(0, 7), "0000401");
    // The progress key is printable: the ports text, then 96 hex digits.
    const std::string key = QasSockImpl::sessIdHex(req);
    EXPECT_EQ(key.size(), 5u + 96u);
    // The ports text is kept as it is and only the raw bytes become hex: "a700" is the first two
    // bytes of the ATID.
    EXPECT_EQ(key.substr(0, 9), "04010a700");
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AppHeader, SocketEqualityAndText) {
    const auto atid = hitOf(0xA7, 1), me = hitOf(0x20, 1), you = hitOf(0x20, 2);
    auto a = QasSockImpl::create(atid, me, 1025, you, 0, {}, nullptr, nullptr, nullptr, nullptr, true);
    // The HITs are separate objects with equal bytes and the last argument differs, so equality
    // must go by the values of addresses and ports, not by pointers or that flag. The third socket
    // differs in its local port alone.
    auto b = QasSockImpl::create(hitOf(0xA7, 1), hitOf(0x20, 1), 1025, hitOf(0x20, 2), 0, {}, nullptr, nullptr,
                                 nullptr, nullptr, false);
    auto c = QasSockImpl::create(atid, me, 1026, you, 0, {}, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
    // Ports are decimal here, unlike the hex in the session id.
    EXPECT_EQ(a->toString(), "ATID=" + to_string(*atid) + ",L:" + to_string(*me) + ":1025,R:" + to_string(*you) +
                                 ":0,S=1.");
}

}  // namespace
