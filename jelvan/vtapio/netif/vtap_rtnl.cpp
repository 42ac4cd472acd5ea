// Changes to one interface by its index over rtnetlink: see vtap_rtnl.h.
#include "vtap_rtnl.h"

#include "vtap_nlwalk.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// An answer part of the kernel fits; one that does not is an error.
constexpr std::size_t kRecvBytes = 64 * 1024;

// A request under construction: the header, a fixed body, attributes.
class Request {
public:
    // The header's length stays 0 here, because attributes may still follow; exchange fills it in.
    Request(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodyLen) {
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        h.nlmsg_seq = 1;
        put(&h, sizeof h);
        put(body, bodyLen);
    }
    void attr(std::uint16_t type, const void* value, std::size_t len) {
        nlattr a{};
        a.nla_type = type;
        // The length counts header and value but not the padding put adds: a 6-byte MAC gives 10,
        // though it takes up 12 bytes.
        a.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + len);
        put(&a, sizeof a);
        put(value, len);
    }
    // A nested attribute: open it, add its attributes, close it.
    std::size_t open(std::uint16_t type) {
        // An offset and not a pointer, since adding attributes may move the vector's storage.
        const std::size_t at = mBytes.size();
        attr(type, nullptr, 0);
        return at;
    }
    void close(std::size_t at) {
        // Everything appended since open counts as nested, so close must come before any attribute
        // that belongs outside.
        const auto len = static_cast<std::uint16_t>(mBytes.size() - at);
        std::memcpy(mBytes.data() + at, &len, sizeof len);
    }
    // Sends it and reads the kernel's answer; dump parts go to onPart.
    template <class OnPart>
    int exchange(OnPart onPart, vtap_rtnl_fault* fault = nullptr, int fd = -1) {
        // Taken last, when the attributes are all in: an MTU request is 16 bytes of header, 16 of
        // ifinfomsg and 8 of attribute, 40 in all.
        const auto total = static_cast<std::uint32_t>(mBytes.size());
        std::memcpy(mBytes.data(), &total, sizeof total);
        // The plain function pointer cannot carry a capture, so onPart travels as arg; its address
        // holds because the call returns only after the last part.
        return vtap_rtnl_exchange(
            mBytes.data(), mBytes.size(),
            [](const unsigned char* data, std::size_t len, void* arg) { return (*static_cast<OnPart*>(arg))(data, len); },
            &onPart, fault, fd);
    }

private:
    void put(const void* p, std::size_t len) {
        const auto* b = static_cast<const unsigned char*>(p);
        if (len > 0) mBytes.insert(mBytes.end(), b, b + len);
        // Zero padding up to 4 bytes keeps the next item where the kernel looks for it.
        mBytes.resize(NLMSG_ALIGN(mBytes.size()), 0);
    }
    std::vector<unsigned char> mBytes;
};

// The kernel's answer to a request with NLM_F_ACK: 1 acknowledged, -1 an
// error (errno), 0 more to come.
int readAck(const unsigned char* data, std::size_t len) {
    // Messages of other types are skipped; a part without an acknowledgement gives 0, which makes
    // exchangeOn read the next one.
    vtap_nl_msgs msgs(data, len);
    vtap_nl_msg m;
    while (msgs.next(m)) {
        if (m.type == NLMSG_ERROR) return vtap_nl_error(m);
    }
    if (msgs.broken()) return errno = EPROTO, -1;
    return 0;
}

// Without NLM_F_CREATE this changes an existing link and makes none. change masks the bits of
// flags that apply, so 0 for both leaves the interface's flags alone.
Request linkMessage(int index, unsigned flags, unsigned change) {
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = index;
    ifi.ifi_flags = flags;
    ifi.ifi_change = change;
    return Request(RTM_NEWLINK, NLM_F_ACK, &ifi, sizeof ifi);
}

// addr comes in host order and goes out in network order. Giving the same local and peer address
// describes an ordinary, not point-to-point, address.
Request addrMessage(std::uint16_t type, std::uint16_t flags, int index, std::uint32_t addr, int prefix) {
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
    ifa.ifa_index = static_cast<unsigned>(index);
    Request rq(type, static_cast<std::uint16_t>(NLM_F_ACK | flags), &ifa, sizeof ifa);
    const std::uint32_t net = htonl(addr);
    rq.attr(IFA_LOCAL, &net, sizeof net);
    rq.attr(IFA_ADDRESS, &net, sizeof net);
    return rq;
}

int ack(Request& rq) { return rq.exchange(readAck); }

}  // namespace

int vtap_link_set_up(int index, bool up) {
    Request rq = linkMessage(index, up ? IFF_UP : 0, IFF_UP);
    return ack(rq);
}

int vtap_link_set_mtu(int index, std::uint32_t mtu) {
    Request rq = linkMessage(index, 0, 0);
    rq.attr(IFLA_MTU, &mtu, sizeof mtu);
    return ack(rq);
}

int vtap_link_set_mac(int index, const unsigned char mac[6]) {
    Request rq = linkMessage(index, 0, 0);
    rq.attr(IFLA_ADDRESS, mac, 6);
    return ack(rq);
}

int vtap_link_ipv6_addr_gen_none(int index) {
    Request rq = linkMessage(index, 0, 0);
    // The mode sits two levels deep, under the address family within IFLA_AF_SPEC. Its attribute
    // has length 5 padded to 8, so the inner nest closes at 12 and the outer at 16.
    const std::size_t spec = rq.open(IFLA_AF_SPEC);
    const std::size_t inet6 = rq.open(AF_INET6);
    const std::uint8_t mode = IN6_ADDR_GEN_MODE_NONE;
    rq.attr(IFLA_INET6_ADDR_GEN_MODE, &mode, sizeof mode);
    rq.close(inet6);
    rq.close(spec);
    return ack(rq);
}

int vtap_v4_addr_add(int index, std::uint32_t addr, int prefix) {
    // With these flags, adding an address that is already there succeeds instead of failing with
    // EEXIST.
    Request rq = addrMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, addr, prefix);
    if (prefix < 31) {
        const std::uint32_t bcast = htonl(addr | (prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix)));
        rq.attr(IFA_BROADCAST, &bcast, sizeof bcast);
    }
    return ack(rq);
}

int vtap_v4_addr_del(int index, std::uint32_t addr, int prefix) {
    Request rq = addrMessage(RTM_DELADDR, 0, index, addr, prefix);
    return ack(rq);
}

// Appends to out without clearing it, so that the parts of one dump add up.
int vtap_v4_addrs_parse(const unsigned char* data, std::size_t len, std::vector<vtap_v4_addr>& out) {
    return vtap_nl_dump_batch(data, len, [&](const vtap_nl_msg& m) {
        if (m.type != RTM_NEWADDR) return 0;
        if (m.bodyLen < sizeof(ifaddrmsg)) return errno = EPROTO, -1;
        ifaddrmsg ifa;
        std::memcpy(&ifa, m.body, sizeof ifa);
        bool local = false, address = false;
        std::uint32_t addrLocal = 0, addrAddress = 0;
        vtap_nl_attrs attrs = vtap_nl_attrs::after(m, sizeof ifa);
        vtap_nl_attr a;
        while (attrs.next(a)) {
            // An IPv4 address is 4 bytes, no more and no less.
            if (a.len != sizeof addrLocal) continue;
            if (a.type == IFA_LOCAL) local = vtap_nl_attr_u32(a, addrLocal);
            if (a.type == IFA_ADDRESS) address = vtap_nl_attr_u32(a, addrAddress);
        }
        // Checked before the push, so a message with broken attributes adds no address.
        if (attrs.broken()) return errno = EPROTO, -1;
        if (ifa.ifa_family == AF_INET && (local || address)) {
            // IFA_LOCAL is our end and IFA_ADDRESS the peer's on a point-to-point link; when only
            // one came, it serves for both.
            const std::uint32_t mine = ntohl(local ? addrLocal : addrAddress);
            const std::uint32_t peer = ntohl(address ? addrAddress : addrLocal);
            out.push_back(vtap_v4_addr{static_cast<int>(ifa.ifa_index), mine, ifa.ifa_prefixlen, peer});
        }
        return 0;
    });
}

int vtap_v4_addrs(std::vector<vtap_v4_addr>& out, vtap_rtnl_fault* fault, int fd) {
    // After a failure out may still hold the addresses of the parts read before it.
    out.clear();
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    Request rq(RTM_GETADDR, NLM_F_DUMP, &ifa, sizeof ifa);
    return rq.exchange([&](const unsigned char* data, std::size_t len) { return vtap_v4_addrs_parse(data, len, out); },
                       fault, fd);
}

namespace {

int exchangeOn(int fd, const void* request, std::size_t len,
               int (*onPart)(const unsigned char* data, std::size_t len, void* arg), void* arg,
               vtap_rtnl_fault* fault) {
    vtap_rtnl_fault ignored;
    // Lets the code below record the fault without asking each time whether the caller wants it.
    vtap_rtnl_fault& at = fault != nullptr ? *fault : ignored;
    at = vtap_rtnl_fault::none;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request, len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(len)) {
        at = vtap_rtnl_fault::send;
        return -1;
    }
    std::vector<unsigned char> buf(kRecvBytes);
    // Interrupted reads and parts from other senders use up tries too, so the loop ends even under
    // a flood of them.
    for (int part = 0; part < vtap_rtnl_max_parts; ++part) {
        sockaddr_nl from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC makes recvfrom give the part's real length even when it did not fit, which the
        // size check below relies on.
        const ssize_t n =
            ::recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            at = vtap_rtnl_fault::receive;
            return -1;
        }
        // Only the kernel speaks for the system's interfaces.
        if (from.nl_pid != 0) continue;
        if (n == 0) {
            at = vtap_rtnl_fault::closed;
            return errno = ENODATA, -1;
        }
        if (static_cast<std::size_t>(n) > buf.size()) {
            at = vtap_rtnl_fault::receive;
            return errno = EMSGSIZE, -1;
        }
        const int done = onPart(buf.data(), static_cast<std::size_t>(n), arg);
        // onPart's 1 for a finished answer becomes our 0, and its 0 goes round for another part.
        if (done < 0) at = vtap_rtnl_fault::reply;
        if (done != 0) return done > 0 ? 0 : -1;
    }
    at = vtap_rtnl_fault::parts;
    return errno = EOVERFLOW, -1;
}

}  // namespace

int vtap_rtnl_exchange(const void* request, std::size_t len,
                       int (*onPart)(const unsigned char* data, std::size_t len, void* arg), void* arg,
                       vtap_rtnl_fault* fault, int fd) {
    // The caller's socket stays open, whatever the outcome.
    if (fd >= 0) return exchangeOn(fd, request, len, onPart, arg, fault);
    const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) {
        if (fault != nullptr) *fault = vtap_rtnl_fault::send;
        return -1;
    }
    const int rc = exchangeOn(s, request, len, onPart, arg, fault);
    // Saved because close may overwrite the errno the caller is to see.
    const int err = errno;
    ::close(s);
    errno = err;
    return rc;
}
