// Test helper: the other local user of the safety tests. Run by the tests
// under `setpriv --reuid=65534 --regid=65534 --clear-groups` (or as the
// test's own user), it plays a front end, an eavesdropper, a flood of idle
// connections, an impostor of the back end, or a racer for a new daemon's
// port, and prints what it got, one fact a line.
//
//   qbx_bus_tool attach PORT DOMAINPATH DOMAIN WAITMS
//       connects, sends an attach (user "mallory", password "evil") once the
//       back end wants attaches, and prints every answer until the back end
//       closes the connection or has given a cookie and run the log-in to
//       its end (joining, then idle; at most WAITMS): "connected" | "no-connection", "done-attach <cookie
//       bytes> <error>", "status <state>", "event <category> <first line>",
//       "closed".
//   qbx_bus_tool listen PORT WAITMS
//       connects and subscribes what the back end publishes, sends nothing,
//       waits until the back end closes the connection (at most WAITMS) and
//       prints "heard <n>" (and "closed" when closed).
//   qbx_bus_tool idle PORT N WAITMS
//       opens N connections (in batches of 50, each waiting up to WAITMS for
//       the peer to close what it will), prints "open <n> closed <k>", then
//       holds them all until its standard input ends. Batches keep the peer's
//       listen queue from overflowing, which would cost a SYN retry (a
//       second) per overflow, not a fact about the peer.
//   qbx_bus_tool impostor
//       a master on a free port of 127.0.0.1 that wants attaches; prints
//       "port <P>", then "ATTACH <user> <password>" for each attach, until
//       its standard input ends.
//   qbx_bus_tool race PROGRAM SECONDS
//       watches /proc for processes running PROGRAM with "-p PORT" (prints
//       "ready" after its first look), tries to bind and listen on
//       127.0.0.1:PORT at once ("saw <pid> <port> busy", "... bound", or
//       "... ended" when the daemon ended within 10 s, freeing its port as it
//       went: not counted as bound), accepts what comes, and, when its standard input ends (or after
//       SECONDS), prints "seen <daemons> bound <ports> accepted
//       <connections> bytes <n>".
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JcsMsgs.h"
#include "JprWaitFor.h"
#include "JpsThread.h"
#include "loopback_client.h"

using namespace jich;
using namespace jelvan;

namespace {

using Chan = JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;
using Clock = std::chrono::steady_clock;

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <class T>
std::shared_ptr<const T> payloadOf(const MsgPtr& m) {
    return JchMsgUsr<std::uint64_t, T>::getPayloadPtr(m);
}

// The test hands its waits down as they are (stretched for the build already):
// they go to waitWithinMs.
using jelvan::testsupport::waitFor;
using jelvan::testsupport::waitWithinMs;

void waitForStdinEnd() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

int runClient(std::uint16_t port, bool sendAttach, const std::string& domainPath, const std::string& domain,
              int waitMs) {
    auto conn = JpsThread::create("tool conn");
    auto handlers = JpsThread::create("tool handlers");
    std::atomic<int> heard{0};
    std::atomic<bool> cookieGiven{false};
    std::atomic<bool> joining{false};
    std::atomic<bool> loginEnded{false};
    {
        Chan::Ptr chan = Chan::createSlave("Qubrix System Bus", conn, "127.0.0.1", port);
        if (!chan) {
            say("no-connection");
        } else {
            say("connected");
            auto sub = Chan::createSubber(chan, handlers);
            sub->subTopic<JcsB2FdoneAttach>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
                ++heard;
                auto p = payloadOf<JcsB2FdoneAttach>(m);
                say("done-attach " + std::to_string(p ? p->refCookie().size() : 0) + " " + (p ? p->refErrText() : ""));
                if (p && !p->refCookie().empty()) cookieGiven = true;
            });
            sub->subTopic<JcsB2FupdateStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
                ++heard;
                auto p = payloadOf<JcsB2FupdateStatus>(m);
                say("status " + std::to_string(p ? p->getState() : -1));
                if (p && p->getState() == QBX_ST_JOINING) joining = true;
                if (p && p->getState() == QBX_ST_IDLE && joining) loginEnded = true;
            });
            sub->subTopic<JcsB2Fevent>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
                ++heard;
                auto p = payloadOf<JcsB2Fevent>(m);
                say("event " + std::to_string(p ? p->getCategory() : -1) + " " + (p ? p->refMsgStr(0) : ""));
            });
            sub->subTopic<JcsAmigoList>(SCOPE_GLOBAL, [&](const MsgPtr&) {
                ++heard;
                say("buddy-list");
            });
            sub->subTopic<JcsAclList>(SCOPE_GLOBAL, [&](const MsgPtr&) {
                ++heard;
                say("acl-list");
            });
            auto pub = Chan::createPubber(chan);
            // Whether the back end has closed the connection (asked on the
            // connection's own thread).
            auto closed = [&] {
                auto peers = std::make_shared<std::atomic<int>>(-1);
                conn->post([peers, chan] { *peers = static_cast<int>(chan->listPeers().size()); });
                waitFor([&] { return peers->load() >= 0; }, std::chrono::seconds(10));
                return peers->load() == 0;
            };
            if (sendAttach) {
                waitWithinMs([&] { return chan->getNumRemoteSubbers(162) > 0 || closed(); }, waitMs);
                pub->sendMsg<JcsF2Battach>(JcsF2Battach::create(domainPath, domain, false, "mallory", "evil", "den"),
                                           SCOPE_GLOBAL);
            }
            // Until the back end has decided: it closes the connection, or
            // serves it (a cookie and the log-in's states).
            const bool wasClosed =
                waitWithinMs([&] { return closed() || (cookieGiven && loginEnded); }, waitMs) && closed();
            if (!sendAttach) say("heard " + std::to_string(heard.load()));
            if (wasClosed) say("closed");
            sub->unsubAll();
        }
    }
    conn->join();
    handlers->join();
    return 0;
}

// Waits until the peer has closed every one of fds that it will close (all
// of them, or none more within waitMs); adds them to closed.
void awaitCloses(const std::vector<int>& fds, std::set<int>& closed, int waitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    auto pending = [&] {
        std::vector<pollfd> polls;
        for (int fd : fds) {
            if (!closed.count(fd)) polls.push_back(pollfd{fd, POLLIN, 0});
        }
        return polls;
    };
    for (std::vector<pollfd> polls = pending(); !polls.empty() && Clock::now() < end; polls = pending()) {
        if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
        for (const pollfd& p : polls) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[256];
            const ssize_t got = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) closed.insert(p.fd);
        }
    }
}

int runIdle(std::uint16_t port, int n, int waitMs) {
    constexpr int kBatch = 50;
    std::vector<int> fds;
    std::set<int> closed;
    for (int i = 0; i < n; i += kBatch) {
        std::vector<int> batch;
        for (int j = i; j < n && j < i + kBatch; ++j) {
            const int fd = qbxtest::connectLoopback(port);
            if (fd >= 0) batch.push_back(fd);
        }
        awaitCloses(batch, closed, waitMs);
        fds.insert(fds.end(), batch.begin(), batch.end());
    }
    say("open " + std::to_string(fds.size()) + " closed " + std::to_string(closed.size()));
    waitForStdinEnd();
    for (int fd : fds) ::close(fd);
    return 0;
}

std::uint16_t pickPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

int runImpostor() {
    auto conn = JpsThread::create("impostor conn");
    auto handlers = JpsThread::create("impostor handlers");
    {
        Chan::Ptr chan;
        std::uint16_t port = 0;
        for (int i = 0; i < 20 && !chan; ++i) {
            port = pickPort();
            try {
                chan = Chan::createMaster("SCMsg Bus", conn, port, "127.0.0.1");
            } catch (const std::exception&) {
            }
        }
        if (!chan) return 2;
        auto sub = Chan::createSubber(chan, handlers);
        sub->subTopic<JcsF2Battach>(SCOPE_GLOBAL, [](const MsgPtr& m) {
            auto p = payloadOf<JcsF2Battach>(m);
            if (p) say("ATTACH " + p->refUserName() + " " + p->refPassword());
        });
        say("port " + std::to_string(port));
        waitForStdinEnd();
        sub->unsubAll();
    }
    conn->join();
    handlers->join();
    return 0;
}

// The port of a process running program with "-p PORT"; 0 when not such.
std::uint16_t daemonPort(const std::string& pid, const std::string& program) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (args.size() < 3 || args[0] != program) return 0;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-p") return static_cast<std::uint16_t>(std::atoi(args[i + 1].c_str()));
    }
    return 0;
}

// True once the process has ended (gone, or a zombie whose sockets are closed).
bool processEnded(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// A daemon that ends (one whose join failed lives a moment only) frees its
// port as it goes: a racer that binds it then has won nothing. Only a port
// taken from a daemon that lives on counts.
bool endsSoon(const std::string& pid) {
    return waitFor([&] { return processEnded(pid); }, std::chrono::seconds(10));
}

int runRace(const std::string& program, int seconds) {
    std::set<std::string> seen;
    std::vector<int> listeners;
    int taken = 0;  // ports bound while their daemon lived on
    int accepted = 0;
    long bytes = 0;
    bool ready = false;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
        if (DIR* dir = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9' || seen.count(e->d_name)) continue;
                const std::uint16_t port = daemonPort(e->d_name, program);
                if (port == 0) continue;
                seen.insert(e->d_name);
                // The daemon's port: take it before the daemon does.
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                const int one = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(port);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
                    // Kept either way: whatever a front end sends to it is counted.
                    listeners.push_back(fd);
                    if (endsSoon(e->d_name)) {
                        say(std::string("saw ") + e->d_name + " " + std::to_string(port) + " ended");
                        continue;
                    }
                    ++taken;
                    say(std::string("saw ") + e->d_name + " " + std::to_string(port) + " bound");
                } else {
                    ::close(fd);
                    say(std::string("saw ") + e->d_name + " " + std::to_string(port) + " busy");
                }
            }
            ::closedir(dir);
        }
        if (!ready) {
            ready = true;
            say("ready");
        }
        for (int l : listeners) {
            const int c = ::accept(l, nullptr, nullptr);
            if (c < 0) continue;
            ++accepted;
            pollfd p{c, POLLIN, 0};
            char buf[4096];
            while (::poll(&p, 1, 500) > 0) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                bytes += n;
            }
            ::close(c);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    say("seen " + std::to_string(seen.size()) + " bound " + std::to_string(taken) + " accepted " +
        std::to_string(accepted) + " bytes " + std::to_string(bytes));
    for (int l : listeners) ::close(l);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 5 && a[0] == "attach")
        return runClient(static_cast<std::uint16_t>(std::atoi(a[1].c_str())), true, a[2], a[3], std::atoi(a[4].c_str()));
    if (a.size() == 3 && a[0] == "listen")
        return runClient(static_cast<std::uint16_t>(std::atoi(a[1].c_str())), false, "", "", std::atoi(a[2].c_str()));
    if (a.size() == 4 && a[0] == "idle")
        return runIdle(static_cast<std::uint16_t>(std::atoi(a[1].c_str())), std::atoi(a[2].c_str()),
                       std::atoi(a[3].c_str()));
    if (a.size() == 1 && a[0] == "impostor") return runImpostor();
    if (a.size() == 3 && a[0] == "race") return runRace(a[1], std::atoi(a[2].c_str()));
    std::fprintf(stderr, "usage: see the top of qbx_bus_tool.cpp\n");
    return 1;
}
