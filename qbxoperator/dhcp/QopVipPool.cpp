/*
 * Reads the pool's CIDR text strictly and writes addresses back as text. Parsing goes from syntax
 * to prefix range, host bits and address class, and the first check that fails supplies the
 * reason. The caller's pool is assigned only after the last check, so a failed parse leaves it
 * unchanged.
 */
#include "QopVipPool.h"

#include "QopDhcpConstants.h"

namespace qbxop {

namespace {

// A decimal number of 1 to maxDigits digits, no sign, at most maxValue.
bool decimal(const std::string& t, std::size_t maxDigits, unsigned maxValue, unsigned& out) {
    // The length limit comes before the arithmetic, so the sum cannot overflow.
    if (t.empty() || t.size() > maxDigits) return false;
    unsigned v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > maxValue) return false;
    out = v;
    return true;
}

bool dotted(const std::string& t, std::uint32_t& out) {
    std::uint32_t a = 0;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        // The last octet takes the rest of the text, so in "1.2.3.4.5" it is "4.5", which decimal
        // refuses.
        const std::size_t dot = i < 3 ? t.find('.', from) : t.size();
        if (dot == std::string::npos) return false;
        unsigned octet = 0;
        if (!decimal(t.substr(from, dot - from), 3, 255, octet)) return false;
        a = a << 8 | octet;
        from = dot + 1;
    }
    out = a;
    return true;
}

}  // namespace

std::string qopIpText(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xff) + "." + std::to_string(a >> 8 & 0xff) + "." +
           std::to_string(a & 0xff);
}

std::string QopVipPool::text() const { return qopIpText(network) + "/" + std::to_string(prefix); }

bool QopVipPool::parse(const std::string& cidr, QopVipPool& out, std::string& why) {
    const std::size_t slash = cidr.find('/');
    std::uint32_t addr = 0;
    unsigned prefix = 0;
    if (slash == std::string::npos || !dotted(cidr.substr(0, slash), addr) ||
        !decimal(cidr.substr(slash + 1), 2, 32, prefix)) {
        why = "bad VIP pool '" + cidr + "': an IPv4 subnet as A.B.C.D/N is needed";
        return false;
    }
    if (prefix < kMinPoolPrefix || prefix > kMaxPoolPrefix) {
        why = "bad VIP pool '" + cidr + "': the prefix length must be " + std::to_string(kMinPoolPrefix) + " to " +
              std::to_string(kMaxPoolPrefix);
        return false;
    }
    QopVipPool p;
    p.network = addr;
    p.prefix = prefix;
    if ((addr & ~p.mask()) != 0) {
        why = "bad VIP pool '" + cidr + "': host bits are set (the subnet is " + qopIpText(addr & p.mask()) + "/" +
              std::to_string(prefix) + ")";
        return false;
    }
    const unsigned first = addr >> 24;
    if (first == 0 || first == 127 || first >= 224) {
        why = "bad VIP pool '" + cidr + "': not unicast space a machine can use";
        return false;
    }
    out = p;
    return true;
}

}  // namespace qbxop
