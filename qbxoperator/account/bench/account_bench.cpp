// Figures of the account service of `qubrix-operator run` on a loopback
// address: requests per second and the latency of one request (median and
// 99th percentile), each request a new TCP connection, a TLS handshake, one
// POST and its answer, from 1 and from 20 concurrent clients. Requests:
//   passreset  no matching record (the cheapest handled request: a trip to
//              "PIF Facade" and back, nothing written)
//   passchange a wrong old password (the account's record loaded and tried)
// The anchor, measured in the same run with the same certificate and key:
// `openssl s_server -www` answering GET / on the same machine, the same way
// (new connection and handshake per request). Bounded: a fixed number of
// requests per run. Run it pinned, e.g.
//   taskset -c 2-5 build/qbxoperator/account/account_bench
//
// --slow-clients: the service under slow clients instead. Sixteen addresses
// of one network (127.0.3.10-25) each hold 8 connections open, silent or
// stopped half-way through their TLS hello, and open a new one for each the
// service closes; meanwhile another address of that network (127.0.3.99)
// and one of another network (127.0.4.1) each send 20 passreset requests,
// one at a time, each given a second. Printed: how many were answered and
// their latency (median and slowest), beside the same 20 requests without
// the attack in the same run (the anchor), and the attack's rate (the
// connections it opened a second). --program runs another build's
// qubrix-operator the same way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"
#include "QopSlowClients.h"

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kAddr = "127.0.0.84";
constexpr int kServicePort = 18444;
constexpr int kAnchorPort = 18445;
constexpr int kRequestsPerRun = 600;
// The slow clients: addresses, connections held by each, and the requests
// of another address measured meanwhile.
constexpr int kSlowAddresses = 16;
constexpr int kSlowHeld = 8;
constexpr int kSlowRequests = 20;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Each client connects from an address of its own (127.0.1.N): the service
// caps the connections of one address, and the bench measures many users,
// not one host holding many connections.
std::string clientAddr(int client) { return "127.0.1." + std::to_string(client + 1); }

// One request on a new connection; true when an answer with this status
// line start came back.
// One request on a new connection; true when an answer with this status
// line start came back.
bool oneRequest(ssl::context& ctx, int port, const std::string& from, const std::string& request,
                const std::string& want) {
    try {
        asio::io_context ioc;
        ssl::stream<tcp::socket> s(ioc, ctx);
        s.lowest_layer().open(tcp::v4());
        s.lowest_layer().bind(tcp::endpoint(asio::ip::make_address(from), 0));
        s.lowest_layer().connect(tcp::endpoint(asio::ip::make_address(kAddr), static_cast<unsigned short>(port)));
        s.handshake(ssl::stream_base::client);
        asio::write(s, asio::buffer(request));
        std::string answer;
        char buf[4096];
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = s.read_some(asio::buffer(buf), ec);
            answer.append(buf, n);
            if (ec) break;
        }
        return answer.compare(0, want.size(), want) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

struct Figures {
    double perSec = 0, p50Ms = 0, p99Ms = 0;
    int failed = 0;
};

Figures run(ssl::context& ctx, int port, const std::string& request, const std::string& want, int clients) {
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    const int each = kRequestsPerRun / clients;
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::string from = clientAddr(c);
            for (int i = 0; i < each; ++i) {
                const auto a = Clock::now();
                if (!oneRequest(ctx, port, from, request, want)) ++failed;
                lat[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.perSec = static_cast<double>(all.size()) / secs;
    f.p50Ms = all[all.size() / 2];
    f.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.failed = failed;
    return f;
}

// A connection to the service from the address, under way.
int connectFrom(const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_port = htons(static_cast<std::uint16_t>(kServicePort));
    ::inet_pton(AF_INET, kAddr, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Served {
    int answered = 0;
    double p50Ms = 0, maxMs = 0;
};

// count requests from one address, one at a time; answered: those whose
// answer came within a second (a refused one comes back at once or at the
// service's own deadline).
Served serve(ssl::context& ctx, const std::string& from, const std::string& request, int count) {
    Served out;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto a = Clock::now();
        const bool ok = oneRequest(ctx, kServicePort, from, request, "HTTP/1.1 200");
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        if (ok && took <= 1000) ++out.answered;
        ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    out.p50Ms = ms[ms.size() / 2];
    out.maxMs = ms.back();
    return out;
}

std::string post(const std::string& path, const std::string& form) {
    return "POST " + path + " HTTP/1.1\r\nHost: acct.bench.test\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           "Content-Length: " + std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
}

// Requests per second and latency from 1 and 20 clients: the anchor, then
// the service (change: the passchange request, when its account was made).
void throughputRuns(ssl::context& ctx, const std::string& reset, const std::string& get,
                    const std::string* change) {
    std::printf("account service on %s, %d requests per run, each a new connection with its TLS handshake\n", kAddr,
                kRequestsPerRun);
    std::printf("%-34s %7s %10s %9s %9s %7s\n", "run", "clients", "req/s", "p50 ms", "p99 ms", "failed");
    struct Row {
        const char* name;
        int port;
        const std::string* request;
        const char* want;
    };
    const Row rows[] = {
        {"anchor: openssl s_server -www GET", kAnchorPort, &get, "HTTP/1.0 200"},
        {"passreset (no match)", kServicePort, &reset, "HTTP/1.1 200"},
        {"passchange (wrong old password)", kServicePort, change, "HTTP/1.1 200"},
    };
    for (int clients : {1, 20}) {
        for (const Row& r : rows) {
            if (r.request == nullptr) continue;
            const Figures f = run(ctx, r.port, *r.request, r.want, clients);
            std::printf("%-34s %7d %10.0f %9.2f %9.2f %7d\n", r.name, clients, f.perSec, f.p50Ms, f.p99Ms, f.failed);
        }
    }
}

// Another address's requests beside slow clients, and without them first.
void slowClientRuns(ssl::context& ctx, const std::string& prog, const std::string& reset) {
    const char* const sameNet = "127.0.3.99";
    const char* const otherNet = "127.0.4.1";
    const Served quietSame = serve(ctx, sameNet, reset, kSlowRequests);
    const Served quietOther = serve(ctx, otherNet, reset, kSlowRequests);
    std::vector<std::string> attackers;
    for (int a = 0; a < kSlowAddresses; ++a) attackers.push_back("127.0.3." + std::to_string(10 + a));
    Served same, other;
    double rate = 0;
    {
        qoptest::SlowClients flood(attackers, kSlowHeld, connectFrom);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack under way
        const long opened = flood.opened();
        const auto t0 = Clock::now();
        same = serve(ctx, sameNet, reset, kSlowRequests);
        other = serve(ctx, otherNet, reset, kSlowRequests);
        rate = static_cast<double>(flood.opened() - opened) /
               std::chrono::duration<double>(Clock::now() - t0).count();
    }
    std::printf("account service on %s (%s) under slow clients: %d addresses of 127.0.3.0/24 each holding %d\n"
                "connections open (half of them stopped in their TLS hello), re-opened as the service closes them\n",
                kAddr, prog.c_str(), kSlowAddresses, kSlowHeld);
    std::printf("%-44s %9s %9s %9s\n", "requests (passreset, one at a time)", "answered", "p50 ms", "max ms");
    const auto row = [](const char* what, const Served& f) {
        std::printf("%-44s %6d/%-2d %9.2f %9.2f\n", what, f.answered, kSlowRequests, f.p50Ms, f.maxMs);
    };
    row("anchor, no attack: from 127.0.3.99", quietSame);
    row("anchor, no attack: from 127.0.4.1", quietOther);
    row("under the attack: from 127.0.3.99", same);
    row("under the attack: from 127.0.4.1", other);
    std::printf("the attack meanwhile: %.0f connections opened a second\n", rate);
}

}  // namespace

int main(int argc, char** argv) {
    bool slowClients = false;
    std::string prog = QOP_PROGRAM;
    jelvan::testsupport::JprBenchArgs("account_bench", "[--slow-clients] [--program QUBRIX_OPERATOR]")
        .flag("--slow-clients", slowClients)
        .text("--program", prog)
        .parseOrExit(argc, argv);
    char tmpl[] = "/tmp/qop-account-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    if (sh(prog + " init --dir " + dir + " --network bench --address " + kAddr +
           " --udp-port 4484 --key-bits 1024 --account-port " + std::to_string(kServicePort) + " >/dev/null") != 0) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    // The node, and the anchor with the same certificate and key.
    const pid_t node = ::fork();
    if (node == 0) {
        ::execl(prog.c_str(), prog.c_str(), "run", "--dir", dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string cert = dir + "/account/server.pem", key = dir + "/account/server.key";
    const pid_t anchor = ::fork();
    if (anchor == 0) {
        if (!::freopen("/dev/null", "w", stdout) || !::freopen("/dev/null", "r", stdin)) ::_exit(126);
        const std::string accept = std::string(kAddr) + ":" + std::to_string(kAnchorPort);
        ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
                 "-key", key.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(dir + "/domains/bench/account-ca.pem");
    ctx.set_verify_mode(ssl::verify_peer);
    const std::string reset = post("/users/passreset", "domain=bench&email=a%40b.example&user=nobody");
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    // Both up, and an account for passchange.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !(oneRequest(ctx, kServicePort, clientAddr(0), reset, "HTTP/1.1 200") &&
                                        oneRequest(ctx, kAnchorPort, clientAddr(0), get, "HTTP/1.0 200"))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool made = oneRequest(
        ctx, kServicePort, clientAddr(0),
        post("/users/create", "domain=bench&email=a%40b.example&pass=bench-pw&pass2=bench-pw&user=alice"),
        "HTTP/1.1 200");
    if (slowClients) {
        slowClientRuns(ctx, prog, reset);
    } else {
        const std::string change =
            post("/users/passchange", "domain=bench&newpass=other-pw&oldpass=wrong-pw&user=alice");
        throughputRuns(ctx, reset, get, made ? &change : nullptr);
    }
    ::kill(anchor, SIGTERM);
    ::kill(node, SIGTERM);
    ::waitpid(anchor, nullptr, 0);
    ::waitpid(node, nullptr, 0);
    sh("rm -rf '" + dir + "'");
    return 0;
}
