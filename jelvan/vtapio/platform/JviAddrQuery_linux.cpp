// The address dump over rtnetlink, and a TAP descriptor's interface.
#include <errno.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "JprLog.h"
#include "JprText.h"
#include "JviAddrQuery.h"
#include "vtap_rtnl.h"

namespace jelvan {

bool JviAddrQuery::holders(const boost::asio::ip::address_v4& vip, std::vector<JviAddrHolder>& out) {
    out.clear();
    std::vector<vtap_v4_addr> addrs;
    vtap_rtnl_fault fault = vtap_rtnl_fault::none;
    if (vtap_v4_addrs(addrs, &fault) != 0) {
        switch (fault) {
            case vtap_rtnl_fault::none:
            case vtap_rtnl_fault::send:
                JLOG_WARNING("cannot ask for the interfaces' addresses: %s", getStrError(errno));
                break;
            case vtap_rtnl_fault::receive:
                JLOG_WARNING("the interfaces' addresses did not come: %s", getStrError(errno));
                break;
            case vtap_rtnl_fault::closed:
                JLOG_WARNING("the interfaces' addresses did not come: %s", "end of stream");
                break;
            case vtap_rtnl_fault::reply:
                JLOG_WARNING("the interfaces' addresses came garbled or refused");
                break;
            case vtap_rtnl_fault::parts:
                JLOG_WARNING("the interfaces' addresses did not end within %d batches", vtap_rtnl_max_parts);
                break;
        }
        return false;
    }
    // An interface holds the VIP as its own address or as the other end's,
    // and counts once however many prefixes it has it with.
    const std::uint32_t want = vip.to_uint();
    std::vector<std::uint32_t> indexes;
    for (const vtap_v4_addr& a : addrs) {
        const auto index = static_cast<std::uint32_t>(a.index);
        if (a.addr != want && a.peer != want) continue;
        if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
    }
    for (const std::uint32_t index : indexes) {
        char name[IF_NAMESIZE] = {};
        JviAddrHolder h;
        h.index = index;
        if (::if_indextoname(index, name) != nullptr) h.name = name;
        out.push_back(h);
    }
    return true;
}

std::uint32_t JviAddrQuery::tapIndex(int fd) {
    ifreq ifr{};
    if (fd < 0 || ::ioctl(fd, TUNGETIFF, &ifr) != 0) return 0;
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    // The descriptor holds the interface, so its name cannot pass to another
    // one between these two calls (only root could rename it meanwhile).
    return ::if_nametoindex(ifr.ifr_name);
}

}  // namespace jelvan
