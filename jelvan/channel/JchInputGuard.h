#pragma once
// What a master's connections share to stay within the master's limits: the
// log lines that peers cause (JchLogLimiter, with a timer that reports the
// count left out once a window is over) and the bytes of their partial
// frames (JchFrameBudget, closing the connection with the largest). Made by
// the master connector, handed to each connection it accepts; used on the
// connector's thread, and locked for the rare call from elsewhere.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "JchInputLimits.h"
#include "JchMasterOptions.h"
#include "JprLog.h"

namespace jich {

class JprMgmtSocket;

class JchInputGuard : public std::enable_shared_from_this<JchInputGuard> {
public:
    static std::shared_ptr<JchInputGuard> create(const std::shared_ptr<boost::asio::io_context>& io,
                                                 const JchMasterOptions& options);
    ~JchInputGuard();
    JchInputGuard(const JchInputGuard&) = delete;
    JchInputGuard& operator=(const JchInputGuard&) = delete;

    // A line about a peer's input, unless too many came lately.
    void report(jelvan::JpcLogLevel level, const std::string& text);
    // The same for a broken invariant that a peer caused (with the stack).
    void reportBroken(const std::string& text, const char* sourceFile, int line);

    // The partial frame that sock holds now; over the master's limit, the
    // connection with the largest partial frame is closed.
    void holdPartial(const std::shared_ptr<JprMgmtSocket>& sock, std::size_t bytes);
    void release(const JprMgmtSocket* sock);

    // Stops the report timer (the connector is ending).
    void stop();

private:
    JchInputGuard(const std::shared_ptr<boost::asio::io_context>& io, const JchMasterOptions& options);
    // Under mLock: whether to write; reports what the last window left out.
    bool admitLine();
    void armFlush();  // under mLock
    void onFlush();

    std::shared_ptr<boost::asio::io_context> mIo;
    std::mutex mLock;
    JchLogLimiter mLimiter;
    JchFrameBudget mBudget;
    std::map<const JprMgmtSocket*, std::weak_ptr<JprMgmtSocket>> mHolders;
    boost::asio::steady_timer mFlushTimer;
    bool mFlushArmed = false;
    bool mStopped = false;
};

}  // namespace jich
