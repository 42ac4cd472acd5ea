// The socket side of a management connection against a plain TCP peer: the
// frame header on the wire, the write FIFO under two concurrent writers,
// end-of-stream reporting, and endpoints after the close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "JprLogCapture.h"
#include "JprMgmtFrame.h"
#include "JprMgmtSocket.h"
#include "JpsThread.h"
#include "chan_test_util.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

// A connected pair: our socket on an I/O thread, the plain peer's descriptor.
class SocketPair : public ::testing::Test {
protected:
    // One thread can do both ends: the kernel completes the handshake into the listen queue, so
    // the blocking connect returns before accept is called.
    void SetUp() override {
        io = JpsThread::create("socket io");
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        // The port was left at 0, so the kernel chose a free one at bind. It is read back here in
        // network order, hence the ntohs below.
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        sock = JprMgmtSocket::create(io->getIoServicePtr());
        const JchErrorCode ec =
            sock->connect(JchTcpEndpoint(boost::asio::ip::make_address_v4("127.0.0.1"), ntohs(a.sin_port)));
        ASSERT_FALSE(ec) << ec.message();
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    // gtest runs this even when an ASSERT in SetUp failed, so peer may still be -1.
    void TearDown() override {
        if (peer >= 0) ::close(peer);
        ::close(listener);
        sock.reset();
        io->join();
    }
    // Returns the next n bytes of the stream, or fewer if it ends or fails first, which the
    // caller's comparison then shows.
    std::string readPeer(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            char buf[65536];
            // TCP may hand over the bytes in pieces, so the loop continues until n are there. It
            // asks for no more than are still missing: what follows stays in the socket for the
            // next call.
            const ssize_t got = ::recv(peer, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    std::shared_ptr<JpsThread> io;
    std::shared_ptr<JprMgmtSocket> sock;
    int listener = -1;
    int peer = -1;
};

TEST_F(SocketPair, HeaderOnTheWire) {
    Collector<std::size_t> written;
    sock->writeFrame(std::string(300, 'p'), [&](const JchErrorCode& ec, std::size_t n) {
        EXPECT_FALSE(ec);
        written.add(n);
    });
    // The header is the payload length in hex, padded with blanks on the left to eight characters:
    // 300 is 12c.
    EXPECT_EQ(readPeer(8), "     12c");
    EXPECT_EQ(readPeer(300), std::string(300, 'p'));
    ASSERT_TRUE(written.waitSize(1));
    // The reported count includes the header: 8 + 300 = 308.
    EXPECT_EQ(written.items().front(), 308u);
    Collector<int> refused;
    // One byte over the limit is refused through the callback with no bytes written, so the caller
    // hears of it the same way as of any other write.
    sock->writeFrame(std::string(kJchMaxFrameBytes + 1u, 'x'), [&](const JchErrorCode& ec, std::size_t n) {
        EXPECT_EQ(ec, boost::asio::error::invalid_argument);
        EXPECT_EQ(n, 0u);
        refused.add(1);
    });
    ASSERT_TRUE(refused.waitSize(1));
}

// Two threads write 500 frames each at once: every frame arrives whole, and
// each writer's frames in its order.
TEST_F(SocketPair, ConcurrentWritersNeverInterleave) {
    // Atomic because the completion callbacks and the waiting test body run on different threads.
    std::atomic<int> done{0};
    auto writer = [&](char who) {
        for (int i = 0; i < 500; ++i) {
            // Sizes vary so that a torn frame could not pass for another.
            std::string payload = std::string(1, who) + std::to_string(i) + ":" + std::string(100 + (i * 37) % 3000, who);
            sock->writeFrame(std::move(payload), [&](const JchErrorCode& ec, std::size_t) {
                EXPECT_FALSE(ec);
                ++done;
            });
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    JprMgmtFrameParser parser;
    std::map<char, int> next;
    int frames = 0;
    while (frames < 1000) {
        char buf[65536];
        // A read may end anywhere, even inside a header. The parser keeps the rest, and the inner
        // loop takes out the frames that are complete.
        const ssize_t got = ::recv(peer, buf, sizeof(buf), 0);
        ASSERT_GT(got, 0);
        parser.append(buf, static_cast<std::size_t>(got));
        std::string_view payload;
        while (parser.next(payload) == JprMgmtFrameParser::FRAME) {
            const char who = payload[0];
            // A new map entry starts at 0, so this is the number the writer's next frame must
            // carry. The frames of a and b may alternate in any pattern.
            const int i = next[who]++;
            // The whole payload is rebuilt from the letter and number: for a and 100 it is "a100:"
            // and 100 + 3700 % 3000 = 800 letters.
            ASSERT_EQ(payload,
                      std::string(1, who) + std::to_string(i) + ":" + std::string(100 + (i * 37) % 3000, who));
            ++frames;
        }
        ASSERT_FALSE(parser.failed());
    }
    a.join();
    b.join();
    EXPECT_EQ(next['a'], 500);
    EXPECT_EQ(next['b'], 500);
    // The peer can hold all the bytes before the last callbacks have run. They refer to done, so
    // the test waits for them before it leaves.
    ASSERT_TRUE(waitFor([&] { return done.load() == 1000; }, std::chrono::seconds(20)));
}

TEST_F(SocketPair, FramesAndTheEndOfTheStream) {
    JprLogCapture log;
    Collector<std::string> got;
    // Declared before it is assigned because the handler passes itself on to the next readFrame.
    std::function<void(const JchErrorCode&, std::size_t, std::string_view)> onFrame;
    onFrame = [&](const JchErrorCode& ec, std::size_t, std::string_view payload) {
        if (ec) {
            got.add(ec == boost::asio::error::eof ? "eof" : "error " + ec.message());
            // An error does not start another read, so the end of the stream is reported once.
            return;
        }
        got.add(std::string(payload));
        // One readFrame delivers one frame; without this call the second would never arrive.
        sock->readFrame(onFrame);
    };
    sock->readFrame(onFrame);
    const std::string two = "       3abc       2de";  // both in one segment
    ASSERT_EQ(::send(peer, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    // The peer sends nothing more at this point, so the second frame has to come out of the bytes
    // already received.
    ASSERT_TRUE(got.waitSize(2));
    ::shutdown(peer, SHUT_WR);
    // Shutting down only the write side sends the end of the stream while the peer's descriptor
    // stays open.
    ASSERT_TRUE(got.waitSize(3));
    EXPECT_EQ(got.items(), (std::vector<std::string>{"abc", "de", "eof"}));
    EXPECT_FALSE(log.contains("Header Error")) << "an end between frames is no error";

    ::close(peer);
    // Keeps TearDown from closing the number again; by then it could belong to another descriptor.
    peer = -1;
    sock->close();
    std::atomic<bool> closed{false};
    // This marker goes to the I/O thread after close(), so whatever close() queued there has had
    // its turn before the endpoint is asked for.
    io->post([&] { closed = true; });
    ASSERT_TRUE(waitFor([&] { return closed.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(sock->remoteEndpoint(), JchTcpEndpoint(boost::asio::ip::address_v4::any(), 0));
    EXPECT_TRUE(log.contains("unable to get remote endpoint info"));
}

}  // namespace

// Nagle's algorithm would hold a small frame back until the peer acknowledged
// the one before (some 40 ms with a delayed ACK): every way a socket gets
// connected turns it off, on both ends of the bus.
TEST_F(SocketPair, EveryConnectedSocketSendsAtOnce) {
    EXPECT_TRUE(sock->sendsAtOnce()) << "blocking connect";

    // Port 0 lets the system choose; local_endpoint() below tells the connecting side which port
    // it got.
    boost::asio::ip::tcp::acceptor acceptor(io->getIoService(),
                                            JchTcpEndpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    const std::shared_ptr<JprMgmtSocket> accepted = JprMgmtSocket::create(io->getIoServicePtr());
    const std::shared_ptr<JprMgmtSocket> connecting = JprMgmtSocket::create(io->getIoServicePtr());
    Collector<std::string> done;
    accepted->asyncAccept(acceptor, [&](const JchErrorCode& ec) { done.add(ec ? ec.message() : "accepted"); });
    connecting->asyncConnect(acceptor.local_endpoint(),
                             [&](const JchErrorCode& ec) { done.add(ec ? ec.message() : "connected"); });
    // Both handlers must have run before the options are looked at. Their order is open, hence the
    // either-or check, and a failure shows up as its error text.
    ASSERT_TRUE(done.waitSize(2));
    for (const std::string& d : done.items()) EXPECT_TRUE(d == "accepted" || d == "connected") << d;
    EXPECT_TRUE(accepted->sendsAtOnce()) << "asynchronous accept";
    EXPECT_TRUE(connecting->sendsAtOnce()) << "asynchronous connect";
    accepted->close();
    connecting->close();
    // The acceptor belongs to the I/O thread's service: closed there.
    std::promise<void> closed;
    boost::asio::post(io->getIoService(), [&] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        closed.set_value();
    });
    // The posted handler uses acceptor and closed by reference, so the test may not return before
    // it has run.
    closed.get_future().wait();
}
