#pragma once
// What relaying does to the packets and sacks it carries: the RELAYED
// parameter of a sack (its sealed wire form) and the hops-to-live step of a
// packet that goes on.
#include <cstdint>

#include "JioSack.h"
#include "JipPacket.h"
#include "JtvVal_RELAYED.h"

namespace jelvan {

class JcmParams {
public:
    // RELAYED holding the sack's wire form, sealed now under its own link if
    // that has not happened yet. Empty when the sack carries nothing;
    // "error encryting data" (error level) and empty when it cannot be sealed.
    static JtvVal_RELAYED::Ptr createRelayed(const JioSack& sack);

    enum HopStep { HOPS_FORWARD, HOPS_EXHAUSTED };
    // One forwarding: 0 is dropped; above kJcmMaxHopsToLive the count is
    // taken as that; then lowered by one and written back. HOPS_EXHAUSTED
    // (nothing written) when it was 0 or reaches 0.
    static HopStep stepHopsToLive(const JipPacket& packet);
};

}  // namespace jelvan
