// The frames of one TAP read (a super-frame's segments, or whatever the
// device held): runs of unicast frames to one buddy go to the packet
// interface in one call, which may take a prefix of them; the rest of the
// run and every other frame (ARP, broadcasts, unknown addresses) go their
// single way, all in the order they were read, each SYN clamped once.
#include <gtest/gtest.h>

#include <string>

#include "JviDriverSeams.h"
#include "JviTcpMss.h"
#include "VifTestKit.h"

using namespace viftest;

namespace {

struct RunsRig : Rig {
    JipHIT::ConstPtr b1 = hitOf(1), b2 = hitOf(2);
    // What left, in order: "F b1 #0" a frame taken in a run, "S b2 #4" a single sack.
    std::vector<std::string> events;
    std::vector<JioBytesPtr> frames;
    std::vector<std::size_t> runSizes;
    // How many of each run the packet interface takes (a prefix).
    std::size_t takes = 0;

    RunsRig() {
        JviDriverSeams s = rec.seams();
        s.mssClampPathMtu = 1500;
        s.sendSack = [this](const JioSack::ConstPtr& sack) {
            const auto d = std::dynamic_pointer_cast<const JioData>(sack);
            events.push_back("S " + who(sack->refRcvrHITPtr()) + " #" + index(d ? d->refBufPtr() : JioBytesPtr()));
            return 0;
        };
        s.sendFrames = [this](const JipHIT::ConstPtr& my, const JipHIT::ConstPtr& peer,
                              const std::vector<JioBytesPtr>& run) {
            EXPECT_TRUE(my && *my == *me->refHITPtr());
            runSizes.push_back(run.size());
            const std::size_t n = std::min(takes, run.size());
            for (std::size_t i = 0; i < n; ++i) events.push_back("F " + who(peer) + " #" + index(run[i]));
            return n;
        };
        run([&] {
            drv = std::make_shared<TestDriver>(thread, bus, JprConfig::HITSet{}, me, rec, s);
            return 0;
        });
        confirmVip();
        EXPECT_EQ(command(BCTL_ENABLE, b1, {"203.0.113.20"}), 0);
        EXPECT_EQ(command(BCTL_ENABLE, b2, {"203.0.113.21"}), 0);
        run([&] {
            events.clear();
            return 0;
        });
    }
    std::string who(const JipHIT::ConstPtr& h) const {
        if (h && *h == *b1) return "b1";
        if (h && *h == *b2) return "b2";
        return "?";
    }
    std::string index(const JioBytesPtr& f) const {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (frames[i] == f) return std::to_string(i);
        }
        return "?";
    }
    std::vector<std::string> read(const std::vector<Bytes>& in) {
        frames.clear();
        for (const Bytes& b : in) frames.push_back(share(b));
        return run([&] {
            events.clear();
            runSizes.clear();
            drv->handle_outb_frames(frames);
            return events;
        });
    }
};

Bytes tcpTo(std::uint32_t dst, std::uint8_t mark, std::uint8_t flags = 0x10, const Bytes& options = {}) {
    return tcpFrame(kMyIp, dst, flags, options, {}, Bytes(40, mark));
}

TEST(OutbRuns, RunsPerBuddyTakePrefixesAndEverythingKeepsItsPlace) {
    const std::uint32_t toB1 = ip("203.0.113.20"), toB2 = ip("203.0.113.21");
    const Bytes synMss1460 = {2, 4, 0x05, 0xb4};
    const std::vector<Bytes> in = {
        tcpTo(toB1, 0, 0x02, synMss1460),                                           // 0 a SYN: clamped
        tcpTo(toB1, 1),                                                             // 1
        tcpTo(toB1, 2),                                                             // 2
        arp(1, kLocalMac, kMyIp, toB1),                                             // 3 answered, not sent
        tcpTo(toB2, 4),                                                             // 4
        tcpTo(toB2, 5),                                                             // 5
        ipv4(kMyIp, ip("203.0.113.127"), 17, udp(9, 9, {1, 2, 3})),                 // 6 to every buddy
        tcpTo(ip("203.0.113.99"), 7),                                               // 7 nobody's: dropped
        tcpTo(toB1, 8),                                                             // 8 a run of one
        tcpTo(toB2, 9),                                                             // 9
        tcpTo(toB2, 10),                                                            // 10
    };
    struct Case {
        std::size_t takes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {0,
         {"S b1 #0", "S b1 #1", "S b1 #2", "S b2 #4", "S b2 #5", "S b1 #6", "S b2 #6", "S b1 #8", "S b2 #9",
          "S b2 #10"}},
        {1,
         {"F b1 #0", "S b1 #1", "S b1 #2", "F b2 #4", "S b2 #5", "S b1 #6", "S b2 #6", "S b1 #8", "F b2 #9",
          "S b2 #10"}},
        {100,
         {"F b1 #0", "F b1 #1", "F b1 #2", "F b2 #4", "F b2 #5", "S b1 #6", "S b2 #6", "S b1 #8", "F b2 #9",
          "F b2 #10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "the packet interface takes " << c.takes);
        RunsRig rig;
        rig.takes = c.takes;
        const std::vector<std::string> got = rig.read(in);
        EXPECT_EQ(got, c.expected);
        // A run of one goes as a single sack without asking.
        EXPECT_EQ(rig.runSizes, (std::vector<std::size_t>{3, 2, 2}));
        // The SYN was clamped once, its checksum still good; the others are as read.
        const Bytes syn(rig.frames[0]->begin(), rig.frames[0]->end());
        EXPECT_EQ(tcpMssOf(syn), JviTcpMss::mssForPathMtu(1500));
        EXPECT_TRUE(tcpChecksumValid(syn));
        for (std::size_t i = 1; i < in.size(); ++i) EXPECT_EQ(*rig.frames[i], in[i]) << i;
    }
}

}  // namespace
