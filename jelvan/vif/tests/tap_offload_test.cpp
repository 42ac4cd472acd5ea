// TAP offloads: a TCP super-frame read with its virtio-net header cut into
// the segments the kernel would send, each compared byte for byte with one
// built here from scratch (checksums computed by the test's own code); a
// frame's partial checksum completed; every malformed header or super-frame
// dropped with its reason, and every truncation read safely. Inbound, the
// coalescing rules as a table of segment streams: what was written, in which
// groups, and that each super-frame cut again gives back the segments offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "JviConstants.h"
#include "JviTcpCoalescer.h"
#include "JviTso.h"
#include "VifFrames.h"
#include "detail/JviChecksum.h"

using namespace viftest;

// Named: the tests of the module are built as one unit.
namespace tapoffload {

// Addresses are held as plain numbers, so their upper and lower 16-bit halves can be added
// straight into a pseudo-header sum.
const std::uint32_t kA = ip("203.0.113.5"), kB = ip("203.0.113.20");
const Mac kPeerMac = {0x42, 0x01, 0x02, 0x03, 0x04, 0x05};
constexpr std::uint8_t ACK = 0x10, PSH = 0x08, FIN = 0x01, SYN = 0x02, RST = 0x04, URG = 0x20, CWR = 0x80,
                       ECE = 0x40;

// Timestamps as Linux sends them on every data segment.
const Bytes kTsOpts = {1, 1, 8, 10, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78};

// Ones' complement sum over big-endian words, folded to 16 bits but not inverted. With n = 0 the
// buffer isn't touched and only s is folded, which the partial checksums below rely on. An odd
// last byte counts as the high byte of a word whose low byte is 0.
std::uint16_t sum16(const Bytes& b, std::size_t from, std::size_t n, std::uint32_t s = 0) {
    for (std::size_t i = 0; i < n; i += 2) s += (b[from + i] << 8) | (i + 1 < n ? b[from + i + 1] : 0);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    // The 32-bit sum can't overflow for a datagram: 32768 words of 0xffff come to less than 2^31,
    // which leaves room for the pseudo-header.
    return static_cast<std::uint16_t>(s);
}

// The fields of one TCP segment, with defaults that form a valid ACK. Both option fields must be a
// multiple of 4 bytes long: the header lengths count 4-byte words and nothing here pads them.
struct SegSpec {
    std::uint32_t seq = 1000;
    std::uint8_t flags = ACK;
    Bytes options = kTsOpts;
    Bytes data;
    std::uint16_t id = 7;
    Bytes ipOptions;
    std::uint32_t src = kA, dst = kB;
    std::uint16_t sport = 40000, dport = 5201;
    std::uint32_t ack = 0x0a0b0c0d;
    std::uint16_t window = 502;
    std::uint8_t ttl = 64;
};

// A whole segment with both checksums, built field by field.
Bytes segment(const SegSpec& s) {
    Bytes tcp;
    Put t{tcp};
    t.u16(s.sport), t.u16(s.dport), t.u32(s.seq), t.u32(s.ack);
    // The data offset sits in the upper four bits, in words: with the 12 bytes of kTsOpts, 32 / 4
    // = 8 gives 0x80.
    t.u8(static_cast<std::uint8_t>(((20 + s.options.size()) / 4) << 4)), t.u8(s.flags), t.u16(s.window);
    t.u16(0), t.u16(0), t.raw(s.options), t.raw(s.data);
    // The pseudo-header as one number: both addresses as 16-bit halves, protocol 6 and the TCP
    // length. It goes into the sum as the value carried in.
    const std::uint32_t pseudo = (s.src >> 16) + (s.src & 0xffff) + (s.dst >> 16) + (s.dst & 0xffff) + 6 + tcp.size();
    // The checksum field is still 0 at this point, as the sum requires; the inverted result is
    // stored at offset 16 only afterwards.
    const std::uint16_t check = static_cast<std::uint16_t>(~sum16(tcp, 0, tcp.size(), pseudo));
    tcp[16] = static_cast<std::uint8_t>(check >> 8), tcp[17] = static_cast<std::uint8_t>(check);
    Bytes f;
    Put p{f};
    p.mac(kLocalMac), p.mac(kPeerMac), p.u16(0x0800);
    const std::size_t ihl = 20 + s.ipOptions.size();
    // Version and header length share a byte: 0x45 without options, 0x46 with 4 bytes of them. The
    // 16-bit total length limits headers and data together to 65535 bytes.
    p.u8(static_cast<std::uint8_t>(0x40 | ihl / 4)), p.u8(0), p.u16(static_cast<std::uint16_t>(ihl + tcp.size()));
    // 0x4000 is the don't-fragment bit at fragment offset 0. The header checksum goes in as 0 and
    // is filled in at the end.
    p.u16(s.id), p.u16(0x4000), p.u8(s.ttl), p.u8(6), p.u16(0), p.u32(s.src), p.u32(s.dst), p.raw(s.ipOptions);
    p.raw(tcp);
    return withIpChecksum(f);
}

// A virtio-net header as bytes, serialised by JviVnetHdr itself, so the tests set fields without
// repeating its layout.
Bytes vnet(std::uint8_t flags, std::uint8_t gso, std::uint16_t hdrLen, std::uint16_t gsoSize, std::uint16_t start,
           std::uint16_t offset) {
    Bytes b(kVnetHdrLen);
    JviVnetHdr h;
    h.flags = flags, h.gsoType = gso, h.hdrLen = hdrLen, h.gsoSize = gsoSize, h.csumStart = start,
    h.csumOffset = offset;
    h.write(b.data());
    return b;
}

// A super-frame as the kernel hands it over: the virtio-net header, then
// one segment carrying all the data, its TCP checksum only partial.
Bytes superFrame(const SegSpec& s, std::uint16_t gsoSize, std::uint8_t gsoType = kVnetGsoTcpV4) {
    Bytes f = segment(s);
    const std::size_t ihl = 20 + s.ipOptions.size();
    f[14 + ihl + 16] = 0x5a, f[14 + ihl + 17] = 0xa5;  // not read: computed anew per segment
    // Ethernet, IPv4 and TCP headers with their options: 14 + 20 + 20 + 12 = 66 for the defaults.
    // The checksum start given below is the TCP header, 34 without IPv4 options, and 16 is the
    // place of the checksum within it.
    const std::size_t hdrs = 14 + ihl + 20 + s.options.size();
    return cat({vnet(kVnetFlagNeedsCsum, gsoType, static_cast<std::uint16_t>(hdrs), gsoSize,
                     static_cast<std::uint16_t>(14 + ihl), 16),
                f});
}

// Without the i >> 8 term the bytes would repeat every 256, and data taken from a place 256 bytes
// off would compare equal. The seed makes segments of one length differ.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// Runs JviTso::cut on one read and copies the frames out so they compare by value. The result
// stored in why is null on success and the reason text on a drop.
std::vector<Bytes> cut(const Bytes& read, const char** why = nullptr) {
    std::vector<JioBytesPtr> out;
    const char* r = JviTso::cut(read.data(), read.size(), out);
    if (why) *why = r;
    std::vector<Bytes> frames;
    for (const auto& f : out) frames.push_back(*f);
    return frames;
}

// The running sum takes the bulk several bytes a step: every length, start
// address and content it may meet gives the fold of a word-by-word sum,
// with and without a sum carried in.
TEST(TapOffload, ChecksumSumsMatchAWordByWordSum) {
    std::vector<std::size_t> lengths;
    // The short lengths cover each remainder left after steps of several bytes; the longer ones
    // below add the neighbours of 64 and frame-sized runs, odd ones included.
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n : {63, 64, 65, 1366, 1367, 1500, 1514, 9001}) lengths.push_back(n);
    struct Fill {
        const char* name;
        std::uint8_t (*at)(std::size_t);
    };
    const Fill fills[] = {
        {"zeros", [](std::size_t) -> std::uint8_t { return 0; }},
        {"ones", [](std::size_t) -> std::uint8_t { return 0xff; }},
        {"pattern", [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 8) + 3); }},
        // One word of 0xffff, the rest 0: the fold must give 0xffff, not 0.
        {"one full word", [](std::size_t i) -> std::uint8_t { return i < 2 ? 0xff : 0; }},
        {"high bytes", [](std::size_t i) -> std::uint8_t { return i % 2 ? 0 : 0xfe; }},
    };
    for (const Fill& fill : fills) {
        for (std::size_t n : lengths) {
            // Eight start offsets move the data across the alignments of an 8-byte word. The
            // buffer ends exactly with the data, so a step reading too far leaves the allocation.
            for (std::size_t skew = 0; skew < 8; ++skew) {
                Bytes buf(n + skew);
                for (std::size_t i = 0; i < n; ++i) buf[skew + i] = fill.at(i);
                // The carried sum need not be folded yet: 0x2fffd is wider than 16 bits and folds
                // to 2 + 0xfffd = 0xffff.
                for (std::uint32_t carried : {0u, 0x1234u, 0xffffu, 0x2fffdu}) {
                    SCOPED_TRACE(::testing::Message() << fill.name << ", " << n << " bytes at +" << skew
                                                      << ", carried 0x" << std::hex << carried);
                    std::uint32_t s = carried;
                    // Words are paired from the start of the data, not from even addresses, so an
                    // odd skew must not swap high and low bytes.
                    for (std::size_t i = 0; i < n; i += 2) s += (buf[skew + i] << 8) | (i + 1 < n ? buf[skew + i + 1] : 0);
                    while (s >> 16) s = (s & 0xffff) + (s >> 16);
                    // Only the folded values are compared; the running sum may be any number that
                    // folds to the same result.
                    EXPECT_EQ(jviFold(jviSumBytes(buf.data() + skew, n, carried)), s);
                }
            }
        }
    }
}

// Each expected segment is built from the super-frame's own SegSpec with just the data, sequence
// number, id and flags adjusted, so any other header field that changes in the cut shows up as a
// difference.
TEST(TapOffload, SuperFrameCutIntoTheKernelsSegments) {
    // In the wrap case 6000 bytes make five segments with ids 0xfffe, 0xffff, 0, 1, 2. The fourth
    // starts 4200 bytes after 0xfffff000 and so has sequence number 104. The largest super-frame
    // fills the IPv4 length exactly: 20 + 32 + 65483 = 65535, cut into 49 segments.
    struct Case {
        const char* name;
        std::size_t dataLen;
        std::uint16_t gso;
        std::uint8_t flags;
        Bytes options;
        Bytes ipOptions;
        std::uint32_t seq;
        std::uint16_t id;
    } const cases[] = {
        {"one byte less than the MSS", 1366, 1367, ACK | PSH, kTsOpts, {}, 1000, 7},
        {"exactly the MSS", 1367, 1367, ACK | PSH, kTsOpts, {}, 1000, 7},
        {"one byte more: a 1-byte last segment", 1368, 1367, ACK | PSH, kTsOpts, {}, 1000, 7},
        {"three full segments", 3 * 1355, 1355, ACK, kTsOpts, {}, 1000, 7},
        {"a short last segment", 3 * 1355 - 17, 1355, ACK | PSH, kTsOpts, {}, 1000, 7},
        {"PSH, FIN, CWR and ECE on the super-frame", 4000, 1000, ACK | PSH | FIN | CWR | ECE, kTsOpts, {}, 1000, 7},
        {"no TCP options", 5000, 1460, ACK | PSH, {}, {}, 1000, 7},
        {"IPv4 options", 5000, 1300, ACK, kTsOpts, {1, 1, 1, 0}, 1000, 7},
        {"sequence numbers and ids wrap", 6000, 1400, ACK | PSH, kTsOpts, {}, 0xfffff000u, 0xfffe},
        {"the largest super-frame", 65535 - 20 - 32, 1355, ACK | PSH, kTsOpts, {}, 1000, 7},
        {"segments of one byte", 5, 1, ACK | PSH, kTsOpts, {}, 1000, 7},
    };
    for (const Case& c : cases) {
        SegSpec whole;
        whole.flags = c.flags, whole.options = c.options, whole.ipOptions = c.ipOptions, whole.seq = c.seq;
        whole.id = c.id, whole.data = pattern(c.dataLen);
        // Starts non-null so that the check for null below proves that cut reported success.
        const char* why = "not run";
        const std::vector<Bytes> got = cut(superFrame(whole, c.gso), &why);
        EXPECT_EQ(why, nullptr) << c.name;
        // Rounded up: 1367 bytes at 1367 give (1367 + 1366) / 1367 = 1 segment, 1368 bytes give 2.
        // An assertion on the count must come first, because the loop indexes got by it.
        const std::size_t count = (c.dataLen + c.gso - 1) / c.gso;
        ASSERT_EQ(got.size(), count) << c.name;
        for (std::size_t i = 0; i < count; ++i) {
            SegSpec s = whole;
            const std::size_t at = i * c.gso;
            s.data.assign(whole.data.begin() + at, whole.data.begin() + std::min(c.dataLen, at + c.gso));
            s.seq = static_cast<std::uint32_t>(c.seq + at);
            s.id = static_cast<std::uint16_t>(c.id + i);
            // CWR announces one reduction of the congestion window, so only the first segment
            // carries it; ECE stays on each one.
            if (i != 0) s.flags &= static_cast<std::uint8_t>(~CWR);
            // PSH and FIN belong to the end of the data, so only the last segment keeps them. A
            // super-frame that yields a single segment keeps its flags whole.
            if (i + 1 != count) s.flags &= static_cast<std::uint8_t>(~(PSH | FIN));
            EXPECT_EQ(got[i], segment(s)) << c.name << ", segment " << i;
            // A second check through the shared helper, so that a checksum mistake in segment()
            // can't confirm the same mistake in the cut.
            EXPECT_TRUE(tcpChecksumValid(got[i])) << c.name << ", segment " << i;
        }
    }
}

TEST(TapOffload, SingleFramesPassAndPartialChecksumsAreCompleted) {
    SegSpec s;
    s.data = pattern(333);
    const Bytes seg = segment(s);
    // As the kernel sends it with checksum offload: only the pseudo-header's sum.
    Bytes partial = seg;
    // The TCP header starts at 34 (14 + 20), so size - 34 is the TCP length the pseudo-header
    // needs.
    const std::uint32_t pseudo = (kA >> 16) + (kA & 0xffff) + (kB >> 16) + (kB & 0xffff) + 6 + (seg.size() - 34);
    const std::uint16_t p = sum16({}, 0, 0, pseudo);
    // The field at 34 + 16 = 50 holds the folded sum without inversion. Summing from the checksum
    // start to the end then takes in the pseudo-header, and the inverted total is the full
    // checksum.
    partial[50] = static_cast<std::uint8_t>(p >> 8), partial[51] = static_cast<std::uint8_t>(p);
    EXPECT_EQ(cut(cat({vnet(kVnetFlagNeedsCsum, kVnetGsoNone, 0, 0, 34, 16), partial})), std::vector<Bytes>{seg});
    // The same with a GSO size that has nothing to cut.
    EXPECT_EQ(cut(cat({vnet(kVnetFlagNeedsCsum, kVnetGsoTcpV4, 66, 1400, 34, 16), partial})),
              std::vector<Bytes>{seg});
    // A UDP datagram, and a frame that needs nothing done.
    Bytes dgram = ipv4(kA, kB, 17, udp(5000, 6000, pattern(101)));
    // Protocol 17 and a UDP length of 109, the 8-byte header plus 101 bytes of data. The odd
    // length also exercises the padded last byte.
    const std::uint32_t upseudo = (kA >> 16) + (kA & 0xffff) + (kB >> 16) + (kB & 0xffff) + 17 + 109;
    const std::uint16_t up = sum16({}, 0, 0, upseudo);
    // UDP keeps its checksum at offset 6 of its header, hence byte 40 here and the offset 6 in the
    // virtio-net header below.
    dgram[40] = static_cast<std::uint8_t>(up >> 8), dgram[41] = static_cast<std::uint8_t>(up);
    const std::vector<Bytes> u = cut(cat({vnet(kVnetFlagNeedsCsum, kVnetGsoNone, 0, 0, 34, 6), dgram}));
    ASSERT_EQ(u.size(), 1u);
    EXPECT_TRUE(udpChecksumValid(u[0]));
    const Bytes arpFrame = arp(1, kLocalMac, kA, kB);
    EXPECT_EQ(cut(cat({vnet(0, kVnetGsoNone, 0, 0, 0, 0), arpFrame})), std::vector<Bytes>{arpFrame});
    // This flag asks for no work: the checksum is already complete, and the frame must come
    // through byte for byte.
    EXPECT_EQ(cut(cat({vnet(kVnetFlagDataValid, kVnetGsoNone, 0, 0, 0, 0), seg})), std::vector<Bytes>{seg});
}

TEST(TapOffload, MalformedHeadersAndSuperFramesAreDropped) {
    SegSpec s;
    s.data = pattern(4000);
    const Bytes good = superFrame(s, 1000);
    // Changes one byte and leaves the IPv4 checksum as it was; the reasons expected below name the
    // changed field, not the sum.
    auto with = [&good](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // Offsets into the whole read, counted from the virtio-net header and not from the Ethernet
    // frame.
    const std::size_t ip = kVnetHdrLen + 14, tcp = ip + 20;
    // The two spliced lengths reach different checks. 30 is less than the smallest IPv4 and TCP
    // headers together (40). 48 passes that, but leaves 28 bytes for a TCP header that claims 32.
    // In the checksum case starting at 60, the field would end at 60 + 16 + 2 = 78 in a frame of
    // 66 bytes.
    struct Case {
        const char* name;
        Bytes read;
        const char* why;
    } const cases[] = {
        {"no header at all", {}, "no whole virtio-net header"},
        {"half a header", Bytes(5, 0), "no whole virtio-net header"},
        {"an unknown flag", with(0, 0x05), "unknown virtio-net flags"},
        {"GSO for UDP", with(1, 3), "GSO type not offered"},
        {"GSO for TCPv6", with(1, 4), "GSO type not offered"},
        {"GSO size 0", superFrame(s, 0), "GSO size 0"},
        {"not IPv4", with(kVnetHdrLen + 12, 0x86), "no IPv4 in a TCP super-frame"},
        {"UDP", with(ip + 9, 17), "no IPv4 TCP in a TCP super-frame"},
        {"IPv6 version", with(ip, 0x65), "no IPv4 TCP in a TCP super-frame"},
        {"IPv4 header under 20 bytes", with(ip, 0x44), "no IPv4 TCP in a TCP super-frame"},
        {"a fragment", with(ip + 6, 0x20), "a fragment as a super-frame"},
        {"IPv4 length past the frame", with(ip + 2, 0xff), "IPv4 length outside the super-frame"},
        {"IPv4 length below its headers", cat({Bytes(good.begin(), good.begin() + ip + 2), {0, 30},
                                               Bytes(good.begin() + ip + 4, good.end())}),
         "IPv4 length outside the super-frame"},
        {"TCP header past the datagram", cat({Bytes(good.begin(), good.begin() + ip + 2), {0, 48},
                                              Bytes(good.begin() + ip + 4, good.end())}),
         "TCP header outside the super-frame"},
        {"TCP header under 20 bytes", with(tcp + 12, 0x40), "TCP header outside the super-frame"},
        {"partial checksum past the frame",
         cat({vnet(kVnetFlagNeedsCsum, kVnetGsoNone, 0, 0, 60, 16), segment(SegSpec{})}),
         "partial checksum outside the frame"},
        {"partial checksum start past the frame",
         cat({vnet(kVnetFlagNeedsCsum, kVnetGsoNone, 0, 0, 0xffff, 0), segment(SegSpec{})}),
         "partial checksum outside the frame"},
    };
    for (const Case& c : cases) {
        const char* why = nullptr;
        const std::vector<Bytes> got = cut(c.read, &why);
        // A drop must leave no segments behind, not even ones made before the fault was found.
        EXPECT_TRUE(got.empty()) << c.name;
        ASSERT_NE(why, nullptr) << c.name;
        EXPECT_STREQ(why, c.why) << c.name;
    }
}

// The full length is left out because it would succeed. Any shorter read must fail: at the latest,
// the IPv4 length then reaches past the bytes given.
TEST(TapOffload, EveryTruncationIsReadSafely) {
    SegSpec s;
    s.data = pattern(3000);
    s.ipOptions = {1, 1, 1, 0};
    const Bytes whole = superFrame(s, 1000);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A buffer of exactly n bytes: reading past it is what a sanitizer catches.
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[n == 0 ? 1 : n]);
        std::copy_n(whole.begin(), n, buf.get());
        std::vector<JioBytesPtr> out;
        EXPECT_NE(JviTso::cut(buf.get(), n, out), nullptr) << n;
        EXPECT_TRUE(out.empty()) << n;
    }
}

// ---- coalescing -----------------------------------------------------------------

struct Written {
    Bytes hdr;
    Bytes frame;
};

// Offers the frames in order to a fresh coalescer and records each write. Header and frame are
// copied inside the callback, so the results don't depend on how long the coalescer's buffers
// live.
std::vector<Written> coalesce(const std::vector<Bytes>& frames) {
    std::vector<Written> w;
    JviTcpCoalescer c([&w](const std::uint8_t* hdr, const JioBytesPtr& buf, std::size_t off, std::size_t len) {
        w.push_back({Bytes(hdr, hdr + kVnetHdrLen), Bytes(buf->begin() + off, buf->begin() + off + len)});
    });
    for (const Bytes& f : frames) c.offer(share(f), 0, f.size());
    // Segments may still be held after the last offer; flush must write them and leave no flow
    // pending.
    c.flush();
    EXPECT_EQ(c.pendingFlows(), 0u);
    return w;
}

// A flow's stream: n segments of len bytes from seq, ids counting up.
std::vector<Bytes> stream(std::size_t n, std::size_t len, SegSpec s = SegSpec()) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) {
        // A different seed per segment makes each payload distinct, so segments put together in
        // the wrong order can't pass for the originals.
        s.data = pattern(len, static_cast<std::uint8_t>(i));
        out.push_back(segment(s));
        // Each segment starts where the previous one ended. The same index gives the same segment
        // for any n, so stream(3, 1000)[2] continues stream(2, 1000).
        s.seq += static_cast<std::uint32_t>(len);
        ++s.id;
    }
    return out;
}

// Sets one byte and makes the checksums good again, so that the coalescer has to react to the
// field and not to a broken sum. Bytes outside the TCP checksum, such as TTL and TOS, need only
// the IPv4 one: pass fixTcp as false.
Bytes changed(Bytes f, std::size_t at, std::uint8_t v, bool fixTcp = true) {
    f[at] = v;
    if (!fixTcp) return withIpChecksum(f);
    // The TCP length comes from the IPv4 header, total length less header length, and not from the
    // size of the frame.
    const std::size_t ihl = (f[14] & 0x0f) * 4u, tcp = 14 + ihl, len = ((f[16] << 8) | f[17]) - ihl;
    f[tcp + 16] = f[tcp + 17] = 0;
    std::uint32_t pseudo = 6 + len;
    // Bytes 26 to 33 are the two IPv4 addresses, added as four words.
    for (int i = 26; i < 34; i += 2) pseudo += (f[i] << 8) | f[i + 1];
    const std::uint16_t check = static_cast<std::uint16_t>(~sum16(f, tcp, len, pseudo));
    f[tcp + 16] = static_cast<std::uint8_t>(check >> 8), f[tcp + 17] = static_cast<std::uint8_t>(check);
    return withIpChecksum(f);
}
// Replaces the whole flags byte, so ACK must be named to be kept. The offset holds for frames
// without IPv4 options.
Bytes flagged(const Bytes& f, std::uint8_t flags) { return changed(f, 14 + 20 + 13, flags); }

std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(TapOffload, InOrderSegmentsOfOneFlowAreCoalesced) {
    const std::vector<Bytes> s10 = stream(10, 1000);
    std::vector<Bytes> pshLast = s10;
    pshLast[9] = flagged(pshLast[9], ACK | PSH);
    std::vector<Bytes> pshMiddle = s10;
    // The segment with PSH still joins the group and then closes it: four segments, then the other
    // six.
    pshMiddle[3] = flagged(pshMiddle[3], ACK | PSH);
    SegSpec shortSpec;
    // Continues stream(2, 1000) exactly: sequence 1000 + 2 * 1000 and id 7 + 2, but with 990
    // bytes. Only the last segment of a super-frame may be short, since the cut is made at one
    // fixed size; the next one, at 3990, must start a new group.
    shortSpec.seq = 3000, shortSpec.id = 9, shortSpec.data = pattern(990, 2);
    SegSpec nextSpec;
    nextSpec.seq = 3990, nextSpec.id = 10, nextSpec.data = pattern(1000);
    std::vector<Bytes> shortThird = stream(2, 1000);
    shortThird.push_back(segment(shortSpec));
    shortThird.push_back(segment(nextSpec));
    std::vector<Bytes> gap = stream(4, 1000);
    // The low byte turns 3000 (0x0bb8) into 2817 (0x0b01), which doesn't follow the first two
    // segments. The fourth, at 4000, doesn't follow 2817 + 1000 either, so both stand alone.
    gap[2] = changed(gap[2], 14 + 20 + 7, 0x01);  // seq 1000+2000 -> off by 256*... not contiguous
    std::vector<Bytes> retrans = s10;
    // The fifth segment is offered twice. The copy is passed on, not discarded: it closes the
    // first group of five and starts one of six with the segments after it.
    retrans.insert(retrans.begin() + 5, s10[4]);
    // The last two segments of four with one field changed (both checksums made good).
    auto lastTwo = [](std::size_t at, std::uint8_t v, bool tcp = true) {
        // Both segments get the same change, so they still match each other and form a second
        // group of two.
        std::vector<Bytes> f = stream(4, 1000);
        f[2] = changed(f[2], at, v, tcp), f[3] = changed(f[3], at, v, tcp);
        return f;
    };
    // Each change is to a single byte: the low byte of the ACK number, of the first timestamp
    // value and of the window (502 becomes 257), then the TTL and the TOS.
    const std::vector<Bytes> newAck = lastTwo(14 + 20 + 11, 0x0e), newTs = lastTwo(14 + 20 + 20 + 7, 0x35),
                             newWindow = lastTwo(14 + 20 + 15, 0x01), newTtl = lastTwo(14 + 8, 63, false),
                             newTos = lastTwo(14 + 1, 0x10, false);
    std::vector<Bytes> badCsum = stream(4, 1000);
    // Merged into a super-frame, this segment would get a new, valid checksum in the cut and its
    // damage would be hidden. It has to go out by itself, unchanged.
    badCsum[2][14 + 20 + 20 + 12 + 5] ^= 0x01;  // a data byte: the TCP checksum no longer holds
    std::vector<Bytes> badIpCsum = stream(4, 1000);
    badIpCsum[2][14 + 11] ^= 0x01;
    std::vector<Bytes> withCwr = stream(4, 1000);
    // A cut leaves CWR on the first segment only, so a CWR segment merged behind others would lose
    // the flag.
    withCwr[2] = flagged(withCwr[2], ACK | CWR);
    SegSpec other;
    // Only the source port tells this flow from the default one; interleaved, the two must be held
    // side by side and give one group each.
    other.sport = 40001, other.seq = 777000;
    const std::vector<Bytes> a = stream(3, 1000), b = stream(3, 1000, other);
    const std::vector<Bytes> interleaved = {a[0], b[0], a[1], b[1], a[2], b[2]};
    SegSpec pureAck;
    // In sequence after stream(2, 1000) but without data: it is written by itself, after the data
    // held for its flow.
    pureAck.seq = 3000, pureAck.id = 10;
    const Bytes udpFrame = withIpChecksum(ipv4(kA, kB, 17, udp(5000, 6000, pattern(40))));
    std::vector<Bytes> many;
    for (std::uint16_t port = 0; port < 9; ++port) {
        SegSpec f;
        f.sport = static_cast<std::uint16_t>(41000 + port);
        const std::vector<Bytes> two = stream(2, 1000, f);
        many.insert(many.end(), two.begin(), two.end());
    }
    // Nine flows, two segments each: the ninth writes the first out early.

    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::vector<std::size_t> groups;  // segments per write, in order
    } const cases[] = {
        {"ten in order", s10, {10}},
        {"ten, PSH on the last", pshLast, {10}},
        {"PSH in the middle ends the super-frame", pshMiddle, {4, 6}},
        {"a short segment ends it", shortThird, {3, 1}},
        {"a gap in the sequence", gap, {2, 1, 1}},
        {"a retransmission", retrans, {5, 6}},
        {"another ACK number", newAck, {2, 2}},
        {"other options (timestamp)", newTs, {2, 2}},
        {"another window", newWindow, {2, 2}},
        {"another TTL", newTtl, {2, 2}},
        {"another TOS", newTos, {2, 2}},
        {"a bad TCP checksum is written alone", badCsum, {2, 1, 1}},
        {"a bad IPv4 checksum is written alone", badIpCsum, {2, 1, 1}},
        {"CWR in the middle", withCwr, {2, 1, 1}},
        {"SYN", join({stream(2, 1000), {flagged(stream(3, 1000)[2], ACK | SYN)}, {stream(4, 1000)[3]}}), {2, 1, 1}},
        {"FIN", join({stream(2, 1000), {flagged(stream(3, 1000)[2], ACK | FIN)}}), {2, 1}},
        {"RST", join({stream(2, 1000), {flagged(stream(3, 1000)[2], ACK | RST)}}), {2, 1}},
        {"URG", join({stream(2, 1000), {flagged(stream(3, 1000)[2], ACK | URG)}}), {2, 1}},
        {"no ACK", {flagged(stream(1, 1000)[0], 0), flagged(stream(2, 1000)[1], 0)}, {1, 1}},
        {"a pure ACK of the flow", join({stream(2, 1000), {segment(pureAck)}}), {2, 1}},
        {"two flows interleaved", interleaved, {3, 3}},
        {"UDP passes at once", join({stream(2, 1000), {udpFrame}, {stream(3, 1000)[2]}}), {1, 3}},
        {"the 64 KB limit", stream(70, 1000), {65, 5}},
        {"more flows than the table", many, {2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"a single segment", stream(1, 1000), {1}},
    };
    for (const Case& c : cases) {
        const std::vector<Written> w = coalesce(c.frames);
        std::vector<std::size_t> groups;
        std::vector<Bytes> back;
        for (const Written& x : w) {
            // Each write goes back through the cut tested above; the number of segments it yields
            // is the size of the group. A write that the cut refused would count as 0 and fail the
            // comparison.
            const std::vector<Bytes> segs = cut(cat({x.hdr, x.frame}));
            groups.push_back(segs.size());
            back.insert(back.end(), segs.begin(), segs.end());
            if (segs.size() > 1) {
                JviVnetHdr h = JviVnetHdr::read(x.hdr.data());
                EXPECT_EQ(h.flags, kVnetFlagNeedsCsum) << c.name;
                EXPECT_EQ(h.gsoType, kVnetGsoTcpV4) << c.name;
                // The segment size is the data of the first segment: its frame less 66 bytes of
                // headers (14 + 20 + 20 + 12).
                EXPECT_EQ(h.gsoSize, segs[0].size() - 66) << c.name;
                EXPECT_EQ(h.csumStart, 34) << c.name;
                EXPECT_EQ(h.csumOffset, 16) << c.name;
                EXPECT_EQ(h.hdrLen, 66) << c.name;
                // The kernel completes the partial checksum: the test's own check holds then.
                Bytes done = x.frame;
                ASSERT_TRUE(JviTso::completeChecksum(done.data(), done.size(), h.csumStart, h.csumOffset));
                EXPECT_TRUE(tcpChecksumValid(done)) << c.name;
                // The IPv4 length must have grown with the merge: ten segments of 1000 bytes give
                // 10052, in a frame of 10066.
                EXPECT_EQ(((x.frame[16] << 8) | x.frame[17]) + 14u, x.frame.size()) << c.name;
                // Summed with its own checksum in place, a valid IPv4 header gives 0xffff.
                EXPECT_EQ(sum16(x.frame, 14, 20), 0xffff) << c.name;
            } else {
                // A frame written alone asks for no offload and already has its full checksum, so
                // its virtio-net header is all zeros.
                EXPECT_EQ(x.hdr, Bytes(kVnetHdrLen, 0)) << c.name;
            }
        }
        EXPECT_EQ(groups, c.groups) << c.name;
        // Nothing lost, nothing changed: every frame offered comes back once.
        std::vector<Bytes> offered = c.frames;
        // Sorted because writes of different flows may come out in another order than offered.
        // Repeated frames still count, so a lost or doubled one shows.
        std::sort(offered.begin(), offered.end());
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, offered) << c.name;
    }
}

TEST(TapOffload, CoalescingReadsEveryTruncationSafely) {
    const std::vector<Bytes> s = stream(3, 500);
    // The full length is included here as the one case that must merge.
    for (std::size_t n = 0; n <= s[1].size(); ++n) {
        std::vector<Written> w;
        JviTcpCoalescer c([&w](const std::uint8_t* hdr, const JioBytesPtr& buf, std::size_t off, std::size_t len) {
            w.push_back({Bytes(hdr, hdr + kVnetHdrLen), Bytes(buf->begin() + off, buf->begin() + off + len)});
        });
        // The whole first segment is held, so the truncated one is also checked against a pending
        // flow.
        c.offer(share(s[0]), 0, s[0].size());
        // The truncated frame in a buffer of its own size.
        c.offer(share(Bytes(s[1].begin(), s[1].begin() + n)), 0, n);
        c.flush();
        std::size_t frames = 0;
        for (const Written& x : w) frames += cut(cat({x.hdr, x.frame})).size();
        // Both frames must come out whatever the length; even the empty one at n = 0 is written
        // and counted.
        EXPECT_EQ(frames, 2u) << n;
        // One write means the two were merged, which only the complete second segment allows; any
        // shorter one is written separately.
        EXPECT_EQ(w.size(), n == s[1].size() ? 1u : 2u) << n;
    }
}

}  // namespace tapoffload
