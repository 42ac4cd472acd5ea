// App transport throughput between two machines' VIPs, over their virtual
// interfaces: one copy runs in each machine's network namespace beside its
// daemon, on the daemon's VIP at a port of its own (the daemon holds 5277),
// with the app network manager, transport and channel code the daemon runs.
// The daemon's own plug-ins only trade a few short texts on a channel, so a
// bulk sender cannot be driven through them from outside.
//
//   appnet_vip_bench recv MY_VIP PEER_VIP [PORT]
//     accepts channels from the peer until killed; for each, counts the
//     5000-byte payloads in order and answers "end" with "got N BAD".
//   appnet_vip_bench send MY_VIP PEER_VIP SECONDS [PORT]
//     opens a channel to the peer and sends 5000-byte payloads for SECONDS,
//     at most 32 in flight (each sent callback starts the next), then "end";
//     prints "xport MB/s PAYLOADS SECONDS", timed from the first send to the
//     answer, when the peer got every payload in order.
// Not a test: it prints figures (tools/testnet's qubrix-apps-bench runs it).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/address.hpp>

#include "AppnetTestKit.h"
#include "JcsAmigo.h"
#include "JprBenchArgs.h"
#include "JprLog.h"
#include "QasNetImpl.h"

using namespace jelvan;
using namespace jelvan::appnettest;
using jelvan::testsupport::JprBenchArgs;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kBenchPort = 5278;
constexpr std::size_t kPayloadBytes = 5000;
// Sends in flight at once, as appnet_xport_bench.
constexpr int kWindow = 32;
// Generous: the channel's open crosses both daemons' association.
constexpr int kConnectSeconds = 60;
constexpr int kAnswerSeconds = 120;

// The sender is bob's machine, the receiver alice's; each names the other.
const JipHIT::ConstPtr kAliceHit = hitOf(0x20, 0x0A);
const JipHIT::ConstPtr kBobHit = hitOf(0x20, 0x0B);
const JipHIT::ConstPtr kAtid = hitOf(0xA7, 0xB5);

bool parseV4(const std::string& text, boost::asio::ip::address_v4& out) {
    boost::system::error_code e;
    out = boost::asio::ip::make_address_v4(text, e);
    return !e;
}

std::string payloadOf(std::uint64_t seq) {
    std::string p(kPayloadBytes, 'q');
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(seq >> (56 - 8 * i));
    return p;
}

std::uint64_t seqOf(const std::string& p) {
    std::uint64_t seq = 0;
    for (int i = 0; i < 8; ++i) seq = seq << 8 | static_cast<std::uint8_t>(p[i]);
    return seq;
}

// One manager on my VIP that knows the peer's machine by its VIP.
struct Host {
    JpsThread::Ptr thread = JpsThread::create("appnet bench");
    std::shared_ptr<AclTable> acl = std::make_shared<AclTable>();
    QasNetImpl::Ptr net;

    Host(const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer, const boost::asio::ip::address_v4& myVip,
         const boost::asio::ip::address_v4& peerVip, std::uint16_t port) {
        acl->setDefault(QasAclView::kAllow);
        net = onThread(thread, [&] { return QasNetImpl::create(acl, me, thread, myVip, port); });
        if (!net) return;
        const std::list<JcsAmigo> amigos = {
            JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, peer, "peer", {}, peerVip.to_uint())};
        onThread(thread, [&] {
            net->refreshJDNSMap(amigos);
            return 0;
        });
    }
    ~Host() {
        onThread(thread, [&] {
            net.reset();
            return 0;
        });
        thread->join();
    }
};

// What one accepted channel has received; touched on the manager's thread only.
struct Tally {
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
};

int receive(const boost::asio::ip::address_v4& myVip, const boost::asio::ip::address_v4& peerVip,
            std::uint16_t port) {
    Host h(kAliceHit, kBobHit, myVip, peerVip, port);
    if (!h.net) {
        std::fprintf(stderr, "appnet_vip_bench: cannot listen on %s:%u\n", myVip.to_string().c_str(), port);
        return 1;
    }
    // Tallies by channel; the callbacks run on the manager's thread.
    auto tallies = std::make_shared<std::map<const QaiSocket*, Tally>>();
    auto recv = std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
        [tallies](const QaiSocketPtr& s, const std::string& d) {
            Tally& t = (*tallies)[s.get()];
            if (d == "end") {
                std::printf("session: %llu payloads, %llu bad\n", static_cast<unsigned long long>(t.good),
                            static_cast<unsigned long long>(t.bad));
                std::fflush(stdout);
                s->send("got " + std::to_string(t.good) + " " + std::to_string(t.bad), QaiSentCB());
                tallies->erase(s.get());
            } else if (d.size() == kPayloadBytes && seqOf(d) == t.good + t.bad) {
                ++t.good;
            } else {
                ++t.bad;
            }
            return 0;
        });
    auto closed = std::make_shared<std::function<int(const QaiSocketPtr&)>>([tallies](const QaiSocketPtr& s) {
        tallies->erase(s.get());
        return 0;
    });
    const QaiListener::Ptr l = onThread(h.thread, [&] {
        return h.net->createListener(kAtid, [](const QaiSocketPtr&) { return 0; }, recv, closed, nullptr);
    });
    if (!l) {
        std::fprintf(stderr, "appnet_vip_bench: no listener\n");
        return 1;
    }
    std::printf("listening on %s:%u\n", myVip.to_string().c_str(), port);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The sender's state, shared with the callbacks on the manager's thread:
// they may still run while the manager goes.
struct Sending {
    std::atomic<bool> connected{false}, failed{false}, answered{false};
    std::string answer;  // written before answered is set
    // On the manager's thread only.
    std::uint64_t sent = 0;
    int inFlight = 0;
    bool ended = false;
    Clock::time_point stopAt;
    QaiSentCB next;
};

int send(const boost::asio::ip::address_v4& myVip, const boost::asio::ip::address_v4& peerVip, int seconds,
         std::uint16_t port) {
    Host h(kBobHit, kAliceHit, myVip, peerVip, port);
    if (!h.net) {
        std::fprintf(stderr, "appnet_vip_bench: cannot listen on %s:%u\n", myVip.to_string().c_str(), port);
        return 1;
    }
    auto st = std::make_shared<Sending>();
    std::weak_ptr<Sending> weak = st;
    auto onConnect = std::make_shared<std::function<int(const QaiSocketPtr&)>>([weak](const QaiSocketPtr&) {
        if (auto p = weak.lock()) p->connected = true;
        return 0;
    });
    auto onRecv = std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
        [weak](const QaiSocketPtr&, const std::string& d) {
            if (auto p = weak.lock()) {
                p->answer = d;
                p->answered = true;
            }
            return 0;
        });
    auto onError =
        std::make_shared<std::function<int(const QaiSocketPtr&, int)>>([weak](const QaiSocketPtr&, int e) {
            std::fprintf(stderr, "appnet_vip_bench: channel error %d\n", e);
            if (auto p = weak.lock()) p->failed = true;
            return 0;
        });
    const QaiSocket::Ptr s = onThread(h.thread, [&] {
        return h.net->connectSocket(kAtid, kAliceHit, onConnect, onRecv, nullptr, onError, false);
    });
    const auto connectEnd = Clock::now() + std::chrono::seconds(kConnectSeconds);
    while (s && !st->connected && !st->failed && Clock::now() < connectEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!st->connected) {
        std::fprintf(stderr, "appnet_vip_bench: the channel to %s did not open\n", peerVip.to_string().c_str());
        return 1;
    }
    // The sent callbacks keep the window full until the time is up; the
    // last of them sends "end".
    st->next = std::make_shared<std::function<int(const QaiSocketPtr&, std::size_t)>>(
        [weak](const QaiSocketPtr& sock, std::size_t) {
            auto p = weak.lock();
            if (!p) return 0;
            --p->inFlight;
            if (Clock::now() < p->stopAt) {
                ++p->inFlight;
                if (sock->send(payloadOf(p->sent++), p->next) != 0) p->failed = true;
            } else if (p->inFlight == 0 && !p->ended) {
                p->ended = true;
                if (sock->send("end", QaiSentCB()) != 0) p->failed = true;
            }
            return 0;
        });
    const auto t0 = Clock::now();
    onThread(h.thread, [&] {
        st->stopAt = t0 + std::chrono::seconds(seconds);
        for (int i = 0; i < kWindow; ++i, ++st->inFlight) {
            if (s->send(payloadOf(st->sent++), st->next) != 0) st->failed = true;
        }
        return 0;
    });
    const auto answerEnd = t0 + std::chrono::seconds(seconds + kAnswerSeconds);
    while (!st->answered && !st->failed && Clock::now() < answerEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::uint64_t total = onThread(h.thread, [&] {
        s->close();
        return st->sent;
    });
    if (!st->answered) {
        std::fprintf(stderr, "appnet_vip_bench: no answer to \"end\"\n");
        return 1;
    }
    if (st->answer != "got " + std::to_string(total) + " 0") {
        std::fprintf(stderr, "appnet_vip_bench: sent %llu payloads, the peer says \"%s\"\n",
                     static_cast<unsigned long long>(total), st->answer.c_str());
        return 1;
    }
    std::printf("xport %.3f %llu %.3f\n", static_cast<double>(total) * kPayloadBytes / 1e6 / took,
                static_cast<unsigned long long>(total), took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, mine, peer, third, fourth;
    JprBenchArgs args("appnet_vip_bench",
                      "recv MY_VIP PEER_VIP [PORT]\n       appnet_vip_bench send MY_VIP PEER_VIP SECONDS [PORT]");
    args.choice("MODE", mode, {"recv", "send"})
        .text("MY_VIP", mine)
        .text("PEER_VIP", peer)
        .text("PORT|SECONDS", third)
        .optional()
        .text("PORT", fourth)
        .parseOrExit(argc, argv);
    boost::asio::ip::address_v4 myVip, peerVip;
    if (!parseV4(mine, myVip)) args.fail("MY_VIP must be an IPv4 address, not '" + mine + "'");
    if (!parseV4(peer, peerVip)) args.fail("PEER_VIP must be an IPv4 address, not '" + peer + "'");
    const std::string portText = mode == "recv" ? third : fourth;
    if (mode == "recv" && !fourth.empty()) args.fail("unexpected argument '" + fourth + "'");
    if (mode == "send" && third.empty()) args.fail("missing SECONDS");
    long long port = kBenchPort, seconds = 0;
    if (!portText.empty() && !JprBenchArgs::wholeNumber(portText, 1, 65535, port))
        args.fail("PORT must be a whole number from 1 to 65535, not '" + portText + "'");
    if (mode == "send" && !JprBenchArgs::wholeNumber(third, 1, 86400, seconds))
        args.fail("SECONDS must be a whole number from 1 to 86400, not '" + third + "'");
    JprLog::instance().setLogLevel(JLL_ERROR);
    const auto p = static_cast<std::uint16_t>(port);
    return mode == "recv" ? receive(myVip, peerVip, p) : send(myVip, peerVip, static_cast<int>(seconds), p);
}
