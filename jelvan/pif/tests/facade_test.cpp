// The facade "PIF Facade" itself: its flow table, its state moves with the
// callbacks they reach, the posting operations and pipe2xmit, on the real
// singleton (started and stopped per test) over a real UDP endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "JfsPIF.h"
#include "JprLogCapture.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kFacadeEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Records (old, new) of every state change, on a thread of its own.
struct StateLog {
    // The callback runs here, away from the facade's thread, so moves is shared between threads
    // and is touched under m.
    JpsThread::Ptr thread = JpsThread::create("state log");
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> moves;
    JfsPIF::StateCallback callback() {
        // The function holds a bare this, so a StateLog has to be declared before the facade that
        // calls it and outlive it.
        return JpcAsFunc2<PifStateType, PifStateType>::create(thread, [this](PifStateType o, PifStateType n) {
            std::lock_guard<std::mutex> g(m);
            moves.emplace_back(o, n);
            cv.notify_all();
        });
    }
    // Counts moves since construction, not since the last call: waitFor(1) followed by waitFor(5)
    // waits for four more. Gives false after ten seconds.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return moves.size() >= n; });
    }
    // Joined in the destructor body, while m, cv and moves still exist for a callback that is
    // running.
    ~StateLog() { thread->join(); }
};

// Starts the facade on loopback for one test and stops it after.
struct Facade {
    std::shared_ptr<jich::JchChannel<std::uint8_t>> channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    // What startup returned, 0 for success. A constructor cannot use ASSERT, so each test checks
    // this first, and the destructor stops only what did start.
    int started;
    explicit Facade(const JfsPIF::ConnErrorCallback& cb = JfsPIF::ConnErrorCallback()) {
        JfsPIF::Options o;
        o.bindIPv4 = "127.0.0.1";
        o.udpPortMin = 20000;
        o.udpPortMax = 60000;
        started = JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, cb, o);
    }
    ~Facade() {
        if (started == 0) JfsPIF::shutdown(true);
    }
    // Asks on the facade's own thread, behind the jobs posted before it, so a call also serves as
    // a barrier: once it answers, the earlier posts have taken effect. The -1 lies outside the
    // table's states 0 to 6.
    static int state() {
        return JfsPIF::pipe2run<int>([](const JfsPIF::Ptr& p) { return static_cast<int>(p->get_MyState()); }, -1, 5);
    }
};

}  // namespace

TEST(PifFacade, FlowTableAllowsExactlyTheListedMoves) {
    const auto table = JfsPIF::buildPifStateFlowTable();
    // Pairs of (from, to), 17 of the 49 cells. No pair starts at 0 or 6, so nothing leaves those
    // states, and none leads back to 1. Only 3 and 5 may follow themselves.
    const std::set<std::pair<int, int>> allowed = {{1, 2}, {1, 5}, {1, 6}, {2, 3}, {2, 4}, {2, 6},
                                                   {3, 2}, {3, 3}, {3, 4}, {3, 6}, {4, 2}, {4, 3},
                                                   {4, 5}, {4, 6}, {5, 2}, {5, 5}, {5, 6}};
    // Fatal, as is the check of each row, because the loops index up to 6.
    ASSERT_EQ(table.size(), 7u);
    for (int from = 0; from < 7; ++from) {
        ASSERT_EQ(table[from].size(), 7u);
        for (int to = 0; to < 7; ++to) {
            EXPECT_EQ(table[from][to], allowed.count({from, to}) ? SFSM_ALLOWED : SFSM_ILLEGAL)
                << from << " -> " << to;
        }
    }
}

TEST(PifFacade, StatesMoveAsTheTableSaysAndEndClosed) {
    // Outside the block, so that it is still there for the last move, which the end of the facade
    // causes.
    StateLog states;
    JprLogCapture log;
    {
        Facade f;
        ASSERT_EQ(f.started, 0);
        EXPECT_EQ(Facade::state(), PIF_STARTED);
        ASSERT_EQ(JfsPIF::post2regStateUpdateCB(states.callback()), 0);
        ASSERT_TRUE(states.waitFor(1));  // (1, 1) at registration
        // The 0 says only that the job was queued. The refusal of 1 -> 3 shows in the unchanged
        // state and in the log, which can be read once state() has answered.
        EXPECT_EQ(JfsPIF::post2setCurrState(PIF_PEERED), 0);  // a peer before any link: refused
        EXPECT_EQ(Facade::state(), PIF_STARTED);
        EXPECT_TRUE(log.contains("illegal state update: 3 (currState=1"));
        EXPECT_TRUE(log.contains("check if state flow can be relaxed"));
        JfsPIF::post2setCurrState(PIF_LINKED);
        JfsPIF::post2setCurrState(PIF_LINKED);  // illegal, stays 2
        JfsPIF::post2setCurrState(PIF_PEERED);
        JfsPIF::post2setCurrState(PIF_PEERED);  // every further peer notifies again
        EXPECT_EQ(Facade::state(), PIF_PEERED);
    }
    // The fifth move comes from the shutdown at the end of the block and is delivered on the log's
    // thread, so it has to be waited for.
    ASSERT_TRUE(states.waitFor(5));
    std::lock_guard<std::mutex> g(states.m);
    // Five states were posted, but 1 -> 3 and 2 -> 2 were refused and leave no entry. The
    // remaining three stand between the report at registration and the closing 3 -> 6.
    EXPECT_EQ(states.moves, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 6}}));
}

TEST(PifFacade, PostingOperations) {
    JprLogCapture log;
    {
        Facade f;
        ASSERT_EQ(f.started, 0);
        // A null message is accepted by the post and found only when the job runs, hence 0 here
        // and an error line in the log later.
        EXPECT_EQ(JfsPIF::post2sendSack(JioSack::ConstPtr()), 0);
        EXPECT_EQ(JfsPIF::post4gotConnError(27, "Incompatible Protocol Version", peerHIT(1),
                                            JprConfig::getMyHIT()),
                  0);
        EXPECT_EQ(JfsPIF::post2recvDefraggedMsg(JioMeta::ConstPtr()), 0);
        EXPECT_EQ(JfsPIF::post2recvDefraggedMsg(JipPacket::ConstPtr()), 0);
        Facade::state();  // the queue ran
    }
    EXPECT_TRUE(log.contains("Return Error: null msg detected"));
    EXPECT_TRUE(log.contains("Return Error: NULL inbound meta message detected"));
    EXPECT_TRUE(log.contains("Return Error: NULL packet detected"));
    // Gone: posts are refused.
    EXPECT_EQ(JfsPIF::post2sendSack(JioSack::ConstPtr()), -101);
    EXPECT_EQ(JfsPIF::post2linkSeed(peerHIT(2), JprConfig::getMyHIT(), {}), -101);
}

TEST(PifFacade, ConnectionErrorsReachTheRegisteredCallbackOnItsThread) {
    auto cbThread = JpsThread::create("session");
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    // The function refers to locals of this test, so cbThread is joined at the end, before they go
    // out of scope.
    auto cb = JprAsFunc4<RcvStatus, std::string, JipHIT::ConstPtr, JipHIT::ConstPtr>::create(
        cbThread, [&](RcvStatus s, std::string text, JipHIT::ConstPtr peer, JipHIT::ConstPtr) {
            EXPECT_TRUE(cbThread->isCurrentThread());
            std::lock_guard<std::mutex> g(m);
            got.push_back(std::to_string(s) + " " + text + " " + to_string(*peer));
            cv.notify_all();
        });
    JprLogCapture log;
    {
        Facade f(cb);
        ASSERT_EQ(f.started, 0);
        EXPECT_EQ(JfsPIF::post4gotConnError(27, "Incompatible Protocol Version", peerHIT(3), JprConfig::getMyHIT()),
                  0);
        std::unique_lock<std::mutex> g(m);
        // The predicate covers a callback that ran before the wait began, whose notification would
        // otherwise be missed.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !got.empty(); }));
        EXPECT_EQ(got[0], "27 Incompatible Protocol Version " + to_string(*peerHIT(3)));
        g.unlock();
        // Replacing a callback succeeds and logs one line. The count of 1 below also shows that
        // the registration at startup logged none.
        EXPECT_EQ(JfsPIF::pipe2run<int>([&](const JfsPIF::Ptr& p) { return p->setConnErrorCallback(cb); }, -1, 5), 0);
    }
    EXPECT_EQ(log.count("overwrite existing ConnError Callback"), 1u);
    cbThread->join();
}

TEST(PifFacade, Pipe2XmitAnswersOrGivesEightAfterASecond) {
    Facade f;
    ASSERT_EQ(f.started, 0);
    const auto pkt = JipPacket::ConstPtr(JipPacket::createBlank(JipPacket::pktype_I1, JprConfig::getMyHIT(), peerHIT(4)));
    // UDP needs no listener on port 9: sent means handed to the socket, not received.
    EXPECT_EQ(JfsPIF::pipe2xmit<JipPacket>(udpAddr("127.0.0.1", 9), pkt), MRUA_SENT);
    EXPECT_EQ(JfsPIF::pipe2xmit<JipPacket>(JioAddr::Ptr(), pkt), MRUA_TYPE_UNSUPPORTED);
    // On the facade's thread it transmits directly.
    EXPECT_EQ(JfsPIF::pipe2run<int>(
                  [&](const JfsPIF::Ptr&) { return static_cast<int>(JfsPIF::pipe2xmit<JipPacket>(udpAddr("127.0.0.1", 9), pkt)); },
                  -1, 5),
              MRUA_SENT);
    // A busy facade thread: no answer within the second.
    std::atomic<bool> release{false};
    // Holds the facade's thread until release is set, which must come after the check below, or
    // the transmit could be answered.
    JfsPIF::post2run([&](const JfsPIF::Ptr&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(JfsPIF::pipe2xmit<JipPacket>(udpAddr("127.0.0.1", 9), pkt), MRUA_NO_ANSWER);
    release = true;
}

// ---- outbound sacks posted from other threads ------------------------------------------

namespace {

// A DATA sack to this host itself (the router hands it straight to inbData),
// its frame numbered: producer, then sequence number.
std::shared_ptr<const JioData> numberedSack(std::uint8_t producer, std::uint32_t seq) {
    // Five bytes, high byte of the number first: producer 2 with number 4999 (0x1387) gives 02 00
    // 00 13 87. Arrivals::add reads the same layout back.
    auto frame = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        producer, static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
        static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)});
    return JioData::create(JprConfig::getMyHIT(), JprConfig::getMyHIT(), frame, JioLinkIf::ConstPtr(),
                           JioAddr::Ptr());
}

// What inbData saw, per producer: the sequence numbers in arrival order.
struct Arrivals {
    std::mutex m;
    std::condition_variable cv;
    std::map<int, std::vector<std::uint32_t>> seqs;
    // Counts every arrival, also a frame of another length that seqs leaves out, so a stray frame
    // shows as a difference between the two.
    std::size_t total = 0;
    void add(const JioData& d) {
        const std::uint8_t* p = d.frameData();
        std::lock_guard<std::mutex> g(m);
        if (d.getPktLength() == 5) {
            seqs[p[0]].push_back(std::uint32_t(p[1]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 8 | p[4]);
        }
        ++total;
        cv.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return total >= n; });
    }
};

// Keeps a reference to arrivals, so the Arrivals must be declared first: locals go in reverse
// order, and the facade then stops before its receiver disappears.
struct DataFacade {
    std::shared_ptr<jich::JchChannel<std::uint8_t>> channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    int started;
    explicit DataFacade(Arrivals& arrivals) {
        JfsPIF::Options o;
        o.bindIPv4 = "127.0.0.1";
        o.udpPortMin = 20000;
        o.udpPortMax = 60000;
        o.inbData = [&arrivals](const std::shared_ptr<const JioData>& d) { arrivals.add(*d); };
        started = JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, JfsPIF::ConnErrorCallback(), o);
    }
    ~DataFacade() {
        // Tests here also stop the facade themselves. The check makes this a fallback for a test
        // that an ASSERT ended early.
        if (started == 0 && JfsPIF::isStarted()) JfsPIF::shutdown(true);
    }
};

}  // namespace

TEST(PifFacade, SacksPostedByManyThreadsArriveOncePerPosterInOrder) {
    Arrivals arrivals;
    DataFacade f(arrivals);
    ASSERT_EQ(f.started, 0);
    constexpr int kProducers = 4;
    constexpr std::uint32_t kEach = 5000;
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &refused] {
            for (std::uint32_t i = 0; i < kEach; ++i) {
                // Counted instead of asserted, since an ASSERT in this thread would only leave the
                // lambda and not end the test.
                if (JfsPIF::post2sendSack(numberedSack(static_cast<std::uint8_t>(p), i)) != 0) ++refused;
                // Now and then other jobs go between the sacks.
                if (i % 500 == 0) JfsPIF::post2setCurrState(PIF_STARTED);
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(arrivals.waitFor(kProducers * kEach)) << arrivals.total;
    EXPECT_EQ(Facade::state(), PIF_STARTED);  // the queue ran dry
    std::lock_guard<std::mutex> g(arrivals.m);
    EXPECT_EQ(arrivals.total, std::size_t(kProducers) * kEach);
    for (int p = 0; p < kProducers; ++p) {
        const auto& got = arrivals.seqs[p];
        ASSERT_EQ(got.size(), kEach) << p;
        // Together with the size, got[i] == i rules out loss, repeats and reordering within one
        // producer. Nothing is asked about the order between producers.
        for (std::uint32_t i = 0; i < kEach; ++i) ASSERT_EQ(got[i], i) << "producer " << p;
    }
    JfsPIF::shutdown(true);
}

TEST(PifFacade, StoppingWhileSacksArePostedEndsCleanlyAndTheNextFacadeSends) {
    for (int round = 0; round < 3; ++round) {
        Arrivals arrivals;
        DataFacade f(arrivals);
        ASSERT_EQ(f.started, 0);
        std::atomic<bool> stop{false};
        // posted follows the last accepted post and stands still once posts are refused; attempts
        // goes on rising and shows that the producer is still running.
        std::atomic<std::uint32_t> posted{0}, attempts{0};
        std::thread producer([&] {
            for (std::uint32_t i = 0; !stop.load(); ++i) {
                // Written after the post returns, so a sack can arrive before it is counted. The
                // two are compared only after the join.
                if (JfsPIF::post2sendSack(numberedSack(9, i)) == 0) posted = i + 1;
                attempts = i + 1;
            }
        });
        // Makes sure the shutdown falls into a running stream of sacks.
        ASSERT_TRUE(arrivals.waitFor(100));
        JfsPIF::shutdown(true);
        // The producer goes on posting into the stopped facade for a while.
        const std::uint32_t atStop = attempts.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline only ends the loop; the check after the join tells whether the 1000 further
        // attempts were made.
        while (attempts.load() < atStop + 1000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        stop = true;
        // Must come before the next facade starts, or this producer's sacks would be accepted by
        // that one.
        producer.join();
        EXPECT_GE(attempts.load(), atStop + 1000);
        {
            std::lock_guard<std::mutex> g(arrivals.m);
            const auto& got = arrivals.seqs[9];
            // Sacks accepted but not yet delivered may be lost in the shutdown, but only from the
            // end: with 350 posted, 340 arrivals must be numbers 0 to 339.
            EXPECT_LE(got.size(), std::size_t(posted.load()));
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << round;
        }
        // A new facade takes sacks at once: nothing waits on a drain of the last one.
        Arrivals next;
        // Starts while f is still in scope but already stopped; both stand for the same singleton.
        DataFacade g2(next);
        ASSERT_EQ(g2.started, 0);
        EXPECT_EQ(JfsPIF::post2sendSack(numberedSack(1, 77)), 0);
        ASSERT_TRUE(next.waitFor(1)) << round;
        {
            std::lock_guard<std::mutex> g(next.m);
            // Exactly this one sack: a leftover from the stopped facade would appear under
            // producer 9 and could have ended the wait early.
            EXPECT_EQ(next.seqs[1], std::vector<std::uint32_t>{77});
        }
        // After this, the destructors of g2 and f both find nothing started, and the next round
        // begins with no facade.
        JfsPIF::shutdown(true);
    }
}
