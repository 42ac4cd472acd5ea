// The interface list from getifaddrs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "JioNetLink.h"
#include "JprLog.h"

namespace jelvan {

JioNetLink::~JioNetLink() = default;

int JioNetLink::getMyAddrs(AddrV4List& out) const {
    struct ifaddrs* list = nullptr;
    const int rc = ::getifaddrs(&list);
    // Nothing has been appended to out when this returns, and on failure there is no list to free.
    if (rc != 0) {
        // errno is copied first because the log call may overwrite it.
        const int err = errno;
        JLOG_NOTICE("getifaddrs() failed with errno =  %d %s \n", err, std::strerror(err));
        return rc;
    }
    AddrV4List found;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
        auto addr = std::make_shared<boost::asio::ip::address_v4>(ntohl(sin->sin_addr.s_addr));
        if (!addr) {
            JLOG_NOTICE("unable to create My Address object.\n");
            continue;
        }
        if (addr->to_uint() != 0) found.push_back(addr);
    }
    ::freeifaddrs(list);
    // Splicing moves the nodes behind the caller's entries without copying them.
    out.splice(out.end(), found);
    return 0;
}

}  // namespace jelvan
