/*
 * Turns a MAC address and a whole interface configuration into text through one shared hex
 * formatter; the standalone MAC form checks the length first, while the configuration line prints
 * as many bytes as it is given.
 */
#include "JviConfigText.h"

#include <cstdio>
#include <sstream>

#include "JprLog.h"

namespace jelvan {

namespace {

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Room for two digits and the terminating zero: byte 0x0a gives "0a", with the leading zero
    // kept by %02x.
    char two[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        if (i > 0) text += ':';
        text += two;
    }
    return text;
}

}  // namespace

std::string JviConfigText::macBin2Str(const std::vector<std::uint8_t>& mac) {
    if (mac.size() != JviConfig::sMACADDR_SIZE_IN_BYTES) {
        JLOG_WARNING("bad buffer for MAC address (%d)", static_cast<int>(mac.size()));
        return std::string();
    }
    return hexBytes(mac);
}

void JviConfigText::toStream(const JviConfig& cfg, std::ostream& os) {
    os << cfg.getName() << ": mtu " << cfg.getMTU() << "\tinet " << cfg.getVIP().to_string() << "/"
       << static_cast<int>(cfg.getPrefixLength()) << ";  mac " << hexBytes(cfg.getMacAddr()) << ".\n";
}

std::string JviConfigText::toString(const JviConfig& cfg) {
    std::ostringstream os;
    toStream(cfg, os);
    return os.str();
}

}  // namespace jelvan
