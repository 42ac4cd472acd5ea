#pragma once
// What the tests of every module above hip build their HIP values from: HITs
// made from one byte, and an outbound parameter of any type number with
// chosen value bytes. One definition each, so that every test names the
// same HITs the same way.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace hiptest {

using Bytes = std::vector<std::uint8_t>;

// 0x80, then byte i = seed + i: distinct small seeds give distinct HITs in
// the order of their seeds.
inline Bytes hitBytes(std::uint8_t seed) {
    Bytes h(jelvan::JipHIT::kBytes);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(seed + i);
    h[0] = 0x80;
    return h;
}

inline jelvan::JipHIT::ConstPtr hit(std::uint8_t seed) { return jelvan::JipHIT::create(hitBytes(seed).data()); }

// Every byte fill: for archives and records whose bytes a test spells out.
inline jelvan::JipHIT::ConstPtr filledHit(std::uint8_t fill) {
    const Bytes b(jelvan::JipHIT::kBytes, fill);
    return jelvan::JipHIT::create(b.data());
}

// An outbound value of the type object's number holding value.
class RawValue : public jelvan::JtvValueBase {
public:
    RawValue(const jelvan::JtvTypeBase& type, const Bytes& value)
        : JtvValueBase(type, sizeFor(static_cast<std::uint32_t>(value.size()))) {
        writeHeader(static_cast<std::uint16_t>(value.size()));
        if (!value.empty()) std::memcpy(mBuf + kHeaderBytes, value.data(), value.size());
        mBufStatus = OUTB_INTBUF_READY;
    }
    const std::string& getName() const override {
        static const std::string name("RawValue");
        return name;
    }
};

}  // namespace hiptest
