// The address dump over rtnetlink, and a TAP descriptor's interface.
#include <errno.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "JprLog.h"
#include "JprText.h"
#include "JviAddrQuery.h"
#include "JviNetlinkParse.h"

namespace jelvan {

namespace {

// One read takes a batch of the dump's answer.
constexpr std::size_t kDumpBatchBytes = 32768;
// A dump longer than this many batches is not waited for (an interface list
// of thousands of addresses): the answer is then "cannot say".
constexpr int kDumpBatchesMax = 256;

struct NlSocket {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ~NlSocket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool JviAddrQuery::holders(const boost::asio::ip::address_v4& vip, std::vector<JviAddrHolder>& out) {
    out.clear();
    NlSocket nl;
    if (nl.fd < 0) {
        JLOG_WARNING("cannot ask for the interfaces' addresses: %s", getStrError(errno));
        return false;
    }
    struct {
        nlmsghdr hdr;
        ifaddrmsg msg;
    } rq{};
    rq.hdr.nlmsg_len = sizeof rq;
    rq.hdr.nlmsg_type = RTM_GETADDR;
    rq.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    rq.hdr.nlmsg_seq = 1;
    rq.msg.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &rq, sizeof rq, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        JLOG_WARNING("cannot ask for the interfaces' addresses: %s", getStrError(errno));
        return false;
    }
    const auto bytes = vip.to_bytes();
    std::vector<std::uint32_t> indexes;
    std::vector<std::uint8_t> buf(kDumpBatchBytes);
    for (int batch = 0; batch < kDumpBatchesMax; ++batch) {
        sockaddr_nl from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(nl.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            JLOG_WARNING("the interfaces' addresses did not come: %s", n < 0 ? getStrError(errno) : "end of stream");
            return false;
        }
        // Only the kernel speaks for the system's addresses.
        if (from.nl_pid != 0) continue;
        const JviNetlinkParse::DumpBatch got =
            JviNetlinkParse::addressHolders(buf.data(), static_cast<std::size_t>(n), bytes.data(), indexes);
        if (got.failed) {
            JLOG_WARNING("the interfaces' addresses came garbled or refused");
            return false;
        }
        if (!got.done) continue;
        for (const std::uint32_t index : indexes) {
            char name[IF_NAMESIZE] = {};
            JviAddrHolder h;
            h.index = index;
            if (::if_indextoname(index, name) != nullptr) h.name = name;
            out.push_back(h);
        }
        return true;
    }
    JLOG_WARNING("the interfaces' addresses did not end within %d batches", kDumpBatchesMax);
    return false;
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
