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

TEST(VipCheck, TheRealInterfaceList) {
    EXPECT_TRUE(JviDriver::has_localIpAddr(boost::asio::ip::make_address_v4("127.0.0.1")));
    EXPECT_FALSE(JviDriver::has_localIpAddr(boost::asio::ip::make_address_v4("203.0.113.251")));
}

}  // namespace
