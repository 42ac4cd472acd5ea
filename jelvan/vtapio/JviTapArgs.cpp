/*
 * Turns a request into option and value pairs by appending to one vector, and leaves out a pair
 * whose field holds its unset value, so the tool sees just what was asked for.
 */
#include "JviTapArgs.h"

#include <cstdio>

#include "JprFmt.h"
#include "JviConfigText.h"

namespace jelvan {

std::vector<std::string> JviTapArgs::build(const std::string& toolPath, const JviTapRequest& rq,
                                           std::vector<std::string>* complaints) {
    std::vector<std::string> args{toolPath};
    if (!rq.name.empty()) args.insert(args.end(), {"--interface", rq.name});
    if (rq.tapFlags != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rq.tapFlags));
        args.insert(args.end(), {"--tap-flags", hex});
    }
    if (!rq.mac.empty()) {
        // A vector that is no MAC address (logged) sets none.
        const std::string mac = JviConfigText::macBin2Str(rq.mac);
        if (!mac.empty()) args.insert(args.end(), {"--mac", mac});
    }
    if (!rq.vip.is_unspecified()) {
        args.insert(args.end(), {"--ip", rq.vip.to_string()});
        int bits = rq.prefixLength;
        // Prefix 0, the default of a request, also lands here: it gives the complaint "bad
        // netmask: 0, use 32" and goes on as 32.
        if (bits < 1 || bits > 32) {
            if (complaints) {
                complaints->push_back(JprFmt("%s: ip %s: bad netmask: %d, use 32", "tap_suid_helper_exec",
                                             rq.vip.to_string(), bits)
                                          .str());
            }
            bits = 32;
        }
        // Added for a good prefix too, so an entry in complaints does not by itself mean a bad
        // one; it comes after the correction and shows the value passed on.
        if (complaints) {
            complaints->push_back(
                JprFmt("%s: netamsk: '%s' (%d)\n", "tap_suid_helper_exec", rq.vip.to_string(), bits).str());
        }
        args.insert(args.end(), {"--netmask", std::to_string(bits)});
    }
    if (rq.mtu != 0) args.insert(args.end(), {"--mtu", std::to_string(rq.mtu)});
    if (rq.linkState != 0) args.insert(args.end(), {"--link-state", rq.linkState == 1 ? "1" : "0"});
    return args;
}

}  // namespace jelvan
