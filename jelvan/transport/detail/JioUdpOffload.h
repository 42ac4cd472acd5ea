#pragma once
// The UDP endpoint's kernel offloads as pure logic. Sending, a batch is cut
// into runs that the kernel segments itself (UDP_SEGMENT): consecutive
// datagrams to one destination, all of one size but a shorter last one.
// Receiving, a buffer the kernel coalesced (UDP_GRO) is split back into its
// datagrams. The bytes on the wire are the same either way, so a peer
// without offloads sees the datagrams it always saw.
#include <atomic>
#include <cstddef>
#include <vector>

#include "detail/JioUdpSender.h"

namespace jelvan {
namespace jio_detail {

// Datagrams [first, first + count) of a batch, sent as one buffer that the
// kernel cuts into segBytes-byte datagrams (count 1: a plain datagram).
struct JioGsoRun {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t segBytes = 0;
};

// The runs of ds[at, end), in order, at most maxRuns of them (covering a
// prefix of the range). A run holds datagrams to one destination, all of
// the first one's size except a shorter last one, at most maxSegs datagrams
// and maxBytes in all; a datagram longer than segLimit, or empty, goes alone.
std::size_t jioGsoRuns(const std::vector<JioDatagram>& ds, std::size_t at, std::size_t end, std::size_t segLimit,
                       std::size_t maxSegs, std::size_t maxBytes, JioGsoRun* out, std::size_t maxRuns);

// One datagram of a received buffer.
struct JioGroPiece {
    std::size_t offset = 0;
    std::size_t bytes = 0;
};

// The datagrams in a received buffer of `bytes` bytes: the whole buffer when
// the kernel did not coalesce it (segBytes < 0: no segment size came with
// it), else consecutive segBytes-byte pieces, the last one possibly shorter.
// A coalesced buffer with a segment size of 0 or one past its end is
// malformed: `out` stays empty and the reason is returned (nullptr when fine).
const char* jioGroSplit(std::size_t bytes, int segBytes, std::vector<JioGroPiece>& out);

// Whether the environment's QUBRIX_UDP_OFFLOAD (nullptr: unset) leaves the
// offloads on: only "0" turns them off; a value other than 0 or 1 is
// reported through `*odd` and leaves them on.
bool jioUdpOffloadWanted(const char* env, bool* odd);

// What the endpoint knows about the kernel's segmentation offload, shared by
// its inline send and its sender thread.
struct JioUdpGso {
    std::atomic<bool> on{false};
    // The longest segment the kernel took (a path MTU below a datagram's
    // size makes it refuse the run); longer datagrams go one by one.
    std::atomic<std::size_t> segLimit{static_cast<std::size_t>(-1)};
    std::atomic<bool> logged{false};
};

}  // namespace jio_detail
}  // namespace jelvan
