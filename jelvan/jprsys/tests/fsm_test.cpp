/*
 * Tests JpcSimpleFSM, a state machine whose table, indexed by current and then new state, decides
 * what updateState does. Allowed moves are reported to the registered callbacks, which run at once
 * on their own thread and are posted to it from elsewhere.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "JpcSimpleFSM.h"
#include "JprLogCapture.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// kStates is the number of states, 6, and so the first index outside the table.
enum TestState : int { S0, S1, S2, S3, S4, S5, kStates };
using Fsm = JpcSimpleFSM<TestState>;

// Runs fn on a worker thread so that callbacks bound to it run directly.
template <class Fn>
void onThread(const JpsThread::Ptr& t, Fn fn) {
    // done makes the caller wait until fn has run, since the job uses fn by reference.
    auto done = PipeTObj<int>::create(0);
    t->post([&] {
        fn();
        done->write(1);
    });
    done->read(-1);
}

}  // namespace

TEST(JpcSimpleFSM, CellValuesDecideTheOutcome) {
    struct Case {
        int cell;
        int result;
        TestState after;
        const char* line;
    } cases[] = {
        {SFSM_ALLOWED, 0, S3, nullptr},
        {SFSM_IGNORED, 1, S2, "state update ignored: 3 (currState=2)"},
        {SFSM_ILLEGAL, -1, S2, "illegal state update: 3 (currState=2"},
        {7, -2, S2, "unknown state flow type: 7 (3,2)"},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        Fsm::Table table = Fsm::buildTable(kStates, {});
        // Only this cell is changed, and each case asks for the move from S2 to S3. The value 7 is
        // no known flow type and must give -2 with the state kept.
        table[S2][S3] = static_cast<SFSMStateFlowType>(c.cell);
        Fsm fsm(S2, table);
        EXPECT_EQ(fsm.updateState(S3), c.result) << c.cell;
        EXPECT_EQ(fsm.getState(), c.after) << c.cell;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        }
        EXPECT_EQ(log.contains("check if state flow can be relaxed"), c.cell == SFSM_ILLEGAL);
    }
}

TEST(JpcSimpleFSM, CallbacksSeeEveryAllowedMoveInRegistrationOrder) {
    JpsThread::Ptr t = JpsThread::create("fsm owner");
    std::vector<std::string> seen;
    // The {S3, S3} entry allows a move from S3 to itself, which yields the 33 entries in seen.
    Fsm fsm(S2, Fsm::buildTable(kStates, {{S2, S3}, {S3, S3}}));
    onThread(t, [&] {
        for (const char* name : {"A", "B", "C"}) {
            auto cb = JpcAsFunc2<TestState, TestState>::create(t, [&, name](TestState o, TestState n) {
                seen.push_back(std::string(name) + std::to_string(o) + std::to_string(n));
            });
            EXPECT_EQ(fsm.addUpdater(cb), 1);  // ran at once on this thread
        }
        EXPECT_EQ(fsm.updateState(S3), 0);
        EXPECT_EQ(fsm.updateState(S3), 0);  // an allowed diagonal move
    });
    t->join();
    // Read after the join, so the worker no longer writes to seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"A22", "B22", "C22", "A23", "B23", "C23", "A33", "B33", "C33"}));
}

TEST(JpcSimpleFSM, CallbackOfAnotherThreadIsPosted) {
    JpsThread::Ptr other = JpsThread::create("fsm listener");
    Fsm fsm(S5, Fsm::buildTable(kStates, {{S5, S1}}));
    auto pipe = PipeTObj<int>::create(-1);
    auto cb = JpcAsFunc2<TestState, TestState>::create(other, [&](TestState o, TestState n) {
        pipe->write(o * 10 + n);
    });
    // 0 means posted; 1 would mean that it ran directly.
    EXPECT_EQ(fsm.addUpdater(cb), 0);
    EXPECT_EQ(pipe->read(-1), 55);
    EXPECT_EQ(fsm.updateState(S1), 0);
    EXPECT_EQ(pipe->read(-1), 51);
    other->join();
}

TEST(JpcSimpleFSM, StateOutsideTheTableThrowsAndChangesNothing) {
    Fsm fsm(S1, Fsm::buildTable(kStates, {{S1, S2}}));
    EXPECT_THROW(fsm.updateState(kStates), std::out_of_range);
    EXPECT_EQ(fsm.getState(), S1);
}
