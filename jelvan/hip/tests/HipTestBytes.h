#pragma once
// Test helpers: raw HIP packet and parameter bytes (HITs and the outbound
// value of any type number come from the module's testkit).
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "JipPacket.h"
#include "JipTestKit.h"
#include "JtvTypes.h"
#include "JtvValueBase.h"

namespace hiptest {

inline Bytes param(std::uint16_t type, const Bytes& value) {
    Bytes b((4 + value.size() + 7) / 8 * 8, 0);
    b[0] = static_cast<std::uint8_t>(type >> 8);
    b[1] = static_cast<std::uint8_t>(type);
    b[2] = static_cast<std::uint8_t>(value.size() >> 8);
    b[3] = static_cast<std::uint8_t>(value.size());
    if (!value.empty()) std::memcpy(b.data() + 4, value.data(), value.size());
    return b;
}

// A parameter whose length field says len but which holds size bytes in all.
inline Bytes rawParam(std::uint16_t type, std::uint16_t len, std::size_t size, std::uint8_t fill = 0) {
    Bytes b(size, fill);
    if (size >= 2) b[0] = static_cast<std::uint8_t>(type >> 8), b[1] = static_cast<std::uint8_t>(type);
    if (size >= 4) b[2] = static_cast<std::uint8_t>(len >> 8), b[3] = static_cast<std::uint8_t>(len);
    return b;
}

// Header with the given fields, followed by the parameters; header length
// computed from the total unless given.
inline Bytes packet(std::uint8_t type, std::initializer_list<Bytes> params, int hdrLen = -1,
                    std::uint8_t nextHdr = 59, std::uint8_t version = 0x11) {
    Bytes b(40, 0);
    b[0] = nextHdr;
    b[2] = type;
    b[3] = version;
    b[5] = 35;
    const Bytes s = hitBytes(1), r = hitBytes(0x41);
    std::memcpy(b.data() + 8, s.data(), 16);
    std::memcpy(b.data() + 24, r.data(), 16);
    for (const Bytes& p : params) b.insert(b.end(), p.begin(), p.end());
    b[1] = static_cast<std::uint8_t>(hdrLen >= 0 ? hdrLen : static_cast<int>(b.size() / 8 - 1));
    return b;
}

inline jelvan::JipPacket::Ptr parse(const Bytes& bytes) {
    auto buf = std::make_shared<Bytes>(bytes);
    return jelvan::JipPacket::parseIntBuf(buf, jelvan::JioAddr::Ptr(), nullptr, 0);
}

inline jelvan::JtvValueBase::Ptr raw(const jelvan::JtvTypeBase& type, std::size_t valueLen, std::uint8_t fill = 0) {
    return std::make_shared<RawValue>(type, Bytes(valueLen, fill));
}

}  // namespace hiptest
