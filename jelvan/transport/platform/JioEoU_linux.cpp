// The UDP endpoint's socket: a Boost.Asio IPv4 datagram socket on the
// endpoint's event loop, one receive outstanding at a time.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>

#include "JioEoU.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "detail/JioLogText.h"
#include "detail/JioPooledHandler.h"

namespace jelvan {

namespace asio = boost::asio;
using asio::ip::udp;

struct JioEoU::Sock {
    explicit Sock(asio::io_context& io) : socket(io) {}
    udp::socket socket;
};

JioEoU::Ptr JioEoU::create(const JpsThread::Ptr& thread, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!thread) {
        JLOG_ERROR("Null UDP worker thread");
        return {};
    }
    return create(thread->getIoServicePtr(), minPort, maxPort, sink, bindAddr);
}

JioEoU::Ptr JioEoU::create(const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!io) {
        JLOG_ERROR("Null UDP worker thread");
        return {};
    }
    Ptr eou = std::make_shared<JioEoU>(Key(), io, minPort, maxPort, sink, bindAddr);
    if (!eou) {
        JLOG_ERROR("error creating UDP transport object.");
        return {};
    }
    if (eou->do_open() != 0) {
        JLOG_ERROR("error opening UDP socket");
        return {};
    }
    return eou;
}

JioEoU::JioEoU(Key, const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
               const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr)
    : mIo(io), mMinPort(minPort), mMaxPort(maxPort), mBindAddr(bindAddr), mSock(std::make_unique<Sock>(*io)),
      mwSink(sink) {}

JioEoU::~JioEoU() {
    boost::system::error_code ignored;
    mSock->socket.close(ignored);
}

int JioEoU::do_open() {
    boost::system::error_code ec;
    mSock->socket.open(udp::v4(), ec);
    if (!ec) mSock->socket.set_option(asio::socket_base::keep_alive(true), ec);
    if (ec) {
        JLOG_NOTICE("UDP socket open error: %s(%d).\n", ec.message(), ec.value());
        return -3;
    }
    if (!do_bind()) return -1;
    if (do_asyncRecv() != 0) return -2;
    return 0;
}

bool JioEoU::do_bind() {
    const int delta = static_cast<int>(mMaxPort) - static_cast<int>(mMinPort) + 1;
    if (delta <= 0) {
        JLOG_ERROR("listen port mis-configuration: max=%d < min=%d.\n", mMaxPort, mMinPort);
        return false;
    }
    const std::uint16_t start = firstPort(mMinPort, mMaxPort, portRandom());
    std::uint16_t port = start;
    for (;;) {
        boost::system::error_code ec;
        mSock->socket.bind(udp::endpoint(mBindAddr, port), ec);
        if (!ec) break;
        if (ec != asio::error::address_in_use) {
            JLOG_NOTICE("UDP socket bind error: %s(%d) port %d.\n", ec.message(), ec.value(), port);
            return false;
        }
        JLOG_DEBUG("UDP port %d in use; try next port", port);
        port = nextPort(port, mMinPort, mMaxPort);
        if (port == start) return false;
    }
    // Port 0 (a range of 0 to 0) lets the system choose: the port we announce
    // is the one the socket got, never the 0 we asked for.
    boost::system::error_code ec;
    const std::uint16_t bound = mSock->socket.local_endpoint(ec).port();
    if (!ec && bound != 0) port = bound;
    mBoundPort = port;
    JLOG_DEBUG("EoU socket listens on port %d.\n", port);
    if (JprConfig::isInitialized()) {
        JprConfig::replaceMyListenPort(static_cast<int>(kJioTypeUdp), port);
        if (!JprConfig::getMyPhyAddrQs()) JLOG_ERROR("No local listen endpoint found\n");
    }
    return true;
}

int JioEoU::do_asyncRecv() {
    if (!mRecvBuf) mRecvBuf = JioBufPool::take(kJioUdpRecvBytes);
    const std::weak_ptr<JioEoU> weak = weak_from_this();
    JioBytesPtr buf = mRecvBuf;
    mSock->socket.async_receive_from(
        asio::buffer(*buf), mRecvFrom,
        jio_detail::pooled([weak, buf](const boost::system::error_code& error, std::size_t bytes) {
            if (const Ptr self = weak.lock()) self->done_asyncRecv(error, bytes);
        }));
    return 0;
}

int JioEoU::done_asyncRecv(const boost::system::error_code& error, std::size_t bytes) {
    if (error == asio::error::eof) return -1;
    if (error == asio::error::bad_descriptor || error == asio::error::operation_aborted) return -2;
    if (error) {
        JLOG_DROP(JLL_DEBUG, mRecvFrom.address().to_string() + ":" + std::to_string(mRecvFrom.port()),
                  "Socket Error: [%s:%d]: %s (%d)", mRecvFrom.address().to_string(), mRecvFrom.port(), error.message(),
                  error.value());
        do_asyncRecv();
        return 0;
    }
    {
        // The sink may keep the buffer; an untouched one goes back to the pool here.
        const JioBytesPtr buf = std::move(mRecvBuf);
        if (const std::shared_ptr<JioInbSink> sink = mwSink.lock()) {
            sink->handleInbMsg(buf, bytes, senderAddr(mRecvFrom));
        } else {
            JLOG_WARNING("router object not found");
        }
    }
    do_asyncRecv();
    return 0;
}

MruaFuncRetType JioEoU::do_asyncSend(const UdpEndpoint& dst, const JioMsg::ConstPtr& msg) {
    if (!msg) return MRUA_NOT_ENDPOINT;
    const JioMsg::ConstPtr out = postRouting_NATT_handling(msg, dst);
    const std::weak_ptr<JioEoU> weak = weak_from_this();
    if (out->getSubType() != kJioSubTypeHipPacket) {
        // A sack is its one sealed buffer: no buffer list is made.
        const JioBytesPtr enc = static_cast<const JioSack&>(*out).refEncBufPtr();
        if (!enc) {
            JLOG_WARNING("unable to encrypt outbound Sack msg.");
            JLOG_ERROR("error creating outbound buffer to %s:%d", dst.address().to_string(), dst.port());
            return MRUA_NO_OUTB_BUFS;
        }
        mSock->socket.async_send_to(
            asio::buffer(*enc), dst, 0,
            jio_detail::pooled([weak, dst, out, enc](const boost::system::error_code& error, std::size_t n) {
                done_asyncSend(weak, error, n, dst, out);
            }));
        return MRUA_SENT;
    }
    const JioMsg::BufListPtr bufs = out->getOutbAsBufsPtr();
    if (!bufs) {
        JLOG_ERROR("error creating outbound buffer to %s:%d", dst.address().to_string(), dst.port());
        return MRUA_NO_OUTB_BUFS;
    }
    mSock->socket.async_send_to(
        *bufs, dst, 0, jio_detail::pooled([weak, dst, out, bufs](const boost::system::error_code& error, std::size_t n) {
            done_asyncSend(weak, error, n, dst, out);
        }));
    return MRUA_SENT;
}

int JioEoU::done_asyncSend(const std::weak_ptr<JioEoU>& self, const boost::system::error_code& error,
                           std::size_t, const UdpEndpoint& dst, const JioMsg::ConstPtr& msg) {
    if (self.expired()) return -10;
    if (!error) return 0;
    if (error == asio::error::eof) return -1;
    JLOG_WARNING("UDP Error: %s (%d): from HIT:%s to HIT:%s (%s:%d)", error.message(), error.value(),
                 jio_detail::hitText(msg->refSndrHITPtr()), jio_detail::hitText(msg->refRcvrHITPtr()),
                 dst.address().to_string(), dst.port());
    return -2;
}

}  // namespace jelvan
