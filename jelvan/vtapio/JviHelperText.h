#pragma once
// What the set-uid helpers said on their standard error, made fit for the
// log and for the user: they refuse with one line each, "qubrix-tap-config:
// ..." or "qubrix-dhcpc: ...", between the lines of the system's DHCP client.
// Pure: the bytes are the helpers' (and so the caller's), any length.
#include <cstddef>
#include <string>
#include <vector>

namespace jelvan {

class JviHelperText {
public:
    // The lines of text, each without its line end and with every control
    // character but the tab made a blank; empty lines dropped. At most
    // kMaxLines lines of at most kMaxLineLen characters each.
    static std::vector<std::string> lines(const std::string& text);
    // The lines our own helpers wrote (they start with "qubrix-"), joined
    // with "; "; empty when there are none.
    static std::string ourLines(const std::string& text);
    // ourLines, else the last line: what a failed run of the TAP tool said.
    static std::string said(const std::string& text);

    static constexpr std::size_t kMaxLines = 32;
    static constexpr std::size_t kMaxLineLen = 300;
};

}  // namespace jelvan
