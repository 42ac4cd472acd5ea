#pragma once
// The VIP pool of a network: one IPv4 subnet given as CIDR at init. Its
// first host address is the node's own VIP, the DHCP server identifier; the
// addresses after it, up to the one before the broadcast address, are what
// the node leases. Addresses are 32-bit numbers in host byte order.
#include <cstdint>
#include <string>

namespace qbxop {

struct QopVipPool {
    std::uint32_t network = 0;  // host bits zero
    unsigned prefix = 0;

    // "A.B.C.D/N" with N from kMinPoolPrefix to kMaxPoolPrefix, no host
    // bits set, not in 0/8, 127/8 or 224/3 (no unicast VIP there); false
    // with the reason.
    static bool parse(const std::string& cidr, QopVipPool& out, std::string& why);

    std::uint32_t mask() const { return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix); }
    std::uint32_t broadcast() const { return network | ~mask(); }
    std::uint32_t serverVip() const { return network + 1; }
    std::uint32_t firstLease() const { return network + 2; }
    std::uint32_t lastLease() const { return broadcast() - 1; }
    bool leasable(std::uint32_t addr) const { return addr >= firstLease() && addr <= lastLease(); }
    std::string text() const;  // "A.B.C.D/N"
};

// Dotted-decimal text of an address (host byte order).
std::string qopIpText(std::uint32_t addr);

}  // namespace qbxop
