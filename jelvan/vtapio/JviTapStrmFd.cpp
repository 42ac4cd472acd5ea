#include "JviTapStrmFd.h"

#include <boost/asio/buffer.hpp>

#include "JprLog.h"
#include "JviConfigText.h"
#include "JviTapImpl_unix.h"

namespace jelvan {

JviTapStrmFd::Ptr JviTapStrmFd::create(boost::asio::io_context& io, JviConfig& cfg) {
    return adopt(io, JviTapImpl_unix::openVTap(cfg), cfg);
}

JviTapStrmFd::Ptr JviTapStrmFd::adopt(boost::asio::io_context& io, int fd, const JviConfig& cfg) {
    if (fd < 0) {
        const std::string text = JviConfigText::toString(cfg);
        JLOG_ERROR("TAP interface is not open (%s)", text);
        JLOG_WARNING("unable to open TAP interface (%s)", text);
        return Ptr();
    }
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
    mStream.close(ec);
}

void JviTapStrmFd::doAsyncRead(void* data, std::size_t size, Handler handler) {
    mStream.async_read_some(boost::asio::buffer(data, size), std::move(handler));
}

void JviTapStrmFd::doAsyncWrite(const void* data, std::size_t size, Handler handler) {
    mStream.async_write_some(boost::asio::buffer(data, size), std::move(handler));
}

}  // namespace jelvan
