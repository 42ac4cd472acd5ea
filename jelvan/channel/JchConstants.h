#pragma once
// The tunables of the channel library, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jich {

// The frame header: the payload length in hexadecimal, right-aligned in
// eight characters padded with spaces.
constexpr std::size_t kJchFrameHeaderBytes = 8;

// The largest payload a frame may announce. Bus messages are a few hundred
// bytes; the bound keeps a peer from making us allocate up to 4 GiB.
constexpr std::uint32_t kJchMaxFrameBytes = 16u * 1024u * 1024u;

// Bytes asked of the socket per read; a frame grows only with what arrived.
constexpr std::size_t kJchReadChunkBytes = 16u * 1024u;

// Frames waiting to be written on one connection. A peer that stops reading
// would otherwise make the queue grow without end; past this the connection
// is closed.
constexpr std::size_t kJchMaxQueuedWriteBytes = 32u * 1024u * 1024u;

// Frames that wait behind a write leave together in one gathered write of at
// most this many buffers (one per frame), saving a system call per frame.
constexpr std::size_t kJchMaxGatherBuffers = 64;

// A frame that has begun must be complete within this time; on loopback a
// frame arrives at once, so a peer that stops in the middle of one is
// stalled and its connection is closed.
constexpr int kJchFrameStallTimeoutMs = 15000;

// One connect attempt to one resolved address.
constexpr int kJchConnectTimeoutMs = 10000;

// How long createServer/createClient wait for the connector's thread to
// finish listening or connecting before they give up.
constexpr int kJchCreateWaitMs = 30000;

// How often the waiting creator looks at the status again.
constexpr int kJchStatusPollMs = 1000;

// After an accept error (descriptors exhausted, for example) the master
// waits this long before it accepts again, so it does not spin. One line is
// logged per run of failures, not one per try.
constexpr int kJchAcceptRetryMs = 1000;

// Remote subscriptions one peer may hold. The buses have 16 and 12 topics;
// the bound only stops a peer from filling the router with topics.
constexpr std::size_t kJchMaxRemoteTopics = 1024;

// The listen backlog of a master's acceptor. One accept is always pending,
// but with a backlog of 0 Linux drops a second SYN that arrives within
// milliseconds, and that front end waits a second for the retry. As many as
// a master serves at once (kJchMaxConnections) may wait to be accepted.
constexpr int kJchListenBacklog = 64;

// Defaults of a master's limits (JchMasterOptions); every master has them.
//
// Connections one master serves at once. The management bus has one or two
// front ends; a new connection beyond this is closed at once.
constexpr std::size_t kJchMaxConnections = 64;
// Bytes that the partial frames of all of a master's connections may hold
// together. Beyond it the connection holding the largest partial frame is
// closed, so a few peers that stop in the middle of big frames cannot take
// the process's memory.
constexpr std::size_t kJchMaxPartialFrameBytes = 32u * 1024u * 1024u;
// A connection must complete its first frame within this time of its
// accept (a front end sends its subscriptions at once); an idle one is
// closed and frees its descriptor.
constexpr int kJchFirstFrameTimeoutMs = 10000;
// Log lines caused by what peers send (bad frames, refusals, limits): at
// most this many per window across a master's connections, then one line
// with the number left out. A peer that reconnects and misbehaves in a loop
// would otherwise fill the disk.
constexpr std::size_t kJchInputLogLinesPerWindow = 10;
constexpr int kJchInputLogWindowMs = 60000;

// A read buffer that grew past this while holding a frame is given back once
// the frame is consumed, so a connection that once carried a big frame does
// not keep its memory.
constexpr std::size_t kJchKeepBufferBytes = 64u * 1024u;

}  // namespace jich
