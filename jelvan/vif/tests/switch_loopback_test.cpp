// The switch on the real packet interface: this process's stack on
// 127.0.0.1 and a pif_stack program as the buddy's machine. A frame handed to
// the switch leaves as a DATA sack to the buddy's HIT and arrives there byte
// for byte; the buddy's sacks reach the switch with the buddy's HIT, and,
// handed over a receive batch at a time, as runs of frames whose first
// carries the HITs and whose buffers nothing else holds.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sstream>

#include "JfsPIF.h"
#include "JpiLink.h"
#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::JprTestHelperProc;
using jelvan::testsupport::NetLab;

namespace {

constexpr int kLoopWaitMs = 60000;
constexpr int kLoopWaitSec = kLoopWaitMs / 1000;

// The buddy's machine: a pif_stack program in a directory of its own, its
// standard input and output on pipes.
class Peer {
public:
    Peer()
        : mDir(JprTestDir::fresh("peer")),
          mProc({PIF_STACK_PROGRAM, "--port", "0", "--bits", "512", "--log", mDir + "/pif_stack.log"}, false, mDir) {}
    void send(const std::string& line) { ASSERT_TRUE(mProc.send(line + "\n")); }
    // The first line that starts with prefix and satisfies test, or "" at the deadline.
    std::string waitLine(const std::string& prefix, const std::function<bool(const std::string&)>& test = nullptr) {
        return mProc.waitLine(prefix, test, kLoopWaitSec);
    }
    const std::string& text() { return mProc.text(); }

private:
    std::string mDir;
    JprTestHelperProc mProc;
};

std::string fnv1a(const Bytes& b) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t c : b) h = (h ^ c) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

// This process's packet interface with options o: its UDP port, 0 when it did not start.
std::uint16_t startPif(const std::shared_ptr<jich::JchChannel<std::uint8_t>>& bus, const JfsPIF::Options& o) {
    if (JfsPIF::startup(std::shared_ptr<JpsThread>(), bus, JfsPIF::ConnErrorCallback(), o) != 0) return 0;
    return JfsPIF::pipe2run<std::uint16_t>(
        [](const JfsPIF::Ptr& p) {
            const auto& udp = p->refXportMgr()->refUdp();
            return udp ? udp->getBoundPort() : std::uint16_t(0);
        },
        0, 5);
}

std::string word(const std::string& line, int n) {
    std::istringstream is(line);
    std::string w;
    for (int i = 0; i <= n; ++i) is >> w;
    return w;
}

TEST(SwitchLoopback, FramesTravelAsDataSacksBetweenTheSwitchAndTheBuddy) {
    JprLogCapture log;
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    JprConfig::setJCertCheck(false);
    JprConfig::appendMyVIPs(boost::asio::ip::make_address_v4(Rig::kMyVip));
    const JipMyHostID::ConstPtr me = JprConfig::getMyHostID();

    Peer peer;
    const std::string peerHitText = word(peer.waitLine("HIT "), 1);
    const std::string peerPort = word(peer.waitLine("PORT "), 1);
    ASSERT_FALSE(peerHitText.empty()) << peer.text();
    ASSERT_FALSE(peer.waitLine("READY").empty()) << peer.text();
    const JipHIT::ConstPtr peerHIT = JipHIT::create(peerHitText);

    // The driver on its thread; the packet interface hands it every DATA sack.
    auto thread = JpsThread::create("VIF Facade");
    auto bus = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    Recorder rec;
    JviDriverSeams seams = JviDriverSeams::defaults();
    // No TAP device here: the VIP counts as on the driver's interface.
    seams.addrHolders = [](const Addr&, std::vector<JviAddrHolder>& out) {
        out.assign(1, JviAddrHolder{Recorder::kTapIndex, "tap8"});
        return true;
    };
    JprConfig::HITSet buddies;
    buddies.insert(peerHIT);
    auto drv = std::make_shared<TestDriver>(thread, bus, buddies, me, rec, seams);
    std::weak_ptr<TestDriver> weak = drv;

    JfsPIF::Options o;
    o.bindIPv4 = "127.0.0.1";
    o.udpPortMin = 20000;
    o.udpPortMax = 60000;
    o.inbData = [thread, weak](const std::shared_ptr<const JioData>& sack) {
        thread->post([weak, sack] {
            if (const auto d = weak.lock()) d->handle_inb_sack(sack);
        });
    };
    const std::uint16_t port = startPif(bus, o);
    ASSERT_NE(port, 0);

    // The buddy links to this machine; this machine makes it a buddy once its VIP is confirmed.
    peer.send("buddy " + to_string(*me->refHITPtr()) + " 127.0.0.1 " + std::to_string(port));
    const std::string up = peer.waitLine("FSM " + to_string(*me->refHITPtr()), [](const std::string& l) {
        return word(l, 4) == std::to_string(JscLinkFSM::FSM_STATE_JstEstablished);
    });
    ASSERT_FALSE(up.empty()) << peer.text();
    ASSERT_EQ(onThread(thread, [&] { return drv->checkAndNotify(boost::asio::ip::make_address_v4(Rig::kMyVip), 25); }),
              0);
    ASSERT_EQ(onThread(thread,
                       [&] {
                           return drv->refBuddyMgr()->run_buddyCmd(BCTL_VIPUPDATE, me->refHITPtr(), peerHIT,
                                                                   {ip("203.0.113.10")});
                       }),
              0);

    // A unicast frame to the buddy's VIP and a multicast frame: each arrives whole, from this machine's HIT.
    const Bytes unicast = ipv4(ip(Rig::kMyVip), ip("203.0.113.10"), 17, udp(4000, 4001, Bytes(600, 0x6B)));
    const Bytes multicast = ipv4(ip(Rig::kMyVip), ip("224.0.0.251"), 17, udp(5353, 5353, Bytes(33, 0x21)));
    for (const Bytes* f : {&unicast, &multicast}) {
        SCOPED_TRACE(f->size());
        ASSERT_EQ(onThread(thread, [&] { return drv->handle_outb_data(share(*f)); }), 0);
        const std::string want = "DATA " + to_string(*me->refHITPtr()) + " " + std::to_string(f->size()) + " " + fnv1a(*f);
        EXPECT_EQ(peer.waitLine(want), want) << peer.text();
    }

    // The buddy's own frame reaches the switch with its HIT; it carries no Ethernet type the switch takes.
    peer.send("data " + to_string(*me->refHITPtr()) + " 1 120");
    EXPECT_TRUE(NetLab::waitFor([&] { return log.contains("recv'ed msg w/ unknow ethernet frame type"); }, kLoopWaitMs))
        << log.text();
    EXPECT_TRUE(rec.writtenCopy().empty());

    onThread(thread, [&] {
        drv.reset();
        return 0;
    });
    JfsPIF::shutdown(true);
    thread->join();
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

TEST(SwitchLoopback, TheBuddysSacksComeOverAReceiveBatchAtATimeInRunsOfFrames) {
    JprLogCapture log;
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    JprConfig::setJCertCheck(false);
    const JipMyHostID::ConstPtr me = JprConfig::getMyHostID();

    Peer peer;
    const std::string peerHitText = word(peer.waitLine("HIT "), 1);
    ASSERT_FALSE(peerHitText.empty()) << peer.text();
    ASSERT_FALSE(peer.waitLine("READY").empty()) << peer.text();
    const JipHIT::ConstPtr peerHIT = JipHIT::create(peerHitText);

    // What the packet interface handed over: every frame, in hand-overs.
    struct Seen {
        std::size_t frames = 0, handOvers = 0, runStarts = 0, fromPeer = 0, toMe = 0, soleHolder = 0, sacks = 0;
        std::vector<std::string> sums;
    };
    std::mutex lock;
    Seen seen;
    auto bus = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    JfsPIF::Options o;
    o.bindIPv4 = "127.0.0.1";
    o.udpPortMin = 20000;
    o.udpPortMax = 60000;
    o.inbData = [&](const std::shared_ptr<const JioData>&) {
        std::lock_guard<std::mutex> g(lock);
        ++seen.sacks;
    };
    o.inbFrames = [&](std::vector<JioInbFrame>& frames) {
        std::lock_guard<std::mutex> g(lock);
        ++seen.handOvers;
        for (const JioInbFrame& f : frames) {
            ++seen.frames;
            if (f.runStart) {
                ++seen.runStarts;
                if (f.sndr && *f.sndr == *peerHIT) ++seen.fromPeer;
                if (f.rcvr && *f.rcvr == *me->refHITPtr()) ++seen.toMe;
            } else if (f.sndr || f.rcvr) {
                ADD_FAILURE() << "a frame inside a run carries HITs";
            }
            if (f.buf.use_count() == 1) ++seen.soleHolder;
            if (f.buf && f.off <= f.buf->size() && f.len <= f.buf->size() - f.off && seen.sums.size() < 4) {
                seen.sums.push_back(fnv1a(Bytes(f.buf->begin() + static_cast<std::ptrdiff_t>(f.off),
                                                f.buf->begin() + static_cast<std::ptrdiff_t>(f.off + f.len))));
            }
        }
        frames.clear();
    };
    const std::uint16_t port = startPif(bus, o);
    ASSERT_NE(port, 0);
    peer.send("buddy " + to_string(*me->refHITPtr()) + " 127.0.0.1 " + std::to_string(port));
    ASSERT_FALSE(peer.waitLine("FSM " + to_string(*me->refHITPtr()), [](const std::string& l) {
                         return word(l, 4) == std::to_string(JscLinkFSM::FSM_STATE_JstEstablished);
                     }).empty())
        << peer.text();

    // Bursts of the buddy's frames, each within one sack.
    constexpr std::size_t kFrames = 300;
    peer.send("data " + to_string(*me->refHITPtr()) + " " + std::to_string(kFrames) + " 500");
    const std::string frameLine = peer.waitLine("FRAME 500 ");
    ASSERT_FALSE(frameLine.empty()) << peer.text();
    EXPECT_TRUE(NetLab::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            return seen.frames >= kFrames;
        },
        kLoopWaitMs))
        << log.text();
    JfsPIF::shutdown(true);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.frames, kFrames);
    EXPECT_EQ(seen.sacks, 0u);
    // One association: one run per hand-over, its HITs the buddy's and this machine's.
    EXPECT_EQ(seen.runStarts, seen.handOvers);
    EXPECT_EQ(seen.fromPeer, seen.runStarts);
    EXPECT_EQ(seen.toMe, seen.runStarts);
    // The sacks ended on the packet interface's thread: the frames alone hold their buffers.
    EXPECT_EQ(seen.soleHolder, kFrames);
    ASSERT_FALSE(seen.sums.empty());
    for (const std::string& sum : seen.sums) EXPECT_EQ(sum, word(frameLine, 2));
    EXPECT_FALSE(log.contains("Invariant violated")) << log.text();
}

}  // namespace
