#pragma once
// A made-up HIT no host has (a random one with a peer's role bits), for the
// hostile tests and the flood program's forged senders.
#include <cstdint>
#include <random>

#include "JipHIT.h"

namespace piflab {

inline jelvan::JipHIT::ConstPtr randomHIT(std::mt19937& rng) {
    std::uint8_t b[16];
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] = 0x80;
    b[1] = 0xA1;
    return jelvan::JipHIT::create(b);
}

}  // namespace piflab
