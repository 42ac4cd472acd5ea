#pragma once
// An R1 as a hostile responder would send it: signed by its owner with its
// own HOST_ID, the puzzle difficulty the test chooses, and with or without
// R1_COUNTER. The association and the packet interface both meet it (in
// stepped time and on the wire). And the public fold that a hostile
// initiator made puzzles up with, when the R1 cache's opaque was that fold
// XOR a 16-bit secret. Include only where hip is linked.
#include <cstdint>
#include <vector>

#include "JipDH.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JtvValues.h"

namespace jelvan {
namespace testsupport {

inline std::vector<std::uint8_t> hostileR1(const JipMyHostID::ConstPtr& owner, const JipHIT::ConstPtr& receiver,
                                           std::uint8_t k, bool withCounter, std::uint64_t counter = 168) {
    const auto pkt = JipPacket::createBlank(JipPacket::pktype_R1, owner->refHITPtr(), receiver);
    if (withCounter) pkt->appendParam(JtvVal_R1_COUNTER::create(JipR1GenCounter(0, counter)));
    auto puzzle = JtvVal_PUZZLE::create(k, 34);
    puzzle->setBufStatus(JtvValueBase::OUTB_INTBUF_READY);
    pkt->appendParam(puzzle);
    pkt->appendParam(JipDhGroups::refById(3).getLatestDH()->createParam());
    pkt->appendParam(JtvVal_HIP_TRANSFORM::create({1, 2, 3, 4, 5, 6}));
    pkt->appendParam(JtvVal_HOST_ID::create(*owner));
    pkt->appendParam(JtvVal_ESP_TRANSFORM::create({1, 2, 3, 4, 5, 6}));
    pkt->appendParam(JtvVal_HIP_SIGNATURE_2::create(*pkt, *owner));
    return pkt->toBytes();
}

// The ten little-endian 32-bit words of HIT A, HIT B and I XORed, folded to
// 16 bits. One R1 showed the secret (its opaque XOR this), and then any I
// got its opaque: the made-up puzzles of the tests and of the flood.
inline std::uint16_t publicOpaqueFold(const JipHIT& a, const JipHIT& b, const std::uint8_t* i8) {
    std::uint32_t x = 0;
    const auto fold = [&x](const std::uint8_t* p, int words) {
        for (int w = 0; w < words; ++w, p += 4) {
            x ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
    };
    fold(a.data(), 4);
    fold(b.data(), 4);
    fold(i8, 2);
    return static_cast<std::uint16_t>((x >> 16) ^ x);
}

}  // namespace testsupport
}  // namespace jelvan
