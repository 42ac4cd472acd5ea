// Confirming the own VIP: asked again on a timer until the system shows it,
// then the buddy administration and the state; given up at the limit.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::NetLab;

namespace {

const Addr kVip = boost::asio::ip::make_address_v4(Rig::kMyVip);

TEST(VipCheck, ConfirmedAtOnceWhenTheSystemShowsIt) {
    Rig rig;
    JprLogCapture log;
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), 0);
    EXPECT_TRUE(log.contains("My Virtual IP address is set to '203.0.113.5/25' at system")) << log.text();
    EXPECT_TRUE(rig.drv->refBuddyMgr());
    EXPECT_EQ(rig.rec.statesCopy(), std::vector<VifStateType>{VIF_VIP_CONFIG});
    // Every later confirmation reports the state again, and keeps the administration.
    const auto adm = rig.drv->refBuddyMgr();
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), 0);
    EXPECT_EQ(rig.drv->refBuddyMgr(), adm);
    EXPECT_EQ(rig.rec.statesCopy(), (std::vector<VifStateType>{VIF_VIP_CONFIG, VIF_VIP_CONFIG}));
}

TEST(VipCheck, AskedAgainOnTheTimerUntilTheVipIsThere) {
    Rig rig;
    rig.rec.vipOnSystem = false;
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), -1);
    // Checks go on by themselves, one per interval; none confirms.
    ASSERT_TRUE(NetLab::waitFor([&] { return rig.rec.vipChecks.load() >= 3; }, kWaitMs));
    EXPECT_TRUE(rig.rec.statesCopy().empty());
    rig.rec.vipOnSystem = true;
    ASSERT_TRUE(NetLab::waitFor([&] { return !rig.rec.statesCopy().empty(); }, kWaitMs));
    EXPECT_EQ(rig.rec.statesCopy(), std::vector<VifStateType>{VIF_VIP_CONFIG});
    EXPECT_TRUE(rig.drv->refBuddyMgr());
    // Confirmed: no more checks.
    const int checks = rig.rec.vipChecks.load();
    rig.run([] { return 0; });
    EXPECT_EQ(rig.rec.vipChecks.load(), checks);
}

TEST(VipCheck, GivesUpAtTheLimit) {
    Rig rig;
    JprLogCapture log;
    rig.rec.vipOnSystem = false;
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), -1);
    ASSERT_TRUE(NetLab::waitFor([&] { return rig.rec.vipChecks.load() >= 2; }, kWaitMs));
    // The clock steps to the limit: the next check is the last.
    rig.rec.nowMs += kVipCheckLimitMs;
    ASSERT_TRUE(NetLab::waitFor([&] { return log.contains("is not set at system after 40000 ms; no more checks"); },
                                kWaitMs))
        << log.text();
    const int checks = rig.rec.vipChecks.load();
    // The system shows the VIP too late: nothing confirms it any more.
    rig.rec.vipOnSystem = true;
    rig.rec.nowMs += 1;
    EXPECT_EQ(rig.run([] { return 0; }), 0);
    EXPECT_EQ(rig.rec.vipChecks.load(), checks);
    EXPECT_TRUE(rig.rec.statesCopy().empty());
    EXPECT_FALSE(rig.drv->refBuddyMgr());
    // A new check (a DHCP answer) starts again.
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), 0);
}

TEST(VipCheck, AFreedDriverEndsItsChecks) {
    auto rig = std::make_unique<Rig>();
    rig->rec.vipOnSystem = false;
    EXPECT_EQ(rig->run([&] { return rig->drv->checkAndNotify(kVip, 25); }), -1);
    ASSERT_TRUE(NetLab::waitFor([&] { return rig->rec.vipChecks.load() >= 1; }, kWaitMs));
    rig.reset();  // the driver goes on its thread while a check waits
}

// The VIP counts only on the driver's own interface: shown by another one
// alone (another user put it on his TAP first), it is never confirmed, the
// checks end at once and the failure names that interface; shown by both,
// ours counts.
TEST(VipCheck, OnAnotherInterfaceItFailsAtOnce) {
    struct Case {
        const char* name;
        bool ours;
        bool elsewhere;
        int result;
        std::vector<VifStateType> states;
        std::vector<std::string> failures;
    } cases[] = {
        {"on ours", true, false, 0, {VIF_VIP_CONFIG}, {}},
        {"on ours and another", true, true, 0, {VIF_VIP_CONFIG}, {}},
        {"on another only", false, true, -1, {},
         {"the virtual IP address 203.0.113.5 is on tap9, not on tap8: another interface holds it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        JprLogCapture log;
        rig.rec.vipOnSystem = c.ours;
        rig.rec.vipElsewhere = c.elsewhere;
        EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), c.result);
        EXPECT_EQ(rig.rec.statesCopy(), c.states);
        EXPECT_EQ(rig.rec.failuresCopy(), c.failures);
        EXPECT_EQ(static_cast<bool>(rig.drv->refBuddyMgr()), c.ours);
        // No check follows a failure: the interface is closing.
        const int checks = rig.rec.vipChecks.load();
        rig.rec.nowMs += kVipCheckIntervalMs * 3;
        EXPECT_FALSE(NetLab::waitFor([&] { return rig.rec.vipChecks.load() > checks; }, 500));
        if (!c.failures.empty()) {
            EXPECT_TRUE(log.contains(c.failures[0])) << log.text();
        }
    }
}

// A driver that does not know its interface counts the VIP on none.
TEST(VipCheck, WithoutItsInterfaceNothingIsOurs) {
    Rig rig;
    rig.drv->setTapInterface(0, "");
    EXPECT_EQ(rig.run([&] { return rig.drv->checkAndNotify(kVip, 25); }), -1);
    EXPECT_TRUE(rig.rec.statesCopy().empty());
    EXPECT_EQ(rig.rec.failuresCopy(),
              std::vector<std::string>{"the virtual IP address 203.0.113.5 is on tap8, not on this session's "
                                       "interface: another interface holds it"});
}

}  // namespace
