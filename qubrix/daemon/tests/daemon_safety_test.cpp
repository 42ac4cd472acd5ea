// The daemon on a shared machine: another local user (uid 65534, through
// qbx_bus_tool) can neither attach first, nor listen in, nor make the daemon
// read a domain it wrote; floods of idle connections and stalled frames
// leave a front end able to attach and the daemon small; a hang-up ends the
// daemon in order. Every test needs root (other users, namespaces).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "JprSkip.h"
#include "JprTestScale.h"
#include "daemon_harness.h"

using namespace qbxtest;

namespace {

bool gPrivateRun = false;

const char kPidFile[] = "/var/run/qubrix.pid";
const long kRssLimitKiB = jelvan::testsupport::scaledKiB(100 * 1024);

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// The soft and hard limits of open files of a process.
std::pair<std::string, std::string> fileLimits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream is(line.substr(std::strlen("Max open files")));
            std::string soft, hard;
            is >> soft >> hard;
            return {soft, hard};
        }
    }
    return {"", ""};
}

class SafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        if (!gPrivateRun) JPR_SKIP_NO_NAMESPACES("mount and network namespaces of its own");
        home = JprTestDir::fresh("home");
        domains = JprTestDir::fresh("domains");
    }
    std::unique_ptr<Daemon> start(std::vector<std::string> extra = {}, const std::vector<std::string>& env = {}) {
        const int fd = listeningSocket(port);
        EXPECT_GE(fd, 0);
        std::vector<std::string> args = {"-p", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto d = std::make_unique<Daemon>(args, home, false, fd, env);
        ::close(fd);
        return d;
    }
    // qbx_bus_tool as the other user.
    std::unique_ptr<Helper> other(const std::vector<std::string>& args) {
        std::vector<std::string> all{QBX_BUS_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Helper>(all, true);
    }
    // A front end of ours attaches: the reply, or none.
    std::shared_ptr<const jelvan::JcsB2FdoneAttach> attachAsUs(Frontend& fe, const std::string& cookie = "") {
        if (!fe.connect(port)) return nullptr;
        fe.attach(domains, "nosuchdomain", false, "alice", "pw", "home", cookie);
        return fe.nextAttach(60);
    }

    std::string home;
    std::string domains;
    std::uint16_t port = 0;
};

}  // namespace

TEST_F(SafetyTest, AnotherUserCannotAttachFirstNorListenIn) {
    auto d = start();
    // The other user tries to attach before anyone else.
    auto mallory = other({"attach", std::to_string(port), domains, "lab", "30000"});
    EXPECT_EQ(mallory->wait(), 0);
    const std::string said = mallory->text();
    EXPECT_NE(said.find("connected"), std::string::npos) << said;
    EXPECT_NE(said.find("closed"), std::string::npos) << said;
    EXPECT_EQ(said.find("done-attach"), std::string::npos) << "no cookie for mallory: " << said;
    EXPECT_EQ(said.find("status"), std::string::npos) << said;
    EXPECT_TRUE(d->logHas("refused: its socket belongs to uid 65534")) << d->log();
    EXPECT_FALSE(d->logHas("evil"));

    // The session is still ours to start.
    Frontend fe;
    auto done = attachAsUs(fe);
    ASSERT_TRUE(done) << d->log();
    EXPECT_TRUE(done->isNewSession());
    EXPECT_EQ(done->refCookie().size(), 20u);

    // The other user's eavesdropper is closed before it hears anything.
    auto ear = other({"listen", std::to_string(port), "30000"});
    EXPECT_EQ(ear->wait(), 0);
    EXPECT_NE(ear->text().find("heard 0"), std::string::npos) << ear->text();
    EXPECT_NE(ear->text().find("closed"), std::string::npos) << ear->text();

    // A connection of our own user that never showed the cookie hears only
    // the answers to its own orders, not the session's states or events.
    ASSERT_TRUE(fe.waitStatus(1)) << "the first log-in's end";
    Frontend stranger;
    ASSERT_TRUE(stranger.connect(port));
    fe.attach("", "", false, "", "", "", done->refCookie());
    ASSERT_TRUE(fe.nextAttach());
    EXPECT_TRUE(fe.waitStatus(3));
    EXPECT_TRUE(fe.waitStatus(1));
    // Its own order's answer follows anything the daemon sent it before.
    stranger.logout(false, "wrong");
    auto refusal = stranger.nextAttach();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->refErrText(), "Mismatched Session: wrong cookie (I)");
    EXPECT_FALSE(stranger.nextStatus(0)) << "the session's state reached a connection without the cookie";
    EXPECT_FALSE(stranger.nextEvent(0)) << "an event reached a connection without the cookie";
}

// A user that the daemon's setting allows (the desktop user of a daemon
// started at boot) is served like the daemon's own.
TEST_F(SafetyTest, AnAllowedUserIsServed) {
    auto d = start({}, {"QUBRIX_FRONTEND_USERS=nosuchuser, 65534"});
    auto alice = other({"attach", std::to_string(port), domains, "lab", "30000"});
    EXPECT_EQ(alice->wait(), 0);
    const std::string said = alice->text();
    EXPECT_NE(said.find("done-attach 20 "), std::string::npos) << said << d->log();
    EXPECT_NE(said.find("status 3"), std::string::npos) << said;
    EXPECT_EQ(said.find("closed"), std::string::npos) << said;
    EXPECT_TRUE(d->logHas("QUBRIX_FRONTEND_USERS: no such user 'nosuchuser'"));
    EXPECT_FALSE(d->logHas("refused: its socket belongs to uid 65534"));
}

// Domains that another user could have written are not read, nothing is
// made in them, and the front end is told why.
TEST_F(SafetyTest, ADomainAnotherUserCouldWriteIsNotRead) {
    auto d = start();
    Frontend fe;
    auto first = attachAsUs(fe);
    ASSERT_TRUE(first);
    const std::string cookie = first->refCookie();
    ASSERT_TRUE(fe.waitStatus(1));
    ASSERT_TRUE(fe.nextEvent()) << "the first log-in's reason";
    auto mkdomain = [&](const std::string& name, mode_t dirMode, const std::string& cfgText) {
        const std::string dir = domains + "/" + name;
        EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
        EXPECT_EQ(::chmod(dir.c_str(), dirMode), 0);
        writeText(dir + "/midcfg.xml", cfgText);
        EXPECT_EQ(::chmod((dir + "/midcfg.xml").c_str(), 0644), 0);
        return dir;
    };
    const std::string keyCfg = "<jprcfg><vif-list><vif><mid mykey-file=\"key.xml\"/></vif></vif-list></jprcfg>";
    struct Case {
        const char* domain;
        std::function<std::string(const std::string& dir)> make;  // returns the reason to expect
    } cases[] = {
        {"missing", [&](const std::string& dir) { return "cannot find network domain dir (path" + dir + ")"; }},
        {"dir-of-another-user",
         [&](const std::string& dir) {
             mkdomain("dir-of-another-user", 0755, "<jprcfg/>");
             EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
             return "network domain dir " + dir + " belongs to uid 65534, not to root or uid 0";
         }},
        {"dir-writable-by-others",
         [&](const std::string& dir) {
             mkdomain("dir-writable-by-others", 0777, "<jprcfg/>");
             return "network domain dir " + dir + " is writable by group or others (mode 0777)";
         }},
        {"config-of-another-user",
         [&](const std::string& dir) {
             mkdomain("config-of-another-user", 0755, "<jprcfg/>");
             EXPECT_EQ(::chown((dir + "/midcfg.xml").c_str(), 65534, 65534), 0);
             return "Network configuration file " + dir + "/midcfg.xml belongs to uid 65534, not to root or uid 0";
         }},
        {"config-writable-by-group",
         [&](const std::string& dir) {
             mkdomain("config-writable-by-group", 0755, "<jprcfg/>");
             EXPECT_EQ(::chmod((dir + "/midcfg.xml").c_str(), 0664), 0);
             return "Network configuration file " + dir + "/midcfg.xml is writable by group or others (mode 0664)";
         }},
        {"key-file-of-another-user",
         [&](const std::string& dir) {
             mkdomain("key-file-of-another-user", 0755, keyCfg);
             writeText(dir + "/key.xml", "<mykey>x</mykey>");
             EXPECT_EQ(::chown((dir + "/key.xml").c_str(), 65534, 65534), 0);
             return "key file " + dir + "/key.xml belongs to uid 65534, not to root or uid 0";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string dir = domains + "/" + c.domain;
        const std::string reason = c.make(dir);
        fe.attach(domains, c.domain, false, "alice", "pw", "home", cookie);
        ASSERT_TRUE(fe.nextAttach());
        ASSERT_TRUE(fe.waitStatus(3));
        auto event = fe.nextEvent();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->getCategory(), 5);
        EXPECT_EQ(event->refTitle(), "Qubrix Message");
        EXPECT_EQ(event->refMsgStr(0), reason);
        EXPECT_TRUE(fe.waitStatus(1));
        EXPECT_TRUE(d->logHas("Session init. error: " + reason)) << d->log();
        EXPECT_FALSE(exists(dir + "/jdbkache")) << "nothing is made in it";
    }

    // A domain that is root's own passes the checks: it is read (and this
    // file is refused by the reader), and its cache directory is made, in
    // the user's own directory of the network, not in the domain's.
    const std::string good = mkdomain("good", 0755, "<jprcfg/>");
    fe.attach(domains, "good", false, "alice", "pw", "home", cookie);
    ASSERT_TRUE(fe.nextAttach());
    auto event = fe.nextEvent();
    ASSERT_TRUE(event);
    EXPECT_NE(event->refMsgStr(0).find("error reading network configuration"), std::string::npos)
        << event->refMsgStr(0);
    EXPECT_TRUE(exists(home + "/.qubrix/good/jdbkache"));
    EXPECT_FALSE(exists(good + "/jdbkache"));
}

TEST_F(SafetyTest, TwoThousandIdleConnectionsOfAnotherUser) {
    auto d = start();
    auto flood = other({"idle", std::to_string(port), "2000", "60000"});
    const std::string line = flood->waitLine("open ", 120);
    EXPECT_EQ(line, "open 2000 closed 2000") << flood->text();
    // A front end of ours is served while the flood still holds its sockets
    // (how long it took is printed, not judged: timings belong to benches).
    Frontend fe;
    const auto asked = std::chrono::steady_clock::now();
    auto done = attachAsUs(fe);
    ASSERT_TRUE(done) << d->log();
    std::cout << "[ info     ] attach during the flood took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
              << " ms\n";
    EXPECT_TRUE(done->isNewSession());
    const long rss = residentKiB(d->pid());
    std::cout << "[ info     ] daemon resident KiB after the flood: " << rss << "\n";
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, kRssLimitKiB);
    // A handful of lines, not two thousand.
    EXPECT_LE(countOf(d->log(), "refused: its socket belongs to uid 65534"), 10u);
    flood->closeInput();
    EXPECT_EQ(flood->wait(), 0);
}

// Peers of the daemon's own user that stop in the middle of 16-MiB frames:
// the partial frames stay within their budget, the daemon stays small and
// a front end attaches.
TEST_F(SafetyTest, FortyStalledBigFrames) {
    auto d = start();
    constexpr int kPeers = 40;
    constexpr std::size_t kFrame = 16u * 1024u * 1024u;
    std::vector<int> fds;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(::send(fd, " 1000000", 8, MSG_NOSIGNAL), 8);
        fds.push_back(fd);
    }
    // Each sends all but the last byte of its frame, as far as the daemon
    // takes it; a peer the daemon closes stops.
    const std::string chunk(256 * 1024, 'x');
    std::vector<std::size_t> sent(kPeers, 0);
    std::vector<bool> done(kPeers, false);
    long peakKiB = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int open = kPeers;
    // Every peer ends either with its frame sent or closed: the daemon reads
    // all of them until the partial frames reach their budget, then closes
    // the largest, and so on.
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < kPeers; ++i) {
            if (done[i]) continue;
            const std::size_t want = std::min(chunk.size(), kFrame - 1 - sent[i]);
            const ssize_t n = ::send(fds[i], chunk.data(), want, MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                done[i] = true;  // closed by the daemon
                --open;
                continue;
            }
            if (sent[i] == kFrame - 1) {
                done[i] = true;
                --open;
            }
        }
        peakKiB = std::max(peakKiB, residentKiB(d->pid()));
        std::vector<pollfd> polls;
        for (int i = 0; i < kPeers; ++i) {
            if (!done[i]) polls.push_back(pollfd{fds[i], POLLOUT, 0});
        }
        if (!polls.empty()) ::poll(polls.data(), polls.size(), 100);
    }
    EXPECT_EQ(open, 0) << "every peer sent its frame or was closed";
    ASSERT_TRUE(d->running()) << d->log();
    // The budget closed the largest ones; on a machine so busy that the
    // frames take over 10 s, the first frame's deadline closes them first.
    EXPECT_TRUE(d->logHas("MgmtConn: partial frames hold ") || d->logHas("MgmtConn: no complete frame within 10000 ms"))
        << d->log();
    Frontend fe;
    auto attached = attachAsUs(fe);
    ASSERT_TRUE(attached) << d->log();
    const long rss = residentKiB(d->pid());
    std::cout << "[ info     ] daemon resident KiB: " << peakKiB << " at most during the flood, " << rss << " after\n";
    EXPECT_LT(rss, kRssLimitKiB);
    EXPECT_LT(peakKiB, kRssLimitKiB) << "the highest resident size seen during the flood";
    for (int fd : fds) ::close(fd);
}

// More connections than the daemon serves at once: the extra one is closed
// at once; the idle ones go after their first frame's deadline.
TEST_F(SafetyTest, ConnectionsBeyondSixtyFourAndIdleOnesGo) {
    auto d = start();
    std::vector<int> fds;
    auto connectOne = [&] {
        const int fd = connectLoopback(port);
        EXPECT_GE(fd, 0);
        return fd;
    };
    for (int i = 0; i < 64; ++i) fds.push_back(connectOne());
    ASSERT_TRUE(waitFor(
        [&] {
            return d->logHas("frontend connection opened (127.0.0.1:") &&
                   countOf(d->log(), "frontend connection opened") == 64;
        },
        std::chrono::seconds(30)))
        << d->log();
    const int extra = connectOne();
    char c;
    pollfd p{extra, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_LE(::recv(extra, &c, 1, 0), 0) << "closed at once";
    EXPECT_TRUE(d->logHas("refused: 64 connections are open already"));
    ::close(extra);
    // None of the 64 sends a frame: after the deadline they are closed, and
    // a front end gets in.
    ASSERT_TRUE(
        waitFor([&] { return countOf(d->log(), "frontend connection closed") == 64; }, std::chrono::seconds(60)))
        << d->log();
    EXPECT_TRUE(d->logHas("MgmtConn: no complete frame within 10000 ms"));
    Frontend fe;
    ASSERT_TRUE(attachAsUs(fe));
    for (int fd : fds) ::close(fd);
}

// A client of the daemon's own user that reconnects again and again with
// a bad header: a handful of lines, then one with the count left out (at
// the end of the minute), not a line and a stack dump per connection.
TEST_F(SafetyTest, ReconnectingWithBadHeadersBarelyGrowsTheLog) {
    auto d = start();
    Frontend fe;
    ASSERT_TRUE(attachAsUs(fe));
    const std::size_t before = d->log().size();
    constexpr int kTries = 300;
    for (int i = 0; i < kTries; ++i) {
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "zzzzzzzz", 8, MSG_NOSIGNAL), 8);
        // The topics the daemon wants come first; then the end.
        char buf[1024];
        ssize_t got = 1;
        for (pollfd p{fd, POLLIN, 0}; got > 0 && ::poll(&p, 1, 30000) == 1;) got = ::recv(fd, buf, sizeof buf, 0);
        EXPECT_LE(got, 0) << "closed after its bad header";
        ::close(fd);
    }
    ASSERT_TRUE(
        waitFor([&] { return countOf(d->log(), "frontend connection closed") == kTries; }, std::chrono::seconds(30)))
        << d->log();
    const std::string grown = d->log().substr(before);
    EXPECT_LE(countOf(grown, "Header doesn't seem to be valid."), 10u);
    // Besides each connection's open and close lines (debug level), the bad
    // input costs a few lines, not one per connection.
    std::size_t other = 0;
    std::istringstream lines(grown);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("frontend connection ") == std::string::npos) other += line.size() + 1;
    }
    std::cout << "[ info     ] log bytes about " << kTries << " connections with a bad header: " << other << "\n";
    EXPECT_LT(other, 8u * 1024u);
    // The front end that holds the session is still served.
    fe.logout(false, "wrong");
    ASSERT_TRUE(fe.nextAttach());
}

TEST_F(SafetyTest, AHangUpEndsTheDaemonInOrder) {
    auto d = start();
    Frontend fe;
    ASSERT_TRUE(attachAsUs(fe));
    ASSERT_TRUE(exists(kPidFile));
    ::kill(d->pid(), SIGHUP);
    EXPECT_EQ(d->waitExit(), 0) << d->log();
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_FALSE(exists("/var/run/qubrix/.qubrix-session-info"));
    EXPECT_TRUE(d->logHas("signal 1 received: logging out and exiting"));
    EXPECT_TRUE(d->logHas("session is closed"));
}

// The socket handed down is used as it is, the descriptor limit is raised,
// and a hand-over that is not ours or not a listening socket is refused.
TEST_F(SafetyTest, HandedDownSocketsAndTheDescriptorLimit) {
    {
        auto d = start();
        Frontend fe;
        ASSERT_TRUE(attachAsUs(fe));
        EXPECT_TRUE(d->logHas("Channel TCP socket handed down listens on 127.0.0.1:" + std::to_string(port)));
        const auto limits = fileLimits(d->pid());
        EXPECT_FALSE(limits.first.empty());
        EXPECT_EQ(limits.first, limits.second) << "the soft limit is raised to the hard one";
        ::kill(d->pid(), SIGTERM);
        EXPECT_EQ(d->waitExit(), 0);
    }
    {
        // Descriptor 3 is a file, not a socket: the daemon says so and ends.
        const std::string h = JprTestDir::fresh("home");
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        Daemon d({"-p", "4000"}, h, false, fd);
        ::close(fd);
        EXPECT_EQ(d.waitExit(), 255);
        EXPECT_NE(d.err().find("management socket handed down: descriptor 3 is not a"), std::string::npos) << d.err();
    }
    {
        // LISTEN_PID names another process: the daemon binds -p itself.
        const std::string h = JprTestDir::fresh("home");
        std::uint16_t p = 0;
        const int probe = listeningSocket(p);
        ::close(probe);
        Daemon d({"-p", std::to_string(p)}, h, false, -1, {"LISTEN_PID=1", "LISTEN_FDS=1"});
        Frontend fe;
        ASSERT_TRUE(fe.connect(p)) << d.log();
        EXPECT_TRUE(d.logHas("Channel TCP socket listens on 127.0.0.1:" + std::to_string(p)));
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: a private /run and network for every daemon
    // of this program.
    gPrivateRun = ::geteuid() == 0 && privateRun() && privateNetwork();
    return RUN_ALL_TESTS();
}

static std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// The log names users and machines: it is the owner's alone under a usual
// umask, a looser file of an earlier run is tightened, and rotation keeps
// the number of old files that QUBRIX_LOG_FILES says.
TEST_F(SafetyTest, TheLogIsPrivateAndItsHistoryBounded) {
    const std::string dir = home + "/.qubrix";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    {
        // Full already: the daemon's first line moves it aside.
        std::ofstream(dir + "/qubrix.log") << std::string(1048576, 'o') << "\n";
        for (int i = 10; i < 22; ++i) {
            std::ofstream(dir + "/qubrix_2001-Jan-01 00:00:" + std::to_string(i) + ".log") << "old\n";
        }
    }
    ASSERT_EQ(::chmod((dir + "/qubrix.log").c_str(), 0644), 0);
    const mode_t savedMask = ::umask(022);
    auto d = start({}, {"QUBRIX_LOG_FILES=3"});
    ::umask(savedMask);
    const auto rotated = [&] {
        std::vector<std::string> names;
        for (const std::string& n : namesIn(dir)) {
            if (n.rfind("qubrix_", 0) == 0) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_TRUE(waitFor([&] { return d->logHas("Frontend Agent is ready."); }, std::chrono::seconds(30))) << d->err();
    ASSERT_TRUE(waitFor([&] { return rotated().size() == 3; }, std::chrono::seconds(30))) << rotated().size();
    const std::vector<std::string> kept = rotated();
    // The two newest of the earlier run's files and the one just rotated.
    EXPECT_EQ(kept[0], "qubrix_2001-Jan-01 00:00:20.log");
    EXPECT_EQ(kept[1], "qubrix_2001-Jan-01 00:00:21.log");
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + kept[2]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << kept[2];
    EXPECT_GT(st.st_size, 1048576);
    ASSERT_EQ(::stat((dir + "/qubrix.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
