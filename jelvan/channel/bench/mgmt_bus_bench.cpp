// Management-bus figures on loopback, in one run:
//  - bus: the round trip of a small message: a slave publishes a ping, the
//    master's subscriber answers with a status, the slave's subscriber wakes
//    the caller; each channel's connector and its subscribers have threads
//    of their own, and the caller is a fifth;
//  - laid out: the same round trip with the threads that the daemon and a
//    front end use: the master's connector thread also runs its subscriber
//    (the front-end agent's "Proxy-To-Frontend"), the slave's connector
//    thread runs its subscriber and publishes the next ping from there (the
//    front end's "Proxy-To-Backend");
//  - echo: the anchor, a plain TCP echo of the same frame bytes (blocking
//    sockets, one thread a side);
//  - hops: the thread changes that a round trip makes, as empty jobs posted
//    along the same threads (caller, slave's connector, master's connector,
//    master's handler, master's connector, slave's connector, slave's
//    handler, caller): what the bus costs beyond its two socket transfers
//    when nothing is encoded, framed or routed;
//  - codec: encoding and decoding the ping's frame, on the caller's thread;
//  - push: the rate at which one slave pushes small messages to the master.
// Prints the figures and the ratios to the echo. Not a test: nothing is
// asserted. Pin it (taskset -c N) to measure on one core.
//
//   channel_bench [--only bus|laid|echo|hops|codec|push] [--count N]
//
// --only runs the set-up and that one figure, with N round trips (pushes);
// a system-call count per round trip is then the difference of two runs
// with different N under `perf stat -e raw_syscalls:sys_enter`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JchTestMsgs.h"
#include "JprBenchArgs.h"
#include "JprLog.h"
#include "JprMgmtConn.h"
#include "JpsThread.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using Clock = std::chrono::steady_clock;

namespace {

using Chan = JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;

constexpr int kWarmup = 200;
constexpr int kRoundTrips = 5000;
constexpr int kPushes = 200000;
constexpr int kCodecRuns = 200000;
constexpr int kDeadlineSec = 120;

std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A master on a port of 127.0.0.1 that was free a moment ago (another
// process may take it in between: then the next one).
Chan::Ptr makeMaster(const JpsThread::Ptr& thread, std::uint16_t& port) {
    for (int i = 0; i < 20; ++i) {
        port = freePort();
        try {
            if (Chan::Ptr master = Chan::createMaster("SCMsg Bus", thread, port, "127.0.0.1")) return master;
        } catch (const std::exception&) {
        }
    }
    return Chan::Ptr();
}

struct Stats {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    bool ok = true;
};

Stats summarise(std::vector<double> us, bool ok = true) {
    Stats s;
    s.ok = ok;
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    s.meanUs = sum / static_cast<double>(us.size());
    s.medianUs = us[us.size() / 2];
    s.p99Us = us[us.size() * 99 / 100];
    return s;
}

// Times count runs of one(), after a warm-up; false from one() stops.
Stats timeRuns(int count, const std::function<bool()>& one) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    bool ok = true;
    for (int i = 0; i < (count > 0 ? kWarmup : 0) + count && ok; ++i) {
        const auto t0 = Clock::now();
        ok = one();
        if (i >= kWarmup) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return summarise(us, ok);
}

bool readAll(int fd, char* buf, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
        const ssize_t got = ::recv(fd, buf + off, n - off, 0);
        if (got <= 0) return false;
        off += static_cast<std::size_t>(got);
    }
    return true;
}
bool writeAll(int fd, const char* buf, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
        const ssize_t sent = ::send(fd, buf + off, n - off, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        off += static_cast<std::size_t>(sent);
    }
    return true;
}

// The plain TCP echo of the same bytes.
Stats tcpEcho(const std::string& frame, int count) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::size_t n = frame.size();
    std::thread server([listener, n] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(n);
        while (readAll(fd, buf.data(), n) && writeAll(fd, buf.data(), n)) {
        }
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    std::vector<char> back(n);
    const Stats s = timeRuns(count, [&] { return writeAll(client, frame.data(), n) && readAll(client, back.data(), n); });
    ::close(client);
    server.join();
    ::close(listener);
    return s;
}

// Wakes the caller once per answer.
struct Doorbell {
    std::mutex lock;
    std::condition_variable rung;
    long count = 0;

    void ring() {
        std::lock_guard<std::mutex> l(lock);
        ++count;
        rung.notify_one();
    }
    // Runs start() and waits for the ring it leads to.
    bool roundTrip(const std::function<void()>& start) {
        std::unique_lock<std::mutex> l(lock);
        const long want = count + 1;
        l.unlock();
        start();
        l.lock();
        return rung.wait_for(l, std::chrono::seconds(10), [&] { return count >= want; });
    }
};

// Round trips between a proxy thread and an agent thread, each running its
// channel's connector and subscriber: the proxy's subscriber hears the
// answer and publishes the next ping itself. Each round trip is timed by
// the proxy, between its answers.
Stats laidOutRoundTrips(int count) {
    auto agent = JpsThread::create("bench agent");
    auto proxy = JpsThread::create("bench proxy");
    Stats s;
    s.ok = false;
    {
        std::uint16_t port = 0;
        Chan::Ptr master = makeMaster(agent, port);
        Chan::Ptr slave = master ? Chan::createSlave("Qubrix System Bus", proxy, "127.0.0.1", port) : Chan::Ptr();
        if (master && slave) {
            auto agentPub = Chan::createPubber(master);
            auto agentSub = Chan::createSubber(master, agent);
            auto pong = JchTkStatus::create(8, "pong");
            agentSub->subTopic<JchTkPing>(SCOPE_GLOBAL,
                                          [&](const MsgPtr&) { agentPub->sendMsg<JchTkStatus>(pong, SCOPE_GLOBAL); });
            auto proxyPub = Chan::createPubber(slave);
            auto proxySub = Chan::createSubber(slave, proxy);
            auto ping = JchTkPing::create(1, "ping");
            const int total = (count > 0 ? kWarmup : 0) + count;
            std::vector<Clock::time_point> at;
            at.reserve(static_cast<std::size_t>(total) + 1);
            Doorbell done;
            proxySub->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr&) {
                at.push_back(Clock::now());
                if (static_cast<int>(at.size()) > total) {
                    done.ring();
                } else {
                    proxyPub->sendMsg<JchTkPing>(ping, SCOPE_GLOBAL);
                }
            });
            const auto ready = Clock::now() + std::chrono::seconds(10);
            while ((slave->getNumRemoteSubbers(kTkPing) == 0 || master->getNumRemoteSubbers(kTkStatus) == 0) &&
                   Clock::now() < ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s.ok = done.roundTrip([&] {
                proxy->post([&] {
                    at.push_back(Clock::now());
                    proxyPub->sendMsg<JchTkPing>(ping, SCOPE_GLOBAL);
                });
            });
            if (s.ok) {
                std::vector<double> us;
                for (std::size_t i = static_cast<std::size_t>(count > 0 ? kWarmup : 0) + 1; i < at.size(); ++i)
                    us.push_back(std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count());
                s = summarise(us, true);
            }
            proxySub->unsubAll();
            agentSub->unsubAll();
        }
    }
    agent->join();
    proxy->join();
    return s;
}

void print(const char* what, const Stats& s, const Stats& anchor) {
    std::printf("  %-44s mean %7.1f us, median %7.1f us, p99 %7.1f us", what, s.meanUs, s.medianUs, s.p99Us);
    if (anchor.meanUs > 0 && &s != &anchor)
        std::printf("   (x echo: mean %.2f, median %.2f)", s.meanUs / anchor.meanUs, s.medianUs / anchor.medianUs);
    std::printf("%s\n", s.ok ? "" : "  [incomplete]");
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int count = -1;
    jelvan::testsupport::JprBenchArgs args("channel_bench", "[--only bus|laid|echo|hops|codec|push] [--count N]");
    args.choice("--only", only, {"bus", "laid", "echo", "hops", "codec", "push"})
        .number("--count", count, 0, 100000000)
        .parseOrExit(argc, argv);
    auto want = [&](const char* what) { return only.empty() || only == what; };
    const int trips = count >= 0 ? count : kRoundTrips;

    JprLog::instance().setLogLevel(JLL_ERROR);
    auto masterConn = JpsThread::create("bench master conn");
    auto masterHandlers = JpsThread::create("bench master handlers");
    auto slaveConn = JpsThread::create("bench slave conn");
    auto slaveHandlers = JpsThread::create("bench slave handlers");

    std::uint16_t port = 0;
    Chan::Ptr master = makeMaster(masterConn, port);
    if (!master) {
        std::fprintf(stderr, "no master\n");
        return 1;
    }
    auto masterPub = Chan::createPubber(master);
    auto masterSub = Chan::createSubber(master, masterHandlers);
    std::atomic<long> pushed{0};
    auto pong = JchTkStatus::create(8, "pong");
    masterSub->subTopic<JchTkPing>(SCOPE_GLOBAL, [&](const MsgPtr&) { masterPub->sendMsg<JchTkStatus>(pong, SCOPE_GLOBAL); });
    masterSub->subTopic<JchTkPush>(SCOPE_GLOBAL, [&](const MsgPtr&) { ++pushed; });

    Chan::Ptr slave = Chan::createSlave("Qubrix System Bus", slaveConn, "127.0.0.1", port);
    if (!slave) {
        std::fprintf(stderr, "no slave\n");
        return 1;
    }
    auto slavePub = Chan::createPubber(slave);
    auto slaveSub = Chan::createSubber(slave, slaveHandlers);
    Doorbell bell;
    slaveSub->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr&) { bell.ring(); });
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while ((slave->getNumRemoteSubbers(kTkPing) == 0 || master->getNumRemoteSubbers(kTkStatus) == 0) && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto ping = JchTkPing::create(1, "ping");
    auto info = JzaArchBinInfo<std::uint64_t>::create();
    JchConnector<Chan>::register_AllSerableSysMsgs(*info);
    registerAllSerablePayloads(*info, 0);
    const MsgPtr pingMsg = std::make_shared<JchMsgUsr<std::uint64_t, JchTkPing>>(ping);
    std::string payload, what;
    JprMgmtConn<std::uint64_t>::encodeMsg(info, pingMsg, payload, what);
    const std::string frame = jchMakeFrameHeader(payload.size()) + payload;

    std::printf("management bus on loopback (frame of %zu bytes)\n", frame.size());
    // The anchor first, so every ratio has it.
    Stats echo;
    if (want("echo") || only.empty()) {
        echo = tcpEcho(frame, trips);
        print("plain TCP echo of the same bytes (anchor):", echo, echo);
    }
    bool ok = true;
    if (want("bus")) {
        const Stats bus = timeRuns(trips, [&] {
            return bell.roundTrip([&] { slavePub->sendMsg<JchTkPing>(ping, SCOPE_GLOBAL); });
        });
        ok = ok && bus.ok;
        print("bus round trip (slave publish -> answer):", bus, echo);
    }
    if (want("laid")) {
        const Stats laid = laidOutRoundTrips(trips);
        ok = ok && laid.ok;
        print("bus round trip, agent and proxy threads:", laid, echo);
    }
    if (want("hops")) {
        // The same seven thread changes, carrying nothing.
        const Stats hops = timeRuns(trips, [&] {
            return bell.roundTrip([&] {
                slaveConn->post([&] {
                    masterConn->post([&] {
                        masterHandlers->post([&] {
                            masterConn->post([&] {
                                slaveConn->post([&] { slaveHandlers->post([&] { bell.ring(); }); });
                            });
                        });
                    });
                });
            });
        });
        ok = ok && hops.ok;
        print("the same thread hops as empty jobs:", hops, echo);
    }
    if (want("codec")) {
        const int runs = count >= 0 ? count : kCodecRuns;
        std::string out;
        bool good = true;
        const auto c0 = Clock::now();
        for (int i = 0; i < runs && good; ++i) {
            out.clear();
            good = JprMgmtConn<std::uint64_t>::encodeMsg(info, pingMsg, out, what) &&
                   JprMgmtConn<std::uint64_t>::decodeMsg(info, out, what) != nullptr;
        }
        const double us = runs > 0 ? std::chrono::duration<double, std::micro>(Clock::now() - c0).count() / runs : 0;
        std::printf("  %-44s %7.2f us%s\n", "encode and decode of the ping:", us, good ? "" : "  [failed]");
        if (echo.meanUs > 0) std::printf("  %-44s %7.3f of the echo's mean\n", "", us / echo.meanUs);
        ok = ok && good;
    }
    if (want("push")) {
        const int pushes = count >= 0 ? count : kPushes;
        auto order = JchTkPush::create(3, "buddy");
        const auto p0 = Clock::now();
        for (int i = 0; i < pushes; ++i) slavePub->sendMsg<JchTkPush>(order, SCOPE_GLOBAL);
        const auto deadline = p0 + std::chrono::seconds(kDeadlineSec);
        while (pushed.load() < pushes && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double pushSec = std::chrono::duration<double>(Clock::now() - p0).count();
        const long got = pushed.load();
        std::printf("  one slave pushing to the master: %ld of %d messages in %.3f s = %.0f messages/s\n", got, pushes,
                    pushSec, pushSec > 0 ? static_cast<double>(got) / pushSec : 0.0);
        ok = ok && got == pushes;
    }

    slaveSub->unsubAll();
    masterSub->unsubAll();
    slaveSub.reset();
    masterSub.reset();
    slavePub.reset();
    masterPub.reset();
    slave.reset();
    master.reset();
    for (auto& t : {masterConn, masterHandlers, slaveConn, slaveHandlers}) t->join();
    return ok ? 0 : 2;
}
