#pragma once
// The open TAP descriptor as a stream on the event loop of the "VIF Facade"
// thread, non-blocking once made. Frames are read without blocking, as many
// as there are after one readiness (tryRead until would_block, then
// waitReadable), and written at once (writeFrame); a frame the device does
// not take now waits, in order with those after it, for the descriptor to be
// writable. Destroying the stream closes the descriptor; a wait still
// pending then completes once with boost::asio::error::operation_aborted.
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "JviConfig.h"

namespace jelvan {

class JviTapStrmFd : public std::enable_shared_from_this<JviTapStrmFd> {
public:
    using Ptr = std::shared_ptr<JviTapStrmFd>;
    using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;
    using WaitHandler = std::function<void(const boost::system::error_code&)>;
    using WriteErrorHandler = std::function<void(const boost::system::error_code&)>;

    // Opens the TAP interface through the tool (JviTapImpl_unix::openVTap,
    // which fills in cfg's name and MAC address) and wraps its descriptor;
    // empty, with the reason logged, when that fails. With offloads the TAP
    // is asked for virtio-net headers, checksum and TCPv4 segmentation
    // offloads: vnetHdr() and tso() tell what it got. why (when given) says
    // what the tool said when the opening failed.
    static Ptr create(boost::asio::io_context& io, JviConfig& cfg, bool offloads = false, std::string* why = nullptr);
    // Wraps a descriptor opened elsewhere (taken over; -1 gives empty).
    static Ptr adopt(boost::asio::io_context& io, int fd, const JviConfig& cfg);

    JviTapStrmFd(boost::asio::io_context& io, int fd);
    virtual ~JviTapStrmFd();
    JviTapStrmFd(const JviTapStrmFd&) = delete;
    JviTapStrmFd& operator=(const JviTapStrmFd&) = delete;

    // One read_some or write_some on the caller's buffer, which must stay
    // alive until the handler has run (the caller's handler owns it).
    void doAsyncRead(void* data, std::size_t size, Handler handler);
    void doAsyncWrite(const void* data, std::size_t size, Handler handler);

    // One frame read now into data: its length, or 0 with ec set
    // (would_block when none is waiting).
    std::size_t tryRead(void* data, std::size_t size, boost::system::error_code& ec);
    // Calls handler once the descriptor has a frame to read (or with the error).
    void waitReadable(WaitHandler handler);

    // Writes one frame of size bytes at data, which keep holds alive: at once
    // when nothing waits and the device takes it, else queued behind what
    // waits (kept until the descriptor is writable). 0 written or queued; -1
    // when refused: a failed write (ec) or a full queue (ec = no_buffer_space).
    // A frame that fails later, from the queue, goes to the write error handler.
    int writeFrame(std::shared_ptr<const void> keep, const std::uint8_t* data, std::size_t size,
                   boost::system::error_code& ec);
    // The same for a frame written behind the hdrLen (at most kMaxHdrLen)
    // bytes at hdr, which are copied: one packet of the device (writev).
    static constexpr std::size_t kMaxHdrLen = 16;
    int writeFrame(std::shared_ptr<const void> keep, const std::uint8_t* hdr, std::size_t hdrLen,
                   const std::uint8_t* data, std::size_t size, boost::system::error_code& ec);
    void setWriteErrorHandler(WriteErrorHandler handler) { mOnWriteError = std::move(handler); }
    std::size_t pendingWrites() const { return mPending.size(); }

    bool isOpen() const { return mStream.is_open(); }
    // Whether every frame read and written carries a virtio-net header, and
    // whether the kernel may hand over TCP super-frames and partial checksums.
    bool vnetHdr() const { return mVnetHdr; }
    bool tso() const { return mTso; }
    int nativeHandle() { return mStream.native_handle(); }

private:
    struct Pending {
        std::shared_ptr<const void> keep;
        const std::uint8_t* data;
        std::size_t size;
        std::array<std::uint8_t, kMaxHdrLen> hdr;
        std::size_t hdrLen;
    };
    static void sdone_writable(const std::weak_ptr<JviTapStrmFd>& weak, const boost::system::error_code& ec);
    void done_writable(const boost::system::error_code& ec);
    void armWritable();
    // One write_some of the frame (and its header, gathered).
    void writeOne(const Pending& frame, boost::system::error_code& ec);
    // Writes what waits, in order, until the device refuses one for now.
    void flushPending();

    boost::asio::posix::stream_descriptor mStream;
    std::deque<Pending> mPending;
    bool mWaitingWritable = false;
    WriteErrorHandler mOnWriteError;
    bool mVnetHdr = false;
    bool mTso = false;
};

}  // namespace jelvan
