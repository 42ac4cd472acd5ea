#pragma once
// Texts of HITs, addresses and packets for the packet interface's log lines.
#include <string>

#include "JioAddr.h"
#include "JipHIT.h"
#include "JipPacket.h"

namespace jelvan {

inline std::string hitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

// The router's text of an address: "NULL Addr" for none.
inline std::string addrText(const JioAddr::Ptr& addr) { return addr ? addr->toString() : std::string("NULL Addr"); }

inline std::string pktText(const JipPacket::ConstPtr& p) {
    if (!p) return "(none)";
    return "(" + std::to_string(static_cast<int>(p->getPktType())) + ", S:" + hitText(p->refSndrHITPtr()) +
           ",D:" + hitText(p->refRcvrHITPtr()) + ")";
}

}  // namespace jelvan
