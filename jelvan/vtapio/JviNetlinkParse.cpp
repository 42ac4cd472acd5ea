#include "JviNetlinkParse.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "vtap_nlwalk.h"

namespace jelvan {

namespace {

// Whether an IPv4 address message names the address, as its own or as the
// other end's; the message walk of the set-uid tools reads the bytes.
bool namesAddress(const vtap_nl_msg& m, const std::uint8_t vip[4], std::uint32_t ifIndex) {
    if (m.bodyLen < sizeof(ifaddrmsg)) return false;
    ifaddrmsg ifa;
    std::memcpy(&ifa, m.body, sizeof ifa);
    if (ifa.ifa_family != AF_INET || (ifIndex != 0 && ifa.ifa_index != ifIndex)) return false;
    vtap_nl_attrs attrs = vtap_nl_attrs::after(m, sizeof ifa);
    vtap_nl_attr a;
    while (attrs.next(a)) {
        if ((a.type == IFA_LOCAL || a.type == IFA_ADDRESS) && a.len == 4 && std::memcmp(a.value, vip, 4) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool JviNetlinkParse::removesAddress(const std::uint8_t* data, std::size_t len, const std::uint8_t vipBytes[4],
                                     std::uint32_t ifIndex) {
    vtap_nl_msgs msgs(data, len);
    vtap_nl_msg m;
    while (msgs.next(m)) {
        if (m.type == RTM_DELADDR && namesAddress(m, vipBytes, ifIndex)) return true;
    }
    return false;
}

}  // namespace jelvan
