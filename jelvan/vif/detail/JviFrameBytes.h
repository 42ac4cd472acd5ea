#pragma once
// Fields of a frame at fixed offsets, read through the bounds-checked reader:
// a field that does not lie inside the frame reads as zero (or an empty
// view), so a handler that forgot a length test still reads nothing outside.
// Handlers test lengths first (has) and read second.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "JioBufPool.h"
#include "JprBytes.h"

namespace jelvan {

class JviFrameBytes {
public:
    explicit JviFrameBytes(const JioBytes& frame) : mData(frame.data()), mSize(frame.size()) {}
    JviFrameBytes(const std::uint8_t* data, std::size_t size) : mData(data), mSize(data ? size : 0) {}

    std::size_t size() const { return mSize; }
    // Whether the n bytes at off lie inside.
    bool has(std::size_t off, std::size_t n) const { return off <= mSize && n <= mSize - off; }

    std::uint8_t u8(std::size_t off) const { return at(off).u8(); }
    std::uint16_t u16(std::size_t off) const { return at(off).u16(); }
    std::uint32_t u32(std::size_t off) const { return at(off).u32(); }
    std::string_view bytes(std::size_t off, std::size_t n) const { return at(off).bytes(n); }
    bool equals(std::size_t off, const std::uint8_t* value, std::size_t n) const {
        const std::string_view b = bytes(off, n);
        return b.size() == n && (n == 0 || std::char_traits<char>::compare(
                                               b.data(), reinterpret_cast<const char*>(value), n) == 0);
    }

private:
    JprByteReader at(std::size_t off) const {
        JprByteReader r(mData, mSize);
        r.skip(off);
        return r;
    }

    const std::uint8_t* mData;
    std::size_t mSize;
};

// Writes into a frame, each refused (false, nothing written) when the field
// does not lie inside it.
inline bool jviPutU16(JioBytes& frame, std::size_t off, std::uint16_t v) {
    if (off > frame.size() || 2 > frame.size() - off) return false;
    frame[off] = static_cast<std::uint8_t>(v >> 8);
    frame[off + 1] = static_cast<std::uint8_t>(v);
    return true;
}
inline bool jviPutU32(JioBytes& frame, std::size_t off, std::uint32_t v) {
    if (off > frame.size() || 4 > frame.size() - off) return false;
    for (int i = 0; i < 4; ++i) frame[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return true;
}
inline bool jviPutBytes(JioBytes& frame, std::size_t off, const std::uint8_t* value, std::size_t n) {
    if (off > frame.size() || n > frame.size() - off) return false;
    for (std::size_t i = 0; i < n; ++i) frame[off + i] = value[i];
    return true;
}

}  // namespace jelvan
