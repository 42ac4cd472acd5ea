// The frames of the DHCP server: the VIP pool's text, a client's broadcast
// read within its bounds (a table of hostile frames, each with the reason it
// is dropped for), and the answer's bytes checked field by field with the
// checksums computed apart (DhcpClientKit.h).
#include <gtest/gtest.h>

#include <functional>

#include "DhcpClientKit.h"
#include "QopDhcpConstants.h"
#include "QopDhcpFrame.h"
#include "QopVipPool.h"

using namespace qbxop;
using namespace dhcpkit;

namespace {

// The length 16 is given because the third byte is zero: built from the literal alone, the string
// would end after "\x20\x01".
const std::string kHit = std::string("\x20\x01\x00\x10\xaa\xbb\xcc\xdd\x01\x02\x03\x04\x05\x06\x07\x08", 16);

// The rest comes from Msg's defaults: type 1, xid 0x1234abcd and a 300-byte message, so
// clientFrame gives 342 bytes whose options at 282 are 53, 1, 1, 255 and then zeros. The offsets
// poked below rely on this layout.
Msg discover() {
    Msg m;
    m.chaddr = kHit;
    return m;
}

// Recomputes both checksums after a change, so a case shows only its own fault.
void reseal(Bytes& f) {
    // The two lines may run in either order: the IPv4 sum covers bytes 14 to 33 without its own
    // field, and the UDP sum takes only the addresses from that header. Lengths are not touched,
    // so a case that resizes the frame must set them first. The UDP header has to be there in
    // full, with a UDP length of at least 8.
    put16(f, 24, ipChecksumApart(f));
    put16(f, 40, udpChecksumApart(f));
}

}  // namespace

TEST(QopVipPool, ParsesASubnetAndRefusesWhatCannotBeOne) {
    struct Case {
        const char* text;
        bool ok;
        const char* says;  // part of the reason when refused
    } cases[] = {
        {"203.0.113.0/24", true, ""},
        {kDefaultVipPool, true, ""},
        {"198.51.100.252/30", true, ""},
        {"203.0.113.0", false, "A.B.C.D/N"},
        {"203.0.113.0/", false, "A.B.C.D/N"},
        {"203.0.113/24", false, "A.B.C.D/N"},
        {"203.0.113.256/24", false, "A.B.C.D/N"},
        {"203.0.113.0/+24", false, "A.B.C.D/N"},
        {" 203.0.113.0/24", false, "A.B.C.D/N"},
        {"203.0.113.0/024", false, "A.B.C.D/N"},
        {"203.0.113.0/31", false, "prefix length"},
        {"198.0.0.0/7", false, "prefix length"},
        {"203.0.113.1/24", false, "host bits"},
        {"127.0.0.0/8", false, "unicast"},
        {"0.0.0.0/8", false, "unicast"},
        {"224.0.0.0/24", false, "unicast"},
    };
    for (const Case& c : cases) {
        QopVipPool p;
        std::string why;
        EXPECT_EQ(QopVipPool::parse(c.text, p, why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
        }
    }
    QopVipPool p;
    std::string why;
    // In a /24 the server takes the first host address, .1, the leases run from .2 to .254, and
    // .255 is the broadcast address, which must not be leasable either.
    ASSERT_TRUE(QopVipPool::parse("203.0.113.0/24", p, why));
    EXPECT_EQ(p.text(), "203.0.113.0/24");
    EXPECT_EQ(p.serverVip(), ip(203, 0, 113, 1));
    EXPECT_EQ(p.firstLease(), ip(203, 0, 113, 2));
    EXPECT_EQ(p.lastLease(), ip(203, 0, 113, 254));
    EXPECT_EQ(p.mask(), ip(255, 255, 255, 0));
    EXPECT_FALSE(p.leasable(p.serverVip())) << "the node's own VIP is never leased";
    EXPECT_FALSE(p.leasable(p.broadcast()));
}

// Each case changes one thing in a copy of a frame known to be accepted, then looks for part of
// the reason text. Offsets count from the frame's start: Ethernet 0, IPv4 14, UDP 34, DHCP message
// 42, magic cookie 278, options 282. Within the message, sname is 64 bytes at 44 and file is 128
// bytes at 108.
TEST(QopDhcpFrame, HostileClientFramesAreDroppedWithTheirReason) {
    using Change = std::function<void(Bytes&)>;
    // Not resealed: a frame cut to nothing has no checksum fields to write, and the kit's at()
    // would throw. 281 is one less than the 14 + 20 + 8 + 240 bytes that come before the options.
    auto cut = [](std::size_t n) { return [n](Bytes& f) { f.resize(n); }; };
    auto at8 = [](std::size_t at, std::uint8_t v, bool seal = true) {
        return [=](Bytes& f) {
            f[at] = v;
            if (seal) reseal(f);
        };
    };
    // Resealing keeps the checksums right for the changed field, so the frame is refused for the
    // field itself. A UDP length of 1000 can still be sealed, because the kit sums only the bytes
    // that are there.
    auto at16 = [](std::size_t at, std::uint32_t v) {
        return [=](Bytes& f) {
            put16(f, at, v);
            reseal(f);
        };
    };
    // Options from offset 282 of a frame whose message ends where they do.
    auto options = [](Bytes opts) {
        // Cutting at 282 also removes the zero padding, which would otherwise be read as part of
        // the options: a lone trailing 12 would find a zero after it and take that as its length.
        // Both length fields are rewritten, since with the old ones the frame would be refused for
        // its lengths and the options never judged.
        return [opts](Bytes& f) {
            f.resize(282);
            f.insert(f.end(), opts.begin(), opts.end());
            put16(f, 16, static_cast<std::uint32_t>(f.size() - 14));
            put16(f, 38, static_cast<std::uint32_t>(f.size() - 34));
            reseal(f);
        };
    };
    // Some numbers in the table: 0x46 claims a 24-byte IPv4 header, a total length of 20 leaves no
    // room for UDP, 0x2000 is the more-fragments flag, and a UDP length of 100 is below the 8 +
    // 240 bytes a DHCP message needs. The bad checksum case flips a bit and must not be resealed.
    struct Case {
        const char* name;
        Change change;
        const char* says;
    } cases[] = {
        {"empty", cut(0), "short frame"},
        {"one byte short of the options", cut(281), "short frame"},
        {"IPv6", at16(12, 0x86dd), "not IPv4"},
        {"IPv4 options", at8(14, 0x46), "not IPv4 without options"},
        {"IPv4 length past the frame", at16(16, 1500), "outside the frame"},
        {"IPv4 length under a UDP header", at16(16, 20), "outside the frame"},
        {"a fragment", at16(20, 0x2000), "fragment"},
        {"TCP", at8(23, 6), "not UDP"},
        {"server's ports", [](Bytes& f) { put16(f, 34, 67); put16(f, 36, 68); reseal(f); }, "port 68 to 67"},
        {"UDP length past the datagram", at16(38, 1000), "UDP length"},
        {"UDP length too short for DHCP", at16(38, 100), "UDP length"},
        {"bad UDP checksum", [](Bytes& f) { f[40] ^= 0x01; }, "bad UDP checksum"},
        {"a BOOTREPLY", at8(42, 2), "not a BOOTREQUEST"},
        {"no magic cookie", at8(42 + 236, 0), "magic cookie"},
        {"no options at all", options({}), "without an end option"},
        {"option past the area", options({53, 1, 1, 12, 200, 'x'}), "longer than its area"},
        {"option without its length", options({53, 1, 1, 12}), "without its length"},
        {"no end option", options({53, 1, 1, 0, 0}), "without an end option"},
        {"type of two bytes", options({53, 2, 1, 1, 255}), "of 2 bytes"},
        {"requested address of three bytes", options({53, 1, 3, 50, 3, 1, 2, 3, 255}), "of 3 bytes"},
        {"server identifier of five bytes", options({53, 1, 3, 54, 5, 1, 2, 3, 4, 5, 255}), "of 5 bytes"},
        {"overload of two bytes", options({52, 2, 1, 1, 53, 1, 1, 255}), "of 2 bytes"},
        {"an OFFER from a client", options({53, 1, 2, 255}), "not a client's"},
        {"an ACK from a client", options({53, 1, 5, 255}), "not a client's"},
        {"no message type", options({12, 1, 'x', 255}), "no DHCP message type"},
        {"overload into a file field without end",
         [](Bytes& f) {
             for (std::size_t i = 0; i < 128; ++i) f[42 + 108 + i] = 0;  // pads only
             // Option 52 with value 1 says that the file field holds options too. The type is
             // present in the main options, so the missing 255 in the file field is the only thing
             // wrong.
             const Bytes o = {52, 1, 1, 53, 1, 1, 255};
             std::copy(o.begin(), o.end(), f.begin() + 282);
             reseal(f);
         },
         "without an end option"},
        {"overload: an option running out of the file field",
         [](Bytes& f) {
             // The 120 zero bytes before this are pads, so reading arrives here. The option's data
             // starts at 122 and 122 + 20 = 142, past the field's 128 bytes, though still well
             // inside the frame.
             f[42 + 108 + 120] = 12;
             f[42 + 108 + 121] = 20;  // 20 bytes from 122 of 128
             const Bytes o = {52, 1, 1, 255};
             std::copy(o.begin(), o.end(), f.begin() + 282);
             reseal(f);
         },
         "longer than its area"},
    };
    // This frame has to be accepted before the table is run: if it were refused, the refusals
    // below would prove nothing about the changes.
    const Bytes good = clientFrame(discover());
    {
        QopDhcpRequest r;
        std::string why;
        ASSERT_TRUE(qopReadDhcpClientFrame(good.data(), good.size(), r, why)) << why;
    }
    for (const Case& c : cases) {
        Bytes f = good;
        c.change(f);
        QopDhcpRequest r;
        std::string why;
        EXPECT_FALSE(qopReadDhcpClientFrame(f.data(), f.size(), r, why)) << c.name;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    }
}

// Each frame must be accepted, and its type, chaddr, xid and the two optional addresses must come
// out as the table says. A frame changed after clientFrame is resealed, except where the checksum
// or the bytes behind the datagram are the point of the case.
TEST(QopDhcpFrame, ClientFramesThatAreReadWithWhatTheyCarry) {
    struct Case {
        const char* name;
        std::function<Bytes()> frame;
        std::uint8_t type;
        std::uint32_t requested, serverId;  // 0: not given
    } cases[] = {
        {"a DISCOVER", [] { return clientFrame(discover()); }, 1, 0, 0},
        {"a REQUEST naming address and server",
         [] {
             Msg m = discover();
             m.type = 3;
             m.requested = ip(203, 0, 113, 7);
             m.serverId = ip(203, 0, 113, 1);
             return clientFrame(m);
         },
         3, ip(203, 0, 113, 7), ip(203, 0, 113, 1)},
        {"pads before the type",
         [] {
             // With typeOption off, extra opens the options field, so the three zeros are pads
             // that must be stepped over before 53.
             Msg m = discover();
             m.typeOption = false;
             m.extra = {0, 0, 0, 53, 1, 7};
             return clientFrame(m);
         },
         7, 0, 0},
        {"the first of two types wins",
         [] {
             // clientFrame writes its own option 53 with type 1 ahead of extra, so the 8 comes
             // second and must not replace it.
             Msg m = discover();
             m.extra = {53, 1, 8};
             return clientFrame(m);
         },
         1, 0, 0},
        {"the type in the file field, overload 1",
         [] {
             Msg m = discover();
             m.typeOption = false;
             m.extra = {52, 1, 1};
             Bytes f = clientFrame(m);
             // The main options hold only 52 and the end, so both the type and the requested
             // address can come from nowhere but here.
             const Bytes o = {53, 1, 4, 50, 4, 203, 0, 113, 9, 255};
             std::copy(o.begin(), o.end(), f.begin() + 42 + 108);
             reseal(f);
             return f;
         },
         4, ip(203, 0, 113, 9), 0},
        {"the type in the sname field, overload 3",
         [] {
             Msg m = discover();
             m.typeOption = false;
             m.extra = {52, 1, 3};
             Bytes f = clientFrame(m);
             // Overload 3 names both fields, so each needs its own 255. Left as zeros, the file
             // field would have no end option and the frame would be dropped.
             f[42 + 108] = 255;  // the file field ends at once
             const Bytes o = {53, 1, 3, 255};
             std::copy(o.begin(), o.end(), f.begin() + 42 + 44);
             reseal(f);
             return f;
         },
         3, 0, 0},
        {"no checksum (0)",
         [] {
             Bytes f = clientFrame(discover());
             // Zero in this field means that the sender computed no UDP checksum. A reseal here
             // would put a real value back.
             put16(f, 40, 0);
             return f;
         },
         1, 0, 0},
        {"Ethernet padding after the datagram",
         [] {
             Bytes f = clientFrame(discover());
             // Both length fields still describe the 342-byte frame, so the 20 added bytes lie
             // outside the datagram and its checksum.
             f.insert(f.end(), 20, 0xee);
             return f;
         },
         1, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes f = c.frame();
        QopDhcpRequest r;
        std::string why;
        ASSERT_TRUE(qopReadDhcpClientFrame(f.data(), f.size(), r, why)) << c.name << ": " << why;
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.chaddr, kHit) << c.name;
        EXPECT_EQ(r.xid, 0x1234abcdu) << c.name;
        // An option that was not sent compares as 0, which is how the table writes "not given".
        EXPECT_EQ(r.requestedAddr.value_or(0), c.requested) << c.name;
        EXPECT_EQ(r.serverId.value_or(0), c.serverId) << c.name;
    }
    // The type only in the file field, but overload names the sname field: not found.
    Msg m = discover();
    m.typeOption = false;
    m.extra = {52, 1, 2};
    Bytes f = clientFrame(m);
    f[42 + 108] = 53;
    f[42 + 109] = 1;
    f[42 + 110] = 1;
    f[42 + 111] = 255;
    // Overload 2 sends the reader to the sname field, which must end properly. Otherwise the
    // reason would be a missing end option and not the missing type.
    f[42 + 44] = 255;
    reseal(f);
    QopDhcpRequest r;
    std::string why;
    EXPECT_FALSE(qopReadDhcpClientFrame(f.data(), f.size(), r, why));
    EXPECT_EQ(why, "no DHCP message type");
}

// The answer is built from a request that was really read, so the echoed fields (xid, flags,
// chaddr) are followed from client frame to answer frame. readAnswer then takes it apart without
// using the server's code.
TEST(QopDhcpFrame, AnAnswerCarriesEveryFieldWithValidChecksums) {
    Msg m = discover();
    m.flags = 0x8000;
    QopDhcpRequest req;
    std::string why;
    const Bytes in = clientFrame(m);
    ASSERT_TRUE(qopReadDhcpClientFrame(in.data(), in.size(), req, why)) << why;
    const std::uint8_t mac[6] = {0x20, 0x01, 0x00, 0x10, 0x99, 0x88};
    const std::uint32_t server = ip(203, 0, 113, 1), mask = ip(255, 255, 255, 0);
    struct Case {
        const char* name;
        QopDhcpAnswer answer;
        // The option codes in the order they must appear. A lease time of 0 means that 51, 58 and
        // 59 are left out, as for the NAK and the INFORM.
        std::vector<std::uint8_t> options;
    } cases[] = {
        {"OFFER", {kDhcpOffer, ip(203, 0, 113, 2), 0, 3600, true}, {53, 54, 51, 58, 59, 1}},
        {"ACK of a renewal", {kDhcpAck, ip(203, 0, 113, 2), ip(203, 0, 113, 2), 3570, true}, {53, 54, 51, 58, 59, 1}},
        {"NAK", {kDhcpNak, 0, 0, 0, false}, {53, 54}},
        {"ACK of an INFORM", {kDhcpAck, 0, ip(203, 0, 113, 9), 0, true}, {53, 54, 1}},
    };
    for (const Case& c : cases) {
        const Bytes out = qopBuildDhcpAnswer(req, c.answer, server, mask, mac);
        const Answer a = readAnswer(out);
        EXPECT_EQ(a.size, 42u + 300u) << c.name << ": padded to a 300-byte message";
        EXPECT_TRUE(a.checksumsValid) << c.name;
        EXPECT_EQ(a.dstMac, Bytes({0xff, 0xff, 0xff, 0xff, 0xad, 0x2c})) << c.name;
        EXPECT_EQ(a.srcMac, Bytes(mac, mac + 6)) << c.name;
        EXPECT_EQ(get16(out, 12), 0x0800u);
        EXPECT_EQ(out[14], 0x45) << c.name << ": IPv4 without options";
        EXPECT_EQ(a.srcIp, server) << c.name;
        EXPECT_EQ(a.dstIp, 0xffffffffu) << c.name;
        EXPECT_EQ(a.srcPort, 67u);
        EXPECT_EQ(a.dstPort, 68u);
        EXPECT_EQ(a.op, 2) << c.name;
        EXPECT_EQ(out[43], 1) << "htype as the request's";
        EXPECT_EQ(out[44], 6) << "hlen as the request's";
        EXPECT_EQ(a.xid, 0x1234abcdu) << c.name;
        EXPECT_EQ(a.flags, 0x8000u) << c.name;
        EXPECT_EQ(a.ciaddr, c.answer.ciaddr) << c.name;
        EXPECT_EQ(a.yiaddr, c.answer.yiaddr) << c.name;
        EXPECT_EQ(a.siaddr, 0u) << c.name;
        // All 16 bytes must come back although hlen says 6.
        EXPECT_EQ(a.chaddr, kHit) << c.name << ": chaddr as received";
        EXPECT_EQ(get32(out, 42 + 236), kDhcpMagicCookie);
        EXPECT_EQ(a.optionOrder, c.options) << c.name << ": no router, no DNS";
        EXPECT_EQ(a.type(), c.answer.type) << c.name;
        EXPECT_EQ(a.opt32(54), server) << c.name;
        if (c.answer.leaseSec) {
            EXPECT_EQ(a.opt32(51), c.answer.leaseSec) << c.name;
            EXPECT_EQ(a.opt32(58), c.answer.leaseSec / 2) << c.name;
            // Whole-number arithmetic, multiplied before dividing: 3600 gives 1800 and 3150, and
            // 3570 gives 1785 and 3123, where dividing by 8 first would give 3122.
            EXPECT_EQ(a.opt32(59), c.answer.leaseSec * 7 / 8) << c.name;
        }
        if (c.answer.withMask) {
            EXPECT_EQ(a.opt32(1), mask) << c.name;
        }
        // The server's own checksum function must agree with the field that checksumsValid has
        // already compared with the kit's sum.
        EXPECT_EQ(qopUdpChecksum(out.data(), out.size()), static_cast<int>(get16(out, 40)));
    }
}

TEST(QopDhcpFrame, TheUdpChecksumStaysInTheFrameAndZeroIsSentAsAllOnes) {
    Bytes f = clientFrame(discover());
    const std::uint16_t sum = udpChecksumApart(f);
    EXPECT_EQ(qopUdpChecksum(f.data(), f.size()), sum);
    // A UDP length past the frame is not summed.
    put16(f, 38, static_cast<std::uint32_t>(f.size() - 34 + 1));
    EXPECT_EQ(qopUdpChecksum(f.data(), f.size()), -1);
    // Forty bytes end just before the checksum field at 40 and 41.
    EXPECT_EQ(qopUdpChecksum(f.data(), 40), -1);
    // A UDP length counts its own 8-byte header, so 7 cannot be valid.
    put16(f, 38, 7);
    EXPECT_EQ(qopUdpChecksum(f.data(), f.size()), -1);
    // A zero word of the message set to the checksum makes the sum all ones:
    // the checksum is then 0, sent as 0xFFFF (RFC 768).
    f = clientFrame(discover());
    ASSERT_EQ(get16(f, 42 + 20), 0u);  // siaddr, an even offset of the datagram
    // With this word at zero the rest sums to S and the checksum is ~S. Storing ~S here makes the
    // sum S + ~S = 0xFFFF, whose complement is 0. The word is at 8 + 20 = 28 in the datagram; at
    // an odd offset its bytes would fall into two different words of the sum.
    put16(f, 42 + 20, udpChecksumApart(f));
    EXPECT_EQ(udpChecksumApart(f), 0xffff);
    EXPECT_EQ(qopUdpChecksum(f.data(), f.size()), 0xffff);
}
