/*
 * Wraps a sack's sealed bytes in a RELAYED parameter and takes one hop off a packet's count;
 * JcmRelay uses both when it carries traffic onward.
 */
#include "JcmParams.h"

#include "JcmConstants.h"
#include "JprLog.h"

namespace jelvan {

JtvVal_RELAYED::Ptr JcmParams::createRelayed(const JioSack& sack) {
    if (sack.getPktLength() == 0) return JtvVal_RELAYED::Ptr();
    const JioBytesPtr& wire = sack.refEncBufPtr();
    if (!wire || wire->empty()) {
        JLOG_ERROR("error encryting data");
        return JtvVal_RELAYED::Ptr();
    }
    return JtvVal_RELAYED::create(*wire);
}

JcmParams::HopStep JcmParams::stepHopsToLive(const JipPacket& packet) {
    std::uint16_t hops = packet.getHopsToLive();
    if (hops == 0) return HOPS_EXHAUSTED;
    if (hops > kJcmMaxHopsToLive) hops = kJcmMaxHopsToLive;
    // A count of 1 falls to 0 and stops here; 2 goes on as 1.
    --hops;
    if (hops == 0) return HOPS_EXHAUSTED;
    packet.setHopsToLive(hops);
    return HOPS_FORWARD;
}

}  // namespace jelvan
