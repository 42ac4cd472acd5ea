#pragma once
// Which new-buddy-request dialogs a buddy list keeps, closes and opens: one
// dialog per user whose request waits for this user; an answered dialog of a
// request still waiting stays (hidden) until a list drops it.
#include <set>
#include <string>
#include <vector>

namespace jelvan {

struct JgmRequestDiff {
    std::vector<std::string> keep;
    std::vector<std::string> drop;
    std::vector<std::string> open;  // ascending byte order
};

JgmRequestDiff jgmDiffRequests(const std::set<std::string>& openDialogs, std::set<std::string> waiting);

}  // namespace jelvan
