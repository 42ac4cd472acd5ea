// qbxapps-socks-bench: the SOCKS wrapper's throughput (danted serving one
// buddy) against a direct TCP connection over the same addresses, in a
// network namespace of its own: a source on 198.51.100.7 sends zeros, the
// "buddy" 203.0.113.11 reads them directly and through the proxy on the own
// VIP 203.0.113.10. Prints the median and range over the rounds; needs root
// and danted. Options: --mib N per transfer (256), --rounds N (5).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"

namespace {

// All three addresses sit on the namespace's loopback as /32, so both measured paths stay within
// one kernel.
constexpr const char* kOwnVip = "203.0.113.10";
constexpr const char* kBuddyVip = "203.0.113.11";
constexpr const char* kSourceIp = "198.51.100.7";
constexpr int kSourcePort = 9000;
constexpr int kSocksPort = 1080;

sockaddr_in addr(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Port 0 in the source lets the kernel choose one, while the bound address is what the proxy's
// client rule sees. The caller owns the descriptor; -1 means nothing is left open.
int connectFrom(const char* src, const char* dst, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in s = addr(src, 0), d = addr(dst, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// TCP may deliver a reply in pieces, so it reads on until n bytes are there; an error or an early
// end gives false.
bool readExact(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Each connection gets `bytes` zeros, then the end.
void serveZeros(int listener, std::uint64_t bytes, std::atomic<bool>& stop) {
    std::vector<char> buf(1 << 16, 0);
    // Connections are served one after another, which is enough because main's transfers never
    // overlap.
    while (!stop) {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) continue;
        std::uint64_t left = bytes;
        while (left > 0) {
            const ssize_t w = ::write(c, buf.data(), std::min<std::uint64_t>(left, buf.size()));
            if (w <= 0) break;
            left -= static_cast<std::uint64_t>(w);
        }
        ::close(c);
    }
}

// MB/s of one transfer, or -1.
double transfer(bool viaSocks, std::uint64_t bytes) {
    // The clock starts before the connect, so the proxied figure includes the SOCKS handshake.
    const auto t0 = std::chrono::steady_clock::now();
    int fd = -1;
    if (viaSocks) {
        fd = connectFrom(kBuddyVip, kOwnVip, kSocksPort);
        if (fd < 0) return -1;
        // SOCKS version 5, one method offered, method 0: no authentication.
        const unsigned char hello[] = {5, 1, 0};
        unsigned char reply[10];
        sockaddr_in target = addr(kSourceIp, kSourcePort);
        // Version 5, CONNECT, a reserved 0, address type IPv4; then 4 address and 2 port bytes,
        // already in network order from addr, make 10.
        unsigned char req[10] = {5, 1, 0, 1};
        std::memcpy(req + 4, &target.sin_addr, 4);
        std::memcpy(req + 8, &target.sin_port, 2);
        // The greeting's answer is 2 bytes and the request's is 10 for an IPv4 address, with 0 in
        // the second byte meaning success. Reading exactly these lengths keeps payload bytes from
        // being swallowed before the count starts.
        if (::write(fd, hello, 3) != 3 || !readExact(fd, reply, 2) || reply[1] != 0 || ::write(fd, req, 10) != 10 ||
            !readExact(fd, reply, 10) || reply[1] != 0) {
            ::close(fd);
            return -1;
        }
    } else {
        fd = connectFrom(kBuddyVip, kSourceIp, kSourcePort);
        if (fd < 0) return -1;
    }
    std::vector<char> buf(1 << 16);
    std::uint64_t got = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) got += static_cast<std::uint64_t>(r);
    ::close(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A short transfer is a failure, not a slow result. The unit is 10^6 bytes: 256 MiB is 268.4
    // MB, so 0.5 s gives 536.9 MB/s.
    return got == bytes ? static_cast<double>(bytes) / 1e6 / s : -1;
}

// Takes its own copy to sort. v must not be empty, which the lower limit of 1 on --rounds ensures;
// base 0 leaves the ratio out.
void report(const char* name, std::vector<double> v, double base) {
    std::sort(v.begin(), v.end());
    // Five rounds give index 2, the middle; four also give index 2, the upper of the two middle
    // values.
    const double median = v[v.size() / 2];
    std::printf("  %-16s %9.1f MB/s  [%.1f .. %.1f]", name, median, v.front(), v.back());
    if (base > 0) std::printf("  ratio %.2f", median / base);
    std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    std::uint64_t mib = 256;
    int rounds = 5;
    jelvan::testsupport::JprBenchArgs("qbxapps-socks-bench", "[--mib N] [--rounds N]   (root, danted)")
        .number("--mib", mib, 1, 65536)
        .number("--rounds", rounds, 1, 1000)
        .parseOrExit(argc, argv);
    // Done before the thread and the child start, because both inherit the namespace from the
    // calling thread.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "needs root for a network namespace\n");
        return 1;
    }
    // The loopback of a new network namespace starts out down.
    if (std::system("ip link set lo up") != 0) return 1;
    for (const char* ip : {kOwnVip, kBuddyVip, kSourceIp})
        if (std::system((std::string("ip addr add ") + ip + "/32 dev lo").c_str()) != 0) return 1;

    const std::uint64_t bytes = mib << 20;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in la = addr(kSourceIp, kSourcePort);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0 || ::listen(listener, 8) != 0) return 1;
    std::atomic<bool> stop{false};
    std::thread source(serveZeros, listener, bytes, std::ref(stop));

    const std::string log = "/tmp/qbxapps-socks-bench.log";
    const pid_t socks = ::fork();
    if (socks == 0) {
        const std::string p = "-p" + std::to_string(kSocksPort), i = std::string("-i") + kOwnVip,
                          a = std::string("-a") + kBuddyVip, l = "-l" + log;
        ::execl(QXA_SOCKS_PATH, QXA_SOCKS_PATH, p.c_str(), i.c_str(), a.c_str(), l.c_str(), nullptr);
        ::_exit(127);
    }
    bool up = false;
    // At most 500 tries with 20 ms between them, about 10 s of pauses. The probe comes from the
    // buddy's address, the one given to the wrapper with -a.
    for (int i = 0; i < 500 && !up; ++i) {
        const int fd = connectFrom(kBuddyVip, kOwnVip, kSocksPort);
        up = fd >= 0;
        if (fd >= 0) ::close(fd);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    std::vector<double> direct, proxied;
    if (!up) {
        std::fprintf(stderr, "the SOCKS wrapper did not listen (see %s)\n", log.c_str());
        status = 1;
    } else {
        // Direct and proxied transfers alternate, so a change in the machine's load touches both
        // series.
        for (int r = 0; r < rounds; ++r) {
            direct.push_back(transfer(false, bytes));
            proxied.push_back(transfer(true, bytes));
        }
        // The exact comparison works because transfer returns the literal -1. One failed transfer
        // discards all the figures.
        if (std::count(direct.begin(), direct.end(), -1.0) + std::count(proxied.begin(), proxied.end(), -1.0) > 0) {
            std::fprintf(stderr, "a transfer failed (see %s)\n", log.c_str());
            status = 1;
        } else {
            std::vector<double> d = direct;
            std::sort(d.begin(), d.end());
            std::printf("SOCKS throughput, %llu MiB per transfer, %d rounds: median [min .. max]\n",
                        static_cast<unsigned long long>(mib), rounds);
            report("direct TCP", direct, 0);
            // The base is the direct median, picked by the same index as in report: 2000 direct
            // and 1500 proxied print as ratio 0.75.
            report("through danted", proxied, d[d.size() / 2]);
        }
    }
    ::kill(socks, SIGTERM);
    ::waitpid(socks, nullptr, 0);
    // Set before the shutdown, which wakes the accept in serveZeros; the loop must then find it
    // true.
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    const int poke = connectFrom(kBuddyVip, kSourceIp, kSourcePort);
    if (poke >= 0) ::close(poke);
    source.join();
    return status;
}
