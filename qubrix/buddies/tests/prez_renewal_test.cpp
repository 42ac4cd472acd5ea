// The renewal of the presence: what each step posts, the 300 s period, the
// one pending 150 s retry per step, pruning at the periodic renewal only, and
// which completions the manager hears of.
#include <gtest/gtest.h>

#include "JgpFakeMgr.h"
#include "JprLogCapture.h"

namespace jelvan {

using testsupport::JprLogCapture;
namespace {

// The tests drive a Presence by hand: renew posts the requests of the chosen steps, complete
// answers one request by its index, and the fake clock fires a timer without any waiting. Request
// texts and manager calls are compared as exact lists, so a surplus call fails a test just as a
// missing one does.
class PrezRenewal : public JgpBench {
protected:
    void SetUp() override {
        JgpBench::SetUp();
        name(b1, "B1");
        name(b2, "B2");
        // Two buddies make a full round five requests: PAL, B1, B2, the own MID and the
        // publication. The counts of 5 and 10 and the offset at + 4 in the tests below depend on
        // this.
        mgr.committed = {b1, b2};
    }
    void renew(std::uint32_t bits) {
        // A default error_code means success, which is what a Boost.Asio wait delivers when it
        // expires without being cancelled, so the steps run as if a timer had come due.
        onSession([&] { Presence::renewPrez(presence->weakSelf(), bits, boost::system::error_code()); });
    }
    std::size_t retries() {
        std::size_t n = 0;
        // The count is written through a reference, so the result depends on onSession having run
        // the lambda before it returns.
        onSession([&] { n = presence->countRetryTimers(); });
        return n;
    }
    // Publishes once and confirms it: the renewal timer runs from then on.
    JasClockTimer::Ptr startRenewalTimer() {
        // Taken before the request is posted, so that complete answers this publication whatever
        // number of requests came earlier.
        const std::size_t at = JgpFakeDhtCmd::size();
        renew(PRT_PUB_MID);
        complete(at, 1);
        EXPECT_FALSE(timers().empty());
        // The ASSERT macros of gtest need a void function, so a missing timer is handed on as null
        // and the callers assert on it.
        return timers().empty() ? nullptr : timers().back();
    }
    const JipHIT::ConstPtr b1 = hiptest::hit(0x21);
    const JipHIT::ConstPtr b2 = hiptest::hit(0x22);
};

TEST_F(PrezRenewal, EachStepPostsItsRequests) {
    struct Case {
        std::uint32_t bits;
        std::vector<std::string> requests;
    };
    // The order of the cases matters: one Presence serves them all and its nonce goes up with each
    // publication. PRT_PUB_MID publishes with nonce=1 and PRT_ALL with nonce=2, so another
    // publishing case put before them would shift both.
    const std::vector<Case> cases = {
        {PRT_PAL_SUB, {"sub ME %TP$PAL-ME other=ZERO follower=M ttl=600"}},
        {PRT_BUDDY_MIDS,
         {"sub ME %TP$MID-B1 other=B1 follower=M ttl=600", "sub ME %TP$MID-B2 other=B2 follower=M ttl=600"}},
        {PRT_MY_MID, {"sub ME %TP$MID-ME other=ME follower=M ttl=600"}},
        {PRT_PUB_MID, {"pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=1 ttl=600"}},
        {PRT_ALL,
         {"sub ME %TP$PAL-ME other=ZERO follower=M ttl=600", "sub ME %TP$MID-B1 other=B1 follower=M ttl=600",
          "sub ME %TP$MID-B2 other=B2 follower=M ttl=600", "sub ME %TP$MID-ME other=ME follower=M ttl=600",
          "pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=2 ttl=600"}},
    };
    for (const Case& c : cases) {
        // Clears the recorded requests and calls but keeps the Presence, so each case sees its own
        // requests while the nonce goes on counting.
        JgpFakeDhtCmd::reset();
        mgr.clearCalls();
        renew(c.bits);
        EXPECT_EQ(c.requests, texts()) << c.bits;
        // Pruning of offline buddies belongs to the periodic renewal only.
        const std::vector<std::string> pruned{"removeOfflineBuddyWithoutRecentInbMID"};
        EXPECT_EQ(c.bits == PRT_ALL ? pruned : std::vector<std::string>{}, mgr.calls()) << c.bits;
    }
}

TEST_F(PrezRenewal, WithoutBuddiesStepTwoPostsNothing) {
    mgr.committed.clear();
    JprLogCapture log;
    renew(PRT_BUDDY_MIDS);
    EXPECT_EQ(0u, JgpFakeDhtCmd::size());
    // An empty buddy list is a normal state: it is not reported as an error, and it does not start
    // any pruning.
    EXPECT_TRUE(mgr.calls().empty());
}

TEST_F(PrezRenewal, TheConfirmedPublicationArmsTheFiveMinuteRenewal) {
    auto timer = startRenewalTimer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(std::vector<std::string>{"donePrezLogin"}, mgr.calls());
    EXPECT_TRUE(timer->isArmed());
    EXPECT_TRUE(clock->isPeriodic(timer));
    EXPECT_EQ(300000u, timer->getWaitMs());

    const std::size_t before = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    EXPECT_EQ(5u, JgpFakeDhtCmd::size() - before) << "the renewal re-sends all four steps";
    // The first round has had no answers yet, so this also shows that a round does not wait for
    // the completions of the one before.
    clock->fire(timer);
    settle();
    EXPECT_EQ(10u, JgpFakeDhtCmd::size() - before);

    // Its completions carry 15: they fetch nothing and make no new timer.
    const std::size_t timersBefore = timers().size();
    // Answers the first of the two rounds with success. The same status after PRT_MY_MID alone
    // posts a get, and after a lone publication it arms the renewal timer; with 15 neither may
    // happen, or requests and timers would pile up with every period.
    for (std::size_t i = before; i < before + 5; ++i) complete(i, 1);
    EXPECT_EQ(10u, JgpFakeDhtCmd::size() - before);
    EXPECT_EQ(timersBefore, timers().size());
}

// A benchmark's shorter period arms the same periodic renewal with it.
TEST_F(PrezRenewal, AShorterPeriodArmsTheRenewalWithIt) {
    // The earlier Presence goes first, inside onSession, so that the timer found below belongs to
    // the one made with 2500 ms.
    onSession([&] { presence.reset(); });
    presence = Presence::create(mgr, clock, 2500);
    ASSERT_TRUE(presence);
    auto timer = startRenewalTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(clock->isPeriodic(timer));
    EXPECT_EQ(2500u, timer->getWaitMs());
    const std::size_t before = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    EXPECT_EQ(5u, JgpFakeDhtCmd::size() - before) << "a full round, as at the built-in period";
}

TEST_F(PrezRenewal, StatusTwoOnThePublicationStillEndsTheLogin) {
    renew(PRT_PUB_MID);
    complete(0, 2);
    // Status 2, a duplicate entry, counts as published: the login ends and the renewal timer is
    // armed just as after status 1.
    EXPECT_EQ(std::vector<std::string>{"donePrezLogin"}, mgr.calls());
    ASSERT_EQ(1u, timers().size());
    EXPECT_TRUE(timers()[0]->isArmed());
}

TEST_F(PrezRenewal, ASuccessfulPeriodicRenewalIsNoPresenceError) {
    auto timer = startRenewalTimer();
    ASSERT_TRUE(timer);
    mgr.clearCalls();
    std::size_t at = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    // Mixes the two good statuses: the login publication was request 0, so at is 1 and the
    // requests 1 to 5 get 1, 2, 1, 2, 1. The manager hears of the pruning alone, since there is no
    // earlier failure to end.
    for (std::size_t i = at; i < at + 5; ++i) complete(i, i % 2 ? 1 : 2);
    EXPECT_EQ(std::vector<std::string>{"removeOfflineBuddyWithoutRecentInbMID"}, mgr.calls());

    // A failure is reported; the next renewal that goes through ends it.
    mgr.clearCalls();
    at = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    // The publication is the last of the five requests, hence at + 4. The other four stay
    // unanswered, so the one failure is enough for a report.
    complete(at + 4, 3);
    EXPECT_EQ((std::vector<std::string>{"removeOfflineBuddyWithoutRecentInbMID", "handlePrezRenewError NULL 15 3"}),
              mgr.calls());
    mgr.clearCalls();
    at = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    // Five successes give a single reportPrezStatus 0: the first one ends the reported failure and
    // the rest find nothing left to end.
    for (std::size_t i = at; i < at + 5; ++i) complete(i, 1);
    EXPECT_EQ((std::vector<std::string>{"removeOfflineBuddyWithoutRecentInbMID", "reportPrezStatus 0"}), mgr.calls());
}

TEST_F(PrezRenewal, CompletionStatusesOfAStep) {
    struct Case {
        int status;
        bool fetches;
        bool retried;
        bool reported;
        std::string log;
    };
    // Each status either fetches or is reported, not both. Of the reported ones, 9 and 12 also arm
    // the retry; the others leave the step alone until something else renews it.
    const std::vector<Case> cases = {
        {1, true, false, false, ""},
        {2, true, false, false, "duplicated Renew Entry exists (from TRY_AGAIN?): NULL/4)"},
        {10, true, false, false, "error prezRenew (10,NULL,4) should have handled/returned by now"},
        {11, true, false, false, "error prezRenew (11,NULL,4)"},
        {9, false, true, true, "error renewing Presence: 9 (NULL/4)"},
        {12, false, true, true, "error renewing Presence: 12 (NULL/4)"},
        {0, false, false, true, "error renewing Presence: 0 (NULL/4)"},
        {3, false, false, true, "error renewing Presence: 3 (NULL/4)"},
        {22, false, false, true, "error renewing Presence: 22 (NULL/4)"},
        {-1, false, false, true, "error renewing Presence: -1 (NULL/4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Every case needs a new Presence and an empty timer list. Otherwise the retry pending
        // from status 9 would also cover status 12, and the check for exactly one timer would
        // fail.
        onSession([&] { presence.reset(); });
        clock->forgetTimers();
        JgpFakeDhtCmd::reset();
        mgr.clearCalls();
        presence = Presence::create(mgr, clock);
        JprLogCapture log;
        renew(PRT_MY_MID);
        complete(0, c.status);
        const auto all = texts();
        // The subscription is request 0, so a fetch shows up as a second text; the size is tested
        // first to keep all[1] within the vector.
        EXPECT_EQ(c.fetches, all.size() == 2 && all[1] == "get ME %TP$MID-ME");
        EXPECT_EQ(c.retried ? 1u : 0u, retries());
        if (c.retried) {
            ASSERT_EQ(1u, timers().size());
            EXPECT_EQ(150000u, timers()[0]->getWaitMs());
            EXPECT_FALSE(clock->isPeriodic(timers()[0]));
        }
        const std::vector<std::string> report{"handlePrezRenewError NULL 4 " + std::to_string(c.status)};
        EXPECT_EQ(c.reported ? report : std::vector<std::string>{}, mgr.calls());
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

TEST_F(PrezRenewal, OneRetryPerStepAndItRunsTheStepAgain) {
    renew(PRT_MY_MID);
    renew(PRT_MY_MID);
    // Both requests are posted before either is answered, so two failures of the same step meet
    // while one retry is pending. The statuses differ to show that the retry is kept per step and
    // not per status.
    complete(0, 9);
    complete(1, 12);
    EXPECT_EQ(1u, retries()) << "the pending retry covers the second failure";
    ASSERT_EQ(1u, timers().size());
    const std::size_t before = JgpFakeDhtCmd::size();
    clock->fire(timers()[0]);
    settle();
    // Firing must take the retry off the count before the step is answered again; a leftover entry
    // would keep the next failure from arming a new one.
    EXPECT_EQ(0u, retries());
    EXPECT_EQ(std::vector<std::string>{"sub ME %TP$MID-ME other=ME follower=M ttl=600"}, texts(before));
    // A new failure arms a new retry.
    complete(before, 9);
    EXPECT_EQ(1u, retries());
}

TEST_F(PrezRenewal, ATransientFailureOfThePeriodicRenewalIsReportedNotRetried) {
    auto timer = startRenewalTimer();
    ASSERT_TRUE(timer);
    mgr.clearCalls();
    const std::size_t at = JgpFakeDhtCmd::size();
    clock->fire(timer);
    settle();
    // Status 9 on a single step would arm the 150 s retry. Here the request carries 15, and the
    // next periodic round sends the step again in any case.
    complete(at, 9);
    EXPECT_EQ(0u, retries());
    EXPECT_EQ((std::vector<std::string>{"removeOfflineBuddyWithoutRecentInbMID", "handlePrezRenewError NULL 15 9"}),
              mgr.calls());
}

TEST_F(PrezRenewal, ACancelledTimerQueuesNothing) {
    auto timer = startRenewalTimer();
    ASSERT_TRUE(timer);
    const std::size_t before = JgpFakeDhtCmd::size();
    // Its wait is cancelled: when its time comes, nothing runs.
    onSession([&] { timer->clear(); });
    clock->fire(timer);
    settle();
    EXPECT_EQ(before, JgpFakeDhtCmd::size());
}

TEST_F(PrezRenewal, ARefusedRequestIsReportedAndEndsTheRound) {
    // Request 0, the PAL subscription, is accepted and request 1, the one for B1, is refused. The
    // refused request is recorded too, which makes the size 2; B2, the own MID and the publication
    // are not tried, and nothing is pruned.
    JgpFakeDhtCmd::refuseFrom(1, -101);
    JprLogCapture log;
    renew(PRT_ALL);
    EXPECT_EQ(2u, JgpFakeDhtCmd::size());
    EXPECT_EQ(std::vector<std::string>{"handlePrezRenewError B1 15 -101"}, mgr.calls());
    EXPECT_TRUE(log.contains("SUB error: -101 (15, " + jgpHitText(b1) + ")"));
}

TEST_F(PrezRenewal, LateCompletionsAndTimersAfterLogoutDoNothing) {
    renew(PRT_MY_MID);
    complete(0, 9);
    ASSERT_EQ(1u, timers().size());
    onSession([&] { presence.reset(); });
    const std::size_t before = JgpFakeDhtCmd::size();
    mgr.clearCalls();
    // The retry timer outlives the Presence in the clock's list. Its handler has to notice that
    // the Presence is gone and post nothing.
    clock->fire(timers()[0]);
    settle();
    // Runs the status callback of request 0 once more, now with 1. With a live Presence that
    // status would post a get, so an unchanged request count shows that the callback found no
    // Presence.
    request(0).statusCb->execute(1);
    settle();
    EXPECT_EQ(before, JgpFakeDhtCmd::size());
    EXPECT_TRUE(mgr.calls().empty());
}

}  // namespace
}  // namespace jelvan
