#pragma once
// The values the virtual interface reports and the interface of the DHCP
// client that its driver starts.
#include <cstdint>
#include <memory>

namespace jelvan {

// The state of the virtual interface as the session sees it.
enum VifStateType : int {
    VIF_NONE = 0,         // entered by no operation
    VIF_OPENING = 1,      // the TAP device is open; the VIP is not yet on the system
    VIF_RESERVED_2 = 2,   // entered by no operation
    VIF_VIP_CONFIG = 3,   // the VIP from the configuration is on the system
    VIF_VIP_DHCP = 4,     // the VIP from DHCP is on the system
    VIF_CLOSED = 5,
    VIF_STATE_COUNT = 6,
};

// The DHCP client of a TAP interface without a configured VIP: it runs the
// system's DHCP client through the privileged helper on its own thread. The
// driver only holds it; it lives as long as the driver.
class JviDhcpClientIf {
public:
    using Ptr = std::shared_ptr<JviDhcpClientIf>;
    virtual ~JviDhcpClientIf() = default;
};

}  // namespace jelvan
