#pragma once
// The packet interface's in-process test kit: a router on its own "PIF
// Facade" thread with the real node manager, registry and task manager, a
// host whose association timers (of the tests' manual clock) the test fires
// by hand, a transmit that records instead of sending, and helpers that run
// code on the thread and wait for the thread's queue to drain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JioData.h"
#include "JioEndpoint.h"
#include "JhcPuzzle.h"
#include "JioTestKit.h"
#include "JpiHost.h"
#include "JpiLink.h"
#include "JpiRouter.h"
#include "JprClock.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JprManualClock.h"
#include "JprOnThread.h"
#include "JprTestConfig.h"
#include "JpsThread.h"
#include "JtvTypes.h"
#include "JtvValues.h"

namespace piftest {

using namespace jelvan;
using Bytes = std::vector<std::uint8_t>;

using jelvan::testsupport::onThread;

// Lets the thread run what was posted (and what that posted) a few rounds.
inline void drain(const JpsThread::Ptr& thread, int rounds = 12) {
    for (int i = 0; i < rounds; ++i) onThread(thread, [] { return 0; });
}

// A peer HIT that is no identity of this process (seed varies it); a DHT member.
inline JipHIT::ConstPtr peerHIT(std::uint8_t seed) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed * 13 + 7 * i + 1);
    b[0] = 0x40;
    b[1] = static_cast<std::uint8_t>(b[1] | 0x01);
    return JipHIT::create(b);
}

using iotest::udpAddr;

// A host whose association timers are timers of the tests' manual clock
// made without a thread: the test fires them by hand on the PIF thread,
// where their calls then run at once.
class ManualHost : public JpiHost {
public:
    using JpiHost::JpiHost;
    JasClockTimer::Ptr makeTimer(JasClock::Callback call) override { return clock->makeTimer(nullptr, std::move(call)); }
    // Fires every armed timer once; how many fired.
    int fireAll() {
        int n = 0;
        for (const auto& t : clock->timers()) n += clock->fire(t) ? 1 : 0;
        return n;
    }
    // Never stepped: a timer runs only when the test fires it.
    const testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create();
};

// A router on its own thread with recording services.
struct RouterRig {
    struct Sent {
        JioAddr::Ptr addr;
        JioMsg::ConstPtr msg;
        bool answer = false;  // through xmitAnswer: an answer to an unverified address
    };

    JpsThread::Ptr thread = JpsThread::create("PIF Facade");
    std::shared_ptr<jich::JchChannel<std::uint8_t>> channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    std::shared_ptr<ManualHost> host;
    JpiRouter::Ptr router;
    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<int> states;
    std::vector<std::shared_ptr<const JioData>> data;
    // Addresses whose sends throw (a failing transport).
    std::string throwFor;
    // The clock of the answers' budget once a test sets it (else the system's).
    std::atomic<std::int64_t> steppedUs{-1};

    RouterRig() {
        host = std::make_shared<ManualHost>(thread);
        JpiServices s;
        const auto recorder = [this](bool answer) {
            return [this, answer](const JioAddr::Ptr& a, const JioMsg::ConstPtr& m) {
                if (!throwFor.empty() && a && a->toString().find(throwFor) != std::string::npos) {
                    JPR_NA(0, "transport refused %s", a->toString());
                }
                std::lock_guard<std::mutex> g(lock);
                sent.push_back({a, m, answer});
                return MRUA_SENT;
            };
        };
        s.xmit = recorder(false);
        s.xmitAnswer = recorder(true);
        s.bootUs = [this] {
            const std::int64_t stepped = steppedUs.load();
            return stepped >= 0 ? stepped : static_cast<std::int64_t>(jprBootUs());
        };
        s.setPifState = [this](int st) {
            std::lock_guard<std::mutex> g(lock);
            states.push_back(st);
            return 0;
        };
        s.inbData = [this](const std::shared_ptr<const JioData>& d) {
            std::lock_guard<std::mutex> g(lock);
            data.push_back(d);
        };
        router = onThread(thread, [&] { return JpiRouter::create(thread, channel, s, host); });
    }
    ~RouterRig() {
        onThread(thread, [&] {
            router.reset();
            return 0;
        });
        drain(thread);
        thread->join();
    }
    JpiNodeMgr& mgr() { return *router->refNodeMgr(); }
    JipMyHostID::ConstPtr me() const { return JprConfig::getMyHostID(); }
    std::vector<Sent> sentCopy() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    std::size_t sentCount() {
        std::lock_guard<std::mutex> g(lock);
        return sent.size();
    }
    // Sent bare HIP packets of one type.
    std::vector<JipPacket::ConstPtr> sentPackets(int type) {
        std::vector<JipPacket::ConstPtr> out;
        for (const auto& s : sentCopy()) {
            if (s.msg && s.msg->getSubType() == kJioSubTypeHipPacket) {
                auto p = std::static_pointer_cast<const JipPacket>(s.msg);
                if (p->getPktType() == type) out.push_back(p);
            }
        }
        return out;
    }
    template <class F>
    auto run(F f) -> decltype(f()) {
        return onThread(thread, std::move(f));
    }
    // An I2 from sender to this host that answers, solved, the puzzle of an
    // R1 this host issued to sender through the overlay, as the router gets
    // a packet without an address: what an unsolicited I2 needs for a node.
    JipPacket::Ptr answeringI2(const JipHIT::ConstPtr& sender) {
        const Bytes bytes = answeringI2Bytes(sender);
        return bytes.empty() ? JipPacket::Ptr()
                             : JipPacket::parseIntBuf(std::make_shared<Bytes>(bytes), JioAddr::Ptr(), nullptr, 0);
    }
    Bytes answeringI2Bytes(const JipHIT::ConstPtr& sender) {
        const JipHIT::ConstPtr mine = me()->refHITPtr();
        const auto caches = host->refR1CacheSet(*me());
        const auto r1 = caches ? caches->getDefaultR1Pkt(sender, JipR1Asker::overlay(), host->monoUs())
                               : JipPacket::Ptr();
        if (!r1) return Bytes();
        const auto puzzle = r1->getParam(JtvTypes::PUZZLE);
        const auto dh = r1->getParam(JtvTypes::DIFFIE_HELLMAN);
        JhcPuzzle::Search search(puzzle->getI(), *sender, *mine, puzzle->getK());
        while (!search.step(1u << 16)) {
        }
        const auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, sender, mine);
        i2->appendParam(JtvVal_SOLUTION::create(*puzzle, search.j()));
        i2->appendParam(JipDhGroups::refById(dh->getGroupId()).getLatestDH()->createParam());
        return i2->toBytes();
    }
};

// The process's configuration with one generated identity (once per program).
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* v = std::getenv("QBX_TEST_LOG"); v && *v == '1') {
            JprLog::instance().setLogLevel(JLL_DEBUG);
            JprLog::instance().setSend2StdErr(true);
        }
        ASSERT_EQ(testsupport::initTestConfig(), 0);
    }
    void TearDown() override { JprConfig::cleanup(); }
};

}  // namespace piftest
