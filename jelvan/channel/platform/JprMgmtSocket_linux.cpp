// The socket code of the management connection: Boost.Asio TCP streams on
// the connector's I/O service, and one poll()-bounded blocking connect.
#include "JprMgmtSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "JchInputGuard.h"
#include "JchLog.h"
#include "JprLog.h"
#include "JpsThread.h"

namespace jich {

namespace asio = boost::asio;
using asio::ip::tcp;

// These three codes are the reasons with which a connection ends its own input;
// jchIsOwnCloseReason() recognises them by value.
JchErrorCode jchErrBadMessage() { return boost::system::errc::make_error_code(boost::system::errc::bad_message); }
JchErrorCode jchErrTimedOut() { return asio::error::timed_out; }
JchErrorCode jchErrWriteOverflow() { return asio::error::no_buffer_space; }

// onRead() asks this so that an end which was logged where it was decided doesn't get a second
// line.
bool jchIsOwnCloseReason(const JchErrorCode& ec) {
    return ec == boost::system::errc::bad_message || ec == asio::error::timed_out ||
           ec == asio::error::no_buffer_space;
}

// Takes over a listening descriptor opened elsewhere. On success the acceptor owns fd. On failure
// fd is closed, except when it isn't a socket at all: then it stays open. Pass why empty, since a
// late error fills it only if it has no text yet.
JchErrorCode jchAdoptListener(tcp::acceptor& acceptor, int fd, const JchTcpEndpoint& expected, int backlog,
                              std::string& why) {
    JchErrorCode ec;
    int type = 0, listening = 0;
    socklen_t len = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        ec = JchErrorCode(errno, boost::system::system_category());
        why = "descriptor " + std::to_string(fd) + " is not a socket: " + ec.message();
        return ec;  // nothing to close: it is not ours to guess at
    }
    len = sizeof(listening);
    // SO_ACCEPTCONN is set only after listen(), so a connected or merely bound stream socket is
    // turned down here, as is a datagram socket.
    if (type != SOCK_STREAM || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
        why = "descriptor " + std::to_string(fd) + " is not a listening stream socket";
        ::close(fd);
        return asio::error::invalid_argument;
    }
    // Until assign() succeeds fd is still ours to close by hand; afterwards it must be closed
    // through the acceptor, or it would be closed twice.
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
        why = "descriptor " + std::to_string(fd) + " is not an IPv4 socket: " + ec.message();
        ::close(fd);
        return ec;
    }
    const JchTcpEndpoint bound = acceptor.local_endpoint(ec);
    if (!ec && bound != expected) {
        why = "the socket is bound to " + bound.address().to_string() + ":" + std::to_string(bound.port()) +
              ", not to " + expected.address().to_string() + ":" + std::to_string(expected.port());
        ec = asio::error::invalid_argument;
    }
    // The socket listens already; calling listen() again applies our backlog.
    if (!ec) acceptor.listen(backlog, ec);
    if (ec) {
        if (why.empty()) why = ec.message();
        JchErrorCode ignored;
        acceptor.close(ignored);
    }
    return ec;
}

// One value for all connections, atomic because it is read and set without any connection's mLock.
std::atomic<int> JprMgmtSocket::sStallTimeoutMs{kJchFrameStallTimeoutMs};

// Zero or less restores the default. A new value counts for partial frames noted from then on; a
// deadline already set stays.
void JprMgmtSocket::setStallTimeoutMs(int ms) { sStallTimeoutMs.store(ms > 0 ? ms : kJchFrameStallTimeoutMs); }
int JprMgmtSocket::getStallTimeoutMs() { return sStallTimeoutMs.load(); }

// Sockets must be owned by a shared_ptr, because their asynchronous handlers use
// shared_from_this() and weak_from_this().
std::shared_ptr<JprMgmtSocket> JprMgmtSocket::create(const std::shared_ptr<IoService>& io) {
    if (!io) return std::shared_ptr<JprMgmtSocket>();
    return std::shared_ptr<JprMgmtSocket>(new JprMgmtSocket(io));
}

// The read buffer is shared with the pending read, which holds only a weak pointer to the socket:
// the buffer has to outlive the socket until that read completes.
JprMgmtSocket::JprMgmtSocket(const std::shared_ptr<IoService>& io)
    : mIo(io),
      mSocket(*io),
      mChunk(std::make_shared<std::vector<char>>(kJchReadChunkBytes)),
      mStallTimer(*io),
      mFirstFrameTimer(*io),
      mConnectTimer(*io) {}

// Pending writes, accepts and connects own the socket, so none is outstanding here. Timer and read
// handlers that still come find their weak pointer empty. The guard is told last, and its lock is
// taken inside ours; the guard must not take them the other way round.
JprMgmtSocket::~JprMgmtSocket() {
    std::lock_guard<std::mutex> lock(mLock);
    JchErrorCode ignored;
    mStallTimer.cancel();
    mFirstFrameTimer.cancel();
    mConnectTimer.cancel();
    mSocket.close(ignored);
    if (mGuard) mGuard->release(this);
}

bool JprMgmtSocket::onIoThread() const { return mIo->get_executor().running_in_this_thread(); }

// post() doesn't run the job inside the call. That is why it may be used with mLock held, and why
// the caller's handler can't re-enter this class halfway through a method.
void JprMgmtSocket::postHandler(std::function<void()> job) { asio::post(*mIo, std::move(job)); }

void JprMgmtSocket::setGuard(const std::shared_ptr<JchInputGuard>& guard) {
    std::lock_guard<std::mutex> lock(mLock);
    mGuard = guard;
}

// Call without mLock: it is taken here to copy the guard and again by remoteText(). The copy keeps
// the guard alive during the report even if setGuard() replaces it.
void JprMgmtSocket::reportInput(jelvan::JpcLogLevel level, const std::string& text) {
    std::shared_ptr<JchInputGuard> guard;
    {
        std::lock_guard<std::mutex> lock(mLock);
        guard = mGuard;
    }
    if (guard) {
        guard->report(level, text);
    } else {
        // No master's budget here: the log's own limit per peer.
        JLOG_DROP(level, remoteText(), "%s", text);
    }
}

// Same locking as reportInput(). Without a guard the line is written only if the log's limit for
// this peer admits it.
void JprMgmtSocket::reportBroken(const std::string& text, const char* sourceFile, int line) {
    std::shared_ptr<JchInputGuard> guard;
    {
        std::lock_guard<std::mutex> lock(mLock);
        guard = mGuard;
    }
    if (guard) {
        guard->reportBroken(text, sourceFile, line);
    } else if (jelvan::JprLog::instance().admitDrop(jelvan::JLL_ERROR, remoteText(), sourceFile, line)) {
        jchLogBroken("fA(0)", jelvan::JprFmt("%s", text), sourceFile, line);
    }
}

// Must run without mLock, since the guard may choose this very socket and call abortInput() on it.
// After a report of 300 bytes, another 300 goes no further, while 0 is passed on and takes the
// connection off the guard's list.
void JprMgmtSocket::updatePartial(std::size_t bytes) {
    // Only changes are news to the guard; most frames arrive whole.
    if (bytes == mReportedPartial) return;
    mReportedPartial = bytes;
    std::shared_ptr<JchInputGuard> guard;
    {
        std::lock_guard<std::mutex> lock(mLock);
        guard = mGuard;
    }
    if (guard) guard->holdPartial(shared_from_this(), bytes);
}

// ---------------------------------------------------------------------------
// Writing

void JprMgmtSocket::writeFrame(const std::string& payload, WriteHandler handler) {
    std::string frame;
    frame.reserve(kJchFrameHeaderBytes + payload.size());
    // Leaves room for the header, which sendFrame() writes over these blanks, so the payload
    // needn't be moved.
    frame.assign(kJchFrameHeaderBytes, ' ');
    frame += payload;
    sendFrame(std::move(frame), std::move(handler));
}

// The frame must begin with kJchFrameHeaderBytes spare bytes, which are overwritten. The handler
// isn't called from inside this method: it is posted, or called by onWritten() once a queued frame
// is done.
void JprMgmtSocket::sendFrame(std::string frame, WriteHandler handler) {
    // A frame shorter than the header room would wrap around in the subtraction; it counts as 0
    // and gets no header, so it is rejected below.
    const std::size_t payloadSize = frame.size() >= kJchFrameHeaderBytes ? frame.size() - kJchFrameHeaderBytes : 0;
    const std::string header =
        frame.size() >= kJchFrameHeaderBytes ? jchMakeFrameHeader(payloadSize) : std::string();
    if (header.empty()) {
        JLOG_WARNING("MgmtConn: a frame of %d bytes is over the limit of %d bytes; not sent", payloadSize,
                     kJchMaxFrameBytes);
        if (handler) postHandler([handler] { handler(asio::error::invalid_argument, 0); });
        return;
    }
    frame.replace(0, kJchFrameHeaderBytes, header);
    // Frames go out in the order in which their senders get this lock.
    std::lock_guard<std::mutex> lock(mLock);
    // The first write error is final: part of a frame may be on the wire, so nothing sent after it
    // could be understood.
    if (mWriteError) {
        const JchErrorCode ec = mWriteError;
        if (handler) postHandler([handler, ec] { handler(ec, 0); });
        return;
    }
    const std::size_t size = frame.size();
    // Written as a subtraction so that the sum can't overflow; it holds because mQueuedBytes stays
    // within the limit. With a limit of 1000 and 900 queued, a frame of 100 still fits and one of
    // 101 closes the connection.
    if (size > kJchMaxQueuedWriteBytes - mQueuedBytes) {
        const std::string text = jelvan::JprFmt(
            "MgmtConn: %d bytes wait for a peer that does not read; closing connection", mQueuedBytes).str();
        // Goes to the guard directly: reportInput() would take mLock a second time and deadlock.
        if (mGuard) {
            mGuard->report(jelvan::JLL_WARNING, text);
        } else {
            JLOG_WARNING("%s", text);
        }
        // Set before close(), so that onWritten(), called for the aborted write, hands this reason
        // to the frames queued behind it.
        mWriteError = jchErrWriteOverflow();
        JchErrorCode ignored;
        mSocket.close(ignored);
        const JchErrorCode ec = mWriteError;
        if (handler) postHandler([handler, ec] { handler(ec, 0); });
        return;
    }
    std::size_t sent = 0;
    // The direct send is allowed only with an empty queue and no write running; otherwise these
    // bytes would land in the middle of another frame.
    if (!mWriting && mWrites.empty()) {
        // Nothing ahead of it: the socket may take it at once.
        JchErrorCode ec;
        sent = sendNow(frame, ec);
        // would_block isn't a failure: sent is 0 and the whole frame goes to the queue.
        if (ec && ec != asio::error::would_block) {
            // The stream is broken: nothing can follow on it.
            mWriteError = ec;
            if (handler) postHandler([handler, ec] { handler(ec, 0); });
            return;
        }
        if (sent == size) {
            if (handler) postHandler([handler, size] { handler(JchErrorCode(), size); });
            return;
        }
    }
    // If the socket took 300 of 1000 bytes, the entry starts at offset 300 and mQueuedBytes grows
    // by 700. onWritten() subtracts the same difference.
    mWrites.push_back(PendingWrite{std::move(frame), sent, std::move(handler)});
    mQueuedBytes += size - sent;
    if (!mWriting) startNextWrite();
}

// MSG_DONTWAIT is needed because a socket from blockingConnect() is in blocking mode, and mLock is
// held here. MSG_NOSIGNAL turns a write to a closed peer into an error code instead of a SIGPIPE
// that could end the process.
std::size_t JprMgmtSocket::sendNow(const std::string& frame, JchErrorCode& ec) {
    if (!mSocket.is_open()) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    for (;;) {
        const ssize_t n = ::send(mSocket.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ec = asio::error::would_block;
        } else {
            ec = JchErrorCode(errno, boost::system::system_category());
        }
        return 0;
    }
}

// Call with mLock held and no write running: two overlapping async_write calls on one stream could
// mix their bytes.
void JprMgmtSocket::startNextWrite() {
    mWriting = true;
    // Each waiting frame (what is left of the first), in order, without a copy.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(std::min(mWrites.size(), kJchMaxGatherBuffers));
    // Counts the frames covered by this write, so that onWritten() finishes exactly those. With 5
    // waiting and room for 3, three go now and two with the next write.
    mInFlight = 0;
    for (const PendingWrite& w : mWrites) {
        if (buffers.size() + 1 > kJchMaxGatherBuffers) break;
        // The buffers point into the queued strings. mWrites is a deque, so frames appended during
        // the write don't move them, and they are removed only in onWritten().
        buffers.push_back(asio::buffer(w.frame.data() + w.sent, w.frame.size() - w.sent));
        ++mInFlight;
    }
    // Holding self keeps the socket and the frames alive until the write is done.
    asio::async_write(mSocket, buffers, [self = shared_from_this()](const JchErrorCode& ec, std::size_t bytes) {
        self->onWritten(ec, bytes);
    });
}

// Settles the frames of the finished write under the lock, starts the next write, and calls the
// handlers only after unlocking, so that they may send again.
void JprMgmtSocket::onWritten(const JchErrorCode& ec, std::size_t) {
    std::vector<std::pair<WriteHandler, std::size_t>> done;
    std::deque<PendingWrite> failed;
    JchErrorCode failure;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (std::size_t i = 0; i < mInFlight && !mWrites.empty(); ++i) {
            PendingWrite& w = mWrites.front();
            const std::size_t size = w.frame.size();
            mQueuedBytes -= size - w.sent;
            if (w.handler) done.emplace_back(std::move(w.handler), ec ? 0 : size);
            mWrites.pop_front();
        }
        mInFlight = 0;
        if (ec) {
            // The stream is broken: nothing behind these frames can follow.
            if (!mWriteError) mWriteError = ec;
            failure = mWriteError;
            failed.swap(mWrites);
            mQueuedBytes = 0;
            mWriting = false;
        } else if (!mWrites.empty()) {
            // mWriting stays true here, so a sendFrame() that gets the lock next queues its frame
            // instead of sending past the waiting ones.
            startNextWrite();
        } else {
            mWriting = false;
        }
    }
    // Handlers run in queue order: first the frames of this write, then those that can no longer
    // follow.
    for (auto& [handler, bytes] : done) handler(ec, bytes);
    for (PendingWrite& w : failed) {
        if (w.handler) w.handler(failure, 0);
    }
}

// ---------------------------------------------------------------------------
// Reading

std::string JprMgmtSocket::badHeaderText(std::size_t bytes) const {
    const std::string& header = mParser.badHeader();
    return jelvan::JprFmt("Header doesn't seem to be valid. (size=%d,bytesXferred=%d, archv_data=%s (%d).\n",
                          mParser.badLength(), bytes, jchPrintableHeader(header), header.size())
        .str();
}

// One call asks for one frame. Depending on the state, the handler is left to the running
// delivery, answered with the abort reason, served from bytes the parser holds, or passed to a new
// read.
void JprMgmtSocket::readFrame(FrameHandler handler) {
    std::unique_lock<std::mutex> lock(mLock);
    // Storing the handler turns a chain of reads, each asked from the handler before, into the
    // loop in deliver() and not into ever deeper recursion.
    if (mDelivering) {
        // Asked from a handler: the delivery on the I/O thread goes on.
        mNextHandler = std::move(handler);
        return;
    }
    // Once the input has been ended, each later read gets the same reason and no bytes.
    if (mAbortReason) {
        const JchErrorCode ec = mAbortReason;
        postHandler([handler, ec] { handler(ec, 0, std::string_view()); });
        return;
    }
    // Starting a socket read here could wait for ever although a whole frame is already buffered.
    // A failed parser is sent the same way, so that it reports its bad header.
    if (mParser.buffered() > 0 || mParser.failed()) {
        // Bytes are here already: the delivery runs on the I/O thread.
        std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
        postHandler([weak, handler = std::move(handler)]() mutable {
            if (std::shared_ptr<JprMgmtSocket> self = weak.lock()) {
                self->deliverThenRead(std::move(handler), nullptr, 0);
            } else {
                JLOG_DEBUG("Mgmt Connection is deleted");
            }
        });
        return;
    }
    startReadSome(std::move(handler));
}

// The caller holds mLock. The handler captures the chunk but not the socket, so a waiting read
// doesn't keep an abandoned connection alive.
void JprMgmtSocket::startReadSome(FrameHandler handler) {
    std::shared_ptr<std::vector<char>> chunk = mChunk;
    std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
    mSocket.async_read_some(asio::buffer(*chunk),
                            [weak, chunk, handler = std::move(handler)](const JchErrorCode& ec, std::size_t bytes) {
                                onRead(weak, chunk, handler, ec, bytes);
                            });
}

void JprMgmtSocket::onRead(const std::weak_ptr<JprMgmtSocket>& weak, const std::shared_ptr<std::vector<char>>& chunk,
                           FrameHandler handler, const JchErrorCode& ec, std::size_t bytes) {
    std::shared_ptr<JprMgmtSocket> self = weak.lock();
    // With the socket gone the caller's handler isn't called at all.
    if (!self) {
        JLOG_DEBUG("Mgmt Connection is deleted");
        return;
    }
    std::unique_lock<std::mutex> lock(self->mLock);
    // The reason may have been set after the read completed but before this ran; the bytes are
    // then dropped, not parsed.
    if (!ec && !self->mAbortReason) {
        lock.unlock();
        self->deliverThenRead(std::move(handler), chunk->data(), bytes);
        return;
    }
    // Input that we ended ourselves ends with our reason, whatever the read
    // brought.
    const JchErrorCode err = self->mAbortReason ? self->mAbortReason : ec;
    // Read under the lock, it selects the log line further down: an end of stream inside a payload
    // is reported, one outside a payload is not.
    const bool inPayload = self->mParser.inPayload();
    self->mPartial = false;
    self->mStallTimer.cancel();
    self->mFirstFrameTimer.cancel();
    lock.unlock();
    // Gives the bytes of the unfinished frame back to the guard's budget; mLock has to be free for
    // that.
    self->updatePartial(0);
    // Our own closing (aborted) and our own reasons (logged already) are not
    // errors of the stream; a peer that ends or goes away (reset) between
    // frames is no error either.
    if (err != asio::error::operation_aborted && !jchIsOwnCloseReason(err)) {
        if (inPayload) {
            self->reportInput(jelvan::JLL_WARNING,
                              jelvan::JprFmt("!!! Payload Error: %s (%d).", err.message(), err.value()).str());
        } else if (err != asio::error::eof && err != asio::error::connection_reset) {
            self->reportInput(jelvan::JLL_WARNING,
                              jelvan::JprFmt("!!! Header Error: %s (%d).", err.message(), err.value()).str());
        }
    }
    handler(err, bytes, std::string_view());
}

void JprMgmtSocket::deliverThenRead(FrameHandler handler, const char* data, std::size_t bytes) {
    {
        // What the handlers post to this thread runs when this scope ends,
        // and the next read starts after that: an answer to what those jobs
        // send may be here by then, and is read at once.
        jelvan::JpsThread::CompletionScope scope;
        // Declared after scope, so it is destroyed first: mLock is free when the jobs run at the
        // end of the scope, and they may take it to send or read.
        std::unique_lock<std::mutex> lock(mLock);
        // data is null when readFrame() found bytes already buffered; then there is nothing to
        // add.
        if (data) mParser.append(data, bytes);
        // Makes deliver() park its handler in mWantedRead, for startWantedRead() to pick up after
        // the jobs.
        mDeferRead = true;
        deliver(lock, std::move(handler), bytes);
    }
    startWantedRead();
}

void JprMgmtSocket::startWantedRead() {
    std::lock_guard<std::mutex> lock(mLock);
    mDeferRead = false;
    // Empty when the last handler didn't ask for another frame, or when the delivery ended in an
    // error.
    if (!mWantedRead) return;
    FrameHandler handler = std::move(mWantedRead);
    mWantedRead = nullptr;
    // The check is needed because cancel() only reaches operations already pending. A cancel while
    // the read was parked had no effect on it, and a read started now would wait for input that
    // isn't wanted.
    if (mAbortReason || !mSocket.is_open()) {
        // Ended or closed by those jobs: as a read that was cancelled.
        const JchErrorCode ec = mAbortReason ? mAbortReason : JchErrorCode(asio::error::operation_aborted);
        postHandler([handler, ec] { handler(ec, 0, std::string_view()); });
        return;
    }
    startReadSome(std::move(handler));
}

// Hands out frames as long as each handler asks for the next one. Enters and returns with the lock
// held but releases it around every handler, so state may change there and is looked at again
// afterwards.
void JprMgmtSocket::deliver(std::unique_lock<std::mutex>& lock, FrameHandler handler, std::size_t bytes) {
    mDelivering = true;
    mNextHandler = nullptr;
    for (;;) {
        std::string_view payload;
        const JprMgmtFrameParser::Result r = mParser.next(payload);
        if (r == JprMgmtFrameParser::FRAME) {
            // The first complete frame meets the first-frame deadline. If that timer has already
            // expired, its handler sees the count and does nothing.
            if (++mFrameSeq == 1) mFirstFrameTimer.cancel();
            mPartial = false;  // the stall timer, when armed, finds it done
            const std::size_t partial = mParser.buffered();
            lock.unlock();
            updatePartial(partial);
            // The size passed on includes the header, while the payload view doesn't. The handler
            // runs without mLock, so it may call readFrame(), writeFrame() or close().
            handler(JchErrorCode(), payload.size() + kJchFrameHeaderBytes, payload);
            lock.lock();
            // Further frames stay in the parser; a later readFrame() finds them there and posts a
            // delivery.
            if (!mNextHandler) break;  // nobody asks for the next frame yet
            handler = std::move(mNextHandler);
            mNextHandler = nullptr;
            if (mAbortReason) {
                // Ended from elsewhere meanwhile (the guard's budget).
                const JchErrorCode ec = mAbortReason;
                lock.unlock();
                handler(ec, 0, std::string_view());
                lock.lock();
                break;
            }
            continue;
        }
        if (r == JprMgmtFrameParser::BAD_HEADER) {
            mPartial = false;
            // Later reads end with the same reason, without a line each.
            const bool first = !mAbortReason;
            // An earlier reason is kept, so what ended the input first also answers the later
            // reads.
            if (!mAbortReason) mAbortReason = jchErrBadMessage();
            const std::string text = first ? badHeaderText(bytes) : std::string();
            lock.unlock();
            updatePartial(0);
            if (first) reportBroken(text, __FILE__, __LINE__);
            handler(jchErrBadMessage(), bytes, std::string_view());
            lock.lock();
            break;
        }
        // NEED_MORE
        if (mParser.hasPartial()) notePartial();
        // The read is started or parked before the guard hears of the bytes. If the guard then
        // picks this connection, the abort finds a pending read to cancel or is seen by
        // startWantedRead().
        const std::size_t partial = mParser.buffered();
        if (mDeferRead) {
            mWantedRead = std::move(handler);
        } else {
            startReadSome(std::move(handler));
        }
        lock.unlock();
        // May pick this connection to close: its read then ends with the
        // reason.
        updatePartial(partial);
        lock.lock();
        break;
    }
    mDelivering = false;
    // Posted and not looped, so a handler that asks again after each error can't hold the I/O
    // thread here.
    if (mNextHandler) {
        // Asked again after an error: answered on the loop's next turn.
        FrameHandler again = std::move(mNextHandler);
        mNextHandler = nullptr;
        std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
        postHandler([weak, again = std::move(again)]() mutable {
            if (std::shared_ptr<JprMgmtSocket> self = weak.lock()) self->readFrame(std::move(again));
        });
    }
}

// The time runs from when a frame is first seen incomplete, not from the last byte. With 5000 ms,
// a frame noted at 0 ms that gets a byte at 4900 still ends at 5000, so a slow trickle of bytes
// doesn't prolong it.
void JprMgmtSocket::notePartial() {
    if (mPartial) return;  // the same frame goes on: its deadline stands
    mPartial = true;
    mPartialDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sStallTimeoutMs.load());
    // An armed timer is left alone even if set for an earlier frame. Say it is due at 5000 and a
    // new frame is due at 8000: at 5000 onStallTimer() sees that it is early and waits on until
    // 8000. This saves resetting the timer for each frame.
    if (!mStallTimerArmed) armStallTimerAt(mPartialDeadline);
}

// The caller holds mLock. The wait holds a weak pointer, so it doesn't prolong the socket's life.
void JprMgmtSocket::armStallTimerAt(std::chrono::steady_clock::time_point when) {
    mStallTimerArmed = true;
    mStallTimer.expires_at(when);
    std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
    mStallTimer.async_wait([weak](const JchErrorCode& ec) {
        if (std::shared_ptr<JprMgmtSocket> self = weak.lock()) self->onStallTimer(ec);
    });
}

void JprMgmtSocket::onStallTimer(const JchErrorCode& ec) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStallTimerArmed = false;
        // Nothing to do if the wait was cancelled, the frame has been completed since, or the
        // input has ended for another reason.
        if (ec == asio::error::operation_aborted || !mPartial || mAbortReason) return;
        if (std::chrono::steady_clock::now() < mPartialDeadline) {
            // A later frame's deadline: wait on for it.
            armStallTimerAt(mPartialDeadline);
            return;
        }
        mPartial = false;
        // Set before cancel(): the pending read completes as aborted, and onRead() replaces that
        // by this reason. The socket itself isn't closed here; the reader's handler gets the
        // error.
        mAbortReason = jchErrTimedOut();
        text = jelvan::JprFmt("MgmtConn: a frame is still incomplete after %d ms (%d bytes held); closing connection",
                              sStallTimeoutMs.load(), mParser.buffered())
                   .str();
        JchErrorCode ignored;
        mSocket.cancel(ignored);
    }
    // Logged after the block because reportInput() takes mLock; the text was built inside it
    // because it reads the parser.
    reportInput(jelvan::JLL_WARNING, text);
}

// Zero or less sets no deadline. The stall timer starts only with a partial frame, so this one
// covers a peer that connects and sends nothing.
void JprMgmtSocket::armFirstFrameDeadline(int ms) {
    if (ms <= 0) return;
    std::lock_guard<std::mutex> lock(mLock);
    mFirstFrameMs = ms;
    mFirstFrameTimer.expires_after(std::chrono::milliseconds(ms));
    std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
    mFirstFrameTimer.async_wait([weak](const JchErrorCode& ec) {
        if (std::shared_ptr<JprMgmtSocket> self = weak.lock()) self->onFirstFrameTimer(ec);
    });
}

void JprMgmtSocket::onFirstFrameTimer(const JchErrorCode& ec) {
    if (ec == asio::error::operation_aborted) return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // A frame can arrive while the expired timer's handler is already queued, too late for
        // cancel(). The count tells this case apart.
        if (mFrameSeq != 0 || mAbortReason) return;
        mAbortReason = jchErrTimedOut();
        JchErrorCode ignored;
        // Uses the variant without locking, as mLock is held here.
        text = jelvan::JprFmt("MgmtConn: no complete frame within %d ms of the connection from %s; closing it",
                              mFirstFrameMs, remoteTextLocked())
                   .str();
        mSocket.cancel(ignored);
    }
    reportInput(jelvan::JLL_WARNING, text);
}

// Ends the input with the given reason; the first reason stays. cancel() reaches all pending
// operations of the socket, so a write in progress fails too.
void JprMgmtSocket::abortInput(const JchErrorCode& reason) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mAbortReason) return;
    mAbortReason = reason;
    JchErrorCode ignored;
    mSocket.cancel(ignored);
}

// ---------------------------------------------------------------------------
// Accepting, connecting, closing

void JprMgmtSocket::asyncAccept(tcp::acceptor& acceptor, ErrorHandler handler) {
    std::lock_guard<std::mutex> lock(mLock);
    // Holding self keeps mSocket alive until the accept completes. The inner lock ends before the
    // handler is called, so the handler may use this socket.
    acceptor.async_accept(mSocket, [self = shared_from_this(), handler = std::move(handler)](const JchErrorCode& ec) {
        if (!ec) {
            std::lock_guard<std::mutex> l(self->mLock);
            self->sendAtOnce();
        }
        handler(ec);
    });
}

void JprMgmtSocket::asyncConnect(const JchTcpEndpoint& endpoint, ErrorHandler handler) {
    std::lock_guard<std::mutex> lock(mLock);
    // Reset for each attempt, so an old timeout doesn't colour the error of a new one.
    mConnectTimedOut = false;
    std::weak_ptr<JprMgmtSocket> weak = weak_from_this();
    mConnectTimer.expires_after(std::chrono::milliseconds(kJchConnectTimeoutMs));
    mConnectTimer.async_wait([weak](const JchErrorCode& ec) {
        if (ec == asio::error::operation_aborted) return;
        if (std::shared_ptr<JprMgmtSocket> self = weak.lock()) {
            std::lock_guard<std::mutex> l(self->mLock);
            self->mConnectTimedOut = true;
            JchErrorCode ignored;
            // The cancelled connect completes as aborted; the flag set above lets its handler
            // report a timeout instead.
            self->mSocket.cancel(ignored);
        }
    });
    mSocket.async_connect(endpoint, [self = shared_from_this(), handler = std::move(handler)](const JchErrorCode& ec) {
        JchErrorCode err = ec;
        {
            std::lock_guard<std::mutex> l(self->mLock);
            self->mConnectTimer.cancel();
            // Only a failed connect is renamed: one that succeeded just as the timer fired remains
            // a success.
            if (ec && self->mConnectTimedOut) err = jchErrTimedOut();
            if (!err) self->sendAtOnce();
        }
        handler(err);
    });
}

// mLock is held for the whole wait, so other calls that need it block until the connect succeeds,
// fails or times out.
JchErrorCode JprMgmtSocket::connect(const JchTcpEndpoint& endpoint) {
    std::lock_guard<std::mutex> lock(mLock);
    return blockingConnect(endpoint);
}

JchErrorCode JprMgmtSocket::blockingConnect(const JchTcpEndpoint& endpoint) {
    JchErrorCode ec;
    // An open socket can't be opened again, so a repeated connect starts from a new descriptor.
    if (mSocket.is_open()) mSocket.close(ec);
    mSocket.open(endpoint.protocol(), ec);
    if (ec) return ec;
    // Non-blocking mode makes connect() return with EINPROGRESS at once, so that poll() can limit
    // the wait. The blocking call itself would wait as long as the kernel likes.
    mSocket.non_blocking(true, ec);
    if (ec) return ec;
    const int fd = mSocket.native_handle();
    int rc = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        do {
            rc = ::poll(&pfd, 1, kJchConnectTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            mSocket.close(ec);
            return jchErrTimedOut();
        }
        if (rc < 0) {
            ec = JchErrorCode(errno, boost::system::system_category());
            JchErrorCode ignored;
            mSocket.close(ignored);
            return ec;
        }
        // POLLOUT is reported for a failed connect as well, so SO_ERROR decides. A refused
        // connection gives ECONNREFUSED, which goes into errno so that the check below handles it
        // like an immediate failure.
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        rc = soError == 0 ? 0 : -1;
        errno = soError;
    }
    if (rc != 0) {
        // errno is saved first, because close() may change it.
        ec = JchErrorCode(errno, boost::system::system_category());
        JchErrorCode ignored;
        mSocket.close(ignored);
        return ec;
    }
    mSocket.non_blocking(false, ec);
    if (!ec) sendAtOnce();
    return ec;
}

// A frame is written whole and frames queued behind a write leave together,
// so Nagle's algorithm only holds a small frame (a reply, an event) back
// until the peer acknowledges the one before: with the peer's delayed ACK,
// some 40 ms per request-answer on the bus.
void JprMgmtSocket::sendAtOnce() {
    // A failure is only logged: the connection still works, with small frames possibly delayed.
    JchErrorCode ec;
    mSocket.set_option(tcp::no_delay(true), ec);
    if (ec) JLOG_WARNING("cannot set TCP_NODELAY on the management connection: %s", ec.message());
}

// Also false if the option can't be read, for instance on a closed socket.
bool JprMgmtSocket::sendsAtOnce() const {
    std::lock_guard<std::mutex> lock(mLock);
    tcp::no_delay option;
    JchErrorCode ec;
    mSocket.get_option(option, ec);
    return !ec && option.value();
}

// Success from another thread only means that the close was handed over, not that it has happened.
// With the I/O service stopped a posted job would wait, so the close is then done directly.
JchErrorCode JprMgmtSocket::close() {
    // Socket calls belong to the I/O thread while it runs; from elsewhere the
    // close is handed to it (the socket lives until it has run).
    if (!onIoThread() && !mIo->stopped()) {
        asio::post(*mIo, [self = shared_from_this()] { self->closeNow(); });
        return JchErrorCode();
    }
    return closeNow();
}

// A read pending at this point completes as aborted, which onRead() passes to its handler without
// a log line.
JchErrorCode JprMgmtSocket::closeNow() {
    std::lock_guard<std::mutex> lock(mLock);
    JchErrorCode ec;
    mStallTimer.cancel();
    mFirstFrameTimer.cancel();
    mConnectTimer.cancel();
    mSocket.close(ec);
    return ec;
}

JchTcpEndpoint JprMgmtSocket::localEndpoint() const {
    std::lock_guard<std::mutex> lock(mLock);
    JchErrorCode ec;
    JchTcpEndpoint ep = mSocket.local_endpoint(ec);
    if (ec) {
        JLOG_WARNING("unable to get local endpoint info");
        return JchTcpEndpoint(asio::ip::address_v4::any(), 0);
    }
    return ep;
}

// Both outputs are written even on failure; use them only if the result is true.
bool JprMgmtSocket::queryEndpoints(JchTcpEndpoint& local, JchTcpEndpoint& remote) const {
    std::lock_guard<std::mutex> lock(mLock);
    JchErrorCode ec1, ec2;
    local = mSocket.local_endpoint(ec1);
    remote = mSocket.remote_endpoint(ec2);
    return !ec1 && !ec2;
}

std::string JprMgmtSocket::remoteTextLocked() const {
    JchErrorCode ec;
    const JchTcpEndpoint ep = mSocket.remote_endpoint(ec);
    if (ec) return "?";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Bytes of a running write count until the whole write is finished, so the number falls in steps
// and not byte by byte.
std::size_t JprMgmtSocket::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mQueuedBytes;
}

std::string JprMgmtSocket::remoteText() const {
    std::lock_guard<std::mutex> lock(mLock);
    return remoteTextLocked();
}

JchTcpEndpoint JprMgmtSocket::remoteEndpoint() const {
    std::lock_guard<std::mutex> lock(mLock);
    JchErrorCode ec;
    JchTcpEndpoint ep = mSocket.remote_endpoint(ec);
    if (ec) {
        JLOG_WARNING("unable to get remote endpoint info");
        return JchTcpEndpoint(asio::ip::address_v4::any(), 0);
    }
    return ep;
}

}  // namespace jich
