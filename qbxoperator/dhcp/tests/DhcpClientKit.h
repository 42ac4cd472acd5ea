#pragma once
// A DHCP client's side for the tests, written apart from the server's code:
// client frames as a daemon's switch sends them through the overlay (its HIT
// in chaddr, UDP 68 -> 67, a valid checksum), a reader of answer frames,
// and the UDP checksum computed a second way (pseudo-header and datagram
// laid out in one buffer and summed with the carry folded at every step).
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dhcpkit {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xffff);
}
inline std::uint32_t get16(const Bytes& b, std::size_t at) { return std::uint32_t(b.at(at)) << 8 | b.at(at + 1); }
inline std::uint32_t get32(const Bytes& b, std::size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }

inline std::uint32_t ip(int a, int b, int c, int d) {
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// The one's-complement sum of RFC 1071 over the pseudo-header and the UDP
// datagram (its checksum field as zero); 0 is given as 0xFFFF.
inline std::uint16_t udpChecksumApart(const Bytes& frame) {
    const std::size_t udpLen = get16(frame, 38);
    Bytes all;
    all.insert(all.end(), frame.begin() + 26, frame.begin() + 34);  // source, destination
    all.push_back(0);
    all.push_back(17);
    all.push_back(static_cast<std::uint8_t>(udpLen >> 8));
    all.push_back(static_cast<std::uint8_t>(udpLen));
    // A hostile case's UDP length may pass the frame: sum what there is.
    const std::size_t have = std::min(udpLen, frame.size() - 34);
    all.insert(all.end(), frame.begin() + 34, frame.begin() + 34 + static_cast<long>(have));
    all[12 + 6] = all[12 + 7] = 0;
    if (all.size() % 2) all.push_back(0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < all.size(); i += 2) {
        sum += std::uint32_t(all[i]) << 8 | all[i + 1];
        sum = (sum & 0xffff) + (sum >> 16);
    }
    const auto c = static_cast<std::uint16_t>(~sum & 0xffff);
    return c == 0 ? 0xffff : c;
}

inline std::uint16_t ipChecksumApart(const Bytes& frame) {
    std::uint32_t sum = 0;
    for (std::size_t i = 14; i < 34; i += 2) {
        if (i == 24) continue;
        sum += get16(frame, i);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

// A client message; options are written in this order: 53, 50, 54, then
// extra as given, then 255 unless end is false.
struct Msg {
    std::uint8_t type = 1;
    std::uint32_t xid = 0x1234abcd;
    std::uint16_t flags = 0;
    std::uint32_t ciaddr = 0;
    std::string chaddr;  // 16 bytes: the client's HIT
    std::optional<std::uint32_t> requested, serverId;
    bool typeOption = true;  // option 53 first in the options field
    Bytes extra;
    bool end = true;
    std::size_t minMessage = 300;  // padded with zeros up to this
};

inline Bytes clientFrame(const Msg& m) {
    Bytes f(42, 0);
    for (int i = 0; i < 6; ++i) f[i] = 0xff;
    const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (int i = 0; i < 6; ++i) f[6 + i] = mac[i];
    put16(f, 12, 0x0800);
    f[14] = 0x45;
    f[22] = 64;
    f[23] = 17;
    put32(f, 26, 0);
    put32(f, 30, 0xffffffff);
    put16(f, 34, 68);
    put16(f, 36, 67);
    Bytes d(240, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    put32(d, 4, m.xid);
    put16(d, 10, m.flags);
    put32(d, 12, m.ciaddr);
    for (std::size_t i = 0; i < 16 && i < m.chaddr.size(); ++i) d[28 + i] = static_cast<std::uint8_t>(m.chaddr[i]);
    put32(d, 236, 0x63825363);
    if (m.typeOption) {
        d.push_back(53);
        d.push_back(1);
        d.push_back(m.type);
    }
    auto addr = [&d](std::uint8_t code, std::uint32_t a) {
        d.push_back(code);
        d.push_back(4);
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(a >> s));
    };
    if (m.requested) addr(50, *m.requested);
    if (m.serverId) addr(54, *m.serverId);
    d.insert(d.end(), m.extra.begin(), m.extra.end());
    if (m.end) d.push_back(255);
    if (d.size() < m.minMessage) d.resize(m.minMessage, 0);
    f.insert(f.end(), d.begin(), d.end());
    put16(f, 16, static_cast<std::uint32_t>(f.size() - 14));
    put16(f, 38, static_cast<std::uint32_t>(f.size() - 34));
    put16(f, 24, ipChecksumApart(f));
    put16(f, 40, udpChecksumApart(f));
    return f;
}

// A server's answer as the client's switch would see it.
struct Answer {
    Bytes dstMac, srcMac;
    std::uint32_t srcIp = 0, dstIp = 0, srcPort = 0, dstPort = 0;
    std::uint8_t op = 0;
    std::uint32_t xid = 0, flags = 0, ciaddr = 0, yiaddr = 0, siaddr = 0;
    std::string chaddr;
    std::vector<std::uint8_t> optionOrder;
    std::map<std::uint8_t, Bytes> options;
    bool checksumsValid = false;
    std::size_t size = 0;

    std::uint8_t type() const { return options.count(53) ? options.at(53).at(0) : 0; }
    std::uint32_t opt32(std::uint8_t code) const {
        return options.count(code) && options.at(code).size() == 4 ? get32(options.at(code), 0) : 0;
    }
};

// Reads an answer frame (the test's own reading: at() throws on a short one).
inline Answer readAnswer(const Bytes& f) {
    Answer a;
    a.size = f.size();
    a.dstMac.assign(f.begin(), f.begin() + 6);
    a.srcMac.assign(f.begin() + 6, f.begin() + 12);
    a.srcIp = get32(f, 26);
    a.dstIp = get32(f, 30);
    a.srcPort = get16(f, 34);
    a.dstPort = get16(f, 36);
    a.op = f.at(42);
    a.xid = get32(f, 46);
    a.flags = get16(f, 52);
    a.ciaddr = get32(f, 54);
    a.yiaddr = get32(f, 58);
    a.siaddr = get32(f, 62);
    a.chaddr.assign(f.begin() + 70, f.begin() + 86);
    a.checksumsValid = get16(f, 40) == udpChecksumApart(f) && get16(f, 24) == ipChecksumApart(f) &&
                       get16(f, 16) == f.size() - 14 && get16(f, 38) == f.size() - 34;
    for (std::size_t i = 282; i < f.size() && f[i] != 255;) {
        if (f[i] == 0) {
            ++i;
            continue;
        }
        const std::uint8_t code = f.at(i), n = f.at(i + 1);
        a.optionOrder.push_back(code);
        a.options[code] = Bytes(f.begin() + static_cast<long>(i) + 2, f.begin() + static_cast<long>(i) + 2 + n);
        i += 2u + n;
    }
    return a;
}

inline std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string t;
    for (std::uint8_t c : b) {
        t += digits[c >> 4];
        t += digits[c & 15];
    }
    return t;
}

inline Bytes fromHex(const std::string& t) {
    Bytes b;
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) b.push_back(static_cast<std::uint8_t>(v(t[i]) << 4 | v(t[i + 1])));
    return b;
}

// A 16-byte HIT from its 32 hexadecimal digits.
inline std::string hitBytes(const std::string& hex) {
    const Bytes b = fromHex(hex);
    return std::string(b.begin(), b.end());
}

}  // namespace dhcpkit
