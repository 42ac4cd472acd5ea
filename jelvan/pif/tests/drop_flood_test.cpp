// Junk on the wire must not fill the disk: a real packet interface on
// 127.0.0.1 gets 100,000 datagrams it drops (three kinds of junk from one
// peer); its log keeps a few lines of each kind and says how many more
// there were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JfsPIF.h"
#include "JprLogCapture.h"
#include "JprWaitFor.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kFloodEnv = ::testing::AddGlobalTestEnvironment(new Env);

struct UdpQueue {
    bool found = false;
    unsigned long rxBytes = 0;
    unsigned long drops = 0;
};

// The kernel's view of the stack's socket on 127.0.0.1:port: bytes waiting
// to be read and datagrams dropped for want of room.
UdpQueue udpQueue(std::uint16_t port) {
    UdpQueue q;
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // the head
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream is(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode, ref, ptr;
        unsigned long drops = 0;
        is >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode >> ref >> ptr >> drops;
        if (local != wanted) continue;
        q.found = true;
        q.rxBytes = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        q.drops = drops;
    }
    return q;
}

// Until the stack has read everything sent so far (it says so through the
// kernel's queue), under a generous deadline.
bool waitUntilRead(std::uint16_t port) {
    return jelvan::testsupport::waitFor(
        [port] {
            const UdpQueue q = udpQueue(port);
            return q.found && q.rxBytes == 0;
        },
        std::chrono::seconds(60));
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

}  // namespace

TEST(PifDropFlood, JunkCostsAFewLinesAndACount) {
    JprLogCapture log(JLL_DEBUG);
    auto channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    JfsPIF::Options o;
    o.bindIPv4 = "127.0.0.1";
    o.udpPortMin = 20000;
    o.udpPortMax = 60000;
    ASSERT_EQ(JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, JfsPIF::ConnErrorCallback(), o), 0);
    struct Stop {
        ~Stop() { JfsPIF::shutdown(true); }
    } stop;
    const int port = JfsPIF::pipe2run<int>(
        [](const JfsPIF::Ptr& p) { return static_cast<int>(p->refXportMgr()->refUdp()->getBoundPort()); }, -1, 5);
    ASSERT_GT(port, 0);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t len = sizeof me;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string source = "127\\.0\\.0\\.1:" + std::to_string(ntohs(me.sin_port));  // as a pattern

    struct Junk {
        Bytes bytes;
        const char* logged;
    } const junk[] = {
        {Bytes(4, 0xee), "bad packet size: 4"},
        {Bytes(8, 0), "malformed inbound packet from"},
        {Bytes{0, 0, 0, 7, 0, 0, 0, 9, 1, 2, 3, 4}, "unable to create DATA msg for inbound stream."},
    };
    constexpr int kDatagrams = 100000;
    const unsigned long dropsBefore = udpQueue(static_cast<std::uint16_t>(port)).drops;
    for (int i = 0; i < kDatagrams; ++i) {
        const Bytes& b = junk[i % 3].bytes;
        ASSERT_EQ(::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(b.size()));
        // Never more in the socket than it holds: every datagram reaches the stack.
        if (i % 64 == 63) {
            ASSERT_TRUE(waitUntilRead(static_cast<std::uint16_t>(port))) << i;
        }
    }
    ::close(fd);
    ASSERT_TRUE(waitUntilRead(static_cast<std::uint16_t>(port)));
    // The last datagram's completion runs before what is posted after it.
    for (int i = 0; i < 3; ++i) JfsPIF::pipe2run<int>([](const JfsPIF::Ptr&) { return 0; }, -1, 5);
    const unsigned long lost = udpQueue(static_cast<std::uint16_t>(port)).drops - dropsBefore;
    JprLog::instance().flushDropReports(true);

    const std::string text = log.text();
    const std::regex counted(R"(\((\d+) similar lines suppressed: JpiRouter\.cpp:\d+ from ipv4:udp:)" + source + R"([^)]*\))");
    std::uint64_t suppressed = 0;
    std::size_t countLines = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counted); it != std::sregex_iterator(); ++it) {
        suppressed += std::stoull((*it)[1].str());
        ++countLines;
    }
    std::size_t written = 0;
    for (const Junk& j : junk) {
        const std::size_t n = countOf(text, j.logged);
        EXPECT_GE(n, 1u) << j.logged;
        written += n;
    }
    // A burst of each kind, and a count line for each window that suppressed
    // some (a slow machine may see the window turn during the flood).
    EXPECT_GE(countLines, 3u) << text.substr(0, 4000);
    EXPECT_LE(written, 5u * countLines);
    // Every datagram that arrived is either a line or counted.
    EXPECT_EQ(written + suppressed, static_cast<std::uint64_t>(kDatagrams) - lost);
    EXPECT_LT(lost, 1000u);
    EXPECT_LT(countOf(text, "\n"), 200u);
    EXPECT_LT(text.size(), 32u * 1024u) << text.substr(0, 4000);
}
