#pragma once
// The app channels as the app plug-ins see them: a socket to the same
// plug-in on a buddy's machine, and a listener that accepts such channels for
// one app type id (ATID). The network manager (QasNetImpl) implements both;
// every call and callback runs on the app-services facade's thread.
//
// Callbacks are shared function objects and may be empty, except the
// listener's accept callback, which is held by value. Errors are system
// error numbers: ECONNREFUSED the buddy refused the channel, ECONNRESET the
// connection to the buddy's back end ended, ESHUTDOWN the manager is gone.
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "JipHIT.h"

namespace jelvan {

class QaiSocket;
using QaiSocketPtr = std::shared_ptr<QaiSocket>;

// The buddy accepted the channel.
using QaiConnectCB = std::shared_ptr<std::function<int(const QaiSocketPtr&)>>;
// Data arrived on the channel.
using QaiRecvCB = std::shared_ptr<std::function<int(const QaiSocketPtr&, const std::string&)>>;
// The channel ended in order.
using QaiCloseCB = std::shared_ptr<std::function<int(const QaiSocketPtr&)>>;
// The channel failed with a system error number.
using QaiErrorCB = std::shared_ptr<std::function<int(const QaiSocketPtr&, int)>>;
// One send was written to the buddy's connection: the bytes written.
using QaiSentCB = std::shared_ptr<std::function<int(const QaiSocketPtr&, std::size_t)>>;
// A listener accepted a channel (held by value).
using QaiAcceptCB = std::function<int(const QaiSocketPtr&)>;

class QaiSocket {
public:
    using Ptr = QaiSocketPtr;
    using HitPtr = std::shared_ptr<const JipHIT>;

    QaiSocket() = default;
    QaiSocket(const QaiSocket&) = delete;
    QaiSocket& operator=(const QaiSocket&) = delete;
    virtual ~QaiSocket() = default;

    // Queues data for the buddy's end: 0 queued, -1 not sent (no callback then).
    virtual int send(const std::string& data, QaiSentCB sent) = 0;
    // Starts the close handshake; the close callback follows its answer.
    virtual int close() = 0;
    // The same channel end: ATID, both HITs and both ports.
    virtual bool operator==(const QaiSocket& other) const = 0;
    virtual const HitPtr& refATIDPtr() const = 0;
    virtual const HitPtr& refLocalHITPtr() const = 0;
    virtual const HitPtr& refRemoteHITPtr() const = 0;
    // The end's key in its manager (not printable: it holds raw HIT bytes).
    virtual const std::string& refSessIdStr() const = 0;
    virtual void toStream(std::ostream&) const {}
};

class QaiListener {
public:
    using Ptr = std::shared_ptr<QaiListener>;

    QaiListener() = default;
    QaiListener(const QaiListener&) = delete;
    QaiListener& operator=(const QaiListener&) = delete;
    virtual ~QaiListener() = default;

    virtual void toStream(std::ostream& os) const = 0;
};

}  // namespace jelvan
