#pragma once
// Opening and configuring the TAP interface through the set-uid tool
// qubrix-tap-config in the daemon's program directory: the daemon runs as
// the user and may do neither itself. Each tool run is synchronous on the
// caller's thread ("VIF Facade"): a temporary file for the name the tool
// prints, a socket pair whose far end is the tool's descriptor 3 for the
// open TAP descriptor, an empty environment and a fixed argument vector.
// The temporary file is removed and our end of the pair closed after every
// run, whatever its outcome. A failed run is a negative result for the
// caller, never an exception: the facade turns it into its closed state.
#include <string>

#include "JviConfig.h"
#include "JviTapArgs.h"

namespace jelvan {

class JviTapImpl_unix {
public:
    // Makes a new TAP interface as cfg says and returns its descriptor (close
    // on exec), or a negative value. Fills in the device name and the MAC
    // address when cfg left them empty; differing ones are logged and cfg's
    // are kept. A name of more than 16 characters fails with EINVAL at once.
    // With vnetHdr the tool is asked for a TAP whose frames carry a
    // virtio-net header (IFF_VNET_HDR); an older tool may ignore that. On a
    // failure, why (when given) says what the tool said, else what failed.
    static int openVTap(JviConfig& cfg, bool vnetHdr = false, std::string* why = nullptr);
    // What the descriptor of a TAP offers: whether its frames carry the
    // virtio-net header, and whether checksum and TCPv4 segmentation
    // offloads (TUNSETOFFLOAD, which needs no privilege) were turned on.
    struct Offloads {
        bool vnetHdr = false;
        bool tso = false;
    };
    // Asks the descriptor's flags, and with the header turns the offloads on
    // when wanted; a failure is logged and leaves them off.
    static Offloads enableOffloads(int fd, bool want);
    // Puts cfg's VIP and prefix on the named interface again: 0, or the
    // failure of the tool run (why: what the tool said).
    static int vtap_set_ipaddr(const JviConfig& cfg, std::string* why = nullptr);
    // vtap_set_ipaddr; the descriptor is not used.
    static int setVipAddr(int fd, const JviConfig& cfg, std::string* why = nullptr);
};

// One run of the tool with the options of rq: 0 or -1 (logged). With
// outName the name the tool printed is read back, and with outFd as well
// the descriptor it sent over descriptor 3 is received (with tap flags).
// What the tool says on its standard error is logged; when its run fails,
// outSaid (when given) gets its message (JviHelperText::said).
int tap_suid_helper_exec(const JviTapRequest& rq, int* outFd, std::string* outName, std::string* outSaid = nullptr);

}  // namespace jelvan
