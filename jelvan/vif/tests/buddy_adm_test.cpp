// The buddy administration on the real bus: JabBuddyControl commands 1, 2, 3
// and others change the buddy set, the cache and the packet interface's buddy
// nodes; link reports go out as JabBuddyStatus; configured buddies are
// enabled at the start.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::NetLab;

namespace {

// The user object's side of the bus: publishes commands, hears statuses.
struct UserSide {
    using Channel = Rig::Channel;
    // Runs the status handler, apart from both the test's thread and the driver's, which is why
    // statuses has a lock.
    JpsThread::Ptr thread = JpsThread::create("SESSION facade");
    std::shared_ptr<Channel::Pubber> pub;
    std::shared_ptr<Channel::Subber> sub;
    std::mutex lock;
    std::vector<std::shared_ptr<const JabBuddyStatus>> statuses;

    explicit UserSide(const std::shared_ptr<Channel>& bus) {
        pub = Channel::createPubber(bus);
        sub = Channel::createSubber(bus, thread);
        EXPECT_EQ(pub->pubTopic<JabBuddyControl>(jich::SCOPE_GLOBAL), jich::JERR_OK);
        EXPECT_EQ(sub->subTopic<JabBuddyStatus>(jich::SCOPE_GLOBAL,
                                                [this](const Channel::MsgPtr& m) {
                                                    std::lock_guard<std::mutex> g(lock);
                                                    statuses.push_back(
                                                        jich::JchMsgUsr<std::uint8_t, JabBuddyStatus>::getPayloadPtr(m));
                                                }),
                  jich::JERR_OK);
    }
    // Unsubscribes before joining, as the handler uses this object's lock and vector. Both must
    // outlast the last status delivered.
    ~UserSide() {
        sub->unsubAll();
        thread->join();
    }
    // The message takes the VIPs before the two HITs, unlike this method. Peer and own HIT have
    // the same type, so the compiler would not notice them swapped.
    void send(int kind, const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr& mine, std::vector<std::uint32_t> vips) {
        auto msg = std::make_shared<JabBuddyControl>(kind, std::move(vips), peer, mine);
        EXPECT_EQ(pub->sendMsg<JabBuddyControl>(msg, jich::SCOPE_GLOBAL), jich::JERR_OK);
    }
    std::size_t statusCount() {
        std::lock_guard<std::mutex> g(lock);
        return statuses.size();
    }
};

// Turns HITs into text so that they compare by value and not by pointer. The order is that of the
// set, and a null set gives the same empty list as one without buddies.
std::vector<std::string> setTexts(const std::shared_ptr<JprConfig::HITSet>& set) {
    std::vector<std::string> out;
    if (set) {
        for (const auto& h : *set) out.push_back(to_string(*h));
    }
    return out;
}

// One sequence on one driver: each step builds on the buddies and cache entries left by the steps
// before it, so the order of the commands matters.
TEST(BuddyAdm, CommandsFromTheBus) {
    Rig rig;
    rig.confirmVip();
    UserSide user(rig.bus);
    const JipHIT::ConstPtr h = hitOf(1), other = hitOf(2), mine = rig.me->refHITPtr();
    // Reads the buddy set on the driver's thread, where the administration works, and brings back
    // only text.
    auto buddies = [&] { return rig.run([&] { return setTexts(rig.drv->refBuddyMgr()->getMyBuddyHITQs(rig.me)); }); };
    auto owner = [&](const char* vip) {
        return rig.run([&] {
            // A VIP without an owner gives a null pointer, shown as "-".
            const auto& o = rig.drv->refCache()->vip2hit(ip(vip));
            return o ? to_string(*o) : std::string("-");
        });
    };
    // Each command is seen once the packet interface heard of it (or, for 2, once the cache changed).
    auto waitCtrls = [&](std::size_t n) {
        // Counts all node commands since the start, as nothing clears the record here: 1 after the
        // first enable, 2 and 3 after the two disables, 4 after the unknown command and 6 after
        // the last two enables.
        return NetLab::waitFor([&] { return rig.rec.nodeCtrlsCopy().size() >= n; }, kWaitMs);
    };

    JprLogCapture log;
    user.send(BCTL_ENABLE, h, mine, {ip("203.0.113.7")});
    ASSERT_TRUE(waitCtrls(1));
    EXPECT_EQ(buddies(), std::vector<std::string>{to_string(*h)});
    EXPECT_EQ(owner("203.0.113.7"), to_string(*h));
    auto ctrls = rig.rec.nodeCtrlsCopy();
    EXPECT_EQ(ctrls[0].type, BCTL_ENABLE);
    EXPECT_EQ(to_string(*ctrls[0].peer), to_string(*h));
    EXPECT_EQ(to_string(*ctrls[0].me), to_string(*mine));

    user.send(BCTL_VIPUPDATE, h, mine, {ip("203.0.113.8"), ip("203.0.113.9")});
    // An update posts no node command to wait for, so the wait is for the last address of the list
    // to appear in the cache.
    ASSERT_TRUE(NetLab::waitFor([&] { return owner("203.0.113.9") == to_string(*h); }, kWaitMs));
    // The new list replaces the old one: .7 was not in the update and has lost its owner.
    EXPECT_EQ(owner("203.0.113.7"), "-");
    EXPECT_EQ(owner("203.0.113.8"), to_string(*h));
    EXPECT_EQ(rig.rec.nodeCtrlsCopy().size(), 1u) << "a VIP update posts nothing";

    // A VIP update for a HIT that was never enabled changes only the cache.
    user.send(BCTL_VIPUPDATE, other, mine, {ip("203.0.113.10")});
    ASSERT_TRUE(NetLab::waitFor([&] { return owner("203.0.113.10") == to_string(*other); }, kWaitMs));
    // The cache knows the other HIT now, but the buddy set still holds only the first.
    EXPECT_EQ(buddies(), std::vector<std::string>{to_string(*h)});

    user.send(BCTL_DISABLE, h, mine, {});
    ASSERT_TRUE(waitCtrls(2));
    EXPECT_TRUE(buddies().empty());
    // The command carried no VIPs, yet both addresses are gone: disabling clears what the cache
    // holds for that HIT.
    EXPECT_EQ(owner("203.0.113.8"), "-");
    EXPECT_EQ(owner("203.0.113.9"), "-");
    EXPECT_EQ(rig.rec.nodeCtrlsCopy()[1].type, BCTL_DISABLE);

    // Disabling again: warned, and still posted.
    user.send(BCTL_DISABLE, h, mine, {});
    ASSERT_TRUE(waitCtrls(3));
    EXPECT_TRUE(log.contains("deleting Buddy " + to_string(*h) + ": not found")) << log.text();

    // An unknown command: logged as 0, nothing changes here, 0 posted.
    user.send(7, other, mine, {ip("203.0.113.11")});
    ASSERT_TRUE(waitCtrls(4));
    // Index 3 is the fourth command posted. The 7 that was sent has become 0 by the time it gets
    // here.
    EXPECT_EQ(rig.rec.nodeCtrlsCopy()[3].type, 0);
    EXPECT_TRUE(log.contains("unknown Buddy Command Type: 0 (" + to_string(*mine) + "," + to_string(*other) + ")"))
        << log.text();
    EXPECT_EQ(owner("203.0.113.11"), "-");
    // The owner set by the earlier update stays, so an unknown command does not clear the peer's
    // addresses either.
    EXPECT_EQ(owner("203.0.113.10"), to_string(*other));

    // Enabling twice: warned, VIPs refreshed, posted again.
    user.send(BCTL_ENABLE, h, mine, {ip("203.0.113.7")});
    user.send(BCTL_ENABLE, h, mine, {ip("203.0.113.12")});
    // Both enables are posted, taking the count from 4 to 6. Waiting for just 5 could let the
    // checks below run before the second one has replaced .7 with .12.
    ASSERT_TRUE(waitCtrls(6));
    EXPECT_TRUE(log.contains("duplicated Buddy " + to_string(*h))) << log.text();
    EXPECT_EQ(owner("203.0.113.12"), to_string(*h));
    EXPECT_EQ(owner("203.0.113.7"), "-");
}

// Two kinds of refusal: an own HIT that is not an identity of this process, and a message that
// lacks one of its HITs.
TEST(BuddyAdm, RefusedCommands) {
    Rig rig;
    rig.confirmVip();
    UserSide user(rig.bus);
    JprLogCapture log;
    const JipHIT::ConstPtr h = hitOf(1), notMine = hitOf(3);
    // Not one of my identities: nothing changes, nothing is posted.
    EXPECT_EQ(rig.run([&] { return rig.drv->refBuddyMgr()->run_buddyCmd(1, notMine, h, {ip("203.0.113.7")}); }), -1);
    EXPECT_TRUE(log.contains("my private key is not found : " + to_string(*notMine))) << log.text();
    // Messages without HITs, as a reader of a bad archive could make them.
    user.send(BCTL_ENABLE, JipHIT::ConstPtr(), rig.me->refHITPtr(), {});
    user.send(BCTL_ENABLE, h, JipHIT::ConstPtr(), {});
    // A refused message leaves only its log line to wait for. Once both lines are there, the empty
    // record below shows that neither was posted, and not merely that they had yet to arrive.
    ASSERT_TRUE(NetLab::waitFor([&] { return log.count("invalid buddy-ctrl message.") == 2; }, kWaitMs)) << log.text();
    EXPECT_TRUE(rig.rec.nodeCtrlsCopy().empty());
    // Compared on the driver's thread, so that no reference into the cache leaves it.
    EXPECT_EQ(rig.run([&] { return rig.drv->refCache()->vip2hit(ip("203.0.113.7")) == nullptr; }), true);
}

TEST(BuddyAdm, LinkReportsBecomeStatusMessages) {
    Rig rig;
    rig.confirmVip();
    UserSide user(rig.bus);
    const JipHIT::ConstPtr h = hitOf(1);
    EXPECT_EQ(rig.run([&] { return rig.drv->buddyLinkStatusUpdate(h, rig.me, LINK_STATUS_UP); }), jich::JERR_OK);
    EXPECT_EQ(rig.run([&] { return rig.drv->buddyLinkStatusUpdate(h, rig.me, LINK_STATUS_DOWN); }), jich::JERR_OK);
    // The same state once more: repeated reports are not merged, so three calls must give three
    // messages.
    EXPECT_EQ(rig.run([&] { return rig.drv->buddyLinkStatusUpdate(h, rig.me, LINK_STATUS_DOWN); }), jich::JERR_OK);
    ASSERT_TRUE(NetLab::waitFor([&] { return user.statusCount() == 3; }, kWaitMs));
    // Held for the whole loop, which reads the vector directly. statusCount takes the same lock
    // and must not be called from here on.
    std::lock_guard<std::mutex> g(user.lock);
    // One up and two downs, in the order they were reported.
    const int want[] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(user.statuses[i]);
        EXPECT_EQ(to_string(*user.statuses[i]->refPeerHITPtr()), to_string(*h));
        EXPECT_EQ(to_string(*user.statuses[i]->refMyHITPtr()), to_string(*rig.me->refHITPtr()));
        EXPECT_EQ(user.statuses[i]->getLinkStatus(), want[i]);
    }
}

TEST(BuddyAdm, ConfiguredBuddiesAreEnabledAtTheStart) {
    JprConfig::HITSet configured;
    const JipHIT::ConstPtr a = hitOf(1), b = hitOf(2);
    configured.insert(a), configured.insert(b);
    Rig rig(configured);
    // One of my own identities among them is not enabled.
    rig.drv.reset();
    // The own HIT is known only after the Rig has made its identity, so the first driver is
    // dropped and a second one built with the larger set.
    JprConfig::HITSet withMe = configured;
    withMe.insert(rig.me->refHITPtr());
    rig.drv = std::make_shared<TestDriver>(rig.thread, rig.bus, withMe, rig.me, rig.rec);
    EXPECT_TRUE(rig.rec.nodeCtrlsCopy().empty()) << "nothing before the VIP is confirmed";
    rig.confirmVip();
    const auto ctrls = rig.rec.nodeCtrlsCopy();
    // Three HITs were configured and two are posted: the own identity is left out.
    ASSERT_EQ(ctrls.size(), 2u);
    std::vector<std::string> posted;
    for (const auto& c : ctrls) {
        EXPECT_EQ(c.type, BCTL_ENABLE);
        EXPECT_EQ(to_string(*c.me), to_string(*rig.me->refHITPtr()));
        posted.push_back(to_string(*c.peer));
    }
    // Built from the set without the own HIT. Being a set of the same type, it lists the buddies
    // in the same order as the driver's.
    const std::vector<std::string> want = setTexts(std::make_shared<JprConfig::HITSet>(configured));
    EXPECT_EQ(posted, want) << "in HIT order";
    EXPECT_EQ(rig.run([&] { return setTexts(rig.drv->refBuddyMgr()->getMyBuddyHITQs(rig.me)); }), want);
    // Their VIPs come with a later update: the cache has none yet.
    EXPECT_EQ(rig.run([&] { return rig.drv->refCache()->refTable().size(); }), 1u);
}

// Covers a command that is delivered after the driver has gone: the handler gets a weak pointer
// and must cope with one that has expired.
TEST(BuddyAdm, ACommandForAFreedAdministrationIsDropped) {
    auto rig = std::make_unique<Rig>();
    rig->confirmVip();
    // Only a weak pointer is kept, as a shared one would keep the administration alive past the
    // reset below.
    auto weak = std::weak_ptr<JviDriver::BuddyMgr>(rig->drv->refBuddyMgr());
    JprLogCapture log;
    rig->run([&] {
        rig->drv.reset();
        return 0;
    });
    // Shows that the driver held the last owning pointer, without which the call below would not
    // test the freed case.
    EXPECT_TRUE(weak.expired());
    // Wrapped by hand as the bus would deliver it, and passed straight to the handler. The HITs
    // can be arbitrary, since the command is dropped before it is carried out.
    auto msg = std::make_shared<jich::JchMsgUsr<std::uint8_t, JabBuddyControl>>(
        std::make_shared<JabBuddyControl>(1, std::vector<std::uint32_t>{}, hitOf(1), hitOf(2)));
    JviDriver::BuddyMgr::recvBuddyCommand(weak, msg);
    EXPECT_TRUE(log.contains("BuddyAdm is alread freed. No-Op")) << log.text();
}

}  // namespace
