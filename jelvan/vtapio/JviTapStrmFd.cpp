/*
 * Moves frames between callers and a TAP descriptor without blocking. Reads go straight to the
 * stream; writes go out at once or through mPending, which done_writable empties once the device
 * takes frames again. writeFrame, armWritable and flushPending share the queue and
 * mWaitingWritable without a lock, so they must run on the event loop's thread, as its handlers
 * do.
 */
#include "JviTapStrmFd.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <algorithm>

#include "JprLog.h"
#include "JviConfigText.h"
#include "JviTapConstants.h"
#include "JviTapImpl_unix.h"

namespace jelvan {

JviTapStrmFd::Ptr JviTapStrmFd::create(boost::asio::io_context& io, JviConfig& cfg, bool offloads, std::string* why) {
    const int fd = JviTapImpl_unix::openVTap(cfg, offloads, why);
    // Asked even without offloads: a tool may have set the header anyway.
    const JviTapImpl_unix::Offloads got = JviTapImpl_unix::enableOffloads(fd, offloads);
    // adopt turns a negative descriptor into an empty pointer, so a failed opening needs no check
    // of its own here.
    Ptr p = adopt(io, fd, cfg);
    if (p) {
        p->mVnetHdr = got.vnetHdr;
        p->mTso = got.tso;
    }
    return p;
}

JviTapStrmFd::Ptr JviTapStrmFd::adopt(boost::asio::io_context& io, int fd, const JviConfig& cfg) {
    if (fd < 0) {
        const std::string text = JviConfigText::toString(cfg);
        JLOG_ERROR("TAP interface is not open (%s)", text);
        JLOG_WARNING("unable to open TAP interface (%s)", text);
        return Ptr();
    }
    // From here the stream owns fd: an early return destroys p, which closes the descriptor.
    Ptr p = std::make_shared<JviTapStrmFd>(io, fd);
    boost::system::error_code ec;
    p->mStream.non_blocking(true, ec);
    if (ec) {
        JLOG_WARNING("unable to open TAP interface (%s): %s", JviConfigText::toString(cfg), ec.message());
        return Ptr();
    }
    return p;
}

JviTapStrmFd::JviTapStrmFd(boost::asio::io_context& io, int fd) : mStream(io, fd) {}

JviTapStrmFd::~JviTapStrmFd() {
    boost::system::error_code ec;
    // The overload with an error code keeps a failed close from throwing out of the destructor.
    mStream.close(ec);
}

void JviTapStrmFd::doAsyncRead(void* data, std::size_t size, Handler handler) {
    mStream.async_read_some(boost::asio::buffer(data, size), std::move(handler));
}

void JviTapStrmFd::doAsyncWrite(const void* data, std::size_t size, Handler handler) {
    mStream.async_write_some(boost::asio::buffer(data, size), std::move(handler));
}

std::size_t JviTapStrmFd::tryRead(void* data, std::size_t size, boost::system::error_code& ec) {
    return mStream.read_some(boost::asio::buffer(data, size), ec);
}

void JviTapStrmFd::waitReadable(WaitHandler handler) {
    mStream.async_wait(boost::asio::posix::stream_descriptor::wait_read, std::move(handler));
}

int JviTapStrmFd::writeFrame(std::shared_ptr<const void> keep, const std::uint8_t* data, std::size_t size,
                             boost::system::error_code& ec) {
    return writeFrame(std::move(keep), nullptr, 0, data, size, ec);
}

int JviTapStrmFd::writeFrame(std::shared_ptr<const void> keep, const std::uint8_t* hdr, std::size_t hdrLen,
                             const std::uint8_t* data, std::size_t size, boost::system::error_code& ec) {
    ec.clear();
    if (hdrLen > kMaxHdrLen) {
        ec = boost::asio::error::invalid_argument;
        return -1;
    }
    // The header is copied into the frame, so hdr may go once this returns; the payload is only
    // pointed to and lives through keep.
    Pending frame{std::move(keep), data, size, {}, hdrLen};
    if (hdrLen != 0) std::copy_n(hdr, hdrLen, frame.hdr.begin());
    // A direct write is tried only with an empty queue, as a frame written past waiting ones would
    // reach the device out of order.
    if (mPending.empty()) {
        writeOne(frame, ec);
        if (!ec) return 0;
        if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return -1;
        ec.clear();
    }
    // With 1024 frames waiting the next is refused, and those already queued keep their places.
    if (mPending.size() >= kTapWriteQueueMax) {
        ec = boost::asio::error::no_buffer_space;
        return -1;
    }
    mPending.push_back(std::move(frame));
    if (!mWaitingWritable) armWritable();
    return 0;
}

void JviTapStrmFd::writeOne(const Pending& frame, boost::system::error_code& ec) {
    if (frame.hdrLen == 0) {
        mStream.write_some(boost::asio::buffer(frame.data, frame.size), ec);
        return;
    }
    // Each write to a TAP device is one packet, so header and payload go in a single gathered
    // write; two writes would make two packets.
    const std::array<boost::asio::const_buffer, 2> parts = {boost::asio::buffer(frame.hdr.data(), frame.hdrLen),
                                                             boost::asio::buffer(frame.data, frame.size)};
    mStream.write_some(parts, ec);
}

void JviTapStrmFd::armWritable() {
    mWaitingWritable = true;
    // The wait holds a weak pointer, so a stream with frames still queued can be destroyed while
    // it waits. This needs a shared_ptr owner, which create and adopt provide.
    const std::weak_ptr<JviTapStrmFd> weak = weak_from_this();
    mStream.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                       [weak](const boost::system::error_code& e) { sdone_writable(weak, e); });
}

void JviTapStrmFd::sdone_writable(const std::weak_ptr<JviTapStrmFd>& weak, const boost::system::error_code& ec) {
    const Ptr self = weak.lock();
    if (self) self->done_writable(ec);
}

void JviTapStrmFd::done_writable(const boost::system::error_code& ec) {
    // Cleared first, so that a later writeFrame can arm the next wait.
    mWaitingWritable = false;
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
        // The descriptor itself failed: what waits cannot be written.
        mPending.clear();
        if (mOnWriteError) mOnWriteError(ec);
        return;
    }
    flushPending();
}

void JviTapStrmFd::flushPending() {
    while (!mPending.empty()) {
        boost::system::error_code ec;
        // The frame stays at the front until its write is settled, so would_block leaves it first
        // in line for the next wait.
        writeOne(mPending.front(), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            armWritable();
            return;
        }
        mPending.pop_front();
        // One frame the device refused is dropped; those behind it still go.
        if (ec && mOnWriteError) mOnWriteError(ec);
    }
}

}  // namespace jelvan
