/*
 * Checks the session's flow-rule table cell by cell against a hand-written list of allowed moves,
 * so a move added or dropped on one side alone fails.
 */
#include <gtest/gtest.h>

#include "QbxSessionTypes.h"

using namespace jelvan;

// The allowed moves of the session, row by row; every other cell is illegal.
TEST(SessionFlowRules, TableOfAllowedMoves) {
    // The row is the state left, the entries are the states that may follow. Row 2 holds 1, 3 and
    // 10, so 2->3 is allowed and 2->4 illegal. States 1 and 8 may also follow themselves.
    const std::vector<std::vector<int>> allowed = {
        {},                                  // 0
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},     // 1
        {1, 3, 10},                          // 2
        {1, 5, 10},                          // 3
        {1, 2, 5, 10},                       // 4
        {4, 6, 10},                          // 5
        {4, 7, 10},                          // 6
        {4, 8, 10},                          // 7
        {8, 9, 10},                          // 8
        {1, 4, 10},                          // 9
        {11, 12},                            // 10
        {12},                                // 11
        {},                                  // 12
    };
    const QbxStateFSM::Table t = QbxUtils::createQbxStFlowRules();
    // The sizes are asserted, not just expected, because the loops index 13 by 13 cells and would
    // read past a smaller table.
    ASSERT_EQ(t.size(), 13u);
    for (int from = 0; from < 13; ++from) {
        ASSERT_EQ(t[from].size(), 13u);
        for (int to = 0; to < 13; ++to) {
            const bool ok = std::find(allowed[from].begin(), allowed[from].end(), to) != allowed[from].end();
            EXPECT_EQ(t[from][to], ok ? SFSM_ALLOWED : SFSM_ILLEGAL) << from << "->" << to;
        }
    }
}
