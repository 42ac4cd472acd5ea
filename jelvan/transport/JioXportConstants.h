#pragma once
// Constants of the overlay transport, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// ---- transport messages ---------------------------------------------------

// A UDP datagram or TCP message body carries 8 to 3000 bytes: a first word
// and at least a sequence number; 3000 keeps every message below common path
// MTUs after fragmentation and bounds every receive buffer.
constexpr std::size_t kJioMinMsgBytes = 8;
constexpr std::size_t kJioMaxMsgBytes = 3000;
// Bit 31 of a sack's first word tells a META sack from a DATA sack.
constexpr std::uint32_t kJioMetaSpiBit = 0x80000000u;

// Message subtypes (JioMsg::getSubType).
constexpr int kJioSubTypeData = 0;
constexpr int kJioSubTypeMeta = 1;

// ---- sacks ------------------------------------------------------------------

// A META payload is gathered into the 3000-byte sack work area with room for
// the 257-byte trailer behind it, so at most 3000 - 257 bytes fit.
constexpr std::size_t kJioMaxMetaPayloadBytes = 2743;

// ---- fragments --------------------------------------------------------------

// Over UDP a sack whose wire form would pass 704 bytes goes in fragments, a
// DATA sack like a META sack: 704 bytes of HIP packet stay below the smallest
// common tunnel MTUs (PPPoE, a tunnel inside a tunnel), whatever the path the
// sender sees.
constexpr std::size_t kJioFragThresholdBytes = 704;
// Fragment size base with a cipher (B x floor((696 - B - ICV) / B) - 2) and
// without (694 - ICV): a full piece's own type-66 packet comes to at most 704
// bytes (under suite 1: 648 bytes, a 664-byte parameter, a 704-byte packet,
// a 764-byte META sack), so a hop that carries that packet on keeps it whole.
constexpr std::size_t kJioFragSizeBaseCipher = 696;
constexpr std::size_t kJioFragSizeBaseClear = 694;
// SPI, sequence number and the two trailer bytes of the size estimate.
constexpr std::size_t kJioFragOverheadBytes = 10;
// Peers whose second protocol version number is below 20 cannot reassemble.
// A peer that announced none (only a seed link's I2 carries it) is one of
// ours, and every peer that announces one older is refused at its I2.
constexpr std::uint8_t kJioFragMinPeerMinor = 20;
// Packet ids come from one process counter, incremented before use: 4097 first.
constexpr std::uint64_t kJioFragPktIdFirstMinusOne = 4096;
// A message whose fragments have not all arrived 30 s after its first is dropped.
constexpr std::uint64_t kJioFragExpiryUs = 30000000;
constexpr unsigned kJioFragExpiryMs = 30000;
// Incomplete messages kept per link and in the whole process; beyond either
// bound the oldest is dropped, so a peer sending first fragments only cannot
// grow memory. A legitimate peer has a handful in flight.
constexpr std::size_t kJioFragMaxEntriesPerLink = 64;
constexpr std::size_t kJioFragMaxEntriesTotal = 1024;
// The longest payload fragments may make: no more than one sack carries
// whole (a DATA frame of the virtual interface stays under 2000 bytes, a META
// packet under 2743), so a fragment reaching past it comes from no sender of
// ours; and it is the one buffer a message being put together owns.
constexpr std::size_t kJioFragMaxPayloadBytes = kJioMaxMsgBytes;
// Fragments one message may take, copies included: a payload of at most 3000
// bytes comes in at most 5 fragments (each carries 648 bytes or more); the
// rest is room for copies the network made. Past it the message is dropped.
constexpr std::size_t kJioFragMaxPiecesPerMsg = 16;
// What a waiting message costs beside its object and its buffer: its nodes
// in the link's index and in the process's ledger and the shared-pointer
// blocks of the message and its buffer with the allocator's headers (about
// 220 bytes on x86-64), rounded up.
constexpr std::size_t kJioFragEntryOverheadBytes = 256;
// Bytes the waiting messages may hold per link and in the process (a message
// holds about 3.4 KB whatever its fragments look like, so the counts above
// bind first; these hold if they are raised); beyond either the oldest goes.
constexpr std::size_t kJioFragMaxBytesPerLink = 256 * 1024;
constexpr std::size_t kJioFragMaxBytesTotal = 4 * 1024 * 1024;
// End of a payload still open (an offset no fragment can start at, 16 bits).
constexpr std::uint16_t kJioFragOpenEnd = 0xFFFF;

// ---- buffers ----------------------------------------------------------------

// Freed message buffers kept for reuse (3000 bytes each): enough for the
// messages in flight between the endpoints, the router and the virtual
// interface at line rate, a few MB at most.
constexpr std::size_t kJioBufPoolMaxFree = 1024;

// ---- UDP ----------------------------------------------------------------------

// Receive buffer: a longer datagram arrives cut to its first 3000 bytes.
constexpr std::size_t kJioUdpRecvBytes = kJioMaxMsgBytes;
// Distinct senders whose address objects are kept, so a datagram from a
// known peer makes no new address object.
constexpr std::size_t kJioUdpSenderCacheSlots = 64;
// Datagrams taken per receive call, and calls per readiness before other
// work of the thread gets its turn (the rest is read right after it).
constexpr std::size_t kJioUdpRecvBatch = 32;
constexpr std::size_t kJioUdpRecvRounds = 4;
// Datagrams given to one sendmmsg.
constexpr std::size_t kJioUdpSendBatch = 32;
// Datagrams waiting for the sender thread: past it the socket cannot keep
// up and a datagram is dropped, as UDP would (some 6 MB of sealed sacks).
constexpr std::size_t kJioUdpSendQueueMax = 4096;
// How long an ending endpoint waits for room to send what was queued.
constexpr int kJioUdpSendDrainMs = 1000;
// A flush of at most this many datagrams goes inline while the sender
// thread sleeps with nothing queued (saves a wake-up for a lone ping; a
// larger batch is the sender thread's, which is the point of it).
constexpr std::size_t kJioUdpSendInlineMax = 1;
// Socket buffers asked for in each direction (the system's default, about
// 208 KB, is some 3 ms of datagrams at a gigabit: one late wake-up of the
// thread and a burst is lost). Forced past the system's cap where allowed.
constexpr int kJioUdpSockBufBytes = 2 * 1024 * 1024;
// Answers to addresses nobody verified (R1s, JCMP answers) go out only while
// the socket holds less than this share of its send buffer: a datagram to an
// on-link address that never answers ARP stays charged to the socket for
// the kernel's 3 s of probes, and forged sources could otherwise fill the
// buffer that the associations' traffic needs.
constexpr std::size_t kJioUdpAnswerQueueShare = 4;

// The kernel's segmentation offload (UDP_SEGMENT) takes at most 64
// datagrams in one send, and their bytes must fit one IPv4 UDP payload
// (65535 - 20 - 8).
constexpr std::size_t kJioUdpGsoMaxSegs = 64;
constexpr std::size_t kJioUdpGsoMaxBytes = 65507;
// Datagrams the sender thread takes from its ring per pass while segmenting:
// a few full runs per sendmmsg, instead of the 32 single datagrams without.
constexpr std::size_t kJioUdpSendTakeGso = 256;
// Receive buffer while the kernel coalesces (UDP_GRO): the largest buffer
// it hands over is one 64 KB IPv4 packet's payload.
constexpr std::size_t kJioUdpGroRecvBytes = 65536;

// ---- TCP ----------------------------------------------------------------------

// The two-byte length in front of every TCP message counts itself.
constexpr std::size_t kJioTcpHeaderBytes = 2;
// Bytes read from a connection at a time (more when a message needs it):
// small, since every silent connection holds its read buffer.
constexpr std::size_t kJioTcpReadChunkBytes = 4096;
// A length field counts itself: 65535 is the longest message on the stream.
constexpr std::size_t kJioTcpMaxFrameBytes = 65535;
// An accepted connection that has not delivered one whole message this long
// after its accept is closed: a silent connection only holds a descriptor.
constexpr unsigned kJioTcpFirstMsgDeadlineMs = 30000;
// Accepted connections at one time; the oldest silent one makes room.
constexpr std::size_t kJioTcpMaxInbound = 1024;
// Out of descriptors (EMFILE, ENFILE): accepting pauses this long, then resumes.
constexpr unsigned kJioTcpAcceptPauseMs = 1000;

}  // namespace jelvan
