#pragma once
// The VIP ranges that root installs beside the set-uid helpers (the file
// "vip-ranges" in their directory, a link to SYSCONF/qubrix/vip-ranges): a
// user's TAP interface takes an address only inside one of them, with
// exactly its netmask: a narrower prefix would out-rank the routes of
// another user's TAP in the same range. The file holds one range a line, "A.B.C.D/N"
// without host bits; "#" starts a comment. Plain C++ over the C library,
// like vtap_netif.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct vtap_vip_range {
    std::uint32_t net = 0;  // host byte order, no host bits
    int prefix = 0;         // 0 to 32
};

struct vtap_vip_bad_line {
    int line = 0;      // from 1
    std::string text;  // the line as written, without its end
};

// The name of the file beside the helpers.
constexpr const char* kVtapVipRangesName = "vip-ranges";
// A file longer than this is refused whole: it is a short list by hand.
constexpr std::size_t kVtapVipRangesMaxBytes = 64 * 1024;

// Reads the ranges from the file's text; each line that is neither a range,
// a comment nor blank goes to bad (when given) and is passed over.
std::vector<vtap_vip_range> vtap_vip_ranges_parse(const char* text, std::size_t len,
                                                  std::vector<vtap_vip_bad_line>* bad);

// Whether addr with prefix (host byte order; the prefix of the netmask that
// is set) may go on a user's interface.
enum class vtap_vip_verdict {
    allowed,
    outside,      // in no range
    maskTooWide,    // in a range, but the netmask is wider than the narrowest one
    maskTooNarrow,  // in a range, but the netmask is narrower than it
};
// Allowed: the prefix is that of a range that holds the address. narrowest:
// otherwise, the narrowest range that holds the address.
vtap_vip_verdict vtap_vip_allowed(const std::vector<vtap_vip_range>& ranges, std::uint32_t addr, int prefix,
                                  vtap_vip_range* narrowest);

// "A.B.C.D/N".
std::string vtap_vip_range_text(const vtap_vip_range& r);

// Loads the ranges from path when it leads to a regular file of root's
// that nobody else may change, of at most kVtapVipRangesMaxBytes: true with
// the ranges (and the lines passed over); false with why it was not taken.
bool vtap_vip_ranges_load(const std::string& path, std::vector<vtap_vip_range>& out,
                          std::vector<vtap_vip_bad_line>* bad, std::string& why);
