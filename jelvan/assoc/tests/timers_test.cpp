// The association's retry schedules in stepped time, the sticky link's
// endless I1, and the link timer's event numbers.
#include <gtest/gtest.h>

#include "AssocTestKit.h"
#include "JprLogCapture.h"

using namespace assoctest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const gTimersEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::vector<std::int64_t> sendTimesMs(const FakeLink& l, int type, std::int64_t t0) {
    std::vector<std::int64_t> out;
    for (const auto& s : l.sentOf(type)) out.push_back((s.atUs - t0) / kMs);
    return out;
}

// A sticky link to a peer that never answers, run for runUs: its I1 send
// times in ms after the open.
std::vector<std::int64_t> stickyI1TimesMs(Pair& p, std::int64_t runUs) {
    p.net.frozen.insert(p.B->name);
    const std::int64_t t0 = p.sched().nowUs();
    FakeLink& a = p.open(JscLinkIf::LINK_STATIC);
    p.sched().runFor(runUs);
    return sendTimesMs(a, JipPacket::pktype_I1, t0);
}

}  // namespace

TEST(Timers, AnUnopenedLooseLinkGoesAfterOneSecond) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    const std::int64_t t0 = p.sched().nowUs();
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstUnassoc);
    ASSERT_TRUE(p.sched().runUntil([&]() { return !p.la(); }, 5 * kSec));
    EXPECT_EQ(p.sched().nowUs() - t0, 1000 * kMs);
}

TEST(Timers, UnansweredI1FollowsItsScheduleThenTheLinkGoes) {
    Pair p;
    p.net.frozen.insert(p.B->name);
    const std::int64_t t0 = p.sched().nowUs();
    FakeLink& a = p.open();
    std::int64_t efailedAt = 0, unassocAt = 0;
    ASSERT_TRUE(p.sched().runUntil([&]() {
        if (!efailedAt && p.sa() == JscLinkFSM::FSM_STATE_JstEFailed) efailedAt = p.sched().nowUs() - t0;
        if (efailedAt && !unassocAt && p.sa() == JscLinkFSM::FSM_STATE_JstUnassoc) unassocAt = p.sched().nowUs() - t0;
        return !p.la();
    }, 30 * kSec));
    (void)a;
    EXPECT_EQ(efailedAt, 15500 * kMs);
    EXPECT_EQ(unassocAt, 16500 * kMs);
    EXPECT_EQ(p.sched().nowUs() - t0, 17500 * kMs);
}

TEST(Timers, I1RetryTimes) {
    Pair p;
    p.net.frozen.insert(p.B->name);
    const std::int64_t t0 = p.sched().nowUs();
    FakeLink& a = p.open();
    p.sched().runFor(15 * kSec);
    EXPECT_EQ(sendTimesMs(a, JipPacket::pktype_I1, t0), (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500}));
    EXPECT_EQ(a.queueClears, 0);
}

TEST(Timers, StickyLinkKeepsSendingI1CappedAtFifteenSeconds) {
    Pair p;
    JprLogCapture log;
    const auto times = stickyI1TimesMs(p, 200 * kSec);
    FakeLink& a = *p.la();
    ASSERT_GE(times.size(), 15u);
    EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 7),
              (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 15500, 30500}));
    for (std::size_t i = 6; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 15000) << i;
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI1Sent);
    EXPECT_EQ(a.drops, 0);
    // The send queue is emptied after the re-sends of retry counts 7 and 15.
    EXPECT_EQ(a.queueClears, static_cast<int>((times.size() - 1 + 1) / 8));
    EXPECT_FALSE(log.contains("sticky FSM should keep retry"));
}

// A test program may divide the timers: each schedule keeps its shape
// (attempts, doublings, the sticky cap), every step divided.
TEST(Timers, DividedTimersKeepTheSchedulesShape) {
    const JscTimers fifth = JscTimers().dividedBy(5);
    {
        SCOPED_TRACE("a sticky link's I1s");
        Pair p;
        p.A->host.timerValues = fifth;
        const auto times = stickyI1TimesMs(p, 20 * kSec);
        ASSERT_GE(times.size(), 9u);
        EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 7),
                  (std::vector<std::int64_t>{0, 100, 300, 700, 1500, 3100, 6100}));
        for (std::size_t i = 6; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 3000) << i;
    }
    {
        SCOPED_TRACE("a loose link's I1s, then its pause in UNASSOCIATED");
        Pair p;
        p.A->host.timerValues = fifth;
        p.net.frozen.insert(p.B->name);
        const std::int64_t t0 = p.sched().nowUs();
        FakeLink& a = p.open();
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == JscLinkFSM::FSM_STATE_JstEFailed; }, 30 * kSec));
        EXPECT_EQ(p.sched().nowUs() - t0, 3100 * kMs);
        EXPECT_EQ(sendTimesMs(a, JipPacket::pktype_I1, t0), (std::vector<std::int64_t>{0, 100, 300, 700, 1500}));
        // EFAILED still pauses its own second: only the schedules above are divided.
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == JscLinkFSM::FSM_STATE_JstUnassoc; }, 5 * kSec));
        EXPECT_EQ(p.sched().nowUs() - t0, 4100 * kMs);
        ASSERT_TRUE(p.sched().runUntil([&]() { return !p.la(); }, 5 * kSec));
        EXPECT_EQ(p.sched().nowUs() - t0, 4300 * kMs);
    }
    {
        SCOPED_TRACE("the responder's wait after its R2");
        Pair p;
        p.B->host.timerValues = fifth;
        p.open();
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
        p.net.frozen.insert(p.A->name);
        const std::int64_t r2At = p.lb()->sentOf(JipPacket::pktype_R2).at(0).atUs;
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstEstablished; }, 10 * kSec));
        EXPECT_EQ(p.lb()->upAtUs.at(0) - r2At, 600 * kMs);
    }
    // Never below a millisecond; a divisor of 1 (or 0) leaves the protocol's.
    EXPECT_EQ(JscTimers().dividedBy(1000000).idleSpreadMs, 1u);
    EXPECT_EQ(JscTimers().dividedBy(1).i1StickyCapMs, 15000u);
    EXPECT_EQ(JscTimers().dividedBy(0).idleMaxMs, 19000u);
}

TEST(Timers, StickyLinkRestartsFromUnassoc) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr(), JscLinkIf::LINK_STATIC);
    p.sched().runFor(999 * kMs);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstUnassoc);
    p.sched().runFor(1 * kMs);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI1Sent);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
}

TEST(Timers, UnansweredI2FollowsItsSchedule) {
    Pair p;
    FakeLink& a = p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstI2Sent; }, 5 * kSec));
    p.net.frozen.insert(p.B->name);
    const std::int64_t t0 = p.sched().nowUs();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstEFailed; }, 70 * kSec));
    EXPECT_EQ(p.sched().nowUs() - t0, 63000 * kMs);
    EXPECT_EQ(sendTimesMs(a, JipPacket::pktype_I2, t0), (std::vector<std::int64_t>{0, 1000, 3000, 7000, 15000, 31000}));
}

TEST(Timers, UnansweredCloseFollowsItsSchedule) {
    Pair p;
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    p.net.frozen.insert(p.B->name);
    const std::int64_t t0 = p.sched().nowUs();
    a.fsm.postFsmEvent(*JevAppCLOSE::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstUnassoc; }, 40 * kSec));
    EXPECT_EQ(p.sched().nowUs() - t0, 31500 * kMs);
    EXPECT_EQ(sendTimesMs(a, JipPacket::pktype_CLOSE, t0),
              (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 15500}));
}

TEST(Timers, ClosedAnswersEachCloseAndLeavesAfterTwentyThreeSeconds) {
    Pair p;
    ASSERT_TRUE(p.establish());
    // B's CLOSE_ACKs are lost, so A keeps repeating its CLOSE.
    p.net.mute.insert(p.B->name);
    p.la()->fsm.postFsmEvent(*JevAppCLOSE::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstClosed; }, 5 * kSec));
    const std::int64_t closedAt = p.sched().nowUs();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() != JscLinkFSM::FSM_STATE_JstClosed; }, 40 * kSec));
    EXPECT_EQ(p.sched().nowUs() - closedAt, 23000 * kMs);
    // One CLOSE_ACK on entry, then one for each of the five repeated CLOSEs.
    EXPECT_EQ(p.lb()->sentOf(JipPacket::pktype_CLOSE_ACK).size(), 6u);
    EXPECT_EQ(p.sb(), JscLinkFSM::FSM_STATE_JstUnassoc);
}

TEST(Timers, AStaleTimerEventIsDropped) {
    Pair p;
    p.A->host.lateTimers = true;  // a re-armed or stopped wait still ends
    p.net.frozen.insert(p.B->name);
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    // Unassoc armed 1000 ms; opening stops it and I1Sent arms 500 ms.
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    p.sched().runFor(600 * kMs);
    // The Unassoc wait (stale) would, if delivered, count as an I1 timeout.
    p.sched().runFor(500 * kMs);
    EXPECT_EQ(sendTimesMs(a, JipPacket::pktype_I1, Sched::kT0), (std::vector<std::int64_t>{0, 500}));

    // Driven directly: only the current number gets through.
    const std::uint32_t current = a.timer.currentEventId();
    const std::size_t before = a.sent.size();
    JprLogCapture log;
    a.timer.onExpiry(JEvTimeout::create(500, 1, current - 1));
    EXPECT_EQ(a.sent.size(), before);
    a.timer.onExpiry(JEvTimeout::create(500, 1, current + 1));
    EXPECT_EQ(a.sent.size(), before);
    EXPECT_TRUE(log.contains("Next EventID should not have gone backward"));
    a.timer.onExpiry(JEvTimeout::create(1000, 2, current));
    EXPECT_EQ(a.sent.size(), before + 1);  // the current one re-sends the I1
}
