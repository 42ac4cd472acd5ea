// The seeds of the fuzz target this program links (jelvan_add_fuzz_replay),
// each run through the target's function.
#include <gtest/gtest.h>

#include "JprFuzzReplay.h"

TEST(FuzzSeeds, EachRunsThroughTheTarget) {
    EXPECT_GT(jelvan::testsupport::replayFuzzSeeds(QBX_FUZZ_SEEDS), 0u) << "no seeds in " << QBX_FUZZ_SEEDS;
}
