// App transport throughput on loopback, in one run:
//  - channel: alice's plug-in sends N payloads of 5000 bytes over an app
//    channel to bob's (two managers, each on its own thread, on
//    127.x.y.1 and .2 port 5277), at most 32 in flight (the sent callback
//    of one starts the next), timed from the first send until bob's
//    receive callback has seen the last;
//  - raw: the anchor, the same bytes (5055-byte packets) over one plain TCP
//    connection between the same two addresses, a blocking writer thread
//    and a blocking reader.
// Prints both rates and their ratio. Not a test: nothing is asserted.
//
//   appnet_xport_bench [N]   (default 4000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "JprBenchArgs.h"
#include "JprLog.h"
#include "TwoHosts.h"

using namespace jelvan;
using namespace jelvan::appnettest;
using Clock = std::chrono::steady_clock;

namespace {

double mbPerSec(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Sends in flight at once on the channel.
constexpr int kWindow = 32;

double channelRate(int n) {
    TwoHosts h;
    if (!h.ok()) {
        std::fprintf(stderr, "cannot start the two managers\n");
        std::exit(1);
    }
    std::atomic<int> got{0};
    auto recv = std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
        [&got](const QaiSocketPtr&, const std::string&) {
            ++got;
            return 0;
        });
    h.aclB->setDefault(QasAclView::kAllow);
    onThread(h.threadB, [&] {
        return h.netB->createListener(h.atid, [](const QaiSocketPtr&) { return 0; }, recv, nullptr, nullptr);
    });
    Calls c;
    QaiSocket::Ptr t = onThread(h.threadA, [&] {
        return h.netA->connectSocket(h.atid, h.hitB, c.connectCB(), nullptr, nullptr, nullptr, false);
    });
    if (!t || !c.waitFor("connect")) std::exit(1);
    const std::string payload(5000, 'x');
    // A window of sends in flight: each written one starts the next, as a
    // plug-in that paces itself by its sent callback would.
    int sent = 0;
    QaiSentCB next = std::make_shared<std::function<int(const QaiSocketPtr&, std::size_t)>>();
    *next = [&](const QaiSocketPtr& sock, std::size_t) {
        if (sent < n) {
            ++sent;
            sock->send(payload, next);
        }
        return 0;
    };
    const auto t0 = Clock::now();
    onThread(h.threadA, [&] {
        for (; sent < std::min(n, kWindow);) {
            ++sent;
            t->send(payload, next);
        }
        return 0;
    });
    while (got < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return mbPerSec(static_cast<std::size_t>(n) * 5055, Clock::now() - t0);
}

double rawRate(int n) {
    using boost::asio::ip::tcp;
    boost::asio::io_context io;
    const std::string prefix = loopbackPrefix();
    tcp::acceptor acc(io, tcp::endpoint(boost::asio::ip::make_address(prefix + "2"), 0));
    tcp::socket writer(io), reader(io);
    writer.open(tcp::v4());
    writer.bind(tcp::endpoint(boost::asio::ip::make_address(prefix + "1"), 0));
    writer.connect(acc.local_endpoint());
    acc.accept(reader);
    const std::string packet(5055, 'x');
    const auto t0 = Clock::now();
    std::thread w([&] {
        for (int i = 0; i < n; ++i) boost::asio::write(writer, boost::asio::buffer(packet));
    });
    std::string in(5055, '\0');
    for (int i = 0; i < n; ++i) boost::asio::read(reader, boost::asio::buffer(&in[0], in.size()));
    const auto d = Clock::now() - t0;
    w.join();
    return mbPerSec(static_cast<std::size_t>(n) * 5055, d);
}

}  // namespace

int main(int argc, char** argv) {
    int n = 4000;
    jelvan::testsupport::JprBenchArgs("appnet_xport_bench", "[N]   (payloads, default 4000)")
        .number("N", n, 1, 10000000)
        .optional()
        .parseOrExit(argc, argv);
    JprLog::instance().setLogLevel(JLL_ERROR);
    const double raw = rawRate(n);
    const double channel = channelRate(n);
    std::printf("raw TCP     %8.1f MB/s (%d packets of 5055 bytes)\n", raw, n);
    std::printf("app channel %8.1f MB/s (%d payloads of 5000 bytes)\n", channel, n);
    std::printf("ratio       %8.2f\n", raw > 0 ? channel / raw : 0.0);
    return 0;
}
