#pragma once
// The common layout of PING_REQUEST (64504) and PING_RESPONSE (64505):
//
//   0  type      2  length 12      4  ping id (16)
//   6  flags: bit 0 RESPONDER_XLS (the answerer adds its leaf set)
//   7  second byte, carried unchanged into the response
//   8  time: milliseconds since 2000-01-01 00:00 UTC (64)
//
// Received values are checked to hold at least the 12 value bytes; the
// readers stay inside them.
#include <cstdint>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_PingBase : public JtvValueBase {
public:
    static constexpr std::uint16_t kValueBytes = 12;
    static constexpr std::uint8_t RESPONDER_XLS = 0x01;

    std::uint16_t getPingId() const;
    std::uint8_t getFlags() const;
    std::uint8_t getSecondByte() const;
    std::uint64_t getTimeMs() const;
    bool wantsLeafSet() const { return (getFlags() & RESPONDER_XLS) != 0; }

protected:
    // Received bytes: usable with at least kValueBytes of value.
    JtvVal_PingBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: a zeroed value of valueLen bytes under type's header.
    JtvVal_PingBase(const JtvTypeBase& type, std::uint16_t valueLen);
    void putTimeMs(std::uint64_t ms);
};

}  // namespace jelvan
