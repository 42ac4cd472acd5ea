// The shared limits of a master's connections: rate-limited lines about
// peers' input, and the budget of partial frames.
#include "JchInputGuard.h"

#include <chrono>
#include <vector>

#include "JchLog.h"
#include "JprMgmtSocket.h"

namespace jich {

namespace {

// Reads the steady clock, so a change of the wall-clock time neither stretches nor cuts short a
// log window.
std::uint64_t monotonicMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void logSuppressed(std::size_t n) {
    if (n > 0) JLOG_WARNING("%d lines about bad input from peers were left out of the log", n);
}

}  // namespace

// Without an I/O context there is no guard: the constructor dereferences io for its timer. The
// result has to live in a shared_ptr, since armFlush() relies on weak_from_this().
std::shared_ptr<JchInputGuard> JchInputGuard::create(const std::shared_ptr<boost::asio::io_context>& io,
                                                     const JchMasterOptions& options) {
    if (!io) return std::shared_ptr<JchInputGuard>();
    return std::shared_ptr<JchInputGuard>(new JchInputGuard(io, options));
}

// A window of 0 or less becomes 1 ms. The check comes before the cast, because -5 as an unsigned
// 64-bit number would be a window that practically doesn't end.
JchInputGuard::JchInputGuard(const std::shared_ptr<boost::asio::io_context>& io, const JchMasterOptions& options)
    : mIo(io),
      mLimiter(options.inputLogLinesPerWindow,
               static_cast<std::uint64_t>(options.inputLogWindowMs > 0 ? options.inputLogWindowMs : 1)),
      mBudget(options.maxPartialFrameBytes),
      mFlushTimer(*io) {}

JchInputGuard::~JchInputGuard() {
    // Lines left out and never reported: say so before going.
    logSuppressed(mLimiter.suppressed());
}

// The cancelled wait completes with an error and so skips onFlush(); mStopped keeps armFlush()
// from starting another. A count still open then is logged by the destructor.
void JchInputGuard::stop() {
    std::lock_guard<std::mutex> lock(mLock);
    mStopped = true;
    mFlushTimer.cancel();
}

// The caller holds mLock. A count handed back by the limiter is logged before the caller writes
// its own line, and a refused line arms the timer so that its count comes out even if no further
// line arrives.
bool JchInputGuard::admitLine() {
    std::size_t before = 0;
    const bool write = mLimiter.admit(monotonicMs(), before);
    logSuppressed(before);
    if (!write) armFlush();
    return write;
}

void JchInputGuard::armFlush() {
    // One wait serves all lines refused until it fires, so a flood of bad input doesn't restart
    // the timer.
    if (mFlushArmed || mStopped) return;
    mFlushArmed = true;
    const std::uint64_t now = monotonicMs();
    const std::uint64_t end = mLimiter.windowEndMs();
    // The times are unsigned: with end 5000 and now 5200 a plain subtraction would wrap to a huge
    // wait, so a window that is over gives 0.
    mFlushTimer.expires_after(std::chrono::milliseconds(end > now ? end - now : 0));
    // The pending wait doesn't own the guard; if the guard has gone, the handler does nothing.
    std::weak_ptr<JchInputGuard> weak = weak_from_this();
    mFlushTimer.async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;
        if (std::shared_ptr<JchInputGuard> self = weak.lock()) self->onFlush();
    });
}

void JchInputGuard::onFlush() {
    std::lock_guard<std::mutex> lock(mLock);
    // Cleared under the lock, so the next refused line can arm the timer again.
    mFlushArmed = false;
    logSuppressed(mLimiter.takeSuppressed(monotonicMs()));
}

void JchInputGuard::report(jelvan::JpcLogLevel level, const std::string& text) {
    // A line below the threshold costs nothing and counts for nothing.
    if (!jelvan::JprLog::instance().enabled(level)) return;
    // Since report() takes mLock itself, the methods here that hold it must let go before calling
    // it.
    std::lock_guard<std::mutex> lock(mLock);
    if (admitLine()) JPR_LOG(level, "%s", text);
}

void JchInputGuard::reportBroken(const std::string& text, const char* sourceFile, int line) {
    std::lock_guard<std::mutex> lock(mLock);
    // Broken frames share the limiter with report(). The text goes in as an argument of "%s", so
    // percent signs sent by a peer are not read as a format.
    if (admitLine()) jchLogBroken("fA(0)", jelvan::JprFmt("%s", text), sourceFile, line);
}

// Books the partial bytes of one connection and, if the budget names a connection to close, ends
// that one's input, which may be the caller's own. Zero bytes take the connection off the list.
// Call it without the socket's mLock, as remoteText() and abortInput() take that lock.
void JchInputGuard::holdPartial(const std::shared_ptr<JprMgmtSocket>& sock, std::size_t bytes) {
    // Declared outside the locked block: should this be the last reference, the socket's
    // destructor calls release(), which would deadlock if mLock were still held.
    std::shared_ptr<JprMgmtSocket> victim;
    std::size_t victimBytes = 0;
    std::size_t total = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const JchFrameBudget::Key key = sock.get();
        if (bytes == 0) {
            mHolders.erase(sock.get());
        } else {
            mHolders[sock.get()] = sock;
        }
        JchFrameBudget::Key over = mBudget.update(key, bytes);
        while (over != nullptr) {
            // Both numbers are read before forget(), so the log line shows the state that broke
            // the limit.
            total = mBudget.total();
            victimBytes = mBudget.held(over);
            auto it = mHolders.find(static_cast<const JprMgmtSocket*>(over));
            std::shared_ptr<JprMgmtSocket> holder = it != mHolders.end() ? it->second.lock() : nullptr;
            // Taken off the books at once, so that a connection already chosen doesn't count
            // against the others while it closes.
            mBudget.forget(over);
            if (it != mHolders.end()) mHolders.erase(it);
            if (holder) {
                victim = holder;
                break;
            }
            // It went already: look again without it.
            over = mBudget.update(key, mBudget.held(key));
        }
    }
    if (!victim) return;
    report(jelvan::JLL_WARNING,
           jelvan::JprFmt("MgmtConn: partial frames hold %d bytes, over the limit of %d; closing the connection of "
                          "%s with %d bytes",
                          total, mBudget.limit(), victim->remoteText(), victimBytes)
               .str());
    victim->abortInput(jchErrWriteOverflow());
}

// Called from the socket's destructor, hence the plain pointer. The address is the key in both
// tables, so an entry left behind could be charged to a later socket at the same address.
void JchInputGuard::release(const JprMgmtSocket* sock) {
    std::lock_guard<std::mutex> lock(mLock);
    mHolders.erase(sock);
    mBudget.forget(sock);
}

}  // namespace jich
