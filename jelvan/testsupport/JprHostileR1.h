#pragma once
// An R1 as a hostile responder would send it: signed by its owner with its
// own HOST_ID, the puzzle difficulty the test chooses, and with or without
// R1_COUNTER. The association and the packet interface both meet it (in
// stepped time and on the wire). Include only where hip is linked.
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

}  // namespace testsupport
}  // namespace jelvan
