#pragma once
// A 128-bit trie key held as two 64-bit halves: the XOR of a HIT with the
// trie's own HIT (its "XM key"). Compared as a 16-byte unsigned big-endian
// number, so a smaller key is a smaller XOR distance to the own HIT. Bit 0 is
// the most significant bit of byte 0, as in JipHIT.
#include <cstdint>

#include "JipHIT.h"

namespace jelvan {

struct JdhXMKey {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    static JdhXMKey of(const JipHIT& h) {
        JdhXMKey k;
        const std::uint8_t* b = h.data();
        for (int i = 0; i < 8; ++i) k.hi = (k.hi << 8) | b[i];
        for (int i = 8; i < 16; ++i) k.lo = (k.lo << 8) | b[i];
        return k;
    }
    static JdhXMKey xorOf(const JipHIT& a, const JipHIT& b) {
        const JdhXMKey ka = of(a);
        const JdhXMKey kb = of(b);
        return JdhXMKey{ka.hi ^ kb.hi, ka.lo ^ kb.lo};
    }
    JdhXMKey operator^(const JdhXMKey& o) const { return JdhXMKey{hi ^ o.hi, lo ^ o.lo}; }

    JipHIT::Ptr toHIT() const {
        std::uint8_t b[JipHIT::kBytes];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
        for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
        return JipHIT::create(b);
    }

    // Bit i (0..127); i is never 128 here: a leaf's offset is never used to pick a child.
    bool bit(unsigned i) const { return i < 64 ? ((hi >> (63 - i)) & 1u) != 0 : ((lo >> (127 - i)) & 1u) != 0; }
    bool isZero() const { return hi == 0 && lo == 0; }

    // The first bit in [from, to) at which a and b differ, or to when they
    // agree there (from <= to <= 128).
    static std::uint16_t firstDiff(const JdhXMKey& a, const JdhXMKey& b, std::uint16_t from, std::uint16_t to) {
        if (from >= to) return to;
        std::uint16_t idx = 128;
        if (from < 64) {
            const std::uint64_t v = (a.hi ^ b.hi) & (~std::uint64_t(0) >> from);
            if (v) {
                idx = static_cast<std::uint16_t>(__builtin_clzll(v));
            } else if (const std::uint64_t w = a.lo ^ b.lo) {
                idx = static_cast<std::uint16_t>(64 + __builtin_clzll(w));
            }
        } else {
            const std::uint64_t w = (a.lo ^ b.lo) & (~std::uint64_t(0) >> (from - 64));
            if (w) idx = static_cast<std::uint16_t>(64 + __builtin_clzll(w));
        }
        return idx < to ? idx : to;
    }

    // The number of leading zero bits: the wing offset of a key, 128 for zero.
    std::uint16_t leadingZeros() const {
        if (hi) return static_cast<std::uint16_t>(__builtin_clzll(hi));
        if (lo) return static_cast<std::uint16_t>(64 + __builtin_clzll(lo));
        return 128;
    }

    bool operator<(const JdhXMKey& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator<=(const JdhXMKey& o) const { return !(o < *this); }
    bool operator==(const JdhXMKey& o) const { return hi == o.hi && lo == o.lo; }
    bool operator!=(const JdhXMKey& o) const { return !(*this == o); }
};

}  // namespace jelvan
