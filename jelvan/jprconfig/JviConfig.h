#pragma once
// The configuration of one virtual (TAP) interface: its name, its MAC address
// (the first six bytes of the own HIT), its VIP with prefix length and its
// MTU. Beside it, the check and the explanation of the privilege that the TAP
// helper programs need.
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JipHIT.h"

namespace jelvan {

class JviConfig {
public:
    static constexpr std::size_t sMACADDR_SIZE_IN_BYTES = 6;
    // The MTU of an interface configured without one.
    static constexpr std::uint16_t kDefaultMtu = 1500;

    // An MTU of 0 becomes kDefaultMtu.
    JviConfig(const std::string& name, const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength,
              const std::vector<std::uint8_t>& mac, std::uint16_t mtu);
    JviConfig(const JviConfig&) = default;
    JviConfig& operator=(const JviConfig&) = default;
    virtual ~JviConfig();

    const std::string& getName() const { return mName; }
    const std::vector<std::uint8_t>& getMacAddr() const { return mMacAddr; }
    // 0.0.0.0 when the VIP is to come from DHCP.
    const boost::asio::ip::address_v4& getVIP() const { return mVIP; }
    std::uint8_t getPrefixLength() const { return mPrefixLength; }
    std::uint16_t getMTU() const { return mMTU; }

    // The first six bytes of the HIT, unchanged (no locally-administered or
    // multicast bit is touched).
    static std::vector<std::uint8_t> hit2Mac(const std::shared_ptr<const JipHIT>& hit);

    // Whether the TAP configuration helper can configure the device: true for
    // an effective user id 0, else the helper must be owned by user 0 and
    // carry the set-user-id bit. Logs why when false.
    static bool checkTapPrivilege();
    // The same check of the helper at helperPath for a process whose
    // effective user id is effectiveUid.
    static bool checkTapPrivilege(const std::string& helperPath, unsigned int effectiveUid);
    // How the user gives the helper programs their privilege.
    static std::string getStrTapPrivilegeHowTo();
    static std::string getStrTapPrivilegeHowTo(const std::string& programDir);

private:
    std::string mName;
    std::vector<std::uint8_t> mMacAddr;
    boost::asio::ip::address_v4 mVIP;
    std::uint8_t mPrefixLength;
    std::uint16_t mMTU;
};

}  // namespace jelvan
