#pragma once
// A new Boost.Format object for a pattern, in the user's locale. Log call
// sites use the lighter JprFmt; this is for code that wants Boost.Format itself.
#include <boost/format.hpp>
#include <memory>

#include "JprFmt.h"

namespace jelvan {
inline std::shared_ptr<boost::format> FPtr(const char* pattern) {
    return std::make_shared<boost::format>(pattern, get_user_locale());
}
}  // namespace jelvan
