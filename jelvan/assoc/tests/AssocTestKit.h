#pragma once
// The association's tests: the simulation kit plus the identities made
// once per test program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AssocSimKit.h"

namespace assoctest {

class Env : public ::testing::Environment, public Ids {
public:
    void SetUp() override {
        // QBX_TEST_LOG=1 shows the debug log on standard error.
        if (const char* v = std::getenv("QBX_TEST_LOG"); v && *v == '1') {
            JprLog::instance().setLogLevel(JLL_DEBUG);
            JprLog::instance().setSend2StdErr(true);
        }
        Ids::make();
    }
    void TearDown() override { Ids::clear(); }
};

}  // namespace assoctest
