// The TAP stream's frame path on a datagram socket pair standing in for the
// device (each write one frame, would_block when the far side is full, as a
// TAP descriptor does): reads drained to would_block, writes made at once,
// and frames the device refuses for now queued and written later in order,
// none lost or duplicated, with the queue bounded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <vector>

#include "JviTapConstants.h"
#include "JviTapStrmFd.h"

using namespace jelvan;

namespace {

using Frame = std::vector<std::uint8_t>;

struct DgramPair {
    int s[2] = {-1, -1};
    DgramPair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, s), 0);
        // A small far side: the writer meets would_block after a few frames.
        const int small = 4096;
        ::setsockopt(s[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(s[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~DgramPair() {
        for (int fd : s) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Takes the near end for the stream.
    int release() {
        const int fd = s[0];
        s[0] = -1;
        return fd;
    }
};

JviConfig pairCfg() { return JviConfig("pair", boost::asio::ip::address_v4(), 24, {}, 0); }

std::shared_ptr<Frame> numbered(std::uint32_t n, std::size_t size = 600) {
    auto f = std::make_shared<Frame>(size, static_cast<std::uint8_t>(n));
    std::memcpy(f->data(), &n, sizeof n);
    return f;
}

// Frame n written through the stream, which keeps it while it waits.
int writeNumbered(JviTapStrmFd& strm, std::uint32_t n, boost::system::error_code& ec) {
    const auto f = numbered(n);
    return strm.writeFrame(f, f->data(), f->size(), ec);
}

// Every frame waiting at fd now, by number.
std::vector<std::uint32_t> drain(int fd) {
    std::vector<std::uint32_t> got;
    Frame buf(4096);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 4) break;
        std::uint32_t v;
        std::memcpy(&v, buf.data(), sizeof v);
        got.push_back(v);
    }
    return got;
}

TEST(TapStream, ReadsDrainToWouldBlock) {
    boost::asio::io_context io;
    DgramPair pair;
    const int far = pair.s[1];
    const auto strm = JviTapStrmFd::adopt(io, pair.release(), pairCfg());
    ASSERT_TRUE(strm);
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto f = numbered(i, 100);
        ASSERT_EQ(::send(far, f->data(), f->size(), 0), 100);
    }
    bool readable = false;
    strm->waitReadable([&](const boost::system::error_code& ec) { readable = !ec; });
    io.run_one();
    ASSERT_TRUE(readable);
    Frame buf(2048);
    for (std::uint32_t i = 0; i < 5; ++i) {
        boost::system::error_code ec;
        ASSERT_EQ(strm->tryRead(buf.data(), buf.size(), ec), 100u) << ec.message();
        std::uint32_t v;
        std::memcpy(&v, buf.data(), sizeof v);
        EXPECT_EQ(v, i);
    }
    boost::system::error_code ec;
    EXPECT_EQ(strm->tryRead(buf.data(), buf.size(), ec), 0u);
    EXPECT_EQ(ec, boost::asio::error::would_block);
}

TEST(TapStream, FramesTheDeviceRefusesWaitAndLeaveInOrder) {
    boost::asio::io_context io;
    DgramPair pair;
    const int far = pair.s[1];
    const auto strm = JviTapStrmFd::adopt(io, pair.release(), pairCfg());
    ASSERT_TRUE(strm);
    int laterErrors = 0;
    strm->setWriteErrorHandler([&](const boost::system::error_code&) { ++laterErrors; });
    // Until the far side is full and frames queue, then as many again behind them.
    std::uint32_t sent = 0;
    while (strm->pendingWrites() == 0 && sent < 10000) {
        boost::system::error_code ec;
        ASSERT_EQ(writeNumbered(*strm, sent++, ec), 0) << ec.message();
    }
    ASSERT_GT(strm->pendingWrites(), 0u) << "the far side never filled";
    const std::uint32_t direct = sent - 1;
    for (std::uint32_t i = 0; i < direct + 20; ++i) {
        boost::system::error_code ec;
        ASSERT_EQ(writeNumbered(*strm, sent++, ec), 0) << ec.message();
    }
    EXPECT_EQ(strm->pendingWrites(), direct + 21);
    // The far side reads; the stream writes what waits as room appears.
    std::vector<std::uint32_t> got;
    for (int spins = 0; got.size() < sent && spins < 100000; ++spins) {
        const auto some = drain(far);
        got.insert(got.end(), some.begin(), some.end());
        io.poll();
        io.restart();
    }
    ASSERT_EQ(got.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], i) << "at " << i;
    EXPECT_EQ(strm->pendingWrites(), 0u);
    EXPECT_EQ(laterErrors, 0);
}

// A frame written behind a header (the TAP's virtio-net header) is one
// datagram of both, also when it waited in the queue; the header was copied.
TEST(TapStream, AHeaderGoesWithItsFrameAlsoWhenQueued) {
    boost::asio::io_context io;
    DgramPair pair;
    const int far = pair.s[1];
    const auto strm = JviTapStrmFd::adopt(io, pair.release(), pairCfg());
    ASSERT_TRUE(strm);
    constexpr std::uint32_t kFrames = 60;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        std::uint8_t hdr[10] = {};
        const std::uint32_t tag = n + 1000;
        std::memcpy(hdr, &tag, sizeof tag);
        const auto f = numbered(n);
        boost::system::error_code ec;
        ASSERT_EQ(strm->writeFrame(f, hdr, sizeof hdr, f->data(), f->size(), ec), 0) << ec.message();
        std::memset(hdr, 0xee, sizeof hdr);
    }
    ASSERT_GT(strm->pendingWrites(), 0u) << "the far side never filled";
    std::uint32_t next = 0;
    Frame buf(4096);
    for (int spins = 0; next < kFrames && spins < 100000; ++spins) {
        for (;;) {
            const ssize_t n = ::recv(far, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) break;
            ASSERT_EQ(n, 610);
            std::uint32_t tag, v;
            std::memcpy(&tag, buf.data(), sizeof tag);
            std::memcpy(&v, buf.data() + 10, sizeof v);
            EXPECT_EQ(tag, next + 1000);
            EXPECT_EQ(v, next);
            ++next;
        }
        io.poll();
        io.restart();
    }
    EXPECT_EQ(next, kFrames);
    boost::system::error_code ec;
    const auto f = numbered(0);
    const std::uint8_t tooLong[JviTapStrmFd::kMaxHdrLen + 1] = {};
    EXPECT_EQ(strm->writeFrame(f, tooLong, sizeof tooLong, f->data(), f->size(), ec), -1);
}

TEST(TapStream, TheQueueIsBoundedAndClosingReleasesIt) {
    boost::asio::io_context io;
    DgramPair pair;
    auto strm = JviTapStrmFd::adopt(io, pair.release(), pairCfg());
    ASSERT_TRUE(strm);
    std::vector<std::weak_ptr<Frame>> frames;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < kTapWriteQueueMax + 200; ++i) {
        const auto f = numbered(static_cast<std::uint32_t>(i));
        frames.push_back(f);
        boost::system::error_code ec;
        if (strm->writeFrame(f, f->data(), f->size(), ec) < 0) {
            EXPECT_EQ(ec, boost::asio::error::no_buffer_space);
            ++refused;
        }
    }
    EXPECT_EQ(strm->pendingWrites(), kTapWriteQueueMax);
    EXPECT_GT(refused, 0u);
    // The waiting frames go with the stream; its wait ends aborted, once.
    const std::weak_ptr<JviTapStrmFd> weak = strm;
    strm.reset();
    io.poll();
    EXPECT_TRUE(weak.expired());
    for (const auto& f : frames) EXPECT_TRUE(f.expired());
}

}  // namespace
