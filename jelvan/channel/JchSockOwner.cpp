// The text of /proc/net/tcp{,6} rows and of descriptor links, as pure logic.
#include "JchSockOwner.h"

#include <cstddef>

#include "JprHex.h"

namespace jich {

namespace {

// Exactly n hexadecimal digits.
bool parseHex(std::string_view text, std::size_t n, std::uint64_t& value) {
    // Sixteen digits are the most that 64 bits hold, so the shift below never pushes a digit out.
    // An empty field fails here, which is how a line that ends early is refused.
    if (text.size() != n || n == 0 || n > 16) return false;
    value = 0;
    for (char c : text) {
        const int d = jelvan::hexValue(c);
        if (d < 0) return false;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return true;
}

// 1 to 20 decimal digits that fit in 64 bits.
bool parseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps. With value 1844674407370955161 a next
        // digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

// The next field separated by blanks; empty at the end.
std::string_view nextField(std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t' && rest[j] != '\n') ++j;
    // At the end of the text i and j both equal the size, so the field is empty. A newline ends a
    // field but is not skipped, so every later call on that line returns empty too.
    const std::string_view field = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return field;
}

// "ADDR:PORT", ADDR of 8 (v4) or 32 (v6) hex digits in words of 8.
bool parseEndpoint(std::string_view text, bool v6, std::array<std::uint8_t, 16>& addr, std::uint16_t& port) {
    const std::size_t addrDigits = v6 ? 32 : 8;
    // The 5 is the colon and four port digits. The length is compared first, which keeps the index
    // of the colon in range.
    if (text.size() != addrDigits + 5 || text[addrDigits] != ':') return false;
    addr.fill(0);
    for (std::size_t w = 0; w < addrDigits / 8; ++w) {
        std::uint64_t word = 0;
        if (!parseHex(text.substr(w * 8, 8), 8, word)) return false;
        // The word as it lies in (little-endian) memory.
        for (std::size_t b = 0; b < 4; ++b) addr[w * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    std::uint64_t p = 0;
    if (!parseHex(text.substr(addrDigits + 1), 4, p)) return false;
    port = static_cast<std::uint16_t>(p);
    return true;
}

bool sameV4(const JchProcNetTcpRow& row, const std::array<std::uint8_t, 16>& addr, const JchTcpEndpoint& ep) {
    if (!ep.address().is_v4()) return false;
    const auto bytes = ep.address().to_v4().to_bytes();
    if (!row.v6) return addr[0] == bytes[0] && addr[1] == bytes[1] && addr[2] == bytes[2] && addr[3] == bytes[3];
    // ::ffff:a.b.c.d
    for (int i = 0; i < 10; ++i) {
        if (addr[i] != 0) return false;
    }
    // In a tcp6 row the third word of a mapped address reads "FFFF0000", which parseEndpoint
    // stores as 00 00 FF FF in bytes 8 to 11.
    return addr[10] == 0xff && addr[11] == 0xff && addr[12] == bytes[0] && addr[13] == bytes[1] &&
           addr[14] == bytes[2] && addr[15] == bytes[3];
}

}  // namespace

bool jchParseProcNetTcpLine(std::string_view line, bool v6, JchProcNetTcpRow& row) {
    // Filled apart from the caller's row, which stays untouched unless the whole line parses.
    JchProcNetTcpRow r;
    r.v6 = v6;
    std::string_view rest = line;
    const std::string_view sl = nextField(rest);
    // The header's first field is "sl" without a colon, so it stops here.
    if (sl.size() < 2 || sl.back() != ':') return false;
    std::uint64_t n = 0;
    if (!parseDecimal(sl.substr(0, sl.size() - 1), n)) return false;
    // Each nextField call consumes a field, so these reads must keep the column order of the
    // table.
    if (!parseEndpoint(nextField(rest), v6, r.local, r.localPort)) return false;
    if (!parseEndpoint(nextField(rest), v6, r.remote, r.remotePort)) return false;
    std::uint64_t st = 0;
    if (!parseHex(nextField(rest), 2, st)) return false;
    r.state = static_cast<std::uint8_t>(st);
    // tx_queue:rx_queue, tr:tm->when, retrnsmt: present, not looked at.
    for (int i = 0; i < 3; ++i) {
        if (nextField(rest).empty()) return false;
    }
    std::uint64_t uid = 0;
    // A larger number is refused, since the cast would cut it down to some other user's id.
    if (!parseDecimal(nextField(rest), uid) || uid > UINT32_MAX) return false;
    r.uid = static_cast<std::uint32_t>(uid);
    if (nextField(rest).empty()) return false;  // timeout
    if (!parseDecimal(nextField(rest), r.inode)) return false;
    row = r;
    return true;
}

bool jchRowMatches(const JchProcNetTcpRow& row, const JchTcpEndpoint& self, const JchTcpEndpoint& peer) {
    return row.localPort == self.port() && row.remotePort == peer.port() && sameV4(row, row.local, self) &&
           sameV4(row, row.remote, peer);
}

bool jchParseSocketLink(std::string_view link, std::uint64_t& inode) {
    constexpr std::string_view kPrefix = "socket:[";
    // Requires at least one character between the brackets. For "socket:[42]" the length is 11,
    // and 11 - 8 - 1 leaves the two digits.
    if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
        return false;
    return parseDecimal(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), inode);
}

}  // namespace jich
