#pragma once
// The text forms of an interface configuration that go into the TAP tool's
// arguments and into log lines.
#include <ostream>
#include <string>
#include <vector>

#include "JviConfig.h"

namespace jelvan {

class JviConfigText {
public:
    // Six bytes as "0a:1b:2c:3d:4e:5f"; any other length logs
    // "bad buffer for MAC address (%d)" and gives "".
    static std::string macBin2Str(const std::vector<std::uint8_t>& mac);
    // "tap0: mtu 1500\tinet 203.0.113.7/24;  mac 0a:1b:2c:3d:4e:5f.\n"
    static void toStream(const JviConfig& cfg, std::ostream& os);
    static std::string toString(const JviConfig& cfg);
};

}  // namespace jelvan
