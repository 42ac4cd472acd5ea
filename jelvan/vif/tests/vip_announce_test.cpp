// How machines whose VIPs came from DHCP learn each other's: once its VIP is
// up, and whenever a buddy's link comes up, a machine sends its enabled
// buddies a gratuitous ARP request from its HIT-derived MAC; a buddy's
// switch takes the address as that buddy's only when it is a host address of
// its own subnet that nobody else holds, and answers with its own VIP when
// the address was new to it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "JprLogCapture.h"
#include "JprWaitFor.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// A gratuitous ARP request as a machine's switch sends it.
Bytes announcement(const JipHIT::ConstPtr& from, std::uint32_t vip) { return arp(1, macOf(from), vip, vip); }

// Whether f is the announcement of vip from hit.
bool isAnnouncement(const Bytes& f, const JipHIT::ConstPtr& hit, std::uint32_t vip) {
    return f == announcement(hit, vip);
}

struct AnnRig : Rig {
    JipHIT::ConstPtr b1 = hitOf(1), b2 = hitOf(2), stranger = hitOf(4);
    AnnRig() : Rig({hitOf(1), hitOf(2)}) {
        confirmVip();
        // b2 holds a configured VIP; b1 has none yet (its VIP came from DHCP).
        EXPECT_EQ(command(BCTL_VIPUPDATE, b2, {"203.0.113.30"}), 0);
        rec.clear();
    }
    JipHIT::ConstPtr owner(const char* vip) {
        return run([&] { return drv->refCache()->vip2hit(ip(vip)); });
    }
};

TEST(VipAnnounce, ABuddysAnnouncementTeachesTheCacheOnlyWhatItMayHold) {
    struct Case {
        const char* name;
        bool fromStranger;
        Bytes (*frame)(const AnnRig&);
        const char* learned;  // the address now b1's, or null
        bool answered;        // b1 heard the own VIP back
        const char* logged;
    } const cases[] = {
        {"b1's VIP", false, [](const AnnRig& r) { return announcement(r.b1, ip("203.0.113.21")); }, "203.0.113.21", true,
         "announced its VIP 203.0.113.21"},
        {"b2's VIP", false, [](const AnnRig& r) { return announcement(r.b1, ip("203.0.113.30")); }, nullptr, false,
         "belongs to"},
        {"my own VIP", false, [](const AnnRig& r) { return announcement(r.b1, kMyIp); }, nullptr, false,
         "refused: no host address of my subnet, or my own"},
        {"outside my subnet", false, [](const AnnRig& r) { return announcement(r.b1, ip("203.0.113.200")); }, nullptr,
         false, "refused"},
        {"my subnet's broadcast", false, [](const AnnRig& r) { return announcement(r.b1, ip("203.0.113.127")); },
         nullptr, false, "refused"},
        {"255.255.255.255", false, [](const AnnRig& r) { return announcement(r.b1, 0xffffffffu); }, nullptr, false,
         "belongs to"},
        {"from another MAC than b1's", false,
         [](const AnnRig&) { return arp(1, Mac{0x42, 1, 2, 3, 4, 5}, ip("203.0.113.21"), ip("203.0.113.21")); },
         nullptr, false, nullptr},
        {"b1's MAC inside, another Ethernet source", false,
         [](const AnnRig& r) {
             Bytes a = announcement(r.b1, ip("203.0.113.21"));
             std::copy(kLocalMac.begin(), kLocalMac.end(), a.begin() + 6);
             return a;
         },
         nullptr, false, "with source MAC 02:11:22:33:44:55, which is not its MAC"},
        {"an ARP reply", false,
         [](const AnnRig& r) { return arp(2, macOf(r.b1), ip("203.0.113.21"), ip("203.0.113.21")); }, nullptr, false,
         nullptr},
        {"a request for another address", false,
         [](const AnnRig& r) { return arp(1, macOf(r.b1), ip("203.0.113.21"), kMyIp); }, nullptr, false, nullptr},
        {"41 bytes", false,
         [](const AnnRig& r) {
             const Bytes a = announcement(r.b1, ip("203.0.113.21"));
             return Bytes(a.begin(), a.begin() + 41);
         },
         nullptr, false, nullptr},
        {"from a stranger", true, [](const AnnRig& r) { return announcement(r.stranger, ip("203.0.113.22")); }, nullptr,
         false, "which is no enabled buddy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnnRig rig;
        const JipHIT::ConstPtr sender = c.fromStranger ? rig.stranger : rig.b1;
        JprLogCapture log;
        rig.inb(sender, c.frame(rig));
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // b2 keeps its VIP and the broadcast entry stays whatever b1 claims.
        EXPECT_EQ(to_string(*rig.owner("203.0.113.30")), to_string(*rig.b2));
        EXPECT_EQ(to_string(*rig.owner("255.255.255.255")), to_string(*JipHIT::srefKeyMAXPtr()));
        EXPECT_FALSE(rig.owner(Rig::kMyVip));
        EXPECT_FALSE(rig.owner("203.0.113.22"));
        const auto sent = rig.rec.sentCopy();
        if (c.learned) {
            ASSERT_TRUE(rig.owner(c.learned));
            EXPECT_EQ(to_string(*rig.owner(c.learned)), to_string(*rig.b1));
            // b1's traffic from that address now reaches the local stack, and
            // the local stack's ARP for it is answered with b1's MAC.
            rig.rec.clear();
            EXPECT_EQ(rig.inb(rig.b1, ipv4(ip(c.learned), kMyIp, 6, Bytes(20, 1), kLocalMac, macOf(rig.b1))), 0);
            EXPECT_EQ(rig.rec.writtenCopy().size(), 1u);
            rig.rec.clear();
            EXPECT_EQ(rig.outb(arp(1, kLocalMac, kMyIp, ip(c.learned))), 0);
            const auto reply = rig.rec.writtenCopy();
            ASSERT_EQ(reply.size(), 1u);
            const Mac b1Mac = macOf(rig.b1);
            EXPECT_EQ(Bytes(reply[0]->begin() + 22, reply[0]->begin() + 28), Bytes(b1Mac.begin(), b1Mac.end()));
        } else {
            EXPECT_FALSE(rig.owner("203.0.113.21"));
        }
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(to_string(*sent[0].to), to_string(*rig.b1));
            EXPECT_TRUE(isAnnouncement(*sent[0].frame, rig.me->refHITPtr(), kMyIp));
        }
    }
}

TEST(VipAnnounce, ABuddyThatMovesKeepsOnlyItsNewVipAndAKnownOneIsNotAnsweredAgain) {
    AnnRig rig;
    rig.inb(rig.b1, announcement(rig.b1, ip("203.0.113.21")));
    rig.rec.clear();
    rig.inb(rig.b1, announcement(rig.b1, ip("203.0.113.21")));
    EXPECT_TRUE(rig.rec.sentCopy().empty()) << "two switches must not answer each other without end";
    rig.inb(rig.b1, announcement(rig.b1, ip("203.0.113.23")));
    EXPECT_FALSE(rig.owner("203.0.113.21"));
    ASSERT_TRUE(rig.owner("203.0.113.23"));
    EXPECT_EQ(to_string(*rig.owner("203.0.113.23")), to_string(*rig.b1));
    // A refused claim leaves b1 the address it has.
    rig.inb(rig.b1, announcement(rig.b1, ip("203.0.113.30")));
    rig.inb(rig.b1, announcement(rig.b1, ip("198.51.100.7")));
    ASSERT_TRUE(rig.owner("203.0.113.23"));
    EXPECT_EQ(to_string(*rig.owner("203.0.113.23")), to_string(*rig.b1));
}

TEST(VipAnnounce, TheOwnVipGoesToTheBuddiesWhenItIsUpAndWhenABuddysLinkComesUp) {
    Rig rig({hitOf(1), hitOf(2)});
    rig.confirmVip();
    auto sent = rig.rec.sentCopy();
    ASSERT_EQ(sent.size(), 2u);
    std::set<std::string> to;
    for (const auto& s : sent) {
        to.insert(to_string(*s.to));
        EXPECT_EQ(to_string(*s.from), to_string(*rig.me->refHITPtr()));
        EXPECT_TRUE(isAnnouncement(*s.frame, rig.me->refHITPtr(), kMyIp));
    }
    EXPECT_EQ(to, (std::set<std::string>{to_string(*hitOf(1)), to_string(*hitOf(2))}));

    struct Case {
        const char* name;
        JipHIT::ConstPtr peer;
        int status;
        bool told;
    } const cases[] = {
        {"b1 up", hitOf(1), 1, true},
        {"b1 down", hitOf(1), 2, false},
        {"a stranger's link up", hitOf(4), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.rec.clear();
        rig.run([&] { return rig.drv->buddyLinkStatusUpdate(c.peer, rig.me, c.status); });
        sent = rig.rec.sentCopy();
        ASSERT_EQ(sent.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(to_string(*sent[0].to), to_string(*c.peer));
            EXPECT_TRUE(isAnnouncement(*sent[0].frame, rig.me->refHITPtr(), kMyIp));
        }
    }
}

TEST(VipAnnounce, TheOwnVipIsToldAgainAtTheInterval) {
    Rig rig;
    JprConfig::HITSet buddies;
    buddies.insert(hitOf(1));
    JviDriverSeams seams = rig.rec.seams();
    seams.announceIntervalMs = 20;
    rig.run([&] {
        rig.drv = std::make_shared<TestDriver>(rig.thread, rig.bus, buddies, rig.me, rig.rec, seams);
        return 0;
    });
    rig.confirmVip();
    const auto told = [&] {
        std::size_t n = 0;
        for (const auto& s : rig.rec.sentCopy()) n += isAnnouncement(*s.frame, rig.me->refHITPtr(), kMyIp) ? 1 : 0;
        return n;
    };
    jelvan::testsupport::waitFor([&] { return told() >= 4; }, std::chrono::milliseconds(kWaitMs));
    EXPECT_GE(told(), 4u);
    for (const auto& s : rig.rec.sentCopy()) EXPECT_EQ(to_string(*s.to), to_string(*hitOf(1)));
    // A second confirmation (a renewed lease) starts no second timer: the
    // driver goes away with its one timer.
    rig.confirmVip();
}

}  // namespace
