#pragma once
// HMAC and HMAC_2 of HIP packets (RFC 5201 sections 5.2.10, 5.2.11), keyed
// with the association's HIP integrity keys: MD5 for suites 3 and 6, SHA-1
// otherwise, over the packet's authentication dump (JipPacket::dump4AUTH).
// The first check of a received value is kept in the value.
#include <cstdint>
#include <vector>

#include "JipHostID.h"
#include "JipKeyVault.h"
#include "JipPacket.h"
#include "JtvVal_HMAC.h"
#include "JtvVal_HMAC_2.h"

namespace jelvan {

class JhcHmac {
public:
    // The HMAC of the packet for HMAC_2 (with the host identity inserted) when
    // hostId is given, else for HMAC; out must hold 64 bytes and is cut to the
    // MAC's size. False (logged) on failure.
    static bool generateHMAC(const JipHostID::ConstPtr& hostId, const JipPacket& packet, const std::uint8_t* key,
                             std::size_t keyLen, std::int32_t suite, std::vector<std::uint8_t>& out);

    // Over the packet as it stands (every lower parameter in place), with
    // the own HIP integrity key; empty on failure. HMAC_2 takes the sender's
    // own host identity.
    static JtvVal_HMAC::Ptr createHMAC(const JipPacket& packet, const JipKeyVault& vault);
    static JtvVal_HMAC_2::Ptr createHMAC_2(const JipHostID::ConstPtr& me, const JipPacket& packet,
                                           const JipKeyVault& vault);

    // Checks a received value with the peer's HIP integrity key (HMAC_2 with
    // the peer's host identity); the MAC is compared in constant time and the
    // leading zero bytes of an MD5 value are not compared.
    static bool isValid(const JtvVal_HMAC& value, const JipPacket& packet, const JipKeyVault& vault);
    static bool isValid(const JtvVal_HMAC_2& value, const JipHostID::ConstPtr& peer, const JipPacket& packet,
                        const JipKeyVault& vault);
};

}  // namespace jelvan
