// The seeds of the fuzz target this program links (jelvan_add_fuzz_replay),
// each run through the target's function.
#include <gtest/gtest.h>

#include "JprFuzzReplay.h"

// The program's own seeds folder (its <target>_seeds.cpp).
extern const char* const kFuzzSeedsDir;

TEST(FuzzSeeds, EachRunsThroughTheTarget) {
    EXPECT_GT(jelvan::testsupport::replayFuzzSeeds(kFuzzSeedsDir), 0u) << "no seeds in " << kFuzzSeedsDir;
}
