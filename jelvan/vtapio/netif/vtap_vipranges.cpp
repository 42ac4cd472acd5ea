// The installed VIP ranges: see vtap_vipranges.h.
#include "vtap_vipranges.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. 24 gives
// 0xFFFFFF00; the prefix must not exceed 32.
std::uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }

// '\r' counts as blank because lines are split at '\n' alone, so a file with CRLF line ends still
// parses.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "A.B.C.D/N" exactly (no host bits, N of one or two digits up to 32).
bool parseRange(const std::string& text, vtap_vip_range& out) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string addr = text.substr(0, slash), bits = text.substr(slash + 1);
    // Two digits at most keep prefix within 99, so the sum below cannot overflow before it is
    // compared with 32. A second slash ends up in bits and fails the digit check.
    if (bits.empty() || bits.size() > 2) return false;
    int prefix = 0;
    for (const char c : bits) {
        if (c < '0' || c > '9') return false;
        prefix = prefix * 10 + (c - '0');
    }
    in_addr a{};
    if (prefix > 32 || ::inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
    const std::uint32_t net = ntohl(a.s_addr);
    if ((net & ~maskOf(prefix)) != 0) return false;
    out.net = net;
    out.prefix = prefix;
    return true;
}

}  // namespace

std::vector<vtap_vip_range> vtap_vip_ranges_parse(const char* text, std::size_t len,
                                                  std::vector<vtap_vip_bad_line>* bad) {
    std::vector<vtap_vip_range> ranges;
    int lineNo = 0;
    std::size_t start = 0;
    while (start < len) {
        const void* nl = std::memchr(text + start, '\n', len - start);
        // A last line without '\n' runs to len; start then becomes len + 1, which ends the loop.
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : len;
        const std::string line(text + start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number reported is the line's
        // place in the file.
        ++lineNo;
        // Without a '#', find gives npos and substr takes the whole line. line itself stays uncut
        // for the report in bad.
        std::string body = line.substr(0, line.find('#'));
        std::size_t a = 0, b = body.size();
        while (a < b && isBlank(body[a])) ++a;
        while (b > a && isBlank(body[b - 1])) --b;
        body = body.substr(a, b - a);
        if (body.empty()) continue;
        vtap_vip_range r;
        if (parseRange(body, r)) {
            ranges.push_back(r);
        } else if (bad != nullptr) {
            bad->push_back(vtap_vip_bad_line{lineNo, line});
        }
    }
    return ranges;
}

vtap_vip_verdict vtap_vip_allowed(const std::vector<vtap_vip_range>& ranges, std::uint32_t addr, int prefix,
                                  vtap_vip_range* narrowest) {
    bool inside = false;
    vtap_vip_range best;
    for (const vtap_vip_range& r : ranges) {
        if ((addr & maskOf(r.prefix)) != r.net) continue;
        if (prefix == r.prefix) return vtap_vip_verdict::allowed;
        if (!inside || r.prefix > best.prefix) best = r;
        inside = true;
    }
    if (!inside) return vtap_vip_verdict::outside;
    if (narrowest != nullptr) *narrowest = best;
    // The two prefixes cannot be equal here: the loop would have returned allowed.
    return prefix < best.prefix ? vtap_vip_verdict::maskTooWide : vtap_vip_verdict::maskTooNarrow;
}

std::string vtap_vip_range_text(const vtap_vip_range& r) {
    in_addr a{};
    a.s_addr = htonl(r.net);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + "/" + std::to_string(r.prefix);
}

bool vtap_vip_ranges_load(const std::string& path, std::vector<vtap_vip_range>& out,
                          std::vector<vtap_vip_bad_line>* bad, std::string& why) {
    // Cleared first, so a failed load leaves no ranges behind. bad is not cleared; lines are
    // appended to it.
    out.clear();
    why.clear();
    // O_NONBLOCK: a FIFO at the path never holds us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    // Asks about the open descriptor, not the path, so the checks concern the very file that is
    // read below. From here on a non-empty why marks failure, which lets every outcome pass
    // through the one close.
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "not a file of root's that only root may change";
    } else if (static_cast<std::size_t>(st.st_size) > kVtapVipRangesMaxBytes) {
        why = "longer than " + std::to_string(kVtapVipRangesMaxBytes) + " bytes";
    } else {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            // Checked again while reading, since the file may grow after fstat. text exceeds the
            // limit by at most one buffer of 4096 bytes.
            if (text.size() > kVtapVipRangesMaxBytes) {
                why = "longer than " + std::to_string(kVtapVipRangesMaxBytes) + " bytes";
                break;
            }
        }
    }
    ::close(fd);
    if (!why.empty()) return false;
    // Bad lines do not fail the load. An empty file loads as well, with no ranges, and
    // vtap_vip_allowed then answers outside for every address.
    out = vtap_vip_ranges_parse(text.data(), text.size(), bad);
    return true;
}
