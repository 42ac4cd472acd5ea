#pragma once
// Tunables of the stream sockets.
#include <cstddef>

namespace jelvan {

// Read buffer of a socket unless its owner asks for more: one Ethernet MTU.
inline constexpr std::size_t kJpnDefaultReadBufBytes = 1500;
// Bytes asked of the kernel per read at most (the buffer's free room caps it):
// a few large packets per system call.
inline constexpr std::size_t kJpnReadChunkBytes = 65536;
// Pending connections the kernel keeps for a listener; app transports see a
// handful of buddies connecting at once at most.
inline constexpr int kJpnListenBacklog = 16;
// Pause before accepting again after an accept error other than an aborted
// connection (out of descriptors, buffers): long enough that a storm does
// not spin the thread, short enough that nobody notices.
inline constexpr long kJpnAcceptRetryMs = 100;

}  // namespace jelvan
