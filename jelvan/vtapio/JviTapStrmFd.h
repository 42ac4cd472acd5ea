#pragma once
// The open TAP descriptor as an asynchronous stream on the event loop of the
// "VIF Facade" thread, non-blocking once made. Destroying it closes the
// descriptor; a read or write still pending then completes once with
// boost::asio::error::operation_aborted.
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "JviConfig.h"

namespace jelvan {

class JviTapStrmFd {
public:
    using Ptr = std::shared_ptr<JviTapStrmFd>;
    using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;

    // Opens the TAP interface through the tool (JviTapImpl_unix::openVTap,
    // which fills in cfg's name and MAC address) and wraps its descriptor;
    // empty, with the reason logged, when that fails.
    static Ptr create(boost::asio::io_context& io, JviConfig& cfg);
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

    bool isOpen() const { return mStream.is_open(); }
    int nativeHandle() { return mStream.native_handle(); }

private:
    boost::asio::posix::stream_descriptor mStream;
};

}  // namespace jelvan
