// The answer codes that cross the management bus: the front end filters what
// the back end sends, the back end what a front end answers, with one rule.
#include <gtest/gtest.h>

#include <cstdint>

#include "JcsTypes.h"

using namespace jelvan;

namespace {

TEST(AnswerCode, OnlyTheCodesBothSidesKnowPass) {
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
    } cases[] = {
        {1, 1}, {2, 2}, {4, 4}, {6, 6}, {8, 8},
        {0x80000000u, 0x80000000u}, {0x80000001u, 0x80000001u}, {0x80000002u, 0x80000002u},
        {0x80000003u, 0x80000003u}, {0x80000004u, 0x80000004u},
        // A cancelled progress display reaches the request it showed.
        {0x90000002u, 0x90000002u},
        // Progress and job answers meant for other places, and anything else.
        {0, 0}, {3, 0}, {5, 0}, {7, 0}, {9, 0}, {16, 0},
        {0x80000005u, 0}, {0x80000006u, 0}, {0x90000000u, 0}, {0x90000001u, 0}, {0x90000003u, 0},
        {0x7FFFFFFFu, 0}, {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(toEventAnswerCode(c.in)), c.out) << std::hex << c.in;
    }
}

}  // namespace
