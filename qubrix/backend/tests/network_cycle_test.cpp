// The network object in this process against a real operator node: the
// facades start and stop in their order, a full cycle (join, network up,
// leave) leaves no thread and no descriptor behind, leaving closes the
// association with the seed first, and a facade that fails to stop keeps
// none of the others running. The test process moves
// into a network namespace of its own (loopback only), so neither the
// overlay nor the seeds' DNS look-ups leave it; skipped without root.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "JfsCERT.h"
#include "JfsDhtCmd.h"
#include "JfsJOIN.h"
#include "JfsKACHE.h"
#include "JfsPIF.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"
#include "JprMain.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "PipeTObj.h"
#include "QbxFrontendsRecorder.h"
#include "QbxNetwork.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::QbxFrontendsRecorder;

namespace {

constexpr int kWaitSec = 60;

std::size_t entriesOf(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}
std::size_t threads() { return entriesOf("/proc/self/task"); }
std::size_t descriptors() { return entriesOf("/proc/self/fd"); }

using jelvan::testsupport::waitFor;

// The count once it has stayed the same for half a second.
std::size_t settled(std::size_t (*count)()) {
    using Clock = std::chrono::steady_clock;
    std::size_t last = count();
    Clock::time_point since = Clock::now();
    waitFor(
        [&] {
            const std::size_t now = count();
            if (now != last) {
                last = now;
                since = Clock::now();
            }
            return Clock::now() - since >= std::chrono::milliseconds(500);
        },
        std::chrono::seconds(kWaitSec));
    return last;
}

std::vector<std::size_t> positionsIn(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<std::size_t> at;
    std::size_t from = 0;
    for (const auto& l : lines) {
        const std::size_t p = text.find(l, from);
        at.push_back(p);
        if (p != std::string::npos) from = p + l.size();
    }
    return at;
}

bool noFacadeRuns() {
    return !JfsPIF::isStarted() && !JfsJOIN::isStarted() && !JfsDhtCmd::isStarted() &&
           JfsBase<JfsKACHE>::sStatus.load() != JFS_BASE_RUNNING && JfsBase<JfsCERT>::sStatus.load() != JFS_BASE_RUNNING;
}

class NetworkCycle : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        JprCrypto::setupOpenSSL();
        work = JprTestDir::fresh("cycle");
        // The kept machine identity goes to HOME: the test's own.
        ::setenv("HOME", (work + "/home").c_str(), 1);
        const std::string op = work + "/op";
        ASSERT_EQ(run(QBX_OPERATOR_PATH " init --dir " + op +
                      " --network cycle --address 127.0.0.1 --udp-port 4433 --key-bits 1024 --vip-pool 198.51.100.0/24"),
                  0);
        ASSERT_EQ(::mkdir((work + "/domains").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((work + "/domains/cycle").c_str(), 0755), 0);
        std::ifstream in(op + "/domains/cycle/midcfg.xml");
        std::ofstream(work + "/domains/cycle/midcfg.xml") << in.rdbuf();
        node = ::fork();
        if (node == 0) {
            ::execl(QBX_OPERATOR_PATH, QBX_OPERATOR_PATH, "run", "--dir", op.c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(waitFor(
            [&] {
                std::ifstream log(op + "/operator.log");
                const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
                return text.find("qubrix-operator serving network") != std::string::npos;
            },
            std::chrono::seconds(kWaitSec)));
        session = JpsThread::create("SESSION facade");
        config = QbxConfig::create(QbxConfig::AppBus::createSolo("App.Msg.Bus"), session, heard);
        config->setInfo(work + "/domains", "cycle", "Lab", "alice", "pw");
        driver = JprAsFunc1<SessionDriverCode>::create(session, [this](SessionDriverCode c) { codes->write(c); });
    }
    void TearDown() override {
        if (node > 0) {
            ::kill(node, SIGTERM);
            ::waitpid(node, nullptr, 0);
        }
        if (session) session->join();
        // The network stops its facades without waiting; their threads end
        // on their own and are joined here, as the daemon's main does.
        EXPECT_EQ(JprMain::joinStoppedThreads(), 0);
        JprConfig::cleanup();
    }
    static int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

    void onSession(const std::function<void()>& f) {
        auto done = PipeTObj<int>::create(0);
        session->post([&f, done] {
            f();
            done->write(1);
        });
        ASSERT_EQ(done->read(kWaitSec), 1);
    }
    // Joins; true once the network is up (code 1).
    bool join() {
        onSession([&] { net = QbxNetwork::create(config, driver); });
        return net && codes->read(kWaitSec) == SDC_NETWORK_UP;
    }
    // Leaves, as the session does: detach, code 2 once the packet
    // interface has gone, then the object is dropped.
    bool leave() {
        onSession([&] { net->detach(); });
        const int code = codes->read(kWaitSec);
        onSession([&] { net.reset(); });
        return code == SDC_NETWORK_DETACHED;
    }

    std::string work;
    pid_t node = -1;
    std::shared_ptr<QbxFrontendsRecorder> heard = std::make_shared<QbxFrontendsRecorder>();
    JpsThread::Ptr session;
    QbxConfig::Ptr config;
    QbxNetwork::DriverCB driver;
    PipeTObj<int>::Ptr codes = PipeTObj<int>::create(-1);
    QbxNetwork::Ptr net;
};

TEST_F(NetworkCycle, FullCyclesStartAndStopInOrderAndLeaveNoThreadOrDescriptor) {
    std::size_t baseThreads = 0, baseFds = 0;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        JprLogCapture log;
        ASSERT_TRUE(join());
        EXPECT_TRUE(JfsPIF::isStarted() && JfsJOIN::isStarted() && JfsDhtCmd::isStarted());
        ASSERT_TRUE(leave());
        // Nothing waited for the facades' threads: they end by themselves.
        ASSERT_TRUE(waitFor(noFacadeRuns, std::chrono::seconds(kWaitSec)));
        const std::string text = log.text();
        for (const auto& order : std::vector<std::vector<std::string>>{
                 {"JCERT subsystem is started.", "PIF subsystem is started", "registered ok for PIF state update.",
                  "JOIN subsystem is started", "network object is created ok", "established connection with Peers",
                  "DhtCmd subsystem is started", "KACHE subsystem is started"},
                 {"detaching from Qubrix Network (0,1,0,1)", "shutting down KACHE subsystem...",
                  "shutting down DhtCmd subsystem...", "shutting down JOIN subsystem...",
                  "shutting down JCERT subsystem...", "shutting down PIF subsystem...",
                  "deleting Qubrix network objects"}}) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                EXPECT_NE(positionsIn(text, order)[i], std::string::npos) << "missing or out of order: " << order[i];
            }
        }
        // The leave stopped every service once; dropping the object after it
        // is no second, refused stop.
        EXPECT_FALSE(log.contains("incorrect status before shutdown")) << text;
        EXPECT_FALSE(log.contains("illegal state update")) << text;
        // The first cycle makes what lives as long as the process (the log,
        // the crypto library); every later one ends where it began.
        if (cycle == 1) {
            baseThreads = settled(threads);
            baseFds = settled(descriptors);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return threads() <= baseThreads; }, std::chrono::seconds(kWaitSec)))
            << threads() << " vs " << baseThreads;
        EXPECT_TRUE(waitFor([&] { return descriptors() <= baseFds; }, std::chrono::seconds(kWaitSec)))
            << descriptors() << " vs " << baseFds;
    }
    // The front ends heard the join's steps as progress lines (each seed
    // contacted, the seed's answer), and nothing else.
    std::size_t contacted = 0, answered = 0;
    for (const auto& e : heard->events()) {
        EXPECT_EQ(e.category, kEventCatStep) << e.text;
        if (e.text.rfind("contacting seed ", 0) == 0) ++contacted;
        if (e.text == "a seed answered; joining the network's overlay ...") ++answered;
    }
    EXPECT_EQ(contacted, 3u);
    EXPECT_GE(answered, 1u);
}

// Leaving closes the association with the seed before the packet interface
// goes: CLOSE out (CLOSING), the seed's CLOSE_ACK back (UNASSOCIATED), and
// only then the facade's end, which the session waits for (code 2).
TEST_F(NetworkCycle, LeavingClosesTheAssociationWithTheSeedBeforeThePacketInterfaceGoes) {
    ASSERT_TRUE(join());
    JprLogCapture log;
    ASSERT_TRUE(leave());
    const std::string text = log.text();
    const std::vector<std::string> order = {"shutting down PIF subsystem...", "] state 7 -> 8", "association(s) closing",
                                            "] state 8 -> 2", "deleting facade object PIF Facade"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_NE(positionsIn(text, order)[i], std::string::npos) << "missing or out of order: " << order[i];
    }
    EXPECT_FALSE(log.contains("leaving the overlay: 0 association")) << text;
    EXPECT_FALSE(log.contains("unanswered")) << text;
}

TEST_F(NetworkCycle, AFacadeThatFailsToStopKeepsNoneOfTheOthersRunning) {
    ASSERT_TRUE(join());
    ASSERT_TRUE(leave());
    ASSERT_TRUE(waitFor(noFacadeRuns, std::chrono::seconds(kWaitSec)));
    const std::size_t baseThreads = settled(threads);
    ASSERT_TRUE(join());
    // The datum cache is already gone when the leave tells it to stop: its
    // stop fails, and every other facade still stops.
    ASSERT_EQ(JfsBase<JfsKACHE>::shutdown(true), 0);
    JprLogCapture log;
    ASSERT_TRUE(leave());
    EXPECT_TRUE(log.contains("incorrect status before shutdown"));
    EXPECT_TRUE(waitFor(noFacadeRuns, std::chrono::seconds(kWaitSec)));
    EXPECT_TRUE(waitFor([&] { return threads() <= baseThreads; }, std::chrono::seconds(kWaitSec)))
        << threads() << " vs " << baseThreads;
}

TEST_F(NetworkCycle, DroppingTheObjectWithoutALeaveStopsEverything) {
    ASSERT_TRUE(join());
    JprLogCapture log;
    onSession([&] { net.reset(); });
    EXPECT_TRUE(waitFor(noFacadeRuns, std::chrono::seconds(kWaitSec)));
    EXPECT_TRUE(log.contains("deleting Qubrix network objects"));
    // The packet interface's end reaches no object: nothing is driven.
    EXPECT_TRUE(waitFor(
        [&] { return log.contains("network object is freed (3,6)") || log.contains("network object is freed (2,6)"); },
        std::chrono::seconds(kWaitSec)));
    EXPECT_EQ(codes->read(1), -1);
}

TEST_F(NetworkCycle, CallbacksOfTheFacadesAndTheVirtualInterfaceWhileUpAndAfterALeave) {
    ASSERT_TRUE(join());
    const QbxNetwork::WPtr weak = net;
    const auto peer = JipHIT::create(std::string("2001001A0F00E8A57D0EFD8AEDBC73C7"));
    JprLogCapture log;
    onSession([&] {
        // Another protocol version is told to the front ends; other connection errors are not.
        QbxNetwork::notified_PifConnError(weak, RCV_INCOMPATIBLE_VERSION, "Incompatible Protocol Version: 1 (remote: 9)",
                                          peer, peer);
        QbxNetwork::notified_PifConnError(weak, static_cast<RcvStatus>(26), "other", peer, peer);
        // A peer again while the DHT command facade runs: code 1 again, nothing restarted.
        QbxNetwork::notified_PifState(weak, PIF_PEERED, PIF_PEERED);
        QbxNetwork::notified_PifState(weak, PIF_STARTED, PIF_LINKED);
        QbxNetwork::notified_VifState(weak, VIF_ST_OPENING, VIF_ST_VIP_UP);
        QbxNetwork::notified_VifState(weak, VIF_ST_VIP_UP, VIF_ST_CLOSED);
        // No TAP tool beside this program: the interface cannot open, and says so.
        EXPECT_EQ(net->openVIF(), -3);
    });
    EXPECT_EQ(codes->read(kWaitSec), SDC_NETWORK_UP);
    EXPECT_EQ(codes->read(kWaitSec), SDC_VIF_OPENED);
    EXPECT_EQ(codes->read(kWaitSec), SDC_VIF_CLOSED);
    EXPECT_EQ(log.count("DhtCmd subsystem is started"), 0u);
    const auto alerts = heard->eventsOf(5);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].text, "Incompatible Protocol Version: 1 (remote: 9)");
    // The reason is the tool's run, which did not start: said, not left to the log.
    EXPECT_EQ(alerts[1].text.rfind("cannot open the virtual network interface (-3): ", 0), 0u) << alerts[1].text;
    EXPECT_NE(alerts[1].text.find("qubrix-tap-config"), std::string::npos) << alerts[1].text;

    ASSERT_TRUE(leave());
    onSession([&] {
        // Gone: callbacks find no object.
        QbxNetwork::notified_PifConnError(weak, RCV_INCOMPATIBLE_VERSION, "late", peer, peer);
    });
    EXPECT_TRUE(log.contains("network object is freed (27)"));
    ASSERT_TRUE(join());
    onSession([&] {
        net->detach();
        EXPECT_EQ(net->openVIF(), -1);
        EXPECT_EQ(net->closeVIF(), -1);
    });
    EXPECT_TRUE(log.contains("Qubrix network is not up."));
    EXPECT_EQ(heard->eventsOf(5).size(), 2u);
}

}  // namespace
