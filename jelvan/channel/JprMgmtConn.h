#pragma once
// One management connection: channel messages over a TCP stream, one binary
// archive per frame (JprMgmtFrame.h), in the id width of its registry pair.
// The socket and its frames are JprMgmtSocket's; this template encodes and
// decodes the messages. Every input failure reaches the read handler as an
// error, so the bridge closes the connection; nothing a peer sends throws.
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>

#include "JchByteBufs.h"
#include "JchConstants.h"
#include "JchLog.h"
#include "JchMsg.h"
#include "JprLog.h"
#include "JprMgmtSocket.h"
#include "JzaArchBinary.h"

namespace jich {

template <class IdT>
class JprMgmtConn {
public:
    using Ptr = std::shared_ptr<JprMgmtConn>;
    using ArchInfoPtr = std::shared_ptr<jelvan::JzaArchBinInfo<IdT>>;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
    using IoService = JprMgmtSocket::IoService;
    using WriteHandler = std::function<void(const JchErrorCode&, std::size_t)>;
    using ReadHandler = std::function<void(const JchErrorCode&, std::size_t, const MsgPtr&)>;
    using ErrorHandler = std::function<void(const JchErrorCode&)>;

    static Ptr create(const std::shared_ptr<IoService>& io, const ArchInfoPtr& archInfo) {
        try {
            Ptr conn(new JprMgmtConn(io, archInfo));
            if (!conn->mSock) return Ptr();
            conn->mSelf = conn;
            return conn;
        } catch (const std::bad_alloc&) {
            JLOG_WARNING("out of memory");
            return Ptr();
        }
    }

    ~JprMgmtConn() {
        if (mSock) mSock->close();
    }
    JprMgmtConn(const JprMgmtConn&) = delete;
    JprMgmtConn& operator=(const JprMgmtConn&) = delete;

    // The archive of one message as a frame payload; false (and the message
    // in what) when it cannot be written.
    static bool encodeMsg(const ArchInfoPtr& info, const MsgPtr& msg, std::string& out, std::string& what) {
        out.clear();
        return encodeInto(info, msg, out, what);
    }
    // The same, written straight behind the place of the frame's header, so
    // the frame goes out as it is: kJchFrameHeaderBytes, then the archive.
    static bool encodeFrame(const ArchInfoPtr& info, const MsgPtr& msg, std::string& frame, std::string& what) {
        frame.clear();
        frame.reserve(kFrameReserveBytes);
        frame.assign(kJchFrameHeaderBytes, ' ');
        return encodeInto(info, msg, frame, what);
    }

    // The message of one frame payload, read where it lies; empty (and the
    // reason in what) when it does not hold exactly one message of a
    // registered class.
    static MsgPtr decodeMsg(const ArchInfoPtr& info, std::string_view payload, std::string& what) {
        try {
            JchBytesSource buf(payload.data(), payload.size());
            jelvan::JzaInArchBin<IdT> ar(info, &buf);
            std::shared_ptr<const JchMsgI<IdT>> msg;
            jelvan::gfSerialize(ar, msg, 0);
            if (buf.in_avail() > 0) {
                what = "trailing bytes after the message";
                return MsgPtr();
            }
            return msg;
        } catch (const std::exception& e) {
            what = e.what();
            return MsgPtr();
        }
    }

    void startAsyncWrite(const MsgPtr& msg, WriteHandler handler) {
        std::string frame;
        std::string what;
        if (!encodeFrame(mqArchInfo, msg, frame, what)) {
            JCH_LOG_BROKEN("Unable to encode data : %s", what);
            if (handler) {
                boost::asio::post(mSock->ioService(),
                                  [handler] { handler(boost::asio::error::invalid_argument, 0); });
            }
            return;
        }
        mSock->sendFrame(std::move(frame), std::move(handler));
    }
    // Without a handler: default_doneAsyncWrite would do nothing, so no
    // completion is asked for at all.
    void startAsyncWrite(const MsgPtr& msg) { startAsyncWrite(msg, WriteHandler()); }
    // Writes started without a handler report nothing.
    static void default_doneAsyncWrite(const JchErrorCode&, std::size_t, const std::weak_ptr<JprMgmtConn>&) {}

    // Reads the next message; the handler runs once on the I/O thread. A
    // frame that does not decode completes it with bad_message.
    void startAsyncRead(ReadHandler handler) {
        std::weak_ptr<JprMgmtConn> weak = mSelf;
        mSock->readFrame([weak, handler = std::move(handler)](const JchErrorCode& ec, std::size_t bytes,
                                                              std::string_view payload) {
            Ptr self = weak.lock();
            if (!self) {
                JLOG_WARNING("Mgmt Connection is deleted..");
                return;
            }
            if (ec) {
                handler(ec, bytes, MsgPtr());
                return;
            }
            std::string what;
            MsgPtr msg = decodeMsg(self->mqArchInfo, payload, what);
            if (!msg) {
                self->reportInput(jelvan::JLL_WARNING,
                                  jelvan::JprFmt("MgmtConn: Unable to decode data. (exception: %s)", what).str());
                handler(jchErrBadMessage(), bytes, MsgPtr());
                return;
            }
            handler(JchErrorCode(), bytes, msg);
        });
    }

    void startAsyncAccept(boost::asio::ip::tcp::acceptor& acceptor, ErrorHandler handler) {
        mSock->asyncAccept(acceptor, std::move(handler));
    }
    void startAsyncConnect(const JchTcpEndpoint& endpoint, ErrorHandler handler) {
        mSock->asyncConnect(endpoint, std::move(handler));
    }
    JchErrorCode connect(const JchTcpEndpoint& endpoint) { return mSock->connect(endpoint); }
    JchErrorCode close() { return mSock->close(); }

    JchTcpEndpoint getLocalEndpt() const { return mSock->localEndpoint(); }
    JchTcpEndpoint getRemoteEndpt() const { return mSock->remoteEndpoint(); }
    std::size_t queuedBytes() const { return mSock->queuedBytes(); }
    bool queryEndpoints(JchTcpEndpoint& local, JchTcpEndpoint& remote) const {
        return mSock->queryEndpoints(local, remote);
    }

    // A master's connection: its limits (JprMgmtSocket.h).
    void setGuard(const std::shared_ptr<JchInputGuard>& guard) { mSock->setGuard(guard); }
    void armFirstFrameDeadline(int ms) { mSock->armFirstFrameDeadline(ms); }
    // Lines about the peer's input, through the master's limit.
    void reportInput(jelvan::JpcLogLevel level, const std::string& text) { mSock->reportInput(level, text); }
    void reportBroken(const std::string& text, const char* sourceFile, int line) {
        mSock->reportBroken(text, sourceFile, line);
    }

    const ArchInfoPtr& refArchInfo() const { return mqArchInfo; }

private:
    // Room for a bus message and its header at once; a bigger one grows.
    static constexpr std::size_t kFrameReserveBytes = 256;

    static bool encodeInto(const ArchInfoPtr& info, const MsgPtr& msg, std::string& out, std::string& what) {
        try {
            JchStringSink sink(out);
            jelvan::JzaOutArchBin<IdT> ar(info, &sink);
            jelvan::gfSerialize(ar, msg, 0);
            return true;
        } catch (const std::exception& e) {
            what = e.what();
            return false;
        }
    }

    JprMgmtConn(const std::shared_ptr<IoService>& io, const ArchInfoPtr& archInfo)
        : mSock(JprMgmtSocket::create(io)), mqArchInfo(archInfo) {}

    std::shared_ptr<JprMgmtSocket> mSock;
    ArchInfoPtr mqArchInfo;
    std::weak_ptr<JprMgmtConn> mSelf;
};

}  // namespace jich
