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

// Both sides check certificates; the fake service accepts a datum as the
// real one would (creation + TTL), except nonce 99, a forgery.
struct CertPair : Pair {
    CertPair() : Pair(Env::ca, Env::cb) {
        for (Node* n : {A.get(), B.get()}) {
            n->host.certCheck = true;
            n->host.certService = true;
            n->host.cert.examine = [](const JtvVal_DHT_DATUM& d) -> std::int64_t {
                if (d.getNonce() == 99) return -2;
                return d.getCreationTime() + static_cast<std::int64_t>(d.getTTL()) * kSec;
            };
        }
    }
    // B sends A one UPDATE request now.
    void bSendsUpdate() {
        lb()->fsm.refUpdateMgr().queueUpdate(nullptr, 0);
        sched().runFor(10 * kMs);
    }
};

}  // namespace assoctest
