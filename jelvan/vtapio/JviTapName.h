#pragma once
// Which interface name the daemon asks the TAP tool for. Several users'
// daemons share one machine, and any user may hold a TAP of any free name:
// the usual name is kept while it is free, and when an interface of another
// holds it the daemon takes the next free name of ours instead of failing.
// Pure: whether a name is taken is asked of the caller.
#include <functional>
#include <string>

namespace jelvan {

class JviTapName {
public:
    // wanted: the configured name, empty for the tool's own (kTapDefaultName).
    // wanted itself (empty stays empty) while it is free; else the first free
    // name of ours after it, counting up from its number and round from tap0
    // ("tap9", "tap0", ..., "tap7" after "tap8"); wanted when every one is
    // taken.
    static std::string pick(const std::string& wanted, const std::function<bool(const std::string&)>& taken);
};

}  // namespace jelvan
