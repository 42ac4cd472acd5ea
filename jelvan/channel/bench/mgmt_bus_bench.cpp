// Management-bus figures on loopback, in one run:
//  - round trip of a small message: a slave publishes a ping, the master's
//    subscriber answers with a status, the slave's subscriber wakes the
//    caller; against a plain TCP echo of the same frame bytes (blocking
//    sockets, one thread a side);
//  - the rate at which one slave can push small messages to the master.
// Prints the figures and their ratio. Not a test: nothing is asserted.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JchTestMsgs.h"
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

struct Stats {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
};

Stats summarise(std::vector<double> us) {
    Stats s;
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    s.meanUs = sum / static_cast<double>(us.size());
    s.medianUs = us[us.size() / 2];
    s.p99Us = us[us.size() * 99 / 100];
    return s;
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
Stats tcpEcho(const std::string& frame) {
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
    std::vector<double> us;
    for (int i = 0; i < kWarmup + kRoundTrips; ++i) {
        const auto t0 = Clock::now();
        if (!writeAll(client, frame.data(), n) || !readAll(client, back.data(), n)) break;
        if (i >= kWarmup) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(client);
    server.join();
    ::close(listener);
    return summarise(us);
}

}  // namespace

int main() {
    JprLog::instance().setLogLevel(JLL_ERROR);
    auto masterConn = JpsThread::create("bench master conn");
    auto masterHandlers = JpsThread::create("bench master handlers");
    auto slaveConn = JpsThread::create("bench slave conn");
    auto slaveHandlers = JpsThread::create("bench slave handlers");

    Chan::Ptr master;
    std::uint16_t port = 0;
    for (int i = 0; i < 20 && !master; ++i) {
        port = freePort();
        try {
            master = Chan::createMaster("SCMsg Bus", masterConn, port, "127.0.0.1");
        } catch (const std::exception&) {
        }
    }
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
    std::mutex lock;
    std::condition_variable answered;
    long answers = 0;
    slaveSub->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr&) {
        std::lock_guard<std::mutex> l(lock);
        ++answers;
        answered.notify_one();
    });
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while ((slave->getNumRemoteSubbers(kTkPing) == 0 || master->getNumRemoteSubbers(kTkStatus) == 0) && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Round trips through the bus.
    auto ping = JchTkPing::create(1, "ping");
    std::vector<double> busUs;
    bool busOk = true;
    for (int i = 0; i < kWarmup + kRoundTrips && busOk; ++i) {
        const auto t0 = Clock::now();
        std::unique_lock<std::mutex> l(lock);
        const long want = answers + 1;
        l.unlock();
        slavePub->sendMsg<JchTkPing>(ping, SCOPE_GLOBAL);
        l.lock();
        busOk = answered.wait_for(l, std::chrono::seconds(10), [&] { return answers >= want; });
        if (i >= kWarmup) busUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const Stats bus = summarise(busUs);

    // The same frame bytes through a plain TCP echo.
    auto info = JzaArchBinInfo<std::uint64_t>::create();
    JchConnector<Chan>::register_AllSerableSysMsgs(*info);
    registerAllSerablePayloads(*info, 0);
    std::string payload, what;
    JprMgmtConn<std::uint64_t>::encodeMsg(info, std::make_shared<JchMsgUsr<std::uint64_t, JchTkPing>>(ping), payload,
                                          what);
    const std::string frame = jchMakeFrameHeader(payload.size()) + payload;
    const Stats tcp = tcpEcho(frame);

    // One slave pushing small messages to the master.
    auto order = JchTkPush::create(3, "buddy");
    const auto p0 = Clock::now();
    for (int i = 0; i < kPushes; ++i) slavePub->sendMsg<JchTkPush>(order, SCOPE_GLOBAL);
    const auto deadline = p0 + std::chrono::seconds(kDeadlineSec);
    while (pushed.load() < kPushes && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double pushSec = std::chrono::duration<double>(Clock::now() - p0).count();
    const long got = pushed.load();

    std::printf("management bus on loopback (frame of %zu bytes)\n", frame.size());
    std::printf("  bus round trip (slave publish -> master answer): mean %.1f us, median %.1f us, p99 %.1f us%s\n",
                bus.meanUs, bus.medianUs, bus.p99Us, busOk ? "" : "  [incomplete]");
    std::printf("  plain TCP echo of the same bytes:                 mean %.1f us, median %.1f us, p99 %.1f us\n",
                tcp.meanUs, tcp.medianUs, tcp.p99Us);
    std::printf("  ratio bus / TCP echo: mean %.2f, median %.2f\n", bus.meanUs / tcp.meanUs, bus.medianUs / tcp.medianUs);
    std::printf("  one slave pushing to the master: %ld of %d messages in %.3f s = %.0f messages/s\n", got, kPushes,
                pushSec, static_cast<double>(got) / pushSec);

    slaveSub->unsubAll();
    masterSub->unsubAll();
    slaveSub.reset();
    masterSub.reset();
    slavePub.reset();
    masterPub.reset();
    slave.reset();
    master.reset();
    for (auto& t : {masterConn, masterHandlers, slaveConn, slaveHandlers}) t->join();
    return busOk && got == kPushes ? 0 : 2;
}
