// The tun/tap links over rtnetlink: see vtap_tunlinks.h.
#include "vtap_tunlinks.h"

#include "vtap_rtnl.h"

#include <errno.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::size_t align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// A bounded walk over netlink attributes: each call yields the next one
// whose header and value lie inside the span.
struct AttrWalk {
    const unsigned char* data;
    std::size_t len;
    std::size_t off = 0;
    bool broken = false;

    bool next(unsigned& type, const unsigned char*& value, std::size_t& valueLen) {
        if (off >= len) return false;
        if (len - off < sizeof(nlattr)) return broken = true, false;
        nlattr a;
        std::memcpy(&a, data + off, sizeof a);
        if (a.nla_len < sizeof(nlattr) || a.nla_len > len - off) return broken = true, false;
        type = a.nla_type & NLA_TYPE_MASK;
        value = data + off + sizeof(nlattr);
        valueLen = a.nla_len - sizeof(nlattr);
        const std::size_t step = align4(a.nla_len);
        off = step > len - off ? len : off + step;
        return true;
    }
};

bool readU32(const unsigned char* value, std::size_t valueLen, std::uint32_t& out) {
    if (valueLen < sizeof out) return false;
    std::memcpy(&out, value, sizeof out);
    return true;
}

// IFLA_INFO_DATA of a tun link: its type, owner and group.
bool readTunData(const unsigned char* data, std::size_t len, vtap_tun_link& link) {
    AttrWalk w{data, len};
    unsigned type;
    const unsigned char* value;
    std::size_t valueLen;
    while (w.next(type, value, valueLen)) {
        std::uint32_t v = 0;
        if (type == IFLA_TUN_OWNER && readU32(value, valueLen, v)) link.owner = static_cast<long>(v);
        if (type == IFLA_TUN_GROUP && readU32(value, valueLen, v)) link.group = static_cast<long>(v);
        if (type == IFLA_TUN_TYPE && valueLen >= 1) link.tap = value[0] == IFF_TAP;
        if (type == IFLA_TUN_PERSIST && valueLen >= 1) link.persist = value[0] != 0;
        if (type == IFLA_TUN_NUM_QUEUES && readU32(value, valueLen, v)) link.queues = static_cast<long>(v);
    }
    return !w.broken;
}

// IFLA_LINKINFO: whether the kind is "tun", and its data.
bool readLinkInfo(const unsigned char* data, std::size_t len, vtap_tun_link& link, bool& isTun) {
    AttrWalk w{data, len};
    unsigned type;
    const unsigned char* value;
    std::size_t valueLen;
    const unsigned char* tunData = nullptr;
    std::size_t tunDataLen = 0;
    while (w.next(type, value, valueLen)) {
        if (type == IFLA_INFO_KIND) {
            // "tun" with its terminating zero; nothing else matches.
            isTun = valueLen >= 4 && std::memcmp(value, "tun", 4) == 0;
        } else if (type == IFLA_INFO_DATA) {
            tunData = value;
            tunDataLen = valueLen;
        }
    }
    if (w.broken) return false;
    return !isTun || tunData == nullptr || readTunData(tunData, tunDataLen, link);
}

// One RTM_NEWLINK body: 0 not a tun link, 1 a tun link (in link), -1 broken.
int readLink(const unsigned char* body, std::size_t len, vtap_tun_link& link) {
    if (len < sizeof(ifinfomsg)) return -1;
    link = vtap_tun_link{};
    link.owner = -1;
    link.group = -1;
    link.queues = -1;
    ifinfomsg ifi;
    std::memcpy(&ifi, body, sizeof ifi);
    link.index = ifi.ifi_index;
    bool isTun = false, named = false;
    // The header is 16 bytes, a multiple of 4: the attributes follow it.
    AttrWalk w{body + sizeof(ifinfomsg), len - sizeof(ifinfomsg)};
    unsigned type;
    const unsigned char* value;
    std::size_t valueLen;
    while (w.next(type, value, valueLen)) {
        if (type == IFLA_IFNAME) {
            // A name is NUL-terminated and shorter than IFNAMSIZ.
            const void* nul = std::memchr(value, '\0', valueLen);
            const std::size_t n = nul ? static_cast<const unsigned char*>(nul) - value : valueLen;
            if (nul == nullptr || n == 0 || n >= IFNAMSIZ) return -1;
            std::memcpy(link.name, value, n + 1);
            named = true;
        } else if (type == IFLA_LINKINFO) {
            if (!readLinkInfo(value, valueLen, link, isTun)) return -1;
        }
    }
    if (w.broken || !named) return -1;
    return isTun ? 1 : 0;
}

}  // namespace

int vtap_tun_links_parse(const unsigned char* data, std::size_t len, void (*cb)(const vtap_tun_link& link, void* arg),
                         void* arg) {
    std::size_t off = 0;
    while (off < len) {
        if (len - off < sizeof(nlmsghdr)) return errno = EPROTO, -1;
        nlmsghdr h;
        std::memcpy(&h, data + off, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len - off) return errno = EPROTO, -1;
        const unsigned char* body = data + off + NLMSG_HDRLEN;
        const std::size_t bodyLen = h.nlmsg_len - NLMSG_HDRLEN;
        if (h.nlmsg_type == NLMSG_DONE) return 1;
        if (h.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr e;
            if (bodyLen < sizeof e.error) return errno = EPROTO, -1;
            std::memcpy(&e.error, body, sizeof e.error);
            if (e.error == 0) return 1;  // an acknowledgement
            errno = e.error < 0 ? -e.error : EPROTO;
            return -1;
        }
        if (h.nlmsg_type == RTM_NEWLINK) {
            vtap_tun_link link;
            const int got = readLink(body, bodyLen, link);
            if (got < 0) return errno = EPROTO, -1;
            if (got == 1) cb(link, arg);
        }
        const std::size_t step = NLMSG_ALIGN(h.nlmsg_len);
        off = step > len - off ? len : off + step;
    }
    return 0;
}

int vtap_tun_links(void (*cb)(const vtap_tun_link& link, void* arg), void* arg) {
    struct {
        nlmsghdr h;
        ifinfomsg ifi;
    } rq{};
    rq.h.nlmsg_len = sizeof rq;
    rq.h.nlmsg_type = RTM_GETLINK;
    rq.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    rq.h.nlmsg_seq = 1;
    rq.ifi.ifi_family = AF_UNSPEC;
    struct Sink {
        void (*cb)(const vtap_tun_link& link, void* arg);
        void* arg;
    } sink{cb, arg};
    return vtap_rtnl_exchange(
        &rq, sizeof rq,
        [](const unsigned char* data, std::size_t len, void* a) {
            const auto* k = static_cast<Sink*>(a);
            return vtap_tun_links_parse(data, len, k->cb, k->arg);
        },
        &sink);
}

namespace {

struct Named {
    const char* name;
    vtap_tun_link* out;
    bool found;
};

}  // namespace

int vtap_tun_link_named(const char* name, vtap_tun_link* out) {
    Named n{name, out, false};
    const auto match = [](const vtap_tun_link& link, void* arg) {
        auto* want = static_cast<Named*>(arg);
        if (std::strcmp(link.name, want->name) == 0) {
            *want->out = link;
            want->found = true;
        }
    };
    if (vtap_tun_links(match, &n) != 0) return -1;
    return n.found ? 1 : 0;
}

namespace {

struct AtIndex {
    int index;
    vtap_tun_link* out;
    bool found;
};

}  // namespace

int vtap_tun_link_at(int index, vtap_tun_link* out) {
    AtIndex a{index, out, false};
    const auto match = [](const vtap_tun_link& link, void* arg) {
        auto* want = static_cast<AtIndex*>(arg);
        if (link.index == want->index) {
            *want->out = link;
            want->found = true;
        }
    };
    if (vtap_tun_links(match, &a) != 0) return -1;
    return a.found ? 1 : 0;
}
