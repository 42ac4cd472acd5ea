// The facade's life cycle: its state table and states, the operation-id
// counter (first id, reserved ids, wrap, concurrent callers), operations
// before start and after shutdown, and the slave bus.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "JdbTestEnv.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;

TEST(JdbJoid, FirstIdOfTheProcessIsTwo) {
    // A fresh process: other tests of this program have taken ids already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, because the ids it drew are not visible to the
    // parent. It exits with 0 only if the first two are 2 and 3.
    EXPECT_EXIT(
        {
            const int a = JfsDhtCmd::get_next_JOID();
            const int b = JfsDhtCmd::get_next_JOID();
            std::exit(a == 2 && b == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JdbJoid, SkipsTheReservedIdsAndWrapsToZero) {
    // The constructor takes the last id used, so next() starts one above it. The seed is -277 as a
    // signed number: next() gives -276, passes over the reserved -275 and -274, and goes on with
    // -273.
    JdbJoidCounter nearReserved(0xFFFFFEEBu);
    EXPECT_EQ(static_cast<std::uint32_t>(nearReserved.next()), 0xFFFFFEECu);
    EXPECT_EQ(static_cast<std::uint32_t>(nearReserved.next()), 0xFFFFFEEFu);  // -273 after -276
    EXPECT_EQ(nearReserved.next(), -272);

    // Counting is done on unsigned 32-bit values, where the step from 0xFFFFFFFF to 0 is well
    // defined.
    JdbJoidCounter nearWrap(0xFFFFFFFEu);
    EXPECT_EQ(static_cast<std::uint32_t>(nearWrap.next()), 0xFFFFFFFFu);
    EXPECT_EQ(nearWrap.next(), 0);  // 0 is an ordinary id
    EXPECT_EQ(nearWrap.next(), 1);
}

TEST(JdbJoid, ConcurrentCallersNeverShareAnId) {
    constexpr int kThreads = 8;
    constexpr int kEach = 20000;
    // The start lies 80000 below the first reserved id and 160000 ids are drawn, so the threads
    // are still competing when the reserved ids are passed.
    JdbJoidCounter counter(0xFFFFFEEDu - kThreads * kEach / 2);  // the run crosses the reserved ids
    std::vector<std::vector<std::int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop changes it. Each thread appends to its
        // own vector, which leaves the counter as the only object they all modify.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(counter.next());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::int32_t> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    // The set drops duplicates, so a shared id would make it smaller than 160000.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(all.count(-275), 0u);
    EXPECT_EQ(all.count(-274), 0u);
}

TEST(JfsDhtCmd, StateTableAllowsExactlyFourMoves) {
    const auto table = JfsDhtCmd::buildDhtStateFlowTable();
    ASSERT_EQ(table.size(), 4u);
    for (int from = 0; from < 4; ++from) {
        ASSERT_EQ(table[from].size(), 4u);
        for (int to = 0; to < 4; ++to) {
            // Rows are the old state and columns the new one. State 0 takes part in no move, no
            // state may move to itself, and 3 to 1 is what lets a facade be built again after a
            // shutdown.
            const bool allowed = (from == 1 && to == 2) || (from == 1 && to == 3) || (from == 2 && to == 3) ||
                                 (from == 3 && to == 1);
            EXPECT_EQ(table[from][to], allowed ? SFSM_ALLOWED : SFSM_ILLEGAL) << from << "->" << to;
        }
    }
}

TEST(JfsDhtCmd, GoesFromConstructedToReadyToDestroyed) {
    JprLogCapture log;
    auto bus = Channel::createSolo("App.Msg.Bus");
    Collector<std::pair<int, int>> moves;
    auto thread = moves.thread();

    // 1 -> 2 in create, on the work thread.
    JfsDhtCmd::Ptr made;
    auto worker = JpsThread::create("state test");
    ASSERT_TRUE(runOn(worker, [&] { made = JfsDhtCmd::create(worker, bus); }));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->get_MyState(), DHT_STATE_READY);
    // The refused move returns a negative value and leaves the state at 2, which the report on
    // registration below confirms.
    EXPECT_LT(made->update_MyState(DHT_STATE_CONSTRUCTED), 0);  // 2 -> 1 is illegal
    EXPECT_TRUE(log.contains("illegal state update: 1 (currState=2"));
    auto cb = JpcAsFunc2<DhtStateType, DhtStateType>::create(
        thread, [&moves](DhtStateType o, DhtStateType n) { moves.add({o, n}); });
    made->reg_MyStateUpdateCB(cb);
    // 2 -> 3 in the destructor, on the work thread.
    ASSERT_TRUE(runOn(worker, [&] { made.reset(); }));
    // Two reports are expected: one made by the registration itself and one by the destruction.
    ASSERT_TRUE(moves.waitCount(2));
    EXPECT_EQ(moves.at(0), std::make_pair(2, 2));  // the registration reports the current state
    EXPECT_EQ(moves.at(1), std::make_pair(2, 3));
    worker->join();
}

TEST(JfsDhtCmd, StartupGivesTheReadySingletonOnItsNamedThread) {
    auto bus = Channel::createSolo("App.Msg.Bus");
    // This holds only if the earlier tests in the process left no singleton behind, so a test that
    // starts one must also shut it down.
    EXPECT_FALSE(JfsDhtCmd::isReady());
    // With no thread given, startup makes its own, whose name is checked below.
    ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus), 0);
    EXPECT_TRUE(JfsDhtCmd::isReady());
    EXPECT_EQ(JfsDhtCmd::getCurrState(), DHT_STATE_READY);
    EXPECT_EQ(JfsDhtCmd::sgetWorkThrdPtr()->getName(), "DHT Cmd Dispatcher Facade");
    // A second startup is refused while the singleton exists.
    EXPECT_EQ(JfsDhtCmd::startup(nullptr, bus), -1);
    EXPECT_EQ(JfsDhtCmd::shutdown(true), 0);
    EXPECT_FALSE(JfsDhtCmd::isReady());
}

TEST(JfsDhtCmd, OperationsBeforeStartAndAfterShutdownReturnMinus101WithoutCallback) {
    ids();
    Collector<int> statuses;
    Collector<GDatumQs_info::ConstPtr> gets;
    const JdbHitCPtr me = ids().alice->refHITPtr();
    // The same calls run twice, before the first start and after a shutdown, and must give the
    // same answer both times.
    auto runAll = [&] {
        std::vector<int> r;
        r.push_back(JfsDhtCmd::put(me, "k", "v", "", 0, "", 60, statuses.cb()));
        r.push_back(JfsDhtCmd::get(me, "k", gets.cb()));
        r.push_back(JfsDhtCmd::remove(me, "k", "token", "", 60, statuses.cb()));
        r.push_back(JfsDhtCmd::dtmSave("d", "h", statuses.cb()));
        r.push_back(JfsDhtCmd::addMyHI(ids().alice, statuses.cb()));
        r.push_back(JfsDhtCmd::removeAllGotBySelf(me, "k", nullptr, 60, statuses.cb()));
        r.push_back(JfsDhtCmd::post2Sub(me, me, "t", 60u, JdbHitSet(), nullptr, statuses.cb()));
        r.push_back(JfsDhtCmd::post2ListACL(me, "t", nullptr));
        // waitedPut must return at once too, and not wait for an answer that nobody will send.
        r.push_back(JfsDhtCmd::waitedPut(me, "k", "v", "", 0, 60, 30));
        return r;
    };
    for (int r : runAll()) EXPECT_EQ(r, -101);

    auto bus = Channel::createSolo("App.Msg.Bus");
    ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus), 0);
    ASSERT_EQ(JfsDhtCmd::shutdown(true), 0);
    for (int r : runAll()) EXPECT_EQ(r, -101);

    // Both collectors are flushed first, so that a callback still queued would count against the
    // zeros below.
    EXPECT_TRUE(statuses.flush());
    EXPECT_TRUE(gets.flush());
    EXPECT_EQ(statuses.count(), 0u);
    EXPECT_EQ(gets.count(), 0u);
}

TEST(JfsDhtCmd, SlaveBusToNowhereIsEmptyAndLogged) {
    JprLogCapture log;
    auto thread = JpsThread::create("slave test");
    JfsDhtCmd::Ptr made;
    // Port 1 on loopback: nothing listens there, the connect is refused at once.
    ASSERT_TRUE(runOn(thread, [&] { made = JfsDhtCmd::createSlaveBus(thread, "127.0.0.1", 1); }));
    // A failed connect gives an empty pointer rather than an exception, so callers have to test
    // the result.
    EXPECT_FALSE(made);
    EXPECT_TRUE(log.contains("unable to create Slave bus for DHT Cmd Dispatcher Facade (127.0.0.1:1)"));
    thread->join();
}
