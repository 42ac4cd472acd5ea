#pragma once
// The fixture of the tests that run pif_stack programs on a lab (a bridge of
// network namespaces, 198.51.100.0/24): stacks on numbered hosts that must
// come up, a seed link brought to ESTABLISHED on both ends, and what the
// machine offers (tshark, nft). Skips without root and namespaces.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PifLabKit.h"

namespace piflab {

const char* const kProgram = PIF_STACK_PROGRAM;
constexpr int kStartMs = 60000;
constexpr int kBexMs = 30000;
// Waits that read a capture with tshark, slow on a loaded machine.
constexpr int kCaptureMs = 90000;

// A stack's options plus the association's schedules five times faster,
// each keeping its shape: for the tests that wait out heartbeats, a
// heartbeat's attempts, a sticky link's I1s or the responder's R2 wait.
inline std::vector<std::string> fastTimers(std::vector<std::string> more = {}) {
    more.insert(more.end(), {"--timers-divided-by", "5"});
    return more;
}

class PifNetns : public ::testing::Test {
protected:
    void SetUp() override {
        mLab = std::make_unique<NetLab>("pif");
        if (!mLab->why().empty()) GTEST_SKIP() << mLab->why();
    }
    void TearDown() override {
        for (const auto& s : mStacks) EXPECT_EQ(s->sanitizerReport(), "") << "stack on " << s->ns();
    }
    // A stack on host n; fails the test when it does not come up.
    Stack& stack(int host, const std::vector<std::string>& more = {}) {
        const std::string ns = hostNs(host);
        mStacks.push_back(std::make_unique<Stack>(*mLab, ns, "stack" + std::to_string(mStacks.size()), kProgram,
                                                  stackArgs(more)));
        Stack& s = *mStacks.back();
        EXPECT_TRUE(s.ready(kStartMs)) << s.why();
        return s;
    }
    std::string hostNs(int host) {
        auto it = mHosts.find(host);
        if (it != mHosts.end()) return it->second;
        const std::string ns = mLab->addHost(host);
        EXPECT_FALSE(ns.empty()) << mLab->why();
        mHosts[host] = ns;
        return ns;
    }
    // a links to b as a seed; both reach ESTABLISHED.
    void establish(Stack& a, Stack& b) {
        ASSERT_TRUE(a.send(a.linkCmd(b)));
        ASSERT_TRUE(a.waitState(b.hit(), kEstablished, kBexMs)) << a.output();
        ASSERT_TRUE(b.waitState(a.hit(), kEstablished, kBexMs)) << b.output();
    }

    std::unique_ptr<NetLab> mLab;
    std::map<int, std::string> mHosts;
    std::vector<std::unique_ptr<Stack>> mStacks;
};

}  // namespace piflab
