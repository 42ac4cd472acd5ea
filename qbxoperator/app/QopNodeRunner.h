#pragma once
// `qubrix-operator run`: the node's process around its storing peer.
//
// Seam for the overlay: the packet router (the packet-interface facade on
// "PIF Facade") takes over the two calls below once it exists here.
//   - inbound: the router hands every packet of type 70, 71, 73 or 74 that is
//     addressed to the node to QopStoringPeer::handleInbound (peer()) and
//     sends what it returns with post4statelessSend;
//   - outbound: attachSender gives the runner the router's send function;
//     tick() then sends the due pushes through it.
// Until a sender is attached, tick() sweeps the store and pushes wait.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JipPacket.h"
#include "QopOperator.h"
#include "QopStoringPeer.h"

namespace qbxop {

class QopNodeRunner {
public:
    using Sender = std::function<void(const jelvan::JipPacket::Ptr&)>;

    struct Options {
        std::string dir;
        std::string dbPath;   // empty: DIR/store.db
        std::string logFile;  // empty: DIR/operator.log
        int logLevel = 400;
        bool toStdErr = false;
    };

    explicit QopNodeRunner(const Options& options);
    // Reads the settings, keys and node configuration, opens the store:
    // false with the message of the first failure.
    bool open(std::string& message);
    // Serves until SIGTERM or SIGINT; the exit code.
    int serve();

    void attachSender(const Sender& send) { mSend = send; }
    // Sweeps when due and sends due pushes; time passed in.
    void tick(std::int64_t nowUs);
    const QopStoringPeer::Ptr& peer() const { return mPeer; }

private:
    Options mOptions;
    QopOperator mOperator;
    QopStoringPeer::Ptr mPeer;
    Sender mSend;
    std::int64_t mNextSweepUs = 0;
};

}  // namespace qbxop
