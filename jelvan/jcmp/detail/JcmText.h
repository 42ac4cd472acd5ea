#pragma once
// Texts of HITs and packets for the log lines of relaying and JCMP.
#include <string>

#include "JipHIT.h"
#include "JipPacket.h"

namespace jelvan {
namespace jcm_detail {

inline std::string hitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

inline int typeOf(const JipPacket& p) { return static_cast<int>(p.getPktType()); }

}  // namespace jcm_detail
}  // namespace jelvan
