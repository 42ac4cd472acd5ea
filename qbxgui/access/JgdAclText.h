#pragma once
// One line of the access-control text file "ACL.cfg": the text before the
// first tab, after the first tab and after the last tab. The file's fields
// have no meaning yet, so the dialog shows empty lists; the split only has
// to take any line, tabs or none, without reading past its end.
#include <string>

namespace jelvan {

struct JgdAclTextLine {
    std::string head, afterFirstTab, afterLastTab;
};

JgdAclTextLine jgdSplitAclTextLine(const std::string& line);

}  // namespace jelvan
