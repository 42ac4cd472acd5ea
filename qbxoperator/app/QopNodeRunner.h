#pragma once
// `qubrix-operator run`: the node's process. open() checks everything a
// node needs before it serves (settings, keys, its own configuration, the
// store and its DHCP leases), sets the network clock and makes sure the node carries a valid
// certificate of its own; serve() puts the node on the overlay
// (QopOverlayNode), ticks it about once a second, reopens the log on SIGHUP,
// rewrites DIR/node.status every few seconds and stops on SIGTERM or SIGINT.
// Runs on the main thread; the overlay's work on "PIF Facade". The caller
// holds the directory's lock (qopLockDir) before open().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QopAccountServer.h"
#include "QopAccounts.h"
#include "QopDhcpServer.h"
#include "QopOperator.h"
#include "QopOverlayNode.h"
#include "QopStoringPeer.h"

namespace qbxop {

class QopNodeRunner {
public:
    struct Options {
        std::string dir;
        std::string dbPath;   // empty: DIR/store.db
        std::string logFile;  // empty: DIR/operator.log
        bool logToJournal = false;  // the log goes to the journal, not to logFile
        int logLevel = 400;
        bool toStdErr = false;
        // Told the one start line and the stop line (the program prints them).
        std::function<void(const std::string&)> announce;
        QopOverlayNode::Options overlay;
        // A fault point (kFaultPointEnv) where the node stops itself once,
        // announced first; empty: none.
        std::string faultPoint;
    };

    explicit QopNodeRunner(const Options& options);
    ~QopNodeRunner();
    // False with the message of the first failure.
    bool open(std::string& message);
    // Serves until SIGTERM or SIGINT: 0; 1 (message set) when the node
    // cannot serve on its address.
    int serve(std::string& message);

    const QopStoringPeer::Ptr& peer() const { return mPeer; }

private:
    void carryCertificate(const QopOperator::NodeCert& cert);
    void writeStatus(const QopOperator::NodeCounts& counts, std::int64_t associations) const;
    std::string dbPath() const;
    std::string logText() const;
    // The account service, when the network has one: false when it cannot serve.
    bool startAccountService(std::string& message);

    Options mOptions;
    QopOperator mOperator;
    QopStoringPeer::Ptr mPeer;
    std::shared_ptr<QopDhcpServer> mDhcp;
    std::unique_ptr<QopOverlayNode> mOverlay;
    std::shared_ptr<QopAccounts> mAccounts;
    std::unique_ptr<QopAccountServer> mAccountServer;
    bool mCluster = false;  // one of several nodes over a shared store
};

}  // namespace qbxop
