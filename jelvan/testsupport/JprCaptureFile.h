#pragma once
// Test support: the UDP datagrams of a capture file (pcapng as dumpcap
// writes it, or classic pcap; Ethernet, IPv4), read from the bytes without
// tshark, whose start alone takes seconds on a loaded machine: a wait that
// polls a growing capture reads it here. Every length is checked before it
// is read; a block that is still being written ends the reading, and so does
// anything that is not a capture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "JprTestDir.h"

namespace jelvan {
namespace testsupport {

struct UdpDatagram {
    std::string src, dst;  // dotted IPv4 addresses
    std::uint16_t srcPort = 0, dstPort = 0;
    std::uint16_t udpLength = 0;  // the UDP header's length field: header and payload
    std::string payload;  // shorter than udpLength - 8 when the frame was cut or fragmented
    bool whole() const { return payload.size() + 8 == udpLength; }
};

class CaptureFile {
public:
    explicit CaptureFile(const std::string& path) : mBytes(readFile(path)) {}

    std::vector<UdpDatagram> udp() {
        mOut.clear();
        if (u32at(0, false) == 0x0A0D0D0Au) {
            readPcapng();
        } else {
            readPcap();
        }
        return std::move(mOut);
    }

private:
    bool has(std::size_t off, std::size_t n) const { return off <= mBytes.size() && n <= mBytes.size() - off; }
    std::uint8_t at(std::size_t off) const { return static_cast<std::uint8_t>(mBytes[off]); }
    std::uint32_t u32at(std::size_t off, bool big) const {
        if (!has(off, 4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{at(off + (big ? 3 - i : i))} << (8 * i);
        return v;
    }
    std::uint16_t u16at(std::size_t off, bool big) const {
        if (!has(off, 2)) return 0;
        return big ? static_cast<std::uint16_t>(at(off) << 8 | at(off + 1))
                   : static_cast<std::uint16_t>(at(off + 1) << 8 | at(off));
    }

    void readPcapng() {
        bool big = false;
        std::vector<std::uint16_t> linkTypes;
        for (std::size_t off = 0; has(off, 12);) {
            if (u32at(off, false) == 0x0A0D0D0Au) {  // a section: its own byte order and interfaces
                big = u32at(off + 8, false) != 0x1A2B3C4Du;
                linkTypes.clear();
            }
            const std::uint32_t type = u32at(off, big), len = u32at(off + 4, big);
            if (len < 12 || !has(off, len)) return;
            if (type == 1 && len >= 20) linkTypes.push_back(u16at(off + 8, big));
            if (type == 6 && len >= 32) {
                const std::uint32_t ifId = u32at(off + 8, big), caplen = u32at(off + 20, big);
                if (ifId < linkTypes.size() && linkTypes[ifId] == 1 && caplen <= len - 32) ethernet(off + 28, caplen);
            }
            off += len;
        }
    }
    void readPcap() {
        const std::uint32_t magic = u32at(0, false);
        const bool little = magic == 0xA1B2C3D4u || magic == 0xA1B23C4Du;
        const bool big = magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u;
        if ((!little && !big) || u32at(20, big) != 1) return;
        for (std::size_t off = 24; has(off, 16);) {
            const std::uint32_t caplen = u32at(off + 8, big);
            if (!has(off + 16, caplen)) return;
            ethernet(off + 16, caplen);
            off += 16 + caplen;
        }
    }
    // One frame: kept when it is a whole IPv4 UDP datagram (or the first
    // fragment of one, whose UDP header names the whole).
    void ethernet(std::size_t off, std::size_t len) {
        if (len < 14 + 20 || u16at(off + 12, true) != 0x0800) return;
        const std::size_t ip = off + 14, ihl = (at(ip) & 0x0F) * 4u;
        if ((at(ip) >> 4) != 4 || ihl < 20 || at(ip + 9) != 17 || len < 14 + ihl + 8) return;
        if ((u16at(ip + 6, true) & 0x1FFF) != 0) return;  // a later fragment: no UDP header
        const std::size_t udp = ip + ihl;
        UdpDatagram d;
        d.udpLength = u16at(udp + 4, true);
        if (d.udpLength < 8) return;
        const std::size_t n = std::min<std::size_t>(d.udpLength, len - 14 - ihl) - 8;
        d.src = dotted(ip + 12);
        d.dst = dotted(ip + 16);
        d.srcPort = u16at(udp, true);
        d.dstPort = u16at(udp + 2, true);
        d.payload = mBytes.substr(udp + 8, n);
        mOut.push_back(std::move(d));
    }
    std::string dotted(std::size_t off) const {
        return std::to_string(at(off)) + "." + std::to_string(at(off + 1)) + "." + std::to_string(at(off + 2)) + "." +
               std::to_string(at(off + 3));
    }

    std::string mBytes;
    std::vector<UdpDatagram> mOut;
};

inline std::vector<UdpDatagram> udpOfCaptureFile(const std::string& path) { return CaptureFile(path).udp(); }

}  // namespace testsupport
}  // namespace jelvan
