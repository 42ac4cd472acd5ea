// The TCP endpoint on real sockets at 127.0.0.x: framing, queued sends, the
// write queue under a slow reader, and the guards of the listening side.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <cstdio>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "JioEndpoint.h"
#include "JioEoT.h"
#include "JioTcpFramer.h"
#include "JioXportConstants.h"
#include "JprLogCapture.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const asio::ip::address_v4 kE = asio::ip::make_address_v4("127.0.0.5");
const asio::ip::address_v4 kPeer = asio::ip::make_address_v4("127.0.0.6");

// A message of given bytes (what a sack or packet hands the endpoint).
class RawMsg : public JioMsg {
public:
    explicit RawMsg(Bytes b) : mBytes(std::move(b)) {}
    BufListPtr getOutbAsBufsPtr() const override {
        auto l = std::make_shared<BufList>();
        l->push_back(asio::buffer(mBytes));
        return l;
    }
    int getSubType() const override { return 2; }
    const JipHIT::ConstPtr& refSndrHITPtr() const override { return mHit; }
    const JipHIT::ConstPtr& refRcvrHITPtr() const override { return mHit; }

private:
    Bytes mBytes;
    JipHIT::ConstPtr mHit;
};

JioMsg::ConstPtr msgOf(const Bytes& b) { return std::make_shared<RawMsg>(b); }

Bytes numbered(std::uint32_t i) {
    Bytes b = pattern(8 + i % 1500, static_cast<std::uint8_t>(i));
    b[0] = static_cast<std::uint8_t>(i >> 24);
    b[1] = static_cast<std::uint8_t>(i >> 16);
    b[2] = static_cast<std::uint8_t>(i >> 8);
    b[3] = static_cast<std::uint8_t>(i);
    return b;
}

Bytes framed(const Bytes& body) {
    Bytes f = {static_cast<std::uint8_t>((body.size() + 2) >> 8), static_cast<std::uint8_t>(body.size() + 2)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// One frame read by a plain socket; empty on end of stream.
Bytes readFrame(tcp::socket& s) {
    std::uint8_t h[2];
    boost::system::error_code ec;
    asio::read(s, asio::buffer(h), ec);
    if (ec) return {};
    Bytes body((std::size_t(h[0]) << 8 | h[1]) - 2);
    asio::read(s, asio::buffer(body), ec);
    return ec ? Bytes() : body;
}

// True when the peer closed the stream (read sees its end within the deadline).
bool closedByPeer(tcp::socket& s, int ms = 10000) {
    ::timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::uint8_t b;
    boost::system::error_code ec;
    const std::size_t n = s.read_some(asio::buffer(&b, 1), ec);
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

// Bytes a connection's socket here has sent that its peer has not taken in yet.
int unacked(tcp::socket& s) {
    int n = -1;
    return ::ioctl(s.native_handle(), SIOCOUTQ, &n) == 0 ? n : -1;
}

// Bytes in the receive queue of the socket at local whose peer is remote, as
// /proc/net/tcp lists it: what arrived and its owner has not read. -1 when
// no such connection is listed.
long unread(const tcp::endpoint& local, const tcp::endpoint& remote) {
    auto hex = [](const tcp::endpoint& e) {
        char b[16];
        // The address as the kernel's 32-bit word in this host's byte order, the port in hexadecimal.
        const auto a = e.address().to_v4().to_bytes();
        std::snprintf(b, sizeof b, "%02X%02X%02X%02X:%04X", a[3], a[2], a[1], a[0], e.port());
        return std::string(b);
    };
    const std::string want = hex(local) + " " + hex(remote);
    std::ifstream f("/proc/self/net/tcp");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream w(line);
        std::string slot, l, r, state, queues;
        if (!(w >> slot >> l >> r >> state >> queues) || l + " " + r != want) continue;
        const std::size_t colon = queues.find(':');
        return colon == std::string::npos ? -1 : std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return -1;
}

class Tcp : public ::testing::Test {
protected:
    void SetUp() override {
        thread = JpsThread::create("PIF Facade");
        sink = std::make_shared<DemuxSink>();
    }
    void TearDown() override {
        JioEoT::setFirstMsgDeadlineMs(0);
        JioEoT::setMaxInbound(0);
        onThread(thread, [&] {
            eot.reset();
            return 0;
        });
        thread->join();
    }
    void listen(std::uint16_t lo = 30000, std::uint16_t hi = 60000) {
        for (int tries = 0; tries < 20 && !eot; ++tries) {
            eot = onThread(thread, [&] { return JioEoT::create(thread, lo, hi, sink, kE); });
        }
        ASSERT_TRUE(eot);
        ASSERT_TRUE(eot->isListening());
        at = tcp::endpoint(kE, eot->getListenPort());
    }
    MruaFuncRetType send(const JioAddr::Ptr& to, const JioMsg::ConstPtr& m) {
        return onThread(thread, [&] { return eot->send2wire(to, m); });
    }
    std::size_t conns() {
        return onThread(thread, [&] { return eot->connectionCount(); });
    }
    std::vector<Bytes> bodies() {
        std::lock_guard<std::mutex> g(sink->mLock);
        std::vector<Bytes> out;
        for (const auto& r : sink->raw) out.push_back(r.bytes);
        return out;
    }

    JpsThread::Ptr thread;
    std::shared_ptr<DemuxSink> sink;
    JioEoT::Ptr eot;
    tcp::endpoint at;
    asio::io_context io;
};

}  // namespace

TEST(JioTcpFramer, CutsWholeMessagesOutOfAnyReads) {
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        std::vector<Bytes> frames;
        bool bad;
    };
    const Bytes one = framed({1, 2, 3}), two = framed(pattern(300, 1));
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    const Case cases[] = {
        {"two in one read", {both}, {{1, 2, 3}, pattern(300, 1)}, false},
        {"one over three reads", {Bytes(two.begin(), two.begin() + 1), Bytes(two.begin() + 1, two.begin() + 100),
                                  Bytes(two.begin() + 100, two.end())}, {pattern(300, 1)}, false},
        {"empty body", {{0, 2}}, {{}}, false},
        {"length 1", {{0, 1, 9, 9}}, {}, true},
        {"length 0", {{0, 0}}, {}, true},
        {"header only", {{1, 0}}, {}, false},
    };
    for (const Case& c : cases) {
        JioTcpFramer f;
        std::vector<Bytes> got;
        bool bad = false;
        for (const Bytes& r : c.reads) {
            std::uint8_t* at = f.prepare(r.size());
            std::memcpy(at, r.data(), r.size());
            f.commit(r.size());
            for (;;) {
                const std::uint8_t* body;
                std::size_t len;
                std::uint16_t field;
                const auto st = f.next(body, len, field);
                if (st == JioTcpFramer::NEED_MORE) break;
                if (st == JioTcpFramer::BAD_LENGTH) {
                    bad = true;
                    break;
                }
                got.emplace_back(body, body + len);
            }
        }
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

TEST_F(Tcp, WithoutARangeNothingListensButSendsConnect) {
    eot = onThread(thread, [&] { return JioEoT::create(thread, 0, 0, sink, kE); });
    ASSERT_TRUE(eot);
    EXPECT_FALSE(eot->isListening());
    tcp::acceptor server(io, tcp::endpoint(kPeer, 0));
    const auto to = JioTcpEndpoint::create(server.local_endpoint().port(), kPeer);
    const Bytes body = pattern(100, 3);
    EXPECT_EQ(send(to, msgOf(body)), MRUA_SENT);
    tcp::socket s(io);
    server.accept(s);
    Bytes wire(102);
    asio::read(s, asio::buffer(wire));
    EXPECT_EQ(wire[0], 0x00);
    EXPECT_EQ(wire[1], 0x66);
    EXPECT_EQ(Bytes(wire.begin() + 2, wire.end()), body);
}

TEST_F(Tcp, MessagesQueuedBeforeTheConnectGoOutInOrder) {
    eot = onThread(thread, [&] { return JioEoT::create(thread, 0, 0, sink, kE); });
    tcp::acceptor server(io, tcp::endpoint(kPeer, 0));
    const auto to = JioTcpEndpoint::create(server.local_endpoint().port(), kPeer);
    const int sent = onThread(thread, [&] {
        int n = 0;
        for (std::uint32_t i = 0; i < 3; ++i) n += eot->send2wire(to, msgOf(numbered(i))) == MRUA_SENT;
        return n;
    });
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(onThread(thread, [&] { return eot->connectionsTo(*std::static_pointer_cast<JioTcpEndpoint>(to)->refAsioEndpoint()); }), 1u);
    tcp::socket s(io);
    server.accept(s);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(readFrame(s), numbered(i)) << i;
    // Another message to the same address goes on that connection.
    EXPECT_EQ(send(to, msgOf(numbered(3))), MRUA_SENT);
    EXPECT_EQ(readFrame(s), numbered(3));
    EXPECT_EQ(conns(), 1u);
    // The same IPv4 address with another port gets a connection of its own.
    tcp::acceptor other(io, tcp::endpoint(kPeer, 0));
    EXPECT_EQ(send(JioTcpEndpoint::create(other.local_endpoint().port(), kPeer), msgOf(numbered(4))), MRUA_SENT);
    tcp::socket s2(io);
    other.accept(s2);
    EXPECT_EQ(readFrame(s2), numbered(4));
    EXPECT_EQ(conns(), 2u);
}

TEST_F(Tcp, AFailedConnectDropsWhatWasQueued) {
    eot = onThread(thread, [&] { return JioEoT::create(thread, 0, 0, sink, kE); });
    std::uint16_t port;
    {
        tcp::acceptor probe(io, tcp::endpoint(kPeer, 0));
        port = probe.local_endpoint().port();
    }
    JprLogCapture log;
    const auto to = JioTcpEndpoint::create(port, kPeer);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(send(to, msgOf(numbered(i))), MRUA_SENT);
    EXPECT_TRUE(waitFor([&] { return conns() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("socket connect error: Connection refused"));
    EXPECT_TRUE(log.contains("socket connect error: close socket"));
    EXPECT_FALSE(log.contains("mismatched Socket list"));
}

TEST_F(Tcp, FramesInOneReadAndAcrossReads) {
    listen();
    tcp::socket c(io);
    c.open(tcp::v4());
    c.bind(tcp::endpoint(kPeer, 0));
    c.connect(at);
    c.set_option(tcp::no_delay(true));
    Bytes two = framed({1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes second = framed(pattern(500, 2));
    two.insert(two.end(), second.begin(), second.end());
    asio::write(c, asio::buffer(two));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 2; }), std::chrono::seconds(10)));
    // A third message in three pieces (half its length field, part of its
    // body, the rest), each read by the endpoint before the next is sent:
    // taken in by the peer and gone from the endpoint's receive queue.
    const Bytes third = framed(pattern(900, 3));
    const std::size_t cuts[] = {0, 1, 400, third.size()};
    for (int i = 0; i < 3; ++i) {
        asio::write(c, asio::buffer(third.data() + cuts[i], cuts[i + 1] - cuts[i]));
        EXPECT_TRUE(
            waitFor([&] { return unacked(c) == 0 && unread(at, c.local_endpoint()) == 0; }, std::chrono::seconds(10)))
            << "piece " << i << ": " << unacked(c) << " bytes unacknowledged, " << unread(at, c.local_endpoint())
            << " unread";
    }
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() >= 3; }), std::chrono::seconds(10)));
    // One message out of the three pieces, none out of a part of it.
    const auto got = bodies();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(got[1], pattern(500, 2));
    EXPECT_EQ(got[2], pattern(900, 3));
    // The sender's address is its own end of the connection, and a reply to it
    // goes back on that connection.
    const std::uint16_t clientPort = c.local_endpoint().port();
    std::lock_guard<std::mutex> g(sink->mLock);
    EXPECT_EQ(sink->raw[0].src->toString(), JprFmt("ipv4:tcp:127.0.0.6:%d...", clientPort).str());
}

TEST_F(Tcp, RepliesToAnAcceptedPeerUseItsConnection) {
    listen();
    tcp::socket c(io);
    c.connect(tcp::endpoint(kE, eot->getListenPort()));
    asio::write(c, asio::buffer(framed(numbered(1))));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
    JioAddr::Ptr src;
    {
        std::lock_guard<std::mutex> g(sink->mLock);
        src = sink->raw[0].src;
    }
    EXPECT_EQ(send(src, msgOf(numbered(2))), MRUA_SENT);
    EXPECT_EQ(readFrame(c), numbered(2));
    EXPECT_EQ(conns(), 1u);
}

TEST_F(Tcp, TwentyThousandMessagesToASlowReaderArriveIntact) {
    tcp::acceptor server(io, tcp::endpoint(kPeer, 0));
    const int small = 4096;
    ::setsockopt(server.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    eot = onThread(thread, [&] { return JioEoT::create(thread, 0, 0, sink, kE); });
    const auto to = JioTcpEndpoint::create(server.local_endpoint().port(), kPeer);
    constexpr std::uint32_t kCount = 20000;
    const int ok = onThread(thread, [&] {
        int n = 0;
        for (std::uint32_t i = 0; i < kCount; ++i) n += eot->send2wire(to, msgOf(numbered(i))) == MRUA_SENT;
        return n;
    });
    EXPECT_EQ(ok, static_cast<int>(kCount));
    tcp::socket s(io);
    server.accept(s);
    std::uint32_t good = 0;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const Bytes f = readFrame(s);
        if (f != numbered(i)) {
            ADD_FAILURE() << "message " << i << " differs";
            break;
        }
        ++good;
        if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow reader
    }
    EXPECT_EQ(good, kCount);
}

TEST_F(Tcp, LengthFieldsOf0And1CloseTheConnection) {
    listen();
    for (const Bytes& bad : {Bytes{0, 1, 7}, Bytes{0, 0}}) {
        JprLogCapture log;
        tcp::socket c(io);
        c.connect(at);
        asio::write(c, asio::buffer(bad));
        EXPECT_TRUE(closedByPeer(c));
        EXPECT_TRUE(log.contains(JprFmt("early completion of partial msg read: %d", bad[1]).str())) << log.text();
    }
    EXPECT_TRUE(waitFor([&] { return conns() == 0; }, std::chrono::seconds(10)));
    // The endpoint still serves a good peer.
    tcp::socket good(io);
    good.connect(at);
    asio::write(good, asio::buffer(framed(numbered(5))));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
}

TEST_F(Tcp, AcceptingGoesOnAfterAPeerResetsBeforeTheAccept) {
    listen();
    JprLogCapture log;
    // Hold the endpoint's thread while a peer connects and resets at once.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    thread->post([go] { go.wait(); });
    {
        tcp::socket rude(io);
        rude.connect(at);
        rude.set_option(asio::socket_base::linger(true, 0));
        rude.close();
    }
    tcp::socket good(io);
    good.connect(at);
    asio::write(good, asio::buffer(framed(numbered(6))));
    release.set_value();
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
    EXPECT_EQ(bodies()[0], numbered(6));
    // The reset connection failed its accept one way or the other.
    EXPECT_TRUE(log.contains("error getting remote endpoint") || log.contains("connection aborted")) << log.text();
    // And it accepts the next one too.
    tcp::socket next(io);
    next.connect(at);
    asio::write(next, asio::buffer(framed(numbered(7))));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 2; }), std::chrono::seconds(10)));
}

TEST_F(Tcp, ASilentConnectionIsClosedAfterTheDeadline) {
    JioEoT::setFirstMsgDeadlineMs(300);
    listen();
    JprLogCapture log;
    tcp::socket silent(io), talker(io);
    silent.connect(at);
    talker.connect(at);
    asio::write(talker, asio::buffer(framed(numbered(1))));
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(log.contains("no message within 300 ms of its accept"));
    // The one that spoke stays open past the deadline.
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
    asio::write(talker, asio::buffer(framed(numbered(2))));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 2; }), std::chrono::seconds(10)));
}

TEST_F(Tcp, TwoThousandIdleConnectionsDoNotStopANewOne) {
    listen();
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < 2000; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        s->connect(at);
        idle.push_back(std::move(s));
    }
    EXPECT_TRUE(waitFor([&] { return onThread(thread, [&] { return eot->inboundCount(); }) > 1000; },
                        std::chrono::seconds(30)));
    tcp::socket fresh(io);
    fresh.connect(at);
    asio::write(fresh, asio::buffer(framed(numbered(9))));
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(30)));
    EXPECT_EQ(bodies()[0], numbered(9));
    EXPECT_LE(onThread(thread, [&] { return eot->inboundCount(); }), kJioTcpMaxInbound);
}

TEST_F(Tcp, OutOfDescriptorsPausesAcceptingAndThenResumes) {
#if defined(QBX_SANITIZE_ADDRESS)
    // UndefinedBehaviorSanitizer probes memory through a pipe when it first
    // checks a virtual call of a type: with no descriptor free, it reports
    // valid objects (a new job type on the endpoint's thread) as broken.
    GTEST_SKIP() << "needs a process without free descriptors, which the ASan+UBSan build cannot check";
#endif
    listen();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    JprLogCapture log;
    // The endpoint's thread waits while the peer connects and the limit drops
    // to the lowest free descriptor, so its accept finds none below the limit.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    thread->post([go] { go.wait(); });
    tcp::socket c(io);
    c.connect(at);
    asio::write(c, asio::buffer(framed(numbered(3))));
    // The log is read through a descriptor opened now: none can be opened later.
    std::ifstream logFile(JprLogCapture::logPath(), std::ios::binary);
    auto logged = [&logFile](const std::string& needle) {
        logFile.clear();
        logFile.seekg(0);
        const std::string all((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        return all.find(needle) != std::string::npos;
    };
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    release.set_value();
    const bool paused =
        waitFor([&] { return logged("out of descriptors accepting TCP connections"); }, std::chrono::seconds(10));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(paused) << log.text();
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
    EXPECT_EQ(bodies()[0], numbered(3));
}
