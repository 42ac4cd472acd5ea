#pragma once
// Reads a batch of rtnetlink messages (as the kernel sends them to the VIP
// monitor) and tells whether one of them removes the watched IPv4 address.
// Pure and bounded: every length is checked before it is read, and a batch
// that runs out of bytes ends the reading, never the process.
#include <cstddef>
#include <cstdint>

namespace jelvan {

class JviNetlinkParse {
public:
    // vipBytes: the address in network order, as it travels. ifIndex 0
    // matches any interface.
    static bool removesAddress(const std::uint8_t* data, std::size_t len, const std::uint8_t vipBytes[4],
                               std::uint32_t ifIndex);
};

}  // namespace jelvan
