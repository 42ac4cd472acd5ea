#pragma once
// Tunables and wire constants of the app transport and the app channels.
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace jelvan {

// Every back end listens for its buddies' back ends on this port of its VIP.
inline constexpr std::uint16_t kQasXportPort = 5277;
// The fixed header in front of every packet.
inline constexpr std::size_t kQasHeaderBytes = 55;
// The largest payload a packet carries; a larger one is refused, never cut.
inline constexpr std::size_t kQasMaxPayloadBytes = 5000;
inline constexpr std::size_t kQasMaxPacketBytes = kQasHeaderBytes + kQasMaxPayloadBytes;
// A connection's read buffer: room for a whole largest packet behind a
// partial one, so a reader always has a packet's worth of space.
inline constexpr std::size_t kQasReadBufBytes = 4 * kQasMaxPacketBytes;

// Waiting packets that go out together in one gather write: few system
// calls for a burst, and a write stays well below a socket buffer.
inline constexpr std::size_t kQasWriteBatchPackets = 16;
inline constexpr std::size_t kQasWriteBatchBytes = 65536;

// Flags of a packet: the kind is Flags & 0x13; 0x04 qualifies it.
inline constexpr std::uint8_t kQasFlagData = 0x00;
inline constexpr std::uint8_t kQasFlagCloseReq = 0x01;
inline constexpr std::uint8_t kQasFlagOpenReq = 0x02;
inline constexpr std::uint8_t kQasFlagAbortBit = 0x04;
inline constexpr std::uint8_t kQasFlagCloseResp = 0x11;
inline constexpr std::uint8_t kQasFlagOpenResp = 0x12;
inline constexpr std::uint8_t kQasFlagOpenRefused = 0x16;

// Channel ports: the counter starts here and the first channel gets one more.
inline constexpr std::uint16_t kQasFirstPortCounter = 1024;

// Errors that app sockets report (this system's own numbers).
inline constexpr int kQasErrRefused = ECONNREFUSED;    // the buddy refused the channel
inline constexpr int kQasErrReset = ECONNRESET;        // the connection to the buddy ended
inline constexpr int kQasErrShutdown = ESHUTDOWN;      // the manager is gone
inline constexpr int kQasErrUnreachable = EHOSTUNREACH;  // the open request could not be sent
// The buddy's back end had nobody to ask (no front end answered the
// question): no refusal of the buddy's. ENOMSG: no socket reports it.
inline constexpr int kQasErrNotAsked = ENOMSG;

// The reason text of a refusal whose question got no answer of the user's
// (no front end could answer, or the answer was none of allow and deny).
inline constexpr const char* kQasNotAnsweredReason = "Bad Buddy Answer";

// Event categories toward the front ends.
inline constexpr std::uint16_t kQasCatAppEvent = 3;
inline constexpr std::uint16_t kQasCatProcJob = 7;
inline constexpr std::uint16_t kQasCatUpdProg = 8;
// The answers a service question offers: allow (2) and deny (4).
inline constexpr std::uint32_t kQasAllowOrDeny = 6;

}  // namespace jelvan
