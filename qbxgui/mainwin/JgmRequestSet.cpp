/*
 * Sorts request dialogs into keep, drop and open by striking the open names off its own copy of
 * the waiting set.
 */
#include "JgmRequestSet.h"

namespace jelvan {

JgmRequestDiff jgmDiffRequests(const std::set<std::string>& openDialogs, std::set<std::string> waiting) {
    JgmRequestDiff d;
    for (const auto& name : openDialogs) {
        if (waiting.erase(name) != 0) {
            d.keep.push_back(name);
        } else {
            d.drop.push_back(name);
        }
    }
    // Names still left are waiting without a dialog.
    d.open.assign(waiting.begin(), waiting.end());
    return d;
}

}  // namespace jelvan
