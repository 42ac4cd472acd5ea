// A master's treatment of its peers, on real sockets: the peer check before
// any byte, the gate on publications, the bound on connections, the first
// frame's deadline, the budget of partial frames, the limit of log lines,
// a listening socket handed down, and who owns a connection's other end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JchSockOwner.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "bus_fixture.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

// The carrier of a JchTkPing (code 1, empty text): 44 bytes.
std::string limitsPingCarrier() {
    return hdr(kTkPing + 1) + hdr(0x50) + hdr(kTkPing) + hdr(5) + std::string("\0\x01", 2) + hdr(32) + std::string(2, '\0');
}

// Our end and the master's end of a raw client's connection.
JchTcpEndpoint localOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return JchTcpEndpoint(boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
}
JchTcpEndpoint peerOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return JchTcpEndpoint(boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
}

TEST(MasterLimits, RefusedPeersHearNothingAndAreNeverBridged) {
    JprLogCapture log;
    std::atomic<int> asked{0};
    std::mutex lock;
    std::vector<std::uint16_t> refusePorts;
    JchMasterOptions options;
    options.admitPeer = [&](const JchTcpEndpoint&, const JchTcpEndpoint& remote, std::string& reason) {
        ++asked;
        std::lock_guard<std::mutex> l(lock);
        for (std::uint16_t p : refusePorts) {
            if (p == remote.port()) {
                reason = "the test says no";
                return false;
            }
        }
        return true;
    };
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    master.monitor();
    master.subber()->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});

    // A client whose port the check refuses: bound before it connects.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    {
        std::lock_guard<std::mutex> l(lock);
        refusePorts.push_back(localOf(fd).port());
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string bytes = frame(limitsPingCarrier());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Closed without a byte: not even the topics that the master wants.
    char c;
    ASSERT_TRUE(
        waitFor([&] { return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET; }, std::chrono::seconds(20)));
    ::close(fd);
    EXPECT_TRUE(log.contains("Channel connection from 127.0.0.1:"));
    EXPECT_TRUE(log.contains("refused: the test says no"));

    // An accepted peer is asked about too, and bridged.
    RawClient ok(port);
    ASSERT_TRUE(ok.connected());
    EXPECT_EQ(ok.recvExactly(8 + 50).size(), 58u) << "the topics, first";
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(master.count(CONN_OPENED), 1u) << "the monitor never heard of the refused one";
}

// A peer of a gated master hears the answers to its own messages, and the
// publications only once it has been admitted.
TEST(MasterLimits, PublicationsWaitForAdmission) {
    JchMasterOptions options;
    options.gatePublications = true;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    CloseOnExit closeMaster(master);
    master.subber()->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        Chan::admitPeer(m->refOrigin());
        master.pub->sendMsgTo<JchTkStatus>(m->refOrigin(), JchTkStatus::create("answer"));
    });
    Bus slave("slave");
    Collector<std::string> heard;
    ASSERT_TRUE(slave.slave(port));
    CloseOnExit closeSlave(slave);
    slave.subber()->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        heard.add(Carrier<JchTkStatus>::getPayloadPtr(m)->refText());
    });
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));

    // The topic has a subscriber, but not an admitted one.
    EXPECT_EQ(master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("before"),
                                                      SCOPE_GLOBAL),
              JERR_OK);
    slave.pub->sendMsg<JchTkAsk>(JchTkAsk::create("me"), SCOPE_GLOBAL);
    ASSERT_TRUE(heard.waitSize(1));
    master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("after"), SCOPE_GLOBAL);
    ASSERT_TRUE(heard.waitSize(2));
    // "before" was written ahead of the answer, had it been written at all.
    EXPECT_EQ(heard.items(), (std::vector<std::string>{"answer", "after"}));
}

TEST(MasterLimits, ConnectionsBeyondTheMaximumAreClosedAtOnce) {
    JprLogCapture log;
    JchMasterOptions options;
    options.maxConnections = 3;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    master.monitor();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(held.back()->connected());
    }
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 3; }, std::chrono::seconds(20)));
    RawClient fourth(port);
    ASSERT_TRUE(fourth.connected());
    EXPECT_TRUE(fourth.waitClosed());
    EXPECT_TRUE(log.contains("refused: 3 connections are open already"));
    // One goes; a new one is served again.
    held.pop_back();
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 4; }, std::chrono::seconds(20)));
    EXPECT_EQ(master.count(CONN_CLOSED), 1u);
}

TEST(MasterLimits, APeerThatSendsNoFrameInTimeIsClosed) {
    JprLogCapture log;
    JchMasterOptions options;
    // Long enough for a slave's first frame in a sanitizer build too, where
    // it otherwise came late and the slave was closed as well.
    const int firstFrameMs = jelvan::testsupport::scaledMs(300);
    options.firstFrameTimeoutMs = firstFrameMs;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    master.monitor();
    master.subber()->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    RawClient idle(port);
    ASSERT_TRUE(idle.connected());
    // A slave sends its subscriptions at once: a whole frame in time.
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    slave.subber()->subTopic<JchTkStatus>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(log.contains("MgmtConn: no complete frame within " + std::to_string(firstFrameMs) +
                             " ms of the connection from 127.0.0.1:"));
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    // Long after the deadline the slave still talks: its first frame counted.
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 1; }, std::chrono::seconds(20)));
    Collector<std::string> got;
    CloseOnExit closeMaster(master);
    master.subber()->subTopic<JchTkPush>(SCOPE_GLOBAL, [&](const MsgPtr&) { got.add("caris"); });
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkPush) == 1; }, std::chrono::seconds(20)));
    slave.pub->sendMsg<JchTkPush>(JchTkPush::create("bob"), SCOPE_GLOBAL);
    ASSERT_TRUE(got.waitSize(1));
    EXPECT_EQ(master.count(CONN_CLOSED), 1u);
}

// Partial frames of all peers together stay within the budget: the peer
// with the largest is closed, the others go on.
TEST(MasterLimits, PartialFramesShareOneBudget) {
    JprLogCapture log;
    JchMasterOptions options;
    options.maxPartialFrameBytes = 1024 * 1024;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    master.monitor();
    const std::string big = " 1000000";  // announces 16 MiB
    RawClient a(port), b(port), c(port);
    ASSERT_TRUE(a.connected() && b.connected() && c.connected());
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 3; }, std::chrono::seconds(20)));
    ASSERT_TRUE(a.send(big + std::string(300 * 1024, 'a')));
    ASSERT_TRUE(c.send(big + std::string(200 * 1024, 'c')));
    ASSERT_TRUE(b.send(big + std::string(600 * 1024, 'b')));
    EXPECT_TRUE(b.waitClosed());
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(log.contains("MgmtConn: partial frames hold ")) << log.text();
    EXPECT_TRUE(log.contains("over the limit of 1048576; closing the connection of 127.0.0.1:"));
    // The freed bytes are there for the others.
    ASSERT_TRUE(a.send(std::string(400 * 1024, 'a')));
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 4; }, std::chrono::seconds(20)));
    EXPECT_EQ(master.count(CONN_CLOSED), 1u) << log.text();
}

// Lines about bad input, across all of a master's connections: a few, then
// one line with the count left out once the window is over.
TEST(MasterLimits, LinesAboutBadInputAreLimited) {
    JprLogCapture log;
    JchMasterOptions options;
    options.inputLogLinesPerWindow = 3;
    options.inputLogWindowMs = 2000;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port, options));
    master.monitor();
    for (int i = 0; i < 7; ++i) {
        RawClient bad(port);
        ASSERT_TRUE(bad.connected());
        ASSERT_TRUE(bad.send("zzzzzzzz"));
        EXPECT_TRUE(bad.waitClosed());
    }
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 7; }, std::chrono::seconds(20)));
    // Each window writes three and reports the rest once it is over; a slow
    // run may span two windows.
    auto leftOut = [&] {
        const std::string t = log.text();
        const std::string tail = " lines about bad input from peers were left out of the log";
        std::size_t n = 0;
        for (std::size_t p = t.find(tail); p != std::string::npos; p = t.find(tail, p + 1)) {
            std::size_t b = p;
            while (b > 0 && t[b - 1] >= '0' && t[b - 1] <= '9') --b;
            n += std::stoul(t.substr(b, p - b));
        }
        return n;
    };
    const std::size_t written = log.count("Header doesn't seem to be valid.");
    EXPECT_GE(written, 3u);
    EXPECT_LE(written, 6u);
    ASSERT_TRUE(waitFor([&] { return written + leftOut() == 7; }, std::chrono::seconds(20))) << log.text();
}

// A listening socket bound before the master existed (as a parent hands it
// to a child) is taken over; one bound elsewhere is refused and closed.
TEST(MasterLimits, AListeningSocketHandedDown) {
    auto listener = [](std::uint16_t& port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        port = localOf(fd).port();
        return fd;
    };
    std::uint16_t port = 0;
    JchMasterOptions options;
    options.listenFd = listener(port);
    auto conn = JpsThread::create("handed conn");
    Chan::Ptr chan = Chan::createMaster("SCMsg Bus", conn, port, "127.0.0.1", options);
    ASSERT_TRUE(chan);
    auto handlers = JpsThread::create("handed handlers");
    auto sub = Chan::createSubber(chan, handlers);
    sub->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)))
        << "served, not only queued";
    slave.close();
    sub->unsubAll();
    sub.reset();
    chan.reset();
    conn->join();
    handlers->join();

    // Bound to another port than the master's: refused, and the socket is
    // closed (its port can be bound again).
    JprLogCapture log;
    std::uint16_t other = 0;
    options.listenFd = listener(other);
    auto conn2 = JpsThread::create("handed conn 2");
    const std::string text =
        thrownText([&] { Chan::createMaster("SCMsg Bus", conn2, other == 65535 ? 1024 : other + 1, "127.0.0.1", options); });
    EXPECT_NE(text.find("cannot create CONNECTOR for Master CHANNEL"), std::string::npos);
    EXPECT_TRUE(log.contains("Channel TCP socket handed down cannot be used")) << log.text();
    const int again = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(other);
    EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the refused socket was closed";
    ::close(again);
    conn2->join();
}

// Who holds the other end of a connection: the kernel's answer matches the
// descriptor's inode and our user, and the text table says the same.
TEST(SocketOwner, TheOtherEndOfAConnection) {
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port));
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    struct stat st;
    ASSERT_EQ(::fstat(client.fd(), &st), 0);
    const JchTcpEndpoint mine = localOf(client.fd()), theirs = peerOf(client.fd());
    // From the master's side: the peer's socket is the client's.
    const JchSocketOwner owner = jchFindTcpSocket(mine, theirs);
    ASSERT_TRUE(owner.found);
    EXPECT_EQ(owner.uid, static_cast<std::uint32_t>(::geteuid()));
    EXPECT_EQ(owner.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_TRUE(jchProcessHoldsSocket(::getpid(), owner.inode));
    EXPECT_FALSE(jchProcessHoldsSocket(::getpid(), owner.inode + 1000000));
    EXPECT_FALSE(jchProcessHoldsSocket(0, owner.inode));

    // The text table agrees.
    bool inTable = false;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
        JchProcNetTcpRow row;
        if (jchParseProcNetTcpLine(line, false, row) && jchRowMatches(row, mine, theirs)) {
            inTable = true;
            EXPECT_EQ(row.uid, owner.uid);
            EXPECT_EQ(row.inode, owner.inode);
        }
    }
    EXPECT_TRUE(inTable);

    // No such connection.
    EXPECT_FALSE(jchFindTcpSocket(JchTcpEndpoint(mine.address(), 1), theirs).found);
}

// A connection made by a process of another user shows that user.
TEST(SocketOwner, AnotherUsersSocket) {
    JPR_SKIP_UNLESS_ROOT();
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port));
    master.monitor();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls in the child of a threaded process.
        ::close(ready[0]);
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
        if (::write(ready[1], "1", 1) != 1) ::_exit(4);
        ::pause();  // until the test ends us
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
    const MonitorEvent opened = master.events.items().front();
    const JchSocketOwner owner = jchFindTcpSocket(opened.remote, opened.local);
    EXPECT_TRUE(owner.found);
    EXPECT_EQ(owner.uid, 65534u);
    EXPECT_NE(owner.inode, 0u);
    EXPECT_TRUE(jchProcessHoldsSocket(pid, owner.inode));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    // Nobody holds it now: its connection may linger, but never as a user's.
    ASSERT_TRUE(waitFor(
        [&] {
            const JchSocketOwner gone = jchFindTcpSocket(opened.remote, opened.local);
            return !gone.found || gone.inode == 0;
        },
        std::chrono::seconds(20)));
}

}  // namespace

namespace {

// A monitor registered after peers connected hears of them first, so its
// count of open connections holds (a socket handed down takes connections
// before its owner registers).
TEST(MasterLimits, ALateMonitorHearsOfOpenConnections) {
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port));
    RawClient early(port);
    ASSERT_TRUE(early.connected());
    // The connection is bridged once the connector's thread has run past it.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(waitFor(
        [&] {
            ran = false;
            master.conn->post([&] { ran = master.chan->listPeers().size() == 1; });
            return waitFor([&] { return ran.load(); }, std::chrono::seconds(1));
        },
        std::chrono::seconds(20)));
    master.monitor();
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(master.events.items().front().remote, localOf(early.fd()));
}

}  // namespace
