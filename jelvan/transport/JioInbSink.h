#pragma once
// Where received messages go: the packet router implements this. The
// endpoints call handleInbMsg for every datagram and every TCP message; the
// reassembly hands whole messages over by their kind. All calls are made on
// the endpoints' thread ("PIF Facade"); what the sink does later (posting to
// another thread) is its own affair.
#include <cstddef>
#include <memory>

#include "JioAddr.h"
#include "JioBufPool.h"
#include "JipPacket.h"

namespace jelvan {

class JioData;
class JioMeta;

class JioInbSink {
public:
    JioInbSink() = default;
    JioInbSink(const JioInbSink&) = delete;
    JioInbSink& operator=(const JioInbSink&) = delete;
    virtual ~JioInbSink() = default;

    // One received transport message: the first length bytes of buffer,
    // which the sink may keep (and change: sacks are opened in place). The
    // source is the sender's address, or empty for a message that did not
    // come straight from the wire.
    virtual void handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) = 0;

    // Around the messages of one receive batch of the UDP endpoint: what the
    // sink gathers for another thread while a batch lasts goes over at its
    // end, in one hand-over.
    virtual void beginInbBatch() {}
    virtual void endInbBatch() {}

    // A message put together from fragments. Each returns what its hand-over
    // returned (0 when queued).
    virtual int recvDefraggedData(const std::shared_ptr<const JioData>& data) = 0;
    virtual int recvDefraggedMeta(const std::shared_ptr<const JioMeta>& meta) = 0;
    virtual int recvDefraggedPkt(const JipPacket::ConstPtr& packet) = 0;
};

}  // namespace jelvan
