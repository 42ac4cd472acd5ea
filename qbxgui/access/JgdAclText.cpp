/*
 * Cuts a line at its first and last tab; without a tab the whole line is the head.
 */
#include "JgdAclText.h"

namespace jelvan {

JgdAclTextLine jgdSplitAclTextLine(const std::string& line) {
    JgdAclTextLine out;
    const std::size_t first = line.find('\t');
    if (first == std::string::npos) {
        out.head = line;
        return out;
    }
    // "a\tb\tc" gives "a", "b\tc" and "c"; a trailing tab leaves afterLastTab empty.
    out.head = line.substr(0, first);
    out.afterFirstTab = line.substr(first + 1);
    out.afterLastTab = line.substr(line.rfind('\t') + 1);
    return out;
}

}  // namespace jelvan
