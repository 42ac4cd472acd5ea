/*
 * Stores the settings of one virtual interface, takes a MAC address from a HIT and words the shell
 * command that gives the helper programs their privilege.
 */
#include "JviConfig.h"

#include <boost/filesystem/path.hpp>

#include "JprFmt.h"
#include "JpsPaths.h"

namespace jelvan {

JviConfig::JviConfig(const std::string& name, const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength,
                     const std::vector<std::uint8_t>& mac, std::uint16_t mtu)
    : mName(name), mMacAddr(mac), mVIP(vip), mPrefixLength(prefixLength), mMTU(mtu == 0 ? kDefaultMtu : mtu) {}

JviConfig::~JviConfig() = default;

// Dereferences hit without a check, so it must not be null.
std::vector<std::uint8_t> JviConfig::hit2Mac(const std::shared_ptr<const JipHIT>& hit) {
    return std::vector<std::uint8_t>(hit->data(), hit->data() + sMACADDR_SIZE_IN_BYTES);
}

std::string JviConfig::getStrTapPrivilegeHowTo() { return getStrTapPrivilegeHowTo(JpsUtils::getExeDirPath().string()); }

std::string JviConfig::getStrTapPrivilegeHowTo(const std::string& programDir) {
    // chown precedes chmod because a change of owner clears the set-user-id bit; in the other
    // order the helpers would end up without it.
    return JprFmt("Insufficient Privilege for TAP configuration;\n\nPlease run:\n\n\tsudo sh -c 'cd %s && chown 0:0 "
                  "qubrix-service-config qubrix-tap-config qubrix-dhcpc && chmod u+s qubrix-service-config "
                  "qubrix-tap-config qubrix-dhcpc'\n",
                  programDir)
        .str();
}

}  // namespace jelvan
