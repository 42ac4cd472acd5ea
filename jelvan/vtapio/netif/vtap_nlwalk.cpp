// The bounded walks over netlink bytes: see vtap_nlwalk.h.
#include "vtap_nlwalk.h"

#include <cstddef>
#include <cstring>

// The walks step over both kinds of item alike: a whole length opening the
// header, items aligned to 4 bytes.
static_assert(offsetof(nlmsghdr, nlmsg_len) == 0 && sizeof(nlmsghdr::nlmsg_len) == sizeof(std::uint32_t));
static_assert(offsetof(nlattr, nla_len) == 0 && sizeof(nlattr::nla_len) == sizeof(std::uint16_t));
static_assert(NLMSG_ALIGNTO == 4 && NLA_ALIGNTO == 4);

// take has already refused an item shorter than its header, so the subtraction below cannot wrap;
// a message of exactly 16 bytes comes out with an empty body. m.body points into the caller's
// buffer and is good only as long as that is.
bool vtap_nl_msgs::next(vtap_nl_msg& m) {
    const unsigned char* item = nullptr;
    std::size_t len = 0;
    if (!take<std::uint32_t>(sizeof(nlmsghdr), item, len)) return false;
    nlmsghdr h;
    std::memcpy(&h, item, sizeof h);
    m.type = h.nlmsg_type;
    m.flags = h.nlmsg_flags;
    m.body = item + NLMSG_HDRLEN;
    m.bodyLen = len - NLMSG_HDRLEN;
    return true;
}

vtap_nl_attrs vtap_nl_attrs::after(const vtap_nl_msg& m, std::size_t headerLen) {
    const std::size_t start = NLMSG_ALIGN(headerLen);
    if (m.bodyLen < headerLen) {
        vtap_nl_attrs none(m.body, 0);
        none.mBroken = true;
        return none;
    }
    // A body may end inside the header's padding, which means no attributes rather than a fault;
    // returning here also keeps the subtraction below from wrapping.
    if (start >= m.bodyLen) return vtap_nl_attrs(m.body, 0);
    return vtap_nl_attrs(m.body + start, m.bodyLen - start);
}

bool vtap_nl_attrs::next(vtap_nl_attr& a) {
    const unsigned char* item = nullptr;
    std::size_t len = 0;
    if (!take<std::uint16_t>(sizeof(nlattr), item, len)) return false;
    nlattr h;
    std::memcpy(&h, item, sizeof h);
    a.type = h.nla_type & NLA_TYPE_MASK;
    a.value = item + NLA_HDRLEN;
    a.len = len - NLA_HDRLEN;
    return true;
}

bool vtap_nl_attr_u32(const vtap_nl_attr& a, std::uint32_t& out) {
    // A longer value passes too, and only its first 4 bytes are read.
    if (a.len < sizeof out) return false;
    std::memcpy(&out, a.value, sizeof out);
    return true;
}

int vtap_nl_error(const vtap_nl_msg& m) {
    int error = 0;
    if (m.bodyLen < sizeof error) return errno = EPROTO, -1;
    std::memcpy(&error, m.body, sizeof error);
    if (error == 0) return 1;
    // The kernel sends its errors negated, so -19 becomes errno 19; a positive code is taken as a
    // malformed answer.
    errno = error < 0 ? -error : EPROTO;
    return -1;
}
