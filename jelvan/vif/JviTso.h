#pragma once
// What one read of a TAP opened with IFF_VNET_HDR gives: the virtio-net
// header, then a frame, which with TCP segmentation offload may be a TCP
// super-frame of up to 64 KB. JviTso cuts such a super-frame into the
// segments the kernel would have sent (as its own GSO does: the headers
// copied, sequence numbers advanced, IPv4 ids counted up, CWR only on the
// first, PSH and FIN only on the last, both checksums computed) and
// completes a frame's partial checksum, so that every frame leaving the
// switch is one a peer without offloads takes. Pure: bytes in, frames out;
// each length is checked before it is read, and a header or super-frame that
// does not add up is dropped with its reason logged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JioBufPool.h"

namespace jelvan {

struct JviVnetHdr {
    std::uint8_t flags = 0;
    std::uint8_t gsoType = 0;
    std::uint16_t hdrLen = 0;
    std::uint16_t gsoSize = 0;
    std::uint16_t csumStart = 0;
    std::uint16_t csumOffset = 0;

    // The header at p (kVnetHdrLen bytes, which the caller has checked).
    static JviVnetHdr read(const std::uint8_t* p);
    // Writes the kVnetHdrLen bytes at p.
    void write(std::uint8_t* p) const;
};

class JviTso {
public:
    // Appends to out the frames of one read of len bytes at data (the
    // virtio-net header first): one frame, or a super-frame's segments.
    // nullptr when they were appended, else the reason of the drop (logged;
    // nothing appended).
    static const char* cut(const std::uint8_t* data, std::size_t len, std::vector<JioBytesPtr>& out);
    // Completes a partial checksum: the 16 bits at start + offset hold the
    // pseudo-header's sum, the checksum covers the frame from start to its
    // end. False, frame unchanged, when the field lies outside.
    static bool completeChecksum(std::uint8_t* frame, std::size_t len, std::size_t start, std::size_t offset);
};

}  // namespace jelvan
