// The join facade on its own thread, with the real seed manager over seed
// data served from memory, a recording packet interface and a join timer
// that the test fires: the state timeline and every signal's effect.
#include <gtest/gtest.h>

#include <atomic>

#include "JoinTestSupport.h"
#include "JprLogCapture.h"
#include "JprTestConfig.h"
#include "SeedTestSupport.h"
#include "SeedZone.h"

using namespace jelvan;
using namespace jelvan::seedtest;
using testsupport::JprLogCapture;

namespace {

class JoinFacadeTest : public JoinFacadeHarness {
protected:
    void SetUp() override {
        JoinFacadeHarness::SetUp();
        lookup = [this](const JnsRecordBase& q) {
            const auto facadeThread = JfsJOIN::sgetWorkThrdPtr();
            if (!facadeThread || !facadeThread->isCurrentThread()) ++lookupsElsewhere;
            return mem.lookup(q);
        };
    }
    MemZone mem;
    std::atomic<int> lookupsElsewhere{0};
};

const std::string kFixed = seedHitText(90);
const std::string kFixedSeedList = "<seed-list>" +
                                   testsupport::seedXml(kFixed, "198.51.100.90", 443, "udp") + "</seed-list>";
// good.test publishes two seeds (HIT bytes 16 and 17).
const std::string kDynamicAndFixedSeedList = "<seed-list><seed-srv>good.test</seed-srv>" +
                                             testsupport::seedXml(kFixed, "198.51.100.90", 443, "udp") +
                                             "</seed-list>";

}  // namespace

TEST_F(JoinFacadeTest, WithoutSeedDataTheBuiltinFixedSeedIsTriedAndAfter8sNothingIsLeft) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    ASSERT_EQ(start(), 0);
    // Dynamic (no seed domain) gives nothing at once, and the static seeds
    // are skipped: no timer until the fixed seed is handed out.
    ASSERT_TRUE(statesAre({1, 2, 4}));
    drain();
    EXPECT_EQ(timer->armedMs(), std::vector<unsigned>{8000});
    ASSERT_EQ(linker->links().size(), 1u);
    EXPECT_EQ(linker->links()[0].seed, "80813A5C9E0F4B7D21C6E8A9F0B35D73");
    EXPECT_EQ(linker->links()[0].addrs, std::vector<std::string>{"ipv4:udp:198.51.100.1:443..."});
    EXPECT_TRUE(mem.asked().empty());
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 4, 6}));
    drain();
    EXPECT_FALSE(timer->armed());
    EXPECT_EQ(timer->armedMs().size(), 1u);
}

TEST_F(JoinFacadeTest, EachKindThatLinksGets8sBeforeTheNext) {
    ASSERT_EQ(testsupport::initTestConfig(kDynamicAndFixedSeedList), 0);
    JfsJOIN::setBuiltinStaticSeedName("st.seeds.test");
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2}));
    drain();
    EXPECT_EQ(linker->seeds(), (std::vector<std::string>{seedHitText(16), seedHitText(17)}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3}));
    drain();
    EXPECT_EQ(linker->seeds().back(), seedHitText(32));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4}));
    drain();
    EXPECT_EQ(linker->seeds().back(), kFixed);
    EXPECT_EQ(linker->links().back().addrs, std::vector<std::string>{"ipv4:udp:198.51.100.90:443..."});
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4, 6}));
    EXPECT_EQ(timer->armedMs(), (std::vector<unsigned>{8000, 8000, 8000}));
    // Every DNS look-up ran on "JOIN Facade".
    EXPECT_GT(mem.asked().size(), 10u);
    EXPECT_EQ(lookupsElsewhere.load(), 0);
    EXPECT_EQ(JfsJOIN::sgetWorkThrdPtr()->getName(), "JOIN Facade");
}

TEST_F(JoinFacadeTest, SignalsInEveryState) {
    ASSERT_EQ(testsupport::initTestConfig(kFixedSeedList), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2, 4}));
    // Joined in 4: 5 and the timer cleared; joined again in 5: nothing.
    ASSERT_EQ(JfsJOIN::post4DhtSignal(JOIN_SIG_JOINED), 0);
    ASSERT_TRUE(statesAre({1, 2, 4, 5}));
    drain();
    EXPECT_FALSE(timer->armed());
    JfsJOIN::post4DhtSignal(JOIN_SIG_JOINED);
    drain();
    EXPECT_TRUE(statesAre({1, 2, 4, 5}));
    // A step posted before the join was handled does nothing now.
    JfsJOIN::post2run([](const JfsJOIN::Ptr& j) { j->goStateUnlessJoined(JOIN_FIXED); });
    drain();
    EXPECT_TRUE(statesAre({1, 2, 4, 5}));
    // A timer expiry that slipped through after the join is logged and ignored.
    {
        JprLogCapture log;
        timer->fire(true);
        drain();
        EXPECT_TRUE(log.contains("Join-Timer should have been turned off. (5)"));
    }
    // Lost in 5: over again from the dynamic seeds.
    JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
    ASSERT_TRUE(statesAre({1, 2, 4, 5, 2, 4}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 4, 5, 2, 4, 6}));
    // A join that completes after the last kind's 8 s is recorded.
    JfsJOIN::post4DhtSignal(JOIN_SIG_JOINED);
    ASSERT_TRUE(statesAre({1, 2, 4, 5, 2, 4, 6, 5}));
    JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
    ASSERT_TRUE(statesAre({1, 2, 4, 5, 2, 4, 6, 5, 2, 4}));
    {
        JprLogCapture log;
        JfsJOIN::post2run([](const JfsJOIN::Ptr& j) { j->recvDhtSignal(static_cast<JoinSignalType>(9)); });
        drain();
        EXPECT_TRUE(log.contains("unknown join state: 4"));
    }
    JfsJOIN::post4DhtSignal(JOIN_SIG_END);
    ASSERT_TRUE(statesAre({1, 2, 4, 5, 2, 4, 6, 5, 2, 4, 7}));
    // Ended: nothing moves any more.
    JprLogCapture log;
    JfsJOIN::post4DhtSignal(JOIN_SIG_JOINED);
    drain();
    EXPECT_TRUE(log.contains("state transfer error: 7, 5"));
}

TEST_F(JoinFacadeTest, LostWhileTryingIsOnlyLoggedAndExhaustedStartsOver) {
    ASSERT_EQ(testsupport::initTestConfig(kDynamicAndFixedSeedList), 0);
    JfsJOIN::setBuiltinStaticSeedName("st.seeds.test");
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3}));
    {
        JprLogCapture log;
        JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
        drain();
        EXPECT_TRUE(log.contains("connecting to QGX (3)"));
        EXPECT_TRUE(statesAre({1, 2, 3}));
    }
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4, 6}));
    JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
    ASSERT_TRUE(statesAre({1, 2, 3, 4, 6, 2}));
    JfsJOIN::post4DhtSignal(JOIN_SIG_END);
    ASSERT_TRUE(statesAre({1, 2, 3, 4, 6, 2, 7}));
}

// The built-in seed host name is asked only when seeds published under the
// seed domain were linked and no join followed within their 8 s; configured
// seeds, or none at all, never lead to it.
TEST_F(JoinFacadeTest, TheBuiltinSeedNameIsAskedOnlyAfterLinkedDynamicSeeds) {
    const std::string builtinFixed = "80813A5C9E0F4B7D21C6E8A9F0B35D73";
    const auto askedBuiltin = [this] {
        for (const auto& n : mem.asked())
            if (n == "st.seeds.test" || (n.size() > 14 && n.compare(n.size() - 14, 14, ".st.seeds.test") == 0))
                return true;
        return false;
    };
    struct Case {
        const char* name;
        std::string seedList;
        std::vector<int> states;         // once the kinds without a timer are done
        std::string firstAsked;          // empty: no DNS question at all
        std::vector<std::string> linked;  // seeds handed out by then
    } cases[] = {
        {"fixed seeds configured", kFixedSeedList, {1, 2, 4}, "", {kFixed}},
        {"nothing configured", "", {1, 2, 4}, "", {builtinFixed}},
        {"a seed domain without seed data, and fixed seeds",
         "<seed-list><seed-srv>nothing.test</seed-srv>" + testsupport::seedXml(kFixed, "198.51.100.90", 443, "udp") +
             "</seed-list>",
         {1, 2, 4},
         "pipinfo.nothing.test",
         {kFixed}},
        {"a seed domain whose seeds were linked", kDynamicAndFixedSeedList, {1, 2}, "pipinfo.good.test",
         {seedHitText(16), seedHitText(17)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(testsupport::initTestConfig(c.seedList), 0);
        // A name that DNS answers: asking it would also link its seed.
        JfsJOIN::setBuiltinStaticSeedName("st.seeds.test");
        {
            std::lock_guard<std::mutex> g(lock);
            states.clear();
        }
        linker->clear();
        mem.clearAsked();
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(statesAre(c.states));
        drain();
        EXPECT_FALSE(askedBuiltin());
        if (c.firstAsked.empty()) {
            EXPECT_TRUE(mem.asked().empty());
        } else {
            ASSERT_FALSE(mem.asked().empty());
            EXPECT_EQ(mem.asked().front(), c.firstAsked);
        }
        EXPECT_EQ(linker->seeds(), c.linked);
        EXPECT_EQ(timer->armedMs(), std::vector<unsigned>{8000});
        std::vector<int> seen = c.states;
        if (c.states.back() == JOIN_DYNAMIC) {
            // Linked dynamic seeds without a join: now the built-in name is asked.
            timer->fire();
            seen.push_back(JOIN_STATIC);
            ASSERT_TRUE(statesAre(seen));
            drain();
            EXPECT_TRUE(askedBuiltin());
            EXPECT_EQ(linker->seeds().back(), seedHitText(32));
        }
        ASSERT_EQ(JfsJOIN::shutdown(true), 0);
        // The end is recorded on the recorder's thread, after shutdown returns:
        // awaited here, or it lands in the next case's list.
        seen.push_back(JOIN_ENDED);
        ASSERT_TRUE(statesAre(seen));
        JprConfig::cleanup();
    }
}

TEST_F(JoinFacadeTest, BadBuiltinSeedSettingsAreLoggedAndSkipped) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    for (const auto& setting : {std::make_pair(std::string("not a hit"), std::string("198.51.100.1")),
                                std::make_pair(std::string("80813A5C9E0F4B7D21C6E8A9F0B35D73"), std::string("300.1.1.1"))}) {
        SCOPED_TRACE(setting.first + " " + setting.second);
        JfsJOIN::setBuiltinFixedSeed(setting.first, setting.second);
        JprLogCapture log;
        {
            std::lock_guard<std::mutex> g(lock);
            states.clear();
        }
        ASSERT_EQ(start(), 0);
        // No fixed seed either: 4 gives nothing and the facade waits in 6 without a timer.
        ASSERT_TRUE(statesAre({1, 2, 4, 6}));
        drain();
        EXPECT_TRUE(timer->armedMs().empty());
        EXPECT_TRUE(log.contains(setting.first == "not a hit" ? "Return Error: unable to create Seed HIT."
                                                               : "Return Error: unable to create Seed Address."));
        ASSERT_EQ(JfsJOIN::shutdown(true), 0);
        ASSERT_TRUE(statesAre({1, 2, 4, 6, 7}));  // the destructor's end
    }
    EXPECT_TRUE(linker->links().empty());
}

TEST_F(JoinFacadeTest, CreationNeedsAConfigurationAndALinker) {
    JprConfig::cleanup();
    EXPECT_EQ(start(), -3);
    EXPECT_FALSE(JfsJOIN::isStarted());
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    JprLogCapture log;
    linker.reset();
    EXPECT_EQ(start(), -3);
    EXPECT_TRUE(log.contains("Return Error: error initializing Seed Manager"));
}

TEST_F(JoinFacadeTest, TheProcessTimerIsArmedAndReleasedAtShutdown) {
    ASSERT_EQ(testsupport::initTestConfig(kFixedSeedList), 0);
    ASSERT_EQ(start(false), 0);
    ASSERT_TRUE(statesAre({1, 2, 4}));
    EXPECT_EQ(JfsJOIN::post4DhtSignal(JOIN_SIG_END), 0);
    ASSERT_TRUE(statesAre({1, 2, 4, 7}));
    EXPECT_EQ(JfsJOIN::shutdown(true), 0);
    EXPECT_EQ(JfsJOIN::post4DhtSignal(JOIN_SIG_JOINED), -101);
}

TEST_F(JoinFacadeTest, TheEndOfAnOrderlyLeaveIsNoIllegalMove) {
    // The leave signals the end and then shuts the facade down; a shutdown
    // without the signal ends it too. Neither is a refused move.
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "end signal, then shutdown" : "shutdown only");
        ASSERT_EQ(testsupport::initTestConfig(kFixedSeedList), 0);
        JprLogCapture log;
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(statesAre({1, 2, 4}));
        if (signalled) {
            EXPECT_EQ(JfsJOIN::post4DhtSignal(JOIN_SIG_END), 0);
            ASSERT_TRUE(statesAre({1, 2, 4, 7}));
        }
        EXPECT_EQ(JfsJOIN::shutdown(true), 0);
        EXPECT_TRUE(statesAre({1, 2, 4, 7}));
        EXPECT_FALSE(log.contains("illegal state update")) << log.text();
        EXPECT_FALSE(log.contains("check if state flow can be relaxed")) << log.text();
        std::lock_guard<std::mutex> g(lock);
        states.clear();
    }
}

// A loss signalled while a kind is being tried is only logged; the wait in
// 6 then asks whether a seed of the round is linked, 2 s after entering it,
// and starts over when none is: the seed is handed on again and again, one
// round per 2 s + 8 s, until it answers. A linked seed ends the retries.
TEST_F(JoinFacadeTest, WhileNoSeedIsLinkedExhaustedTriesItsSeedsAgainEvery2s) {
    ASSERT_EQ(testsupport::initTestConfig(kFixedSeedList), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2, 4}));
    drain();
    ASSERT_EQ(linker->seeds(), std::vector<std::string>{kFixed});
    // The seed's association fails at once; the registry's loss comes in 4.
    JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
    drain();
    EXPECT_FALSE(timer->retryArmed());
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 4, 6}));
    drain();
    EXPECT_EQ(timer->retryArmedMs(), std::vector<unsigned>{2000});
    // Nothing linked: the round again, the seed handed on again.
    timer->fireRetry();
    ASSERT_TRUE(statesAre({1, 2, 4, 6, 2, 4}));
    drain();
    EXPECT_EQ(linker->seeds(), (std::vector<std::string>{kFixed, kFixed}));
    EXPECT_FALSE(timer->retryArmed());
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 4, 6, 2, 4, 6}));
    // The seed answered meanwhile: no new round, and no further retry.
    linker->setLinked({kFixed});
    const int asks = linker->asks();
    timer->fireRetry();
    drain();
    EXPECT_TRUE(statesAre({1, 2, 4, 6, 2, 4, 6}));
    EXPECT_EQ(linker->asks(), asks + 1);
    EXPECT_EQ(linker->seeds().size(), 2u);
    EXPECT_FALSE(timer->retryArmed());
    // Its loss is signalled in 6: over again at once, as before.
    linker->setLinked({});
    JfsJOIN::post4DhtSignal(JOIN_SIG_LOST);
    ASSERT_TRUE(statesAre({1, 2, 4, 6, 2, 4, 6, 2, 4}));
    // A late expiry after a signal moved the state does nothing.
    timer->fireRetry(true);
    drain();
    EXPECT_TRUE(statesAre({1, 2, 4, 6, 2, 4, 6, 2, 4}));
    JfsJOIN::post4DhtSignal(JOIN_SIG_END);
    ASSERT_TRUE(statesAre({1, 2, 4, 6, 2, 4, 6, 2, 4, 7}));
}

// A round that handed on no seed (the only one configured is this host)
// has nothing to retry: 6 waits for a signal, as without seeds.
TEST_F(JoinFacadeTest, ARoundThatHandedOnNoSeedIsNotRetried) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    JfsJOIN::setBuiltinFixedSeed(to_string(*JprConfig::getMyHIT()), "198.51.100.1");
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2, 4}));
    drain();
    EXPECT_TRUE(linker->seeds().empty());
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 4, 6}));
    drain();
    EXPECT_FALSE(timer->retryArmed());
}
