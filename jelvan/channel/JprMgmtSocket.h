#pragma once
// The socket side of a management connection: one TCP stream carrying
// frames (JprMgmtFrame.h). It knows bytes and frames, not messages; the
// template JprMgmtConn turns messages into frames and back.
//
//  - Writes go through a FIFO with one write outstanding, so the frames of
//    concurrent writers never interleave on the stream; the frames queued
//    while a write is under way leave together in the next gathered write.
//    A frame that finds nothing queued is handed to the socket at once, and
//    when the socket takes it whole no completion is needed.
//  - Reads deliver one frame per readFrame call; at most one read is pending.
//    Frames that arrived together are delivered one after the other in the
//    same completion, each handler asking for the next; the jobs they post
//    to this thread run right after (JpsThread::CompletionScope). A frame
//    that stops arriving in the middle is closed after the stall timeout (one
//    timer with a deadline, re-armed only when it fires); an invalid header
//    closes the stream.
//  - A connection accepted by a master shares that master's JchInputGuard:
//    its lines about bad input are rate-limited there, its partial frame
//    counts against the master's budget, and it may have to complete its
//    first frame within a deadline.
//  - Every socket call is made under the object's mutex; completions run on
//    the thread of the I/O service without it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "JprLog.h"
#include "JprMgmtFrame.h"

namespace jich {

class JchInputGuard;

using JchTcpEndpoint = boost::asio::ip::tcp::endpoint;
using JchErrorCode = boost::system::error_code;

// The errors a connection reports of its own accord; each is logged with its
// reason where it arises.
//   bad_message      invalid or oversized header, undecodable payload, or a
//                    protocol violation of the peer
//   timed_out        a frame stalled, or a connect attempt took too long
//   no_buffer_space  the peer stopped reading and the write queue overflowed
JchErrorCode jchErrBadMessage();
JchErrorCode jchErrTimedOut();
JchErrorCode jchErrWriteOverflow();
// True for the three errors above.
bool jchIsOwnCloseReason(const JchErrorCode& ec);

// Makes the acceptor take over a listening socket that a parent bound and
// handed down: it must be a listening IPv4 TCP socket bound to expected. The
// backlog is set again. On failure the descriptor is closed, the reason is
// in why, and the error is returned.
JchErrorCode jchAdoptListener(boost::asio::ip::tcp::acceptor& acceptor, int fd, const JchTcpEndpoint& expected,
                              int backlog, std::string& why);

class JprMgmtSocket : public std::enable_shared_from_this<JprMgmtSocket> {
public:
    using IoService = boost::asio::io_context;
    // The payload is a view of the received bytes, valid during the call.
    using FrameHandler = std::function<void(const JchErrorCode&, std::size_t, std::string_view)>;
    using WriteHandler = std::function<void(const JchErrorCode&, std::size_t)>;
    using ErrorHandler = std::function<void(const JchErrorCode&)>;

    static std::shared_ptr<JprMgmtSocket> create(const std::shared_ptr<IoService>& io);
    ~JprMgmtSocket();
    JprMgmtSocket(const JprMgmtSocket&) = delete;
    JprMgmtSocket& operator=(const JprMgmtSocket&) = delete;

    // Queues one frame: its first kJchFrameHeaderBytes are the header's
    // place (filled here), the payload follows. The handler, when there is
    // one, runs once, on the I/O thread, with the bytes written (header
    // included) or the error.
    void sendFrame(std::string frame, WriteHandler handler);
    // The same for a payload alone (one copy more).
    void writeFrame(const std::string& payload, WriteHandler handler);
    // Delivers the next frame's payload; the handler runs once, on the I/O
    // thread. Errors: the socket's own (eof, operation_aborted, ...) or one
    // of the errors above.
    void readFrame(FrameHandler handler);

    void asyncAccept(boost::asio::ip::tcp::acceptor& acceptor, ErrorHandler handler);
    // Connects with a time limit (kJchConnectTimeoutMs); timed_out on expiry.
    void asyncConnect(const JchTcpEndpoint& endpoint, ErrorHandler handler);
    // The same, blocking the caller, for a caller on the I/O thread.
    JchErrorCode connect(const JchTcpEndpoint& endpoint);
    JchErrorCode close();

    // 0.0.0.0 port 0 (and a warning) when the socket cannot tell.
    JchTcpEndpoint localEndpoint() const;
    JchTcpEndpoint remoteEndpoint() const;
    // Both ends without a warning; false when the socket cannot tell (the
    // peer has gone already).
    bool queryEndpoints(JchTcpEndpoint& local, JchTcpEndpoint& remote) const;
    // "address:port" of the peer, "?" when unknown; for log lines.
    std::string remoteText() const;
    // Bytes of frames not yet written to the peer.
    std::size_t queuedBytes() const;
    // Whether a frame leaves at once even while the peer has not yet
    // acknowledged the last (TCP_NODELAY, set on every connected socket).
    bool sendsAtOnce() const;

    // A connection of a master: shares the master's limits (see the top).
    // Set before the first read.
    void setGuard(const std::shared_ptr<JchInputGuard>& guard);
    // Closes the connection unless a whole frame has arrived within ms.
    void armFirstFrameDeadline(int ms);
    // Ends reading: the pending read (and any later one) completes with
    // reason. On the I/O thread.
    void abortInput(const JchErrorCode& reason);

    // A line about the peer's input: through the master's limit, or plainly
    // when there is none.
    void reportInput(jelvan::JpcLogLevel level, const std::string& text);
    void reportBroken(const std::string& text, const char* sourceFile, int line);

    IoService& ioService() { return *mIo; }
    const std::shared_ptr<IoService>& ioServicePtr() const { return mIo; }

    // Tests shorten the stall timeout; the default is kJchFrameStallTimeoutMs.
    static void setStallTimeoutMs(int ms);
    static int getStallTimeoutMs();

private:
    struct PendingWrite {
        std::string frame;  // header and payload
        std::size_t sent;   // bytes of it on the wire already
        WriteHandler handler;
    };

    explicit JprMgmtSocket(const std::shared_ptr<IoService>& io);

    void postHandler(std::function<void()> job);
    void startNextWrite();  // under mLock
    // Hands the frame to the socket without waiting: the bytes taken, or
    // the error (would_block when it took nothing). Under mLock.
    std::size_t sendNow(const std::string& frame, JchErrorCode& ec);
    void onWritten(const JchErrorCode& ec, std::size_t bytes);
    void startReadSome(FrameHandler handler);  // under mLock
    static void onRead(const std::weak_ptr<JprMgmtSocket>& weak, const std::shared_ptr<std::vector<char>>& chunk,
                       FrameHandler handler, const JchErrorCode& ec, std::size_t bytes);
    // Hands the frames the parser holds to the handlers that ask for them
    // (on the I/O thread, lock held on entry and exit).
    void deliver(std::unique_lock<std::mutex>& lock, FrameHandler handler, std::size_t bytes);
    // In a completion on the I/O thread: appends data (when given), hands
    // the frames to their handlers, runs the jobs they posted, then starts
    // the read that the last handler asked for.
    void deliverThenRead(FrameHandler handler, const char* data, std::size_t bytes);
    // Starts the read that a delivery left for after its completion's jobs.
    void startWantedRead();
    JchErrorCode closeNow();
    bool onIoThread() const;
    std::string badHeaderText(std::size_t bytes) const;  // under mLock
    std::string remoteTextLocked() const;                // under mLock
    // A partial frame began (or goes on): its deadline, and the timer armed
    // unless it is already. Under mLock.
    void notePartial();
    void armStallTimerAt(std::chrono::steady_clock::time_point when);  // under mLock
    void onStallTimer(const JchErrorCode& ec);
    void onFirstFrameTimer(const JchErrorCode& ec);
    // Tells the guard how much the partial frame holds now, when that
    // changed (on the I/O thread, not under mLock).
    void updatePartial(std::size_t bytes);
    JchErrorCode blockingConnect(const JchTcpEndpoint& endpoint);  // platform unit
    void sendAtOnce();                                               // under mLock

    std::shared_ptr<IoService> mIo;
    mutable std::mutex mLock;
    boost::asio::ip::tcp::socket mSocket;

    // Writing.
    std::deque<PendingWrite> mWrites;
    std::size_t mQueuedBytes = 0;
    std::size_t mInFlight = 0;  // frames at the front of mWrites being written
    bool mWriting = false;
    JchErrorCode mWriteError;

    // Reading.
    JprMgmtFrameParser mParser;
    // Shared with the pending read, which fills it.
    std::shared_ptr<std::vector<char>> mChunk;
    std::uint64_t mFrameSeq = 0;
    // The partial frame's deadline; the timer fires at or before it and
    // looks again (a frame completing never cancels it).
    bool mPartial = false;
    std::chrono::steady_clock::time_point mPartialDeadline;
    bool mStallTimerArmed = false;
    // Delivering frames in a completion: a readFrame call then only leaves
    // its handler here for the delivery to go on with.
    bool mDelivering = false;
    FrameHandler mNextHandler;
    // In a completion the next read waits for its jobs (startWantedRead).
    bool mDeferRead = false;
    FrameHandler mWantedRead;
    std::size_t mReportedPartial = 0;  // what the guard was told last
    // Set when we end the input ourselves (a stall, no first frame, the
    // budget): the read completes with this instead of "aborted".
    JchErrorCode mAbortReason;
    boost::asio::steady_timer mStallTimer;
    boost::asio::steady_timer mFirstFrameTimer;
    int mFirstFrameMs = 0;
    std::shared_ptr<JchInputGuard> mGuard;

    // Connecting.
    boost::asio::steady_timer mConnectTimer;
    bool mConnectTimedOut = false;

    static std::atomic<int> sStallTimeoutMs;
};

}  // namespace jich
