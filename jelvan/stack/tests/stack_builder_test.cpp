// The stack builder: the order of the steps and of their stops, a failed
// step stopping what started before it, with steps the test records; and
// the real packet interface and join facade wired both ways on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "JchChannel.h"
#include "JfsJOIN.h"
#include "JfsPIF.h"
#include "JpiNodeMgr.h"
#include "JprManualClock.h"
#include "JprNetLab.h"
#include "JprTestConfig.h"
#include "JprTestScale.h"
#include "JskStackBuilder.h"

using namespace jelvan;

namespace {

using Slot = JskStackBuilder::Slot;

const char* nameOf(int slot) {
    static const char* const names[] = {"cert", "pif", "store", "state", "services", "join"};
    return names[slot];
}

// Every slot with a step that writes "start <slot>" and "stop <slot> <wait>";
// the slot failing answers -7.
struct Recorder {
    std::vector<std::string> events;
    int failing = -1;

    JskStep stepFor(int slot) {
        JskStep s;
        s.start = [this, slot] {
            events.push_back(std::string("start ") + nameOf(slot));
            return slot == failing ? -7 : 0;
        };
        s.stop = [this, slot](bool wait) {
            events.push_back(std::string("stop ") + nameOf(slot) + (wait ? " wait" : ""));
        };
        return s;
    }
    // Given in the reverse of the start order: the builder keeps its own.
    void fill(JskStackBuilder& b) {
        for (int slot = JskStackBuilder::kSlotCount - 1; slot >= 0; --slot) b.step(static_cast<Slot>(slot), stepFor(slot));
    }
};

}  // namespace

TEST(StackBuilder, StartsInSlotOrderAndStopsJoinFirstAndThePacketInterfaceLast) {
    Recorder r;
    JskStackBuilder b;
    r.fill(b);
    ASSERT_EQ(b.start(), 0);
    EXPECT_EQ(b.failedSlot(), JskStackBuilder::kSlotCount);
    b.stop(true);
    const std::vector<std::string> expected{
        "start cert",     "start pif",       "start store", "start state",   "start services", "start join",
        "stop join wait", "stop services wait", "stop cert wait", "stop store wait", "stop state wait", "stop pif wait"};
    EXPECT_EQ(r.events, expected);
}

TEST(StackBuilder, AFailedStepStopsWhatStartedBeforeItInTheStopOrder) {
    struct Case {
        Slot failing;
        int code;
        std::vector<std::string> after;  // the events that follow the failed start
    };
    const std::vector<Case> cases{
        {JskStackBuilder::kCertificates, -1, {}},
        {JskStackBuilder::kPacketInterface, -3, {"stop cert"}},
        {JskStackBuilder::kStoreTasks, -3, {"stop cert", "stop pif"}},
        {JskStackBuilder::kStateCallback, -4, {"stop cert", "stop store", "stop pif"}},
        {JskStackBuilder::kServices, -5, {"stop cert", "stop store", "stop state", "stop pif"}},
        {JskStackBuilder::kJoin, -4, {"stop services", "stop cert", "stop store", "stop state", "stop pif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.failing));
        Recorder r;
        r.failing = c.failing;
        JskStackBuilder b;
        r.fill(b);
        EXPECT_EQ(b.start(), c.code);
        EXPECT_EQ(b.failedSlot(), c.failing);
        EXPECT_EQ(b.failedResult(), -7);
        std::vector<std::string> expected;
        for (int slot = 0; slot <= c.failing; ++slot) expected.push_back(std::string("start ") + nameOf(slot));
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(r.events, expected);
    }
}

TEST(StackBuilder, EmptySlotsAreSkippedAndAFailedStartStopsWaitingWhenAsked) {
    Recorder r;
    r.failing = JskStackBuilder::kJoin;
    JskStackBuilder b;
    b.step(JskStackBuilder::kJoin, r.stepFor(JskStackBuilder::kJoin))
        .step(JskStackBuilder::kPacketInterface, r.stepFor(JskStackBuilder::kPacketInterface))
        .stopsWaitOnFailure(true);
    // A step with nothing to start and one with nothing to stop.
    JskStep stopOnly = r.stepFor(JskStackBuilder::kCertificates);
    stopOnly.start = nullptr;
    b.step(JskStackBuilder::kCertificates, stopOnly);
    JskStep startOnly = r.stepFor(JskStackBuilder::kStoreTasks);
    startOnly.stop = nullptr;
    b.step(JskStackBuilder::kStoreTasks, startOnly);
    EXPECT_EQ(b.start(), -4);
    // The certificates never started: their stop is not called for it.
    EXPECT_EQ(r.events, (std::vector<std::string>{"start pif", "start store", "start join", "stop pif wait"}));
    r.events.clear();
    // A stop stops every step, started or not: each stops only what runs.
    b.stop(false);
    EXPECT_EQ(r.events, (std::vector<std::string>{"stop join", "stop cert", "stop pif"}));
}

// The real facades: the join facade links the configuration's fixed seed
// through the packet interface, and the registry's end reaches the join
// facade, with neither module calling the other.
TEST(StackBuilder, WiresThePacketInterfaceAndTheJoinFacadeBothWays) {
    const std::string seedHit = "80A15EED000000000000000000000099";
    // The seed's port is held by a socket nobody reads: its I1 goes nowhere.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket quiet(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    ASSERT_EQ(testsupport::initTestConfig("<seed-list>" +
                                          testsupport::seedXml(seedHit, "127.0.0.1", quiet.local_endpoint().port(),
                                                               "udp") +
                                          "</seed-list>"),
              0);
    JfsPIF::Options o;
    o.bindIPv4 = "127.0.0.1";
    o.udpPortMin = 20000;
    o.udpPortMax = 60000;
    // No DNS and no join timer: no dynamic or static seeds, so the join
    // goes straight on to the fixed one.
    JfsJOIN::Deps deps;
    deps.seedOptions.lookup = [](const JnsRecordBase&) { return JnsRecordBase::QListPtr(); };
    deps.clock = jelvan::testsupport::ManualClock::create();  // never stepped
    JskStackBuilder stack;
    stack.packetInterface(jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus"), o).join(deps);
    ASSERT_EQ(stack.start(), 0);

    const JipHIT::ConstPtr seed = JipHIT::create(seedHit);
    const auto seedLinked = [&seed] {
        return JfsPIF::pipe2run<bool>(
            [&seed](const JfsPIF::Ptr& pif) {
                for (const auto& node : pif->refRouter()->refNodeMgr()->refNodes()) {
                    if (node->refHITPtr() && *node->refHITPtr() == *seed) return true;
                }
                return false;
            },
            false, 5);
    };
    EXPECT_TRUE(testsupport::NetLab::waitFor(seedLinked, testsupport::scaledMs(10000)));

    // The packet interface alone goes: its registry's end is the join
    // facade's signal to end.
    JfsPIF::shutdown(true);
    EXPECT_TRUE(testsupport::NetLab::waitFor([] { return JfsJOIN::getCurrState() == JOIN_ENDED; },
                                             testsupport::scaledMs(10000)));
    stack.stop(true);
    EXPECT_FALSE(JfsJOIN::isStarted());
    JprConfig::cleanup();
}
