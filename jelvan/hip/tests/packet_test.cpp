/*
 * Takes JipPacket through its life in both directions. For received bytes, parsing checks the
 * 40-byte fixed header and then walks the parameters, and one bad parameter refuses the whole
 * packet. For outbound packets, createBlank opens a packet, appendParam adds values and keeps the
 * length byte in step, and getOutbAsBufsPtr queues it, after which it no longer accepts changes.
 * Further cases cover copying, flattening, the partial dumps used for signatures and digests, and
 * turning a packet from one direction to the other.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "HipTestBytes.h"
#include "JipPacket.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvValues.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_ESP_INFO.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_PUZZLE.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;

namespace {

// With the 4-byte head, espInfo and r1Counter take 16 bytes each and espTransform takes 8. The
// offsets in expected log lines follow from this: the first parameter starts at 40, and one after
// espInfo starts at 56.
Bytes espInfo() { return param(65, Bytes(12, 1)); }
Bytes r1Counter() { return param(128, Bytes(12, 2)); }
Bytes espTransform() { return param(4095, Bytes{0, 0, 0, 1}); }

JipPacket::Ptr blank(JipPacket::PacketType t = JipPacket::pktype_I1) {
    return JipPacket::createBlank(t, hit(1), hit(0x41));
}

// The port is what tells one LASTHOP_DSTADDR from another when a replacement is checked.
JtvValueBase::Ptr lastHop(std::uint16_t port) {
    return JtvVal_LASTHOP_DSTADDR::create(
        boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::from_string("198.51.100.9"), port));
}

}  // namespace

// The length byte counts 8-byte units after the first one, so a bare 40-byte header carries 40 / 8
// - 1 = 4. It must match the received size exactly: 48 bytes with length 4 are refused as well.
TEST(JipPacket, FixedHeaderChecks) {
    // In packet(), the third argument is the length byte, with -1 leaving the correct one,
    // followed by the next header and the version byte. The top bit of the type is ignored for the
    // range 1 to 75, so 0x81 counts as 1 and 0x80 as 0, though the notice prints the raw 128. The
    // version is the upper four bits: 0x1F passes as 1 and 0x21 fails as 2.
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
        const char* logLine;  // expected notice, or "" for none
    } cases[] = {
        {"39 bytes", [] { Bytes b = packet(1, {}); b.pop_back(); return b; }(), false, ""},
        {"bare header", packet(1, {}), true, ""},
        {"length 4, 48 bytes received", [] { Bytes b = packet(1, {}); b.resize(48); return b; }(), false,
         "mismatched packet length: 4 (real: 48)."},
        {"length 3", packet(1, {}, 3), false, "mismatched packet length: 3 (real: 40)."},
        {"length 5 for 40 bytes", packet(1, {}, 5), false, "mismatched packet length: 5 (real: 40)."},
        {"next header 60", packet(1, {}, -1, 60), false, "unknown next header: 60."},
        {"next header 170", packet(1, {}, -1, 170), true, ""},
        {"type 0x81", packet(0x81, {}), true, ""},
        {"type 75", packet(75, {}), true, ""},
        {"type 0", packet(0, {}), false, "unsupported pkt type: 0."},
        {"type 76", packet(76, {}), false, "unsupported pkt type: 76."},
        {"type 0x80", packet(0x80, {}), false, "unsupported pkt type: 128."},
        {"version 0x1F", packet(1, {}, -1, 59, 0x1F), true, ""},
        {"version 0x21", packet(1, {}, -1, 59, 0x21), false, "mismatched version number: 2."},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        const auto p = parse(c.bytes);
        EXPECT_EQ(static_cast<bool>(p), c.valid) << c.name;
        // An empty expectation skips the log check; it does not assert that nothing was logged.
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.text();
        }
        if (p) {
            EXPECT_EQ(p->paramCount(), 0u) << c.name;
            EXPECT_EQ(p->getDirection(), JipPacket::PKTDIR_INBOUND);
            EXPECT_EQ(to_string(*p->refSndrHITPtr()), to_string(*hit(1)));
            EXPECT_EQ(to_string(*p->refRcvrHITPtr()), to_string(*hit(0x41)));
        }
    }
}

TEST(JipPacket, ConstructorRefusesUnusableBuffers) {
    auto buf = std::make_shared<Bytes>(packet(1, {}));
    // The separate array is longer than the 40 bytes claimed, so what makes it unusable is that it
    // lies outside the buffer handed in with it.
    Bytes other(64);
    // Both ends of the range count: starting 8 bytes into a 40-byte buffer with length 40 would
    // run to byte 48.
    struct Case {
        const char* name;
        JipPacket::BytesPtr buffer;
        std::uint8_t* data;
        std::size_t len;
    } cases[] = {
        {"no buffer", nullptr, buf->data(), 40},
        {"no data", buf, nullptr, 40},
        {"zero length", buf, buf->data(), 0},
        {"data outside the buffer", buf, other.data(), 40},
        {"length past the buffer", buf, buf->data() + 8, 40},
    };
    for (const Case& c : cases) {
        // The constructor reports an unusable buffer through the status and does not throw, so
        // callers must look at the status before they use hdr() or the HITs, which stay null.
        JipPacket p(c.buffer, c.data, c.len, JioAddr::Ptr());
        EXPECT_EQ(p.getPktStatus(), JipPacket::PKTSTATUS_BADBUF) << c.name;
        EXPECT_FALSE(p.refSndrHITPtr()) << c.name;
        EXPECT_EQ(p.hdr(), nullptr) << c.name;
    }
    // A packet inside a larger datagram buffer.
    auto big = std::make_shared<Bytes>(4, 0);
    const Bytes pk = packet(1, {espInfo()});
    big->insert(big->end(), pk.begin(), pk.end());
    // The length passed is that of the packet, not of the buffer; the header's length byte is
    // compared with it.
    EXPECT_TRUE(JipPacket::parseIntBuf(big, nullptr, big->data() + 4, pk.size()));
}

// Type numbers must ascend strictly. A repeated number is reported as a duplicate, a falling one
// as out of order, and 4095 may stand anywhere without affecting the order of its neighbours.
TEST(JipPacket, ParameterWalk) {
    // A claimed length must fit what is left: length 12 needs 16 bytes, and with 8 present the
    // parameter is refused at offset 40. A parameter that fits can still be refused by its value
    // class, and a valid one before it does not save the packet.
    struct Case {
        const char* name;
        Bytes bytes;
        int params;           // -1: refused
        std::string logLine;  // expected line, or "" for none
    } cases[] = {
        {"65, 4095, 128 (4095 exempt from order)", packet(2, {espInfo(), espTransform(), r1Counter()}), 3, ""},
        {"128 before 65", packet(2, {r1Counter(), espInfo()}), -1,
         "Invariant violated 'fA(0)' : Out of order TLV parameter (128 > 65)."},
        {"65 twice", packet(2, {espInfo(), espInfo()}), -1, "Duplicated TLV (type:65) at offset 56.!!!"},
        {"length past the end", packet(2, {rawParam(65, 12, 8)}), -1, "Bad TLV (type:65) at offset 40.!!!"},
        {"refused by its class", packet(2, {param(65, Bytes(20))}), -1, "Bad TLV (type:65) at offset 40.!!!"},
        {"second refused after a good one", packet(2, {espInfo(), param(61505, Bytes(28))}), -1,
         "Bad TLV (type:61505) at offset 56.!!!"},
        {"unknown number kept", packet(2, {param(12345, Bytes(3, 7))}), 1, ""},
        {"unknowns ascend like the rest", packet(2, {param(12346, {}), param(12345, {})}), -1,
         "Out of order TLV parameter (12346 > 12345)."},
        {"signed and unsigned echo are two numbers", packet(2, {param(897, {1}), param(63661, {1})}), 2, ""},
        {"length 0xFFFF", packet(2, {rawParam(65, 0xFFFF, 8)}), -1, "Bad TLV (type:65) at offset 40.!!!"},
    };
    // Length 0xFFFF needs 65544 bytes once the head and padding are added. In 16-bit arithmetic
    // that would wrap to 8, exactly the space present, so the size has to be computed in a wider
    // type.
    for (const Case& c : cases) {
        JprLogCapture log;
        const auto p = parse(c.bytes);
        if (c.params < 0) {
            EXPECT_FALSE(p) << c.name;
        } else {
            ASSERT_TRUE(p) << c.name << ": " << log.text();
            EXPECT_EQ(p->paramCount(), static_cast<std::size_t>(c.params)) << c.name;
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.text();
        }
    }
}

// A flood of malformed packets from one source writes a few lines about
// it, not one per packet; the lines name the source the input's entry gave.
TEST(JipPacket, JunkFromOneSourceWritesABoundedNumberOfLines) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"length", packet(1, {}, 3), "mismatched packet length: 3 (real: 40)."},
        {"next header", packet(1, {}, -1, 60), "unknown next header: 60."},
        {"type", packet(0, {}), "unsupported pkt type: 0."},
        {"version", packet(1, {}, -1, 59, 0x21), "mismatched version number: 2."},
        {"order", packet(2, {r1Counter(), espInfo()}), "Out of order TLV parameter (128 > 65)."},
        {"twice", packet(2, {espInfo(), espInfo()}), "Duplicated TLV (type:65) at offset 56.!!!"},
        {"past the end", packet(2, {rawParam(65, 12, 8)}), "Bad TLV (type:65) at offset 40.!!!"},
    };
    // Default-constructed limits supply the upper bound below, so the logger has to be running
    // with the same burst value.
    const JprDropLimits limits;
    for (const Case& c : cases) {
        JprLogCapture log(JLL_NOTICE);
        // The callback supplies the source text for the drop lines. The object lives through the
        // parsing and the flush, so the reported lines can name the address.
        const JprDropSource from([](const void*) { return std::string("ipv4:udp:198.51.100.7:4000"); }, nullptr);
        // The repeat count must stay above the burst limit, or nothing would be suppressed and the
        // summary line expected below would be missing.
        for (int i = 0; i < 200; ++i) EXPECT_FALSE(parse(c.bytes)) << c.name;
        // Pushes out the pending drop reports, so that the summary of suppressed lines is in the
        // capture before it is searched.
        JprLog::instance().flushDropReports(true);
        EXPECT_GE(log.count(c.line), 1u) << c.name;
        EXPECT_LE(log.count(c.line), limits.burst) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("similar lines suppressed")) << c.name;
        EXPECT_TRUE(log.contains("198.51.100.7")) << c.name << ": " << log.text();
    }
}

TEST(JipPacket, UnknownParameterIsNoKnownClass) {
    const auto p = parse(packet(2, {espInfo(), param(12345, Bytes(3, 7))}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->getParam(JtvTypes::ESP_INFO));
    EXPECT_FALSE(p->getParam(JtvTypes::R1_COUNTER));
    // The unknown value's number is read from its bytes.
    EXPECT_EQ(p->paramsByType().back()->getTypeId(), 12345);
    EXPECT_EQ(p->paramsByType().back()->getName(), "JtvVal_Unknown");
}

// The size on the wire is the 4-byte head plus the length, rounded up to 8: length 4 fits in 8,
// length 5 gives 9 and so 16, and length 12 gives 16 with no padding.
TEST(JipPacket, ParameterSizes) {
    struct Case {
        std::uint16_t len;
        std::uint32_t size;
    } cases[] = {{0, 8}, {4, 8}, {5, 16}, {12, 16}, {13, 24}, {20, 24}};
    for (const Case& c : cases) {
        EXPECT_EQ(JtvValueBase::sizeFor(c.len), c.size) << c.len;
        const auto p = parse(packet(2, {param(20000, Bytes(c.len, 1))}));
        ASSERT_TRUE(p) << c.len;
        EXPECT_EQ(p->paramsByType().front()->bufLen(), c.size) << c.len;
        EXPECT_EQ(p->getPktLen(), 40u + c.size) << c.len;
    }
}

// The values are appended in descending order on purpose: 577 goes in first, yet 257 must be at
// offset 40 and 577 at 56, because the parser refuses a falling order.
TEST(JipPacket, AppendedParametersGoOutAscending) {
    const auto p = blank();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::HIP_TRANSFORM, 6, 0x57)));  // 577, 16 bytes
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::PUZZLE, 12, 0x25)));        // 257, 16 bytes
    // Each 16-byte value adds two units to the bare header's 4. The resulting 8 stands for (8 + 1)
    // * 8 = 72 bytes.
    EXPECT_EQ(p->hdr()[1], 4 + 2 + 2);
    const Bytes b = p->toBytes();
    ASSERT_EQ(b.size(), 72u);
    EXPECT_EQ(b[40] << 8 | b[41], 257);
    EXPECT_EQ(b[56] << 8 | b[57], 577);
    // What went out parses back with the same values.
    const auto back = parse(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->paramCount(), 2u);
    EXPECT_EQ(back->getPktType(), JipPacket::pktype_I1);
}

TEST(JipPacket, OnlyRecordRouteAndLastHopAreReplaced) {
    JprLogCapture log;
    const auto p = blank();
    EXPECT_TRUE(p->appendParam(lastHop(1000)));
    const std::size_t len = p->getPktLen();
    // False here means that an existing value was replaced, not that the call failed. A null value
    // and a full packet also give false, so the result alone does not tell whether the value went
    // in.
    EXPECT_FALSE(p->appendParam(lastHop(2000), true));
    EXPECT_EQ(p->paramCount(), 1u);
    EXPECT_EQ(p->getPktLen(), len);
    EXPECT_EQ(p->getParam(JtvTypes::LASTHOP_DSTADDR)->getJioAddr()->getPort(), 2000);
    // A replacement of another size moves the length by the difference.
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::RECORD_ROUTE, 4)));
    EXPECT_FALSE(p->appendParam(raw(JtvTypes::RECORD_ROUTE, 20), true));
    // The first RECORD_ROUTE adds 8 bytes. Replacing it takes those 8 away and adds 24, so the
    // total is 24 above len.
    EXPECT_EQ(p->getPktLen(), len + 24);

    // Without the replace argument, a second value of a type already present throws, even for a
    // type that may be replaced.
    EXPECT_THROW(p->appendParam(lastHop(3000), false), JpcException);
    EXPECT_TRUE(log.contains("internal error: JtvVal_LASTHOP_DSTADDR(15,7)"));
    const std::uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(p->appendParam(JtvVal_ECHO_REQUEST::create(data, 3, true)));
    // Asking for replacement does not help other types: a second ECHO_REQUEST throws as well.
    EXPECT_THROW(p->appendParam(JtvVal_ECHO_REQUEST::create(data, 3, true), true), JpcException);
    EXPECT_TRUE(log.contains("only RECORD_ROUTE/LASTHOP_DSTADDR TLV can be replaced : JtvVal_ECHO_REQUEST."));
    EXPECT_TRUE(log.contains("fA((isNew || rqNewVal->getTypeId()==JtvTypeBase::n_RECORD_ROUTE || "
                             "rqNewVal->getTypeId()==JtvTypeBase::n_LASTHOP_DSTADDR))"));
    EXPECT_FALSE(p->appendParam(JtvValueBase::Ptr()));
}

TEST(JipPacket, NeverGrowsPast2048Bytes) {
    JprLogCapture log;
    const auto p = blank();
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::ENCRYPTED, 1988)));  // 1992 bytes
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::RECORD_ROUTE, 4)));  // 8 bytes
    EXPECT_EQ(p->getPktLen(), 2040u);
    EXPECT_TRUE(p->appendParam(raw(JtvTypes::SEQ, 4)));
    EXPECT_EQ(p->getPktLen(), 2048u);
    // The limit comes from the length byte: 255 is its largest value and stands for (255 + 1) * 8
    // = 2048 bytes. The sizes here are 40 + 1992 + 8 + 8.
    EXPECT_EQ(p->hdr()[1], 255);
    // Running out of room is reported by false and a log line, whereas misuse such as a second
    // value of one type throws.
    EXPECT_FALSE(p->appendParam(raw(JtvTypes::ACK, 4)));
    EXPECT_TRUE(log.contains("Return Error: cannot append RawValue (8 bytes): HIP packet of 2048 bytes would exceed 2048."));
    // A replacement that would grow past the limit is refused too.
    EXPECT_FALSE(p->appendParam(raw(JtvTypes::RECORD_ROUTE, 20), true));
    EXPECT_EQ(p->getParam(JtvTypes::RECORD_ROUTE), nullptr);  // RawValue is no JtvVal_RECORD_ROUTE
    EXPECT_EQ(p->getPktLen(), 2048u);
    EXPECT_EQ(p->paramCount(), 3u);
    const auto full = parse(p->toBytes());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->paramCount(), 3u);
    // Parsing creates the catalogue's own value class, so the typed lookup that failed on the
    // RawValue succeeds here. The 8 bytes show that the refused replacement left the original
    // alone.
    EXPECT_EQ(full->getParam(JtvTypes::RECORD_ROUTE)->bufLen(), 8u);
}

TEST(JipPacket, SendingFreezesAndCopyingReopens) {
    JprLogCapture log;
    // The receiver HIT may be null at creation and be filled in later through setOutbRcvrHIT; the
    // sender HIT may not.
    auto p = JipPacket::createBlank(JipPacket::pktype_R1, hit(1), JipHIT::ConstPtr());
    ASSERT_TRUE(p);
    p->appendParam(raw(JtvTypes::PUZZLE, 12));
    p->appendParam(raw(JtvTypes::DIFFIE_HELLMAN, 20));
    // Taking the buffers is what moves the packet to QUEUED. From here on its contents are fixed,
    // because the returned list points at memory that is about to be sent.
    const auto bufs = p->getOutbAsBufsPtr();
    ASSERT_TRUE(bufs);
    EXPECT_EQ(p->getPktStatus(), JipPacket::PKTSTATUS_QUEUED);
    ASSERT_EQ(bufs->size(), 4u);  // marker, header, one per value
    const auto* marker = static_cast<const std::uint8_t*>(bufs->front().data());
    EXPECT_EQ(bufs->front().size(), 4u);
    EXPECT_EQ(marker[0] | marker[1] | marker[2] | marker[3], 0);
    const auto* h = static_cast<const std::uint8_t*>(std::next(bufs->begin())->data());
    EXPECT_EQ(h[0], 59);
    EXPECT_EQ(h[3], 0x11);
    EXPECT_EQ(h[4], 0x00);
    EXPECT_EQ(h[5], 0x23);

    EXPECT_THROW(p->appendParam(raw(JtvTypes::SEQ, 4)), JpcException);
    EXPECT_TRUE(log.contains("unable to appendParam(RawValue): PktStatus=8."));
    // On a queued packet this call logs and returns without a change, unlike appendParam, which
    // throws.
    p->setOutbRcvrHIT(hit(0x41));
    EXPECT_TRUE(log.contains("cannot set Outbound RcvrHIT for JipPacket w/ illegal Packet status/dir : 8/2."));
    EXPECT_FALSE(p->refRcvrHITPtr());

    // A copy starts again as READY with the same bytes, which is the way to change a packet that
    // is already queued.
    const auto copy = p->copyGather();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getPktStatus(), JipPacket::PKTSTATUS_READY);
    EXPECT_EQ(copy->toBytes(), p->toBytes());
    EXPECT_EQ(copy->getParam(JtvTypes::PUZZLE)->bufStatus(), JtvValueBase::OUTB_EXTBUF_ALLOCED);
    EXPECT_EQ(copy->getParam(JtvTypes::DIFFIE_HELLMAN)->bufStatus(), JtvValueBase::OUTB_EXTBUF_READY);
    JipPacket::BufList one;
    // The copy holds its header and values in one run of memory, so one buffer covers what the
    // original lists in separate pieces.
    EXPECT_EQ(copy->enqueueOutBufs(one), 1);  // contiguous
    const auto copy2 = p->copyGather();
    copy2->setOutbRcvrHIT(hit(0x41));
    EXPECT_TRUE(copy2->appendParam(raw(JtvTypes::SEQ, 4)));
    EXPECT_EQ(p->paramCount(), 2u);  // the source is untouched
}

TEST(JipPacket, ReceiverIsSetOnce) {
    JprLogCapture log;
    auto p = JipPacket::createBlank(JipPacket::pktype_I1, hit(1), JipHIT::ConstPtr());
    // The receiver HIT occupies bytes 24 to 39, after 8 header bytes and the 16-byte sender HIT,
    // and reads as zero while it is unset.
    EXPECT_EQ(p->toBytes()[24], 0);
    p->setOutbRcvrHIT(hit(0x41));
    const Bytes b = p->toBytes();
    EXPECT_TRUE(std::equal(b.begin() + 24, b.begin() + 40, hitBytes(0x41).begin()));
    // A second receiver throws and does not overwrite the first.
    EXPECT_THROW(p->setOutbRcvrHIT(hit(0x42)), JpcException);
    EXPECT_TRUE(log.contains("pre-existing non-null Receiver HIT."));
    auto q = JipPacket::createBlank(JipPacket::pktype_I1, hit(1), JipHIT::ConstPtr());
    EXPECT_THROW(q->setOutbRcvrHIT(JipHIT::ConstPtr()), JpcException);
    EXPECT_TRUE(log.contains("fA(mqRcvrHIT!=0)"));
    // createBlank answers a missing sender with null, while calling the constructor directly
    // throws.
    EXPECT_FALSE(JipPacket::createBlank(JipPacket::pktype_I1, JipHIT::ConstPtr(), hit(2)));
    EXPECT_THROW(JipPacket(JipPacket::pktype_I1, JipHIT::ConstPtr(), hit(2)), JpcException);
    EXPECT_TRUE(log.contains("fA((mqSndrHIT!=0))"));
}

TEST(JipPacket, InboundPacketsAreNotReopened) {
    JprLogCapture log;
    auto p = parse(packet(1, {espInfo()}));
    ASSERT_TRUE(p);
    p->setOutbRcvrHIT(hit(2));
    // The logged 7/1 is status and direction of a received packet; the queued outbound packet
    // above gives 8/2. Both are left unchanged without an exception.
    EXPECT_TRUE(log.contains("cannot set Outbound RcvrHIT for JipPacket w/ illegal Packet status/dir : 7/1."));
}

TEST(JipPacket, FlattenChecksCapacityFirst) {
    JprLogCapture log;
    const auto p = blank();
    p->appendParam(raw(JtvTypes::SEQ, 4));
    // One byte short of the 48 needed (40 + 8). The fill value shows that a refused call writes
    // nothing at all, not even the header; an exact fit is accepted.
    Bytes out(47, 0xEE);
    EXPECT_EQ(p->dumpAll2ExtBuf(out.data(), out.size()), 0u);
    EXPECT_TRUE(log.contains("buffer over/underflow: 48 vs 47"));
    EXPECT_EQ(out, Bytes(47, 0xEE));
    out.resize(48);
    EXPECT_EQ(p->dumpAll2ExtBuf(out.data(), out.size()), 48u);
}

TEST(JipPacket, SignatureTwoDumpCoversItsPart) {
    auto p = blank(JipPacket::pktype_R1);
    Bytes puzzle(12, 0xAB);
    p->appendParam(std::make_shared<RawValue>(JtvTypes::PUZZLE, puzzle));
    p->appendParam(raw(JtvTypes::DIFFIE_HELLMAN, 20, 0xD1));
    p->appendParam(raw(JtvTypes::HIP_TRANSFORM, 6, 0x77));
    p->appendParam(raw(JtvTypes::HIP_SIGNATURE_2, 129, 0x55));
    const auto dump = p->dump4AUTH(JtvTypes::HIP_SIGNATURE_2, nullptr);
    ASSERT_TRUE(dump);
    const Bytes& d = *dump;
    // The dump takes the header and the parameters numbered below HIP_SIGNATURE_2, leaving that
    // one out: 40 + 16 + 24 + 16 = 96 bytes. Its length byte is recomputed for this part, 96 / 8 -
    // 1 = 11, so it differs from the packet's own.
    ASSERT_EQ(d.size(), 40u + 16 + 24 + 16);
    EXPECT_EQ(d[1], d.size() / 8 - 1);
    EXPECT_EQ(d[4] | d[5], 0);
    // The receiver HIT is zeroed in this dump, so the result does not depend on who receives the
    // packet.
    EXPECT_EQ(Bytes(d.begin() + 24, d.begin() + 40), Bytes(16, 0));
    EXPECT_EQ(Bytes(d.begin() + 8, d.begin() + 24), hitBytes(1));  // the sender stays
    // PUZZLE: K and lifetime kept, opaque and I zeroed.
    EXPECT_EQ(d[44], 0xAB);
    EXPECT_EQ(d[45], 0xAB);
    // PUZZLE starts at 40 and its value at 44. Two bytes are kept and the ten from 46 to 55 are
    // cleared.
    EXPECT_EQ(Bytes(d.begin() + 46, d.begin() + 56), Bytes(10, 0));
    EXPECT_EQ(d[56] << 8 | d[57], 513);
    EXPECT_EQ(d[80] << 8 | d[81], 577);
    // The packet itself is unchanged.
    EXPECT_EQ(p->toBytes()[45], 0xAB);
    EXPECT_EQ(p->toBytes()[47], 0xAB);

    // HIP_SIGNATURE covers everything below it, HMAC_2 and HIP_SIGNATURE_2 included.
    p->appendParam(raw(JtvTypes::HMAC_2, 20));
    const auto sig = p->dump4AUTH(JtvTypes::HIP_SIGNATURE, nullptr);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), p->getPktLen());
    EXPECT_EQ((*sig)[46], 0xAB);  // no zeroing outside HIP_SIGNATURE_2
    const auto md = p->createMsgDigest(JtvTypes::HMAC);
    ASSERT_TRUE(md);
    // 20 bytes is also the value length that JtvVal_HMAC accepts on receipt.
    EXPECT_EQ(md->size(), 20u);
}

TEST(JipPacket, TurningAround) {
    auto p = blank();
    p->appendParam(raw(JtvTypes::SEQ, 4));
    // Zero means success and -1 a refusal. Turning changes the packet's direction and the state of
    // its values together.
    EXPECT_EQ(p->setOutbTLVs2InbParsed(), 0);
    EXPECT_EQ(p->getDirection(), JipPacket::PKTDIR_INBOUND);
    EXPECT_EQ(p->paramsByType().front()->bufStatus(), JtvValueBase::INB_PARSED);

    // The unknown 12345 is included because a relayed packet may carry parameters this side has no
    // class for, and they must not stop it from being turned.
    auto in = parse(packet(1, {espInfo(), param(12345, {})}));
    EXPECT_EQ(in->setInbTLVs2OutbExtReady(), 0);
    EXPECT_EQ(in->getDirection(), JipPacket::PKTDIR_OUTBOUND);
    JipPacket::BufList bufs;
    EXPECT_EQ(in->enqueueOutBufs(bufs), 1);  // a received packet is sent on in one piece
    // Turned already: refused with a logged reason, nothing changes, and the
    // thread that relays a peer's packet goes on.
    JprLogCapture log;
    EXPECT_EQ(in->setInbTLVs2OutbExtReady(), -1);
    EXPECT_EQ(in->getDirection(), JipPacket::PKTDIR_OUTBOUND);
    EXPECT_TRUE(log.contains("not sent on: not a received: TLV")) << log.text();
    // A received packet handed in as one of ours is refused the same way.
    const auto received = parse(packet(1, {espInfo()}));
    // Taken before the call, so the comparison shows that a refusal leaves the values untouched.
    const auto status = received->paramsByType().front()->bufStatus();
    EXPECT_EQ(received->setOutbTLVs2InbParsed(), -1);
    EXPECT_EQ(received->paramsByType().front()->bufStatus(), status);
    EXPECT_TRUE(log.contains("not turned inbound")) << log.text();
    // A failed assertion would log this text. Its absence shows that the refusal goes through the
    // return value.
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

TEST(JipPacket, TextForm) {
    const auto p = parse(packet(2, {espInfo()}));
    std::ostringstream os;
    p->toStream(os);
    // rfind with position 0 tests for a prefix. The match stops at the start address, which varies
    // from run to run, and the size after it is searched for separately. Length 6 stands for (6 +
    // 1) * 8 = 56.
    EXPECT_EQ(os.str().rfind("HIP Packet:   type=2 version=1 ctrl=0 len=6 (+1*8=56).\n...TLV:ESP_INFO        (65)  start=0X",
                             0),
              0u)
        << os.str();
    EXPECT_NE(os.str().find(" size=16.\n"), std::string::npos);
}
