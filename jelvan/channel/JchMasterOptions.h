#pragma once
// How a master channel treats the peers that connect to it. The defaults
// give every master its limits; the management bus adds its peer check and
// its gate on publications.
#include <cstddef>
#include <functional>
#include <string>

#include "JchConstants.h"
#include "JprMgmtSocket.h"

namespace jich {

struct JchMasterOptions {
    // A listening TCP socket to take over (one that a parent bound and handed
    // down), instead of binding the port; -1 for none. It must be bound to
    // the master's address and port. The master owns it from then on.
    int listenFd = -1;

    // Runs on the connector's thread for each accepted connection before a
    // byte is read from it or written to it: false closes the connection,
    // with one line naming the reason, and nobody (no monitor, no router)
    // ever hears of it.
    std::function<bool(const JchTcpEndpoint& local, const JchTcpEndpoint& remote, std::string& reason)> admitPeer;

    // A new peer receives the channel's publications only once it has been
    // admitted (JchChannel::admitPeer); until then only the messages sent to
    // it as an answer (JchPubber::sendMsgTo) and the subscription messages.
    bool gatePublications = false;

    std::size_t maxConnections = kJchMaxConnections;
    std::size_t maxPartialFrameBytes = kJchMaxPartialFrameBytes;
    int firstFrameTimeoutMs = kJchFirstFrameTimeoutMs;  // 0: no limit
    std::size_t inputLogLinesPerWindow = kJchInputLogLinesPerWindow;
    int inputLogWindowMs = kJchInputLogWindowMs;
};

}  // namespace jich
