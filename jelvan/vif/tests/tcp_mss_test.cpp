// The MSS clamp of TCP SYNs crossing the switch: a table of SYNs, well and
// badly formed, each with the outcome, the MSS after it and a checksum that
// still holds; every truncation of a SYN read safely; the limit for a path
// MTU checked against the sealed length under every suite; and the switch
// clamping both ways only when it is set to.
#include <gtest/gtest.h>

#include "JioSack.h"
#include "JisXform.h"
#include "JviDriverSeams.h"
#include "JviTcpMss.h"
#include "VifTestKit.h"

using namespace viftest;

namespace {

using Clamp = JviTcpMss::Clamp;

constexpr std::uint16_t kLimit = 1367;  // the clamp for a 1500-byte path

Bytes mss(std::uint16_t v) { return {2, 4, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
// What Linux puts in a SYN: MSS, SACK permitted, timestamps, NOP, window scale.
Bytes linuxSyn(std::uint16_t v) {
    return cat({mss(v), {4, 2, 8, 10, 0, 1, 2, 3, 0, 0, 0, 0, 1, 3, 3, 7}});
}
const std::uint32_t kA = ip("203.0.113.5"), kB = ip("203.0.113.20");

TEST(TcpMss, EachSynClampedOrLeftAsItIs) {
    Bytes fragment = tcpFrame(kA, kB, 0x02, mss(1460));
    fragment[20] = 0x00, fragment[21] = 0x10;  // offset 128: the middle of a datagram
    Bytes pastFrame = tcpFrame(kA, kB, 0x02, mss(1460));
    pastFrame[17] += 1;  // the datagram claims a byte more than the frame has
    Bytes deepHeader = tcpFrame(kA, kB, 0x02, mss(1460));
    deepHeader[34 + 12] = 0xf0;  // 60-byte header in a 24-byte segment
    Bytes notV4 = tcpFrame(kA, kB, 0x02, mss(1460));
    notV4[14] = 0x65;
    struct Case {
        const char* name;
        Bytes frame;
        std::uint16_t limit;
        Clamp outcome;
        std::uint16_t mssAfter;  // 0: no MSS option to read
    } const cases[] = {
        {"a SYN offering 1460", tcpFrame(kA, kB, 0x02, mss(1460)), kLimit, Clamp::Clamped, kLimit},
        {"Linux's SYN options", tcpFrame(kA, kB, 0x02, linuxSyn(1460)), kLimit, Clamp::Clamped, kLimit},
        {"a SYN+ACK", tcpFrame(kA, kB, 0x12, linuxSyn(1460)), kLimit, Clamp::Clamped, kLimit},
        {"the MSS at an odd offset", tcpFrame(kA, kB, 0x02, cat({{1}, mss(0xffff), {1, 1, 1}})), kLimit,
         Clamp::Clamped, kLimit},
        {"the MSS after window scale", tcpFrame(kA, kB, 0x02, cat({{3, 3, 7}, mss(1460), {0}})), 1200,
         Clamp::Clamped, 1200},
        {"IPv4 options before TCP", tcpFrame(kA, kB, 0x02, mss(1460), {1, 1, 1, 0}), kLimit, Clamp::Clamped,
         kLimit},
        {"one more than the limit", tcpFrame(kA, kB, 0x02, mss(kLimit + 1)), kLimit, Clamp::Clamped, kLimit},
        {"exactly the limit", tcpFrame(kA, kB, 0x02, mss(kLimit)), kLimit, Clamp::Fits, kLimit},
        {"below the limit", tcpFrame(kA, kB, 0x02, mss(536)), kLimit, Clamp::Fits, 536},
        {"no options", tcpFrame(kA, kB, 0x02, {}), kLimit, Clamp::NoOption, 0},
        {"end of options before the MSS", tcpFrame(kA, kB, 0x02, cat({{0, 1, 1, 1}, mss(1460)})), kLimit,
         Clamp::NoOption, 0},
        {"a plain ACK with an MSS-like option", tcpFrame(kA, kB, 0x10, mss(1460)), kLimit, Clamp::NotSyn, 1460},
        {"UDP", ipv4(kA, kB, 17, udp(1, 2, Bytes(40, 0x02))), kLimit, Clamp::NotSyn, 0},
        {"a later fragment", fragment, kLimit, Clamp::NotSyn, 1460},
        {"a datagram longer than its frame", pastFrame, kLimit, Clamp::NotSyn, 1460},
        {"IPv4 version 6", notV4, kLimit, Clamp::NotSyn, 0},
        {"a TCP header past its segment", deepHeader, kLimit, Clamp::Malformed, 0},
        {"an MSS option of length 3", tcpFrame(kA, kB, 0x02, {2, 3, 5, 180}), kLimit, Clamp::Malformed, 0},
        {"an option of length 0", tcpFrame(kA, kB, 0x02, cat({{8, 0, 0, 0}, mss(1460)})), kLimit,
         Clamp::Malformed, 0},
        {"an option longer than the header", tcpFrame(kA, kB, 0x02, Bytes{8, 12, 5, 180}), kLimit,
         Clamp::Malformed, 0},
        {"a kind without its length byte", tcpFrame(kA, kB, 0x02, {1, 1, 1, 8}), kLimit, Clamp::Malformed, 0},
    };
    for (const Case& c : cases) {
        Bytes f = c.frame;
        EXPECT_EQ(JviTcpMss::clamp(f.data(), f.size(), c.limit), c.outcome) << c.name;
        ASSERT_EQ(f.size(), c.frame.size()) << c.name;
        if (c.outcome == Clamp::Clamped) {
            EXPECT_EQ(tcpMssOf(f), c.mssAfter) << c.name;
            EXPECT_TRUE(tcpChecksumValid(f)) << c.name;
            // Only the MSS value and the checksum changed.
            std::size_t changed = 0;
            for (std::size_t i = 0; i < f.size(); ++i) changed += f[i] != c.frame[i];
            EXPECT_LE(changed, 4u) << c.name;
        } else {
            EXPECT_EQ(f, c.frame) << c.name;
            if (c.mssAfter != 0) {
                EXPECT_EQ(tcpMssOf(f), c.mssAfter) << c.name;
            }
        }
    }
}

TEST(TcpMss, ChecksumHoldsForEveryValueAndPlace) {
    // Every byte pattern of the old and new value, at an even and an odd
    // place of the header, with the checksum's carries and 0xffff/0x0000.
    for (int lead = 0; lead <= 1; ++lead) {
        for (std::uint32_t old = 1; old <= 0xffff; old += 251) {
            for (std::uint16_t limit : {std::uint16_t(0), std::uint16_t(1), std::uint16_t(255), std::uint16_t(256),
                                        std::uint16_t(kLimit), std::uint16_t(0xfffe)}) {
                Bytes opts = lead ? cat({{1}, mss(static_cast<std::uint16_t>(old)), {1, 1, 1}})
                                  : mss(static_cast<std::uint16_t>(old));
                Bytes f = tcpFrame(kA, kB, 0x02, opts);
                const Clamp r = JviTcpMss::clamp(f.data(), f.size(), limit);
                ASSERT_EQ(r, old > limit ? Clamp::Clamped : Clamp::Fits) << old << " " << limit;
                ASSERT_TRUE(tcpChecksumValid(f)) << old << " -> " << limit << " lead " << lead;
            }
        }
    }
}

TEST(TcpMss, EveryTruncationIsReadSafelyAndLeftAlone) {
    const Bytes whole = tcpFrame(kA, kB, 0x12, linuxSyn(1460), {1, 1, 1, 0});
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A buffer of exactly n bytes: reading past it is what a sanitizer catches.
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[n == 0 ? 1 : n]);
        std::copy_n(whole.begin(), n, buf.get());
        const Clamp r = JviTcpMss::clamp(buf.get(), n, kLimit);
        EXPECT_NE(r, Clamp::Clamped) << n;
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + n, buf.get())) << n;
    }
    EXPECT_EQ(JviTcpMss::clamp(nullptr, 0, kLimit), Clamp::NotSyn);
}

TEST(TcpMss, TheLimitForAPathFitsItsSackUnderEverySuite) {
    EXPECT_EQ(JviTcpMss::mssForPathMtu(1500), kLimit);
    EXPECT_EQ(JviTcpMss::mssForPathMtu(0), 0);
    EXPECT_EQ(JviTcpMss::mssForPathMtu(575), 0);
    for (std::uint16_t mtu : {576, 1280, 1400, 1492, 1500, 9000}) {
        const std::uint16_t limit = JviTcpMss::mssForPathMtu(mtu);
        ASSERT_GT(limit, 0) << mtu;
        // A full segment has 14 + 20 + 20 bytes of headers around it; one
        // cipher block more crosses the path under some suite: the largest.
        bool blockMoreTooLong = false;
        for (std::int32_t suite = 1; suite <= 6; ++suite) {
            EXPECT_LE(28 + JisXform::sealedLength(suite, limit + 54u), mtu) << mtu << " suite " << suite;
            blockMoreTooLong = blockMoreTooLong || 28 + JisXform::sealedLength(suite, limit + 54u + 16) > mtu;
        }
        EXPECT_TRUE(blockMoreTooLong) << mtu;
    }
}

// By default a full-sized segment's DATA sack fits the 704 bytes past which
// the transport cuts a sack into pieces, under every suite, and one byte
// more is cut under suite 1.
TEST(TcpMss, TheDefaultLimitKeepsFullSegmentsInOneSack) {
    const std::uint16_t limit = JviTcpMss::mssForPathMtu(JviDriverSeams::defaults().mssClampPathMtu);
    ASSERT_GT(limit, 0);
    for (std::int32_t suite = 1; suite <= 6; ++suite) {
        EXPECT_EQ(JioSack::fragmentSize(suite, limit + 54u), 0u) << suite;
    }
    EXPECT_NE(JioSack::fragmentSize(1, limit + 55u), 0u);
}

// The switch clamps SYNs from the TAP device before they leave, and SYNs
// from a buddy before they are written; not at all when turned off.
struct ClampRig : Rig {
    JipHIT::ConstPtr b1 = hitOf(1);
    explicit ClampRig(std::uint16_t pathMtu) {
        JviDriverSeams s = rec.seams();
        s.mssClampPathMtu = pathMtu;
        run([&] {
            drv = std::make_shared<TestDriver>(thread, bus, JprConfig::HITSet{}, me, rec, s);
            return 0;
        });
        confirmVip();
        EXPECT_EQ(command(BCTL_ENABLE, b1, {"203.0.113.20"}), 0);
        rec.clear();
    }
};

TEST(TcpMssSwitch, BothWaysWhenSetUntouchedWhenOff) {
    for (std::uint16_t pathMtu : {std::uint16_t(1500), std::uint16_t(0)}) {
        ClampRig rig(pathMtu);
        const Bytes out = tcpFrame(kMyIp, kB, 0x02, linuxSyn(1460));
        const Bytes in = [&] {
            Bytes f = tcpFrame(kB, kMyIp, 0x12, linuxSyn(1460));
            const Mac b1 = macOf(rig.b1);
            std::copy(b1.begin(), b1.end(), f.begin() + 6);
            return f;
        }();
        ASSERT_EQ(rig.outb(out), 0) << pathMtu;
        ASSERT_EQ(rig.inb(rig.b1, in), 0) << pathMtu;
        const auto sent = rig.rec.sentCopy();
        const auto written = rig.rec.writtenCopy();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(written.size(), 1u);
        const Bytes left(sent[0].frame->begin(), sent[0].frame->end());
        const Bytes wrote(written[0]->begin(), written[0]->end());
        EXPECT_EQ(tcpMssOf(left), pathMtu ? kLimit : 1460) << pathMtu;
        EXPECT_EQ(tcpMssOf(wrote), pathMtu ? kLimit : 1460) << pathMtu;
        EXPECT_TRUE(tcpChecksumValid(left));
        EXPECT_TRUE(tcpChecksumValid(wrote));
        if (!pathMtu) {
            EXPECT_EQ(left, out);
        }
    }
}

}  // namespace
