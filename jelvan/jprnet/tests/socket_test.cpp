// Stream sockets and the listener over real TCP on 127.0.0.1, driven by an
// I/O service that the test runs itself until a condition holds.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JpnAcceptor.h"
#include "JpnSocket.h"
#include "JprLogCapture.h"

using namespace jelvan;
using boost::asio::ip::tcp;

namespace {

class StreamSocket : public ::testing::Test {
protected:
    // Runs the service until pred holds; false after a generous deadline.
    bool runUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            io->restart();
            io->run_one_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    JpnAcceptor::Ptr listen(JpnSocket::ReadCB onRead, std::size_t readBufBytes = kJpnDefaultReadBufBytes) {
        return JpnAcceptor::create(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
            [this](const JpnSocket::Ptr& s) {
                accepted.push_back(s);
                return 0;
            },
            [this](const JpnSocket::ConstPtr&) {
                ++acceptorCloses;
                return 0;
            },
            std::move(onRead), io, readBufBytes);
    }
    // A plain client socket on the test's own service.
    std::unique_ptr<tcp::socket> dial(const JpnAcceptor::Ptr& a) {
        auto s = std::make_unique<tcp::socket>(*io);
        s->connect(a->localEndpoint());
        return s;
    }
    void put(tcp::socket& s, const std::string& bytes) { boost::asio::write(s, boost::asio::buffer(bytes)); }

    testsupport::JprLogCapture log;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::vector<JpnSocket::Ptr> accepted;
    int acceptorCloses = 0;
};

TEST_F(StreamSocket, WaitingReaderSeesOldBytesThenNew) {
    std::vector<std::string> offers;
    auto a = listen([&](JpnSocket&, JpnStreamBuf& buf, std::size_t) {
        offers.emplace_back(static_cast<const char*>(buf.data().data()), buf.size());
        return offers.size() == 1 ? -1 : static_cast<int>(buf.size());
    });
    ASSERT_TRUE(a);
    auto c = dial(a);
    put(*c, "abc");
    ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
    put(*c, "de");
    ASSERT_TRUE(runUntil([&] { return offers.size() == 2; }));
    EXPECT_EQ(offers[1], "abcde");
    put(*c, "f");
    ASSERT_TRUE(runUntil([&] { return offers.size() == 3; }));
    EXPECT_EQ(offers[2], "f");
}

TEST_F(StreamSocket, TakingMoreThanHeldEmptiesTheBuffer) {
    std::vector<std::string> offers;
    auto a = listen([&](JpnSocket&, JpnStreamBuf& buf, std::size_t) {
        offers.emplace_back(static_cast<const char*>(buf.data().data()), buf.size());
        return 100000;
    });
    ASSERT_TRUE(a);
    auto c = dial(a);
    put(*c, "xyz");
    ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
    put(*c, "q");
    ASSERT_TRUE(runUntil([&] { return offers.size() == 2; }));
    EXPECT_EQ(offers[1], "q");
}

TEST_F(StreamSocket, PeerCloseReportsOnceAndLeavesTheTable) {
    auto a = listen([](JpnSocket&, JpnStreamBuf& buf, std::size_t) { return static_cast<int>(buf.size()); });
    ASSERT_TRUE(a);
    auto c = dial(a);
    ASSERT_TRUE(runUntil([&] { return a->socketCount() == 1; }));
    c->close();
    ASSERT_TRUE(runUntil([&] { return acceptorCloses == 1; }));
    EXPECT_EQ(a->socketCount(), 0u);
    EXPECT_TRUE(accepted[0]->isClosed());
    // A second report of the same socket finds it gone from the table.
    EXPECT_EQ(a->closedSocket(accepted[0]), -1);
    EXPECT_EQ(acceptorCloses, 1);
    EXPECT_TRUE(log.contains("async_read() error : "));
}

// A write that fails ends the socket; the read that then fails too does
// not report the end a second time, and the writer still hears its outcome.
TEST_F(StreamSocket, WriteThenReadErrorReportsOnce) {
    auto a = listen([](JpnSocket&, JpnStreamBuf& buf, std::size_t) { return static_cast<int>(buf.size()); });
    ASSERT_TRUE(a);
    auto c = dial(a);
    ASSERT_TRUE(runUntil([&] { return accepted.size() == 1; }));
    JpnSocket::Ptr s = accepted[0];
    s->refSocket().shutdown(tcp::socket::shutdown_send);
    auto bytes = std::make_shared<std::string>("never sent");
    int outcome = 0;
    s->do_AsyncWrite(boost::asio::buffer(*bytes), [&outcome, bytes](const boost::system::error_code& e, std::size_t) {
        outcome = e ? -1 : 1;
    });
    ASSERT_TRUE(runUntil([&] { return acceptorCloses == 1 && outcome != 0; }));
    EXPECT_EQ(outcome, -1);
    EXPECT_TRUE(log.contains("async_write() error : "));
    // The read that was under way fails too, and says so, but only once ends it.
    ASSERT_TRUE(runUntil([&] { return log.contains("async_read() error : "); }));
    EXPECT_EQ(acceptorCloses, 1);
    EXPECT_TRUE(s->isClosed());
}

// A reader that never takes anything cannot be helped once the buffer is
// full: the socket ends (once) instead of spinning or growing.
TEST_F(StreamSocket, FullBufferThatIsNeverTakenEndsTheSocket) {
    int offers = 0;
    auto a = listen([&](JpnSocket&, JpnStreamBuf&, std::size_t) { return ++offers, -1; }, 16);
    ASSERT_TRUE(a);
    auto c = dial(a);
    put(*c, std::string(40, 'z'));
    ASSERT_TRUE(runUntil([&] { return acceptorCloses == 1; }));
    EXPECT_EQ(a->socketCount(), 0u);
    EXPECT_TRUE(log.contains("read buffer full and nothing consumed"));
}

TEST_F(StreamSocket, FailedListenIsReported) {
    auto a = listen([](JpnSocket&, JpnStreamBuf&, std::size_t) { return 0; });
    ASSERT_TRUE(a);
    auto b = JpnAcceptor::create(a->localEndpoint(), nullptr, nullptr, nullptr, io);
    EXPECT_FALSE(b);
    EXPECT_TRUE(log.contains("TCP socket bind(127.0.0.1:" + std::to_string(a->localEndpoint().port()) + ") error: "));
    EXPECT_FALSE(JpnAcceptor::create(a->localEndpoint(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("cannot create I/O Service."));
}

// Accept errors (out of descriptors here) are logged and accepting resumes
// after a short pause; an aborted connection is retried at once.
TEST_F(StreamSocket, AcceptResumesAfterErrors) {
    auto a = listen([](JpnSocket&, JpnStreamBuf& buf, std::size_t) { return static_cast<int>(buf.size()); });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->done_AsyncAccept(boost::asio::error::no_descriptors, nullptr), -2);
    EXPECT_EQ(a->done_AsyncAccept(boost::asio::error::connection_aborted, nullptr), -1);
    EXPECT_TRUE(log.contains("Error accepting connection: "));
    EXPECT_TRUE(log.contains("connection aborted; start a new accept."));
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(dial(a));
    ASSERT_TRUE(runUntil([&] { return accepted.size() == 4; }));
    EXPECT_EQ(a->socketCount(), 4u);
}

// An accept callback that throws costs that connection's notice only.
TEST_F(StreamSocket, ThrowingAcceptCallbackKeepsAccepting) {
    int calls = 0;
    auto a = JpnAcceptor::create(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
        [&](const JpnSocket::Ptr&) -> int {
            if (++calls == 1) throw std::runtime_error("gone");
            return 0;
        },
        nullptr, [](JpnSocket&, JpnStreamBuf& b, std::size_t) { return static_cast<int>(b.size()); }, io);
    ASSERT_TRUE(a);
    auto c1 = dial(a);
    auto c2 = dial(a);
    ASSERT_TRUE(runUntil([&] { return calls == 2; }));
    EXPECT_TRUE(log.contains("object not found; no open notification (gone)"));
}

TEST_F(StreamSocket, ConnectWriteAndFailedConnect) {
    std::string got;
    auto a = listen([&](JpnSocket&, JpnStreamBuf& buf, std::size_t) {
        got.append(static_cast<const char*>(buf.data().data()), buf.size());
        return static_cast<int>(buf.size());
    });
    ASSERT_TRUE(a);
    int closes = 0;
    auto s = JpnSocket::create(*io, nullptr, [&](const JpnSocket::ConstPtr&) { return ++closes; });
    int connected = -1;
    s->startAsyncConnect(a->localEndpoint(), [&](const boost::system::error_code& e) { connected = e ? 1 : 0; },
                         boost::asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(runUntil([&] { return connected >= 0; }));
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(s->getPeerIpAddr(), boost::asio::ip::make_address("127.0.0.1"));
    auto head = std::make_shared<std::string>("head:");
    auto body = std::make_shared<std::string>("body");
    std::size_t written = 0;
    std::vector<boost::asio::const_buffer> bufs{boost::asio::buffer(*head), boost::asio::buffer(*body)};
    s->do_AsyncWrite(bufs, [&written, head, body](const boost::system::error_code&, std::size_t n) { written = n; });
    ASSERT_TRUE(runUntil([&] { return got == "head:body"; }));
    EXPECT_EQ(written, 9u);

    // Nobody listens on the port any more: the handler hears it, the socket
    // itself reports nothing.
    const auto ep = a->localEndpoint();
    a.reset();
    auto t = JpnSocket::create(*io, nullptr, [&](const JpnSocket::ConstPtr&) { return ++closes; });
    int failed = -1;
    t->startAsyncConnect(ep, [&](const boost::system::error_code& e) { failed = e ? 1 : 0; });
    ASSERT_TRUE(runUntil([&] { return failed >= 0; }));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(closes, 0);
}

}  // namespace
