#pragma once
// The inbound counterpart of JviTso: consecutive in-order segments of one
// TCP flow, written to a TAP opened with IFF_VNET_HDR, are gathered into one
// super-frame with a virtio-net header (GSO TCPv4, the segments' size), which
// the kernel takes as one receive, as its own GRO would have made it.
//
// A segment joins the super-frame of its flow only when it has the same
// addresses, ports, Ethernet and IPv4 header fields, ACK number, window,
// flags and TCP options as the first, starts where the last ended, carries
// data no longer than the first's, and has ACK and none of SYN, FIN, RST and
// URG; a segment with PSH or a shorter one ends the super-frame, and so does
// the 64 KB limit of IPv4. Both checksums of each segment must hold: the
// super-frame's TCP checksum is left to the kernel as partial (its
// pseudo-header sum), so a segment that would fail the kernel's check is
// written alone and fails it there. Everything else is written at once, after
// what waits of its own flow, with an empty virtio-net header.
//
// Pure: frames in, writes out through the emit function; the caller flushes
// at the end of each batch, so nothing waits longer than the batch.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "JioBufPool.h"

namespace jelvan {

class JviTcpCoalescer {
public:
    using FramePtr = JioBytesPtr;
    // One write: the kVnetHdrLen bytes at hdr, then the len bytes at off of buf.
    using Emit = std::function<void(const std::uint8_t* hdr, const FramePtr& buf, std::size_t off, std::size_t len)>;

    explicit JviTcpCoalescer(Emit emit) : mEmit(std::move(emit)) {}

    // One inbound frame, the len bytes at off of buf, which the coalescer
    // may keep until it is written.
    void offer(const FramePtr& buf, std::size_t off, std::size_t len);
    // Writes every super-frame that waits.
    void flush();
    std::size_t pendingFlows() const { return mFlows.size(); }

private:
    struct Flow {
        FramePtr first;  // the first segment's buffer, and where it lies
        std::size_t firstOff = 0;
        std::size_t firstLen = 0;
        FramePtr super;  // made when a second segment joins
        std::size_t ihl = 0;
        std::size_t thl = 0;
        std::size_t gso = 0;  // the first segment's data length
        std::size_t ipLen = 0;  // of the super-frame so far
        std::uint32_t nextSeq = 0;
        std::size_t segs = 0;
        bool psh = false;
    };
    struct Seg;

    void emitAlone(const FramePtr& buf, std::size_t off, std::size_t len);
    void flushFlow(std::size_t i);
    bool joins(const Flow& flow, const Seg& s) const;
    void append(Flow& flow, const Seg& s);

    Emit mEmit;
    std::vector<Flow> mFlows;  // oldest first
};

}  // namespace jelvan
