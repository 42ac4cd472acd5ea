#pragma once
// What a sack needs of the association (link) that protects it, and what the
// receiving side needs to find one: the link class of the packet router
// implements JioLinkIf, its node manager JioSpiLookup. Everything here runs
// on the "PIF Facade" thread (a vault taken from it may be used elsewhere:
// its outbound state has a lock of its own).
#include <cstdint>
#include <memory>

#include "JioAddr.h"
#include "JipHIT.h"
#include "JipKeyVault.h"

namespace jelvan {

class JioLinkIf {
public:
    using ConstPtr = std::shared_ptr<const JioLinkIf>;

    JioLinkIf() = default;
    JioLinkIf(const JioLinkIf&) = delete;
    JioLinkIf& operator=(const JioLinkIf&) = delete;
    virtual ~JioLinkIf() = default;

    // The association's keys, SPIs and suite; empty until it has keys.
    virtual JipKeyVault::ConstPtr refFsmKeyVaultPtr() const = 0;
    // The own identity's HIT and the peer node's HIT.
    virtual const JipHIT::ConstPtr& refMyHITPtr() const = 0;
    virtual const JipHIT::ConstPtr& refPeerHITPtr() const = 0;
    // The second of the peer's three protocol version numbers, as its node
    // last learnt it (0 until known): below 20 the peer cannot reassemble.
    virtual std::uint8_t getPeerVerMinor() const = 0;
    // A protected message from the peer arrived on this link (it is alive).
    virtual int recvSackFromPeer() const = 0;
    // The peer was heard at addr by a sack that verified: refresh it in the
    // node's most recently used addresses.
    virtual void refreshPeerAddr(const JioAddr::Ptr& addr) const = 0;
};

class JioSpiLookup {
public:
    JioSpiLookup() = default;
    JioSpiLookup(const JioSpiLookup&) = delete;
    JioSpiLookup& operator=(const JioSpiLookup&) = delete;
    virtual ~JioSpiLookup() = default;

    // The link whose inbound SPI is spi (bit 31 clear), or empty.
    virtual JioLinkIf::ConstPtr findLinkBySpiIn(std::uint32_t spi) const = 0;
};

}  // namespace jelvan
