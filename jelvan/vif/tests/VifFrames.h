#pragma once
// The virtual interface's test frames: Ethernet, ARP, IPv4, UDP and DHCP
// built field by field, the test's own view of the UDP checksum, HITs that
// are no identity of the process, and the program's test environment.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JioBufPool.h"
#include "JipHIT.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"

namespace viftest {

using namespace jelvan;
using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Addr = boost::asio::ip::address_v4;

inline std::uint32_t ip(const char* text) { return boost::asio::ip::make_address_v4(text).to_uint(); }

// A HIT that is no identity of this process.
inline JipHIT::ConstPtr hitOf(std::uint8_t seed) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed * 29 + 11 * i + 3);
    b[0] = 0x42;
    return JipHIT::create(b);
}

inline Mac macOf(const JipHIT::ConstPtr& hit) {
    Mac m;
    std::copy_n(hit->data(), 6, m.begin());
    return m;
}

// ---- frames -----------------------------------------------------------------

struct Put {
    Bytes& b;
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) { u8(v >> 8), u8(v & 0xff); }
    void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xffff); }
    void mac(const Mac& m) { b.insert(b.end(), m.begin(), m.end()); }
    void raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
};

inline const Mac kLocalMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};  // the TAP interface
inline const Mac kBcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline const Mac kDhcpUcastMac = {0xff, 0xff, 0xff, 0xff, 0xad, 0x2c};

inline Bytes ethernet(const Mac& dst, const Mac& src, std::uint16_t type, const Bytes& payload = {}) {
    Bytes b;
    Put p{b};
    p.mac(dst), p.mac(src), p.u16(type), p.raw(payload);
    return b;
}

inline Bytes arp(std::uint16_t op, const Mac& senderMac, std::uint32_t senderIp, std::uint32_t targetIp,
                 const Mac& ethDst = kBcastMac) {
    Bytes payload;
    Put p{payload};
    p.u16(1), p.u16(0x0800), p.u8(6), p.u8(4), p.u16(op);
    p.mac(senderMac), p.u32(senderIp), p.mac(Mac{}), p.u32(targetIp);
    return ethernet(ethDst, senderMac, 0x0806, payload);
}

// IPv4 without options around payload (proto 17: payload is a UDP datagram).
inline Bytes ipv4(std::uint32_t src, std::uint32_t dst, std::uint8_t proto, const Bytes& payload,
                  const Mac& ethDst = kBcastMac, const Mac& ethSrc = kLocalMac) {
    Bytes h;
    Put p{h};
    p.u8(0x45), p.u8(0), p.u16(static_cast<std::uint16_t>(20 + payload.size())), p.u16(0), p.u16(0);
    p.u8(64), p.u8(proto), p.u16(0), p.u32(src), p.u32(dst);
    h.insert(h.end(), payload.begin(), payload.end());
    return ethernet(ethDst, ethSrc, 0x0800, h);
}

// f with its IPv4 header checksum set, as the kernel wants it on the way in.
inline Bytes withIpChecksum(Bytes f) {
    const std::size_t end = 14 + (f[14] & 0x0f) * 4u;
    f[24] = f[25] = 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 14; i < end; i += 2) sum += (f[i] << 8) | f[i + 1];
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    f[24] = static_cast<std::uint8_t>(~sum >> 8), f[25] = static_cast<std::uint8_t>(~sum);
    return f;
}

inline Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& data) {
    Bytes b;
    Put p{b};
    p.u16(sport), p.u16(dport), p.u16(static_cast<std::uint16_t>(8 + data.size())), p.u16(0), p.raw(data);
    return b;
}

// A DHCP message: op, yiaddr, chaddr (16 bytes), the options area (after the
// cookie), file and sname areas as given (zero-filled to their size).
struct Dhcp {
    // An empty chaddr is the TAP interface's MAC.
    Dhcp(std::uint8_t op_, std::uint32_t yiaddr_, Bytes chaddr_, Bytes options_, Bytes file_ = {}, Bytes sname_ = {})
        : op(op_), yiaddr(yiaddr_), chaddr(chaddr_.empty() ? Bytes(kLocalMac.begin(), kLocalMac.end()) : chaddr_),
          options(std::move(options_)), file(std::move(file_)), sname(std::move(sname_)) {}
    std::uint8_t op;
    std::uint32_t yiaddr;
    Bytes chaddr;
    Bytes options;
    Bytes file, sname;
    Bytes bytes() const {
        Bytes b;
        Put p{b};
        p.u8(op), p.u8(1), p.u8(6), p.u8(0), p.u32(0x12345678), p.u16(0), p.u16(0);
        p.u32(0), p.u32(yiaddr), p.u32(0), p.u32(0);
        Bytes ch = chaddr;
        ch.resize(16, 0);
        p.raw(ch);
        Bytes s = sname, f = file;
        s.resize(64, 0), f.resize(128, 0);
        p.raw(s), p.raw(f);
        p.u32(0x63825363);
        p.raw(options);
        return b;
    }
};

inline Bytes dhcpFrame(const Dhcp& d, bool fromServer, const Mac& ethDst = kBcastMac,
                       std::uint32_t src = 0, std::uint32_t dst = 0xffffffffu) {
    const Bytes u = fromServer ? udp(67, 68, d.bytes()) : udp(68, 67, d.bytes());
    return ipv4(src, dst, 17, u, ethDst);
}

inline Bytes msgType(std::uint8_t t) { return {53, 1, t}; }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& x : parts) b.insert(b.end(), x.begin(), x.end());
    return b;
}

inline JioBytesPtr share(const Bytes& b) { return std::make_shared<JioBytes>(b); }

// The test's own check of a UDP checksum: the ones-complement sum of the
// pseudo-header and the datagram, checksum field included, is 0xFFFF.
inline std::uint32_t onesSum(const Bytes& f, bool withChecksum) {
    const std::size_t len = (f[38] << 8) | f[39];
    std::uint32_t s = 0;
    auto add = [&s](std::uint32_t w) {
        s += w;
        s = (s & 0xffff) + (s >> 16);
    };
    for (int i = 26; i < 34; i += 2) add((f[i] << 8) | f[i + 1]);
    add(17), add(static_cast<std::uint32_t>(len));
    for (std::size_t i = 0; i < len; i += 2) {
        if (!withChecksum && (i == 6)) continue;
        const std::uint32_t hi = f[34 + i], lo = i + 1 < len ? f[34 + i + 1] : 0;
        add((hi << 8) | lo);
    }
    return s;
}
inline bool udpChecksumValid(const Bytes& f) {
    return ((f[40] << 8) | f[41]) != 0 && onesSum(f, true) == 0xffff;
}

// A TCP segment with options, flags and a valid checksum over the IPv4
// pseudo-header of src -> dst; ipOptions lengthen the IPv4 header.
inline Bytes tcpFrame(std::uint32_t src, std::uint32_t dst, std::uint8_t flags, const Bytes& options,
                      const Bytes& ipOptions = {}, const Bytes& data = {}, std::uint16_t sport = 40000,
                      std::uint16_t dport = 5201) {
    Bytes seg;
    Put p{seg};
    p.u16(sport), p.u16(dport), p.u32(0x01020304), p.u32(flags & 0x10 ? 0x0a0b0c0d : 0);
    p.u8(static_cast<std::uint8_t>(((20 + options.size()) / 4) << 4)), p.u8(flags), p.u16(64240), p.u16(0), p.u16(0);
    p.raw(options), p.raw(data);
    std::uint32_t s = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 6 + seg.size();
    for (std::size_t i = 0; i < seg.size(); i += 2) s += (seg[i] << 8) | (i + 1 < seg.size() ? seg[i + 1] : 0);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    seg[16] = static_cast<std::uint8_t>(~s >> 8), seg[17] = static_cast<std::uint8_t>(~s);
    Bytes f = ipv4(src, dst, 6, seg);
    if (!ipOptions.empty()) {
        f.insert(f.begin() + 34, ipOptions.begin(), ipOptions.end());
        f[14] = static_cast<std::uint8_t>(0x40 | ((20 + ipOptions.size()) / 4));
        const std::size_t total = 20 + ipOptions.size() + seg.size();
        f[16] = static_cast<std::uint8_t>(total >> 8), f[17] = static_cast<std::uint8_t>(total);
    }
    return f;
}

// The TCP checksum of the frame verified from scratch (IPv4, any header length).
inline bool tcpChecksumValid(const Bytes& f) {
    const std::size_t ihl = (f[14] & 0x0f) * 4u, total = (f[16] << 8) | f[17];
    const std::size_t tcp = 14 + ihl, len = total - ihl;
    std::uint32_t s = 6 + len;
    for (int i = 26; i < 34; i += 2) s += (f[i] << 8) | f[i + 1];
    for (std::size_t i = 0; i < len; i += 2) s += (f[tcp + i] << 8) | (i + 1 < len ? f[tcp + i + 1] : 0);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return s == 0xffff;
}

// The offered MSS (the first MSS option of a well-formed SYN), or 0.
inline std::uint16_t tcpMssOf(const Bytes& f) {
    const std::size_t tcp = 14 + (f[14] & 0x0f) * 4u;
    if (f.size() < tcp + 20) return 0;
    const std::size_t end = std::min(f.size(), tcp + (f[tcp + 12] >> 4) * 4u);
    for (std::size_t i = tcp + 20; i + 1 < end;) {
        if (f[i] == 1) {
            ++i;
            continue;
        }
        if (f[i] == 0 || f[i + 1] < 2) break;
        if (f[i] == 2 && i + 3 < end) return static_cast<std::uint16_t>((f[i + 2] << 8) | f[i + 3]);
        i += f[i + 1];
    }
    return 0;
}

// Every test program sees its log only when QBX_TEST_LOG=1.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* v = std::getenv("QBX_TEST_LOG"); v && *v == '1') {
            JprLog::instance().setLogLevel(JLL_DEBUG);
            JprLog::instance().setSend2StdErr(true);
        }
        JprCrypto::setupOpenSSL();
    }
    void TearDown() override { JprConfig::cleanup(); }
};

// Registered once for the whole program.
inline ::testing::Environment* const kVifEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace viftest
