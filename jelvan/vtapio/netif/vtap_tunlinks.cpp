// The tun/tap links over rtnetlink: see vtap_tunlinks.h.
#include "vtap_tunlinks.h"

#include "vtap_nlwalk.h"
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

// IFLA_INFO_DATA of a tun link: its type, owner and group.
bool readTunData(const vtap_nl_attr& data, vtap_tun_link& link) {
    // Fields whose attribute is absent keep what readLink put there before the walk, so an owner
    // of -1 means none was reported, while 0 is root.
    vtap_nl_attrs w(data.value, data.len);
    vtap_nl_attr a;
    while (w.next(a)) {
        std::uint32_t v = 0;
        if (a.type == IFLA_TUN_OWNER && vtap_nl_attr_u32(a, v)) link.owner = static_cast<long>(v);
        if (a.type == IFLA_TUN_GROUP && vtap_nl_attr_u32(a, v)) link.group = static_cast<long>(v);
        if (a.type == IFLA_TUN_TYPE && a.len >= 1) link.tap = a.value[0] == IFF_TAP;
        if (a.type == IFLA_TUN_PERSIST && a.len >= 1) link.persist = a.value[0] != 0;
        if (a.type == IFLA_TUN_NUM_QUEUES && vtap_nl_attr_u32(a, v)) link.queues = static_cast<long>(v);
    }
    // The loop ends at the last attribute and at a malformed one alike; only broken() tells the
    // two apart.
    return !w.broken();
}

// IFLA_LINKINFO: whether the kind is "tun", and its data.
bool readLinkInfo(const vtap_nl_attr& info, vtap_tun_link& link, bool& isTun) {
    vtap_nl_attrs w(info.value, info.len);
    vtap_nl_attr a, tunData;
    bool haveData = false;
    while (w.next(a)) {
        if (a.type == IFLA_INFO_KIND) {
            // "tun" with its terminating zero; nothing else matches.
            isTun = a.len >= 4 && std::memcmp(a.value, "tun", 4) == 0;
        } else if (a.type == IFLA_INFO_DATA) {
            // Set aside until the walk is over: the data's attribute numbers mean something only
            // for a known kind, and the kind need not come first.
            tunData = a;
            haveData = true;
        }
    }
    if (w.broken()) return false;
    // Another kind's data is never read and is no error. A tun link without data passes too, with
    // the defaults left in link.
    return !isTun || !haveData || readTunData(tunData, link);
}

// One RTM_NEWLINK body: 0 not a tun link, 1 a tun link (in link), -1 broken.
int readLink(const vtap_nl_msg& m, vtap_tun_link& link) {
    // Checked before the memcpy below, which takes a whole ifinfomsg from the body.
    if (m.bodyLen < sizeof(ifinfomsg)) return -1;
    link = vtap_tun_link{};
    // Zero would be a real answer for these three (root's uid, root's gid, no queues), so unknown
    // has to be -1.
    link.owner = -1;
    link.group = -1;
    link.queues = -1;
    ifinfomsg ifi;
    std::memcpy(&ifi, m.body, sizeof ifi);
    link.index = ifi.ifi_index;
    bool isTun = false, named = false;
    vtap_nl_attrs w = vtap_nl_attrs::after(m, sizeof ifi);
    vtap_nl_attr a;
    while (w.next(a)) {
        if (a.type == IFLA_IFNAME) {
            // A name is NUL-terminated and shorter than IFNAMSIZ.
            const auto* nul = static_cast<const unsigned char*>(std::memchr(a.value, '\0', a.len));
            // The search stops at the attribute's own length, so a name without its terminator is
            // refused rather than read past its end.
            if (nul == nullptr) return -1;
            const auto n = static_cast<std::size_t>(nul - a.value);
            if (n == 0 || n >= IFNAMSIZ) return -1;
            // Copies the terminator as well: "tap0" gives n = 4 and 5 bytes. The check above keeps
            // n + 1 within link.name.
            std::memcpy(link.name, a.value, n + 1);
            named = true;
        } else if (a.type == IFLA_LINKINFO) {
            if (!readLinkInfo(a, link, isTun)) return -1;
        }
    }
    // The name is demanded of links of every kind, so a nameless one fails the batch even if it is
    // no tun link.
    if (w.broken() || !named) return -1;
    return isTun ? 1 : 0;
}

}  // namespace

int vtap_tun_links_parse(const unsigned char* data, std::size_t len, void (*cb)(const vtap_tun_link& link, void* arg),
                         void* arg) {
    return vtap_nl_dump_batch(data, len, [&](const vtap_nl_msg& m) {
        if (m.type != RTM_NEWLINK) return 0;
        vtap_tun_link link;
        const int got = readLink(m, link);
        if (got < 0) return errno = EPROTO, -1;
        // cb runs while the batch is being walked, so links ahead of a broken one have already
        // been handed over when -1 comes back. A caller must not take what it collected as
        // complete then.
        if (got == 1) cb(link, arg);
        return 0;
    });
}

int vtap_tun_links(void (*cb)(const vtap_tun_link& link, void* arg), void* arg) {
    struct {
        nlmsghdr h;
        ifinfomsg ifi;
    } rq{};
    // The length covers the header and the ifinfomsg behind it. The index in that body stays 0
    // from the initializer, and NLM_F_DUMP asks for all links rather than one.
    rq.h.nlmsg_len = sizeof rq;
    rq.h.nlmsg_type = RTM_GETLINK;
    rq.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    rq.h.nlmsg_seq = 1;
    rq.ifi.ifi_family = AF_UNSPEC;
    struct Sink {
        void (*cb)(const vtap_tun_link& link, void* arg);
        void* arg;
    } sink{cb, arg};
    // The lambda captures nothing, so that it can be passed as a plain function; cb and arg reach
    // it through sink.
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

// Walks the whole dump even after a match, since the callback has no way to stop it. *out is
// written only on a match, so it keeps its old content when 0 is returned.
int vtap_tun_link_named(const char* name, vtap_tun_link* out) {
    Named n{name, out, false};
    const auto match = [](const vtap_tun_link& link, void* arg) {
        auto* want = static_cast<Named*>(arg);
        if (std::strcmp(link.name, want->name) == 0) {
            *want->out = link;
            want->found = true;
        }
    };
    // A failure outweighs a match: if a later batch breaks after the link was found, the answer is
    // -1 although *out is already filled.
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

// Works as vtap_tun_link_named does, with the index as the key and the same rules for *out.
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
