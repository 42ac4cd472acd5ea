#pragma once
// Texts of HITs and addresses for the module's log lines (private).
#include <string>

#include "JioAddr.h"
#include "JipHIT.h"

namespace jelvan {
namespace jio_detail {

inline std::string hitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }
inline std::string addrText(const JioAddr::Ptr& addr) { return addr ? addr->toString() : std::string("NULL Addr"); }

}  // namespace jio_detail
}  // namespace jelvan
