// Relaying between stacks in network namespaces: B and C both reach A, and
// nftables rules cut the direct path between B and C. Their base exchange,
// DATA sacks and pings go through the overlay and the DC proxy A; pings
// record the route; a HIT nobody has is reported unreachable. Every wait is
// on something the stacks report. Needs root, namespaces and nft.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "PifLabKit.h"

using namespace piflab;

namespace {

const char* const kRelayProgram = PIF_STACK_PROGRAM;
constexpr int kRelayStartMs = 60000;
constexpr int kRelayBexMs = 45000;

class RelayNetns : public ::testing::Test {
protected:
    void SetUp() override {
        mLab = std::make_unique<NetLab>("rly");
        if (!mLab->why().empty()) GTEST_SKIP() << mLab->why();
        JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
    }
    void TearDown() override {
        for (const auto& s : mStacks) EXPECT_EQ(s->sanitizerReport(), "") << "stack on " << s->ns();
    }
    Stack& stack(int host) {
        const std::string ns = mLab->addHost(host);
        EXPECT_FALSE(ns.empty()) << mLab->why();
        mStacks.push_back(std::make_unique<Stack>(*mLab, ns, "stack" + std::to_string(host), kRelayProgram, stackArgs()));
        Stack& s = *mStacks.back();
        EXPECT_TRUE(s.ready(kRelayStartMs)) << s.why();
        return s;
    }
    // a links to b as a seed; both reach ESTABLISHED.
    void establish(Stack& a, Stack& b) {
        ASSERT_TRUE(a.send(a.linkCmd(b)));
        ASSERT_TRUE(a.waitState(b.hit(), kEstablished, kRelayBexMs)) << a.output();
        ASSERT_TRUE(b.waitState(a.hit(), kEstablished, kRelayBexMs)) << b.output();
    }
    // The last line of s's output that starts with prefix; empty when none.
    static std::string lastLine(const Stack& s, const std::string& prefix) {
        std::string found;
        std::istringstream is(s.output());
        for (std::string l; std::getline(is, l);) {
            if (l.rfind(prefix, 0) == 0) found = l;
        }
        return found;
    }
    static std::vector<std::string> words(const std::string& line) {
        std::vector<std::string> out;
        std::istringstream is(line);
        for (std::string w; is >> w;) out.push_back(w);
        return out;
    }
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream ss(text);
        for (std::string w; std::getline(ss, w, ',');) out.push_back(w);
        return out;
    }

    std::unique_ptr<NetLab> mLab;
    std::vector<std::unique_ptr<Stack>> mStacks;
};

}  // namespace

TEST_F(RelayNetns, ACutOffHostIsReachedThroughItsProxy) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    Stack& c = stack(3);
    // B and C never hear each other directly.
    ASSERT_TRUE(mLab->dropFrom(b.ns(), c.ip()));
    ASSERT_TRUE(mLab->dropFrom(c.ns(), b.ip()));
    establish(b, a);
    establish(c, a);

    // B knows C by HIT only: the exchange goes relayed through A.
    ASSERT_TRUE(b.send("open " + c.hit()));
    ASSERT_TRUE(b.waitState(c.hit(), kEstablished, kRelayBexMs)) << b.output() << b.log();
    ASSERT_TRUE(NetLab::waitFor([&] { return c.everReached(b.hit(), kR2Sent) || c.state(b.hit()) == kEstablished; },
                                kRelayBexMs))
        << c.output();
    // The initiator's I1 left through A with A as its reply route, and the
    // responder's R1 went back that way. C may have begun first: it can learn
    // B from A's leaf set.
    const auto sentVia = [&](const Stack& from, const Stack& to) {
        return from.logHas("route local packet (1,S:" + from.hit() + ",R:" + to.hit() + ") via " + a.hit() +
                           " with REPLY_ROUTE");
    };
    const bool bBegan = sentVia(b, c);
    EXPECT_TRUE(bBegan || sentVia(c, b)) << b.log() << c.log();
    const Stack& initiator = bBegan ? b : c;
    const Stack& responder = bBegan ? c : b;
    EXPECT_TRUE(responder.logHas("R1 for " + initiator.hit() + " goes back along REPLY_ROUTE [" + a.hit()))
        << responder.log();
    // Neither has an address of the other; each relays through the DC proxy the other announced.
    b.send("node " + c.hit());
    c.send("node " + b.hit());
    ASSERT_TRUE(NetLab::waitFor([&] { return b.has("NODE " + c.hit()) && c.has("NODE " + b.hit()); }, 10000));
    EXPECT_EQ(lastLine(b, "NODE " + c.hit()), "NODE " + c.hit() + " dc=0 proxy=" + a.hit() + " links=1");
    EXPECT_EQ(lastLine(c, "NODE " + b.hit()), "NODE " + b.hit() + " dc=0 proxy=" + a.hit() + " links=1");

    // DATA sacks both ways arrive whole: the frame's hash at the receiver.
    ASSERT_TRUE(b.send("data " + c.hit() + " 7 1400"));
    ASSERT_TRUE(NetLab::waitFor([&] { return b.has("FRAME 1400 "); }, 10000));
    const std::string frameB = words(lastLine(b, "FRAME 1400 ")).at(2);
    EXPECT_TRUE(NetLab::waitFor([&] { return c.countLines("DATA " + b.hit() + " 1400 " + frameB) == 7; }, 20000))
        << c.output();
    ASSERT_TRUE(c.send("data " + b.hit() + " 5 300"));
    ASSERT_TRUE(NetLab::waitFor([&] { return c.has("FRAME 300 "); }, 10000));
    const std::string frameC = words(lastLine(c, "FRAME 300 ")).at(2);
    EXPECT_TRUE(NetLab::waitFor([&] { return b.countLines("DATA " + c.hit() + " 300 " + frameC) == 5; }, 20000))
        << b.output();

    // A ping records the way there and back.
    ASSERT_TRUE(b.send("ping " + c.hit() + " 1 rr"));
    ASSERT_TRUE(NetLab::waitFor([&] { return b.has("PONG " + c.hit()); }, 20000)) << b.output();
    const auto pong = words(lastLine(b, "PONG " + c.hit()));
    ASSERT_EQ(pong.size(), 6u);
    const auto route = split(pong[4]);
    ASSERT_GE(route.size(), 2u) << pong[4];
    EXPECT_EQ(route[0], a.hit());
    EXPECT_EQ(route[1], c.hit());

    // Now C's own node is B's next hop: an I1 goes to it (through its proxy)
    // without a reply route, and C's R1 goes back without nesting.
    const std::string wrapped = "R1 for " + b.hit() + " goes back along REPLY_ROUTE";
    const std::string routed = "route local packet (2,S:" + c.hit() + ",R:" + b.hit() + ")";
    const auto wrappedBefore = timesOf(c.log(), {wrapped}).size();
    const auto routedBefore = timesOf(c.log(), {routed}).size();
    ASSERT_TRUE(b.send("i1 " + c.hit()));
    EXPECT_TRUE(NetLab::waitFor([&] { return timesOf(c.log(), {routed}).size() > routedBefore; }, 20000)) << c.log();
    EXPECT_TRUE(b.logHas("route local packet (1,S:" + b.hit() + ",R:" + c.hit() + ") via " + c.hit())) << b.log();
    EXPECT_EQ(timesOf(c.log(), {wrapped}).size(), wrappedBefore) << c.log();

    // Once idle, heartbeats go through the proxy (from whichever side's idle
    // timer ends first); they arrive protected by the association (sealed
    // end to end), so they are answered and the association stays up.
    const auto acked = [](const Stack& from, const Stack& to) {
        return from.logHas("acknowledged [L:" + from.hit() + ",R:" + to.hit() + "]");
    };
    EXPECT_TRUE(NetLab::waitFor([&] { return acked(b, c) || acked(c, b); }, 60000)) << b.log() << c.log();
    EXPECT_EQ(b.state(c.hit()), kEstablished);
    EXPECT_EQ(c.state(b.hit()), kEstablished);
}

TEST_F(RelayNetns, APingToAnUnknownHitIsUnreachable) {
    Stack& a = stack(1);
    Stack& b = stack(2);
    establish(b, a);
    // A HIT next to B's own: nobody is closer to it than B and A.
    std::string nobody = b.hit();
    nobody.back() = nobody.back() == '0' ? '1' : '0';
    ASSERT_TRUE(b.send("ping " + nobody));
    EXPECT_TRUE(NetLab::waitFor([&] { return b.has("UNREACH " + nobody); }, 20000)) << b.output() << b.log();
    // A HIT nearer to A: A reports it.
    std::string nearA = a.hit();
    nearA.back() = nearA.back() == '0' ? '1' : '0';
    ASSERT_TRUE(b.send("ping " + nearA));
    EXPECT_TRUE(NetLab::waitFor([&] { return b.has("UNREACH " + nearA); }, 20000)) << b.output() << a.log();
}
