// The set-uid helpers' rules that need no interface: the installed VIP
// ranges (the file's lines, and which address and netmask they let a user
// put on), and the reading of the kernel's link dump that tells who holds a
// TAP, from well-formed and broken bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "vtap_rtnl.h"
#include "vtap_taprecords.h"
#include "vtap_tunlinks.h"
#include "vtap_vipranges.h"

namespace {

// Feeds range files, record names and hand-built netlink bytes to the helpers' parsers and
// compares the results, mostly as short strings, with tables. nlAttr and nlMessage do the framing,
// the link, address, end and error builders stand on them, and nlCat joins the pieces into a
// batch. Broken input is mostly a good message with one byte overwritten or its tail cut off, so
// each row shows one fault. Two tests ask the running kernel instead, and one of these needs root.
// Addresses given to the range check are in host order, which is what ipOf returns.
std::uint32_t ipOf(const char* text) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

std::string rangesText(const std::vector<vtap_vip_range>& ranges) {
    std::string out;
    for (const vtap_vip_range& r : ranges) out += (out.empty() ? "" : " ") + vtap_vip_range_text(r);
    return out;
}

// Netlink messages as the kernel lays them out, in this host's byte order.
using NlBytes = std::vector<unsigned char>;

// Netlink starts each attribute and message on a 4-byte boundary. The padding is not part of the
// length fields, so they are set from the size before this runs: the name "tap8" with its zero
// makes an attribute of length 9 that takes 12 bytes.
void nlPad(NlBytes& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

NlBytes nlAttr(unsigned type, const NlBytes& value) {
    NlBytes b(4);
    // The length covers the 4-byte attribute header and the value. It has 16 bits, so a value of
    // more than 65531 bytes would wrap.
    const std::uint16_t len = static_cast<std::uint16_t>(4 + value.size()), t = static_cast<std::uint16_t>(type);
    std::memcpy(b.data(), &len, 2);
    std::memcpy(b.data() + 2, &t, 2);
    b.insert(b.end(), value.begin(), value.end());
    nlPad(b);
    return b;
}

// Host byte order, as for the owner and group numbers; addresses go through nlIp, which keeps
// network order.
NlBytes nlU32(std::uint32_t v) {
    NlBytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

NlBytes nlStr(const std::string& s) {
    NlBytes b(s.begin(), s.end());
    // The terminating zero is part of the value, and the link parser refuses a name that lacks it.
    b.push_back(0);
    return b;
}

NlBytes nlCat(std::initializer_list<NlBytes> parts) {
    NlBytes b;
    for (const NlBytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

NlBytes nlMessage(std::uint16_t type, const NlBytes& body) {
    NlBytes b(NLMSG_HDRLEN);
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    h.nlmsg_type = type;
    // Marks the message as one part of a dump with several parts.
    h.nlmsg_flags = NLM_F_MULTI;
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), body.begin(), body.end());
    nlPad(b);
    return b;
}

// The name has to stay the first attribute after the ifinfomsg: the broken cases below overwrite
// bytes at that fixed offset. Empty data leaves IFLA_INFO_DATA out altogether, as for the veth
// link.
NlBytes nlLink(const std::string& name, const std::string& kind, const NlBytes& data) {
    NlBytes info = nlAttr(IFLA_INFO_KIND, nlStr(kind));
    if (!data.empty()) info = nlCat({info, nlAttr(IFLA_INFO_DATA | NLA_F_NESTED, data)});
    return nlMessage(RTM_NEWLINK, nlCat({NlBytes(sizeof(ifinfomsg)), nlAttr(IFLA_IFNAME, nlStr(name)),
                                     nlAttr(IFLA_LINKINFO | NLA_F_NESTED, info)}));
}

// A negative owner or group leaves its attribute out, and the parser then reports -1 for it. The
// long type leaves room for -1 beside real ids.
NlBytes nlTunData(int type, long owner, long group) {
    NlBytes d = nlAttr(IFLA_TUN_TYPE, NlBytes{static_cast<unsigned char>(type)});
    if (owner >= 0) d = nlCat({d, nlAttr(IFLA_TUN_OWNER, nlU32(static_cast<std::uint32_t>(owner)))});
    if (group >= 0) d = nlCat({d, nlAttr(IFLA_TUN_GROUP, nlU32(static_cast<std::uint32_t>(group)))});
    return d;
}

NlBytes nlDone() { return nlMessage(NLMSG_DONE, nlU32(0)); }

NlBytes nlError(int err) {
    NlBytes body(sizeof(nlmsgerr), 0);
    // The kernel sends the error negated, and 0 in the same message is an acknowledgement, which
    // the parser takes as the end (1) and not as a failure.
    const int e = -err;
    std::memcpy(body.data(), &e, sizeof e);
    return nlMessage(NLMSG_ERROR, body);
}

// "name:tap|tun:owner:group" for each link handed out, space-separated.
std::string parsedLinks(const NlBytes& bytes, int& rc) {
    std::string seen;
    // Cleared so that an old value cannot pass for the parser's own; the caller reads it straight
    // after this returns.
    errno = 0;
    rc = vtap_tun_links_parse(bytes.data(), bytes.size(),
                              [](const vtap_tun_link& l, void* arg) {
                                  // The callback has no captures, so the result string comes in
                                  // through the void pointer passed after it.
                                  auto* out = static_cast<std::string*>(arg);
                                  *out += (out->empty() ? "" : " ") + std::string(l.name) + ":" +
                                          (l.tap ? "tap" : "tun") + ":" + std::to_string(l.owner) + ":" +
                                          std::to_string(l.group);
                              },
                              &seen);
    return seen;
}

}  // namespace

// A bad line is reported by its number, counted from 1, and the lines after it are still read. A
// range with host bits set is refused rather than masked down to its network, and "/008" is
// refused although 8 would be in range.
TEST(VipRanges, TheFilesLines) {
    const struct Case {
        const char* what;
        std::string text;
        std::string ranges;
        std::vector<int> badLines;
    } cases[] = {
        {"empty", "", "", {}},
        {"one range", "10.77.0.0/16\n", "10.77.0.0/16", {}},
        {"no line end at the end", "10.77.0.0/16", "10.77.0.0/16", {}},
        {"comments, blanks, tabs and CRLF", "# pools\n\n  10.77.0.0/16  # default\r\n\t203.0.113.128/25\r\n",
         "10.77.0.0/16 203.0.113.128/25", {}},
        {"host bits set", "10.77.0.1/16\n10.77.0.0/16\n", "10.77.0.0/16", {1}},
        {"no prefix", "10.77.0.0\n", "", {1}},
        {"prefix out of range", "10.0.0.0/33\n10.0.0.0/-1\n10.0.0.0/008\n", "", {1, 2, 3}},
        {"not an address", "ten.77.0.0/16\n10.77.0/16\n10.77.0.0.0/16\n::1/128\n", "", {1, 2, 3, 4}},
        {"two on a line", "10.77.0.0/16 10.78.0.0/16\n", "", {1}},
        {"a host and everything", "198.51.100.7/32\n0.0.0.0/0\n", "198.51.100.7/32 0.0.0.0/0", {}},
        {"text of another file", "127.0.0.1\tlocalhost\n", "", {1}},
    };
    for (const Case& c : cases) {
        std::vector<vtap_vip_bad_line> bad;
        const std::vector<vtap_vip_range> got = vtap_vip_ranges_parse(c.text.data(), c.text.size(), &bad);
        // Compared as one joined string, so the order of the ranges counts too.
        EXPECT_EQ(rangesText(got), c.ranges) << c.what;
        std::vector<int> lines;
        for (const vtap_vip_bad_line& b : bad) lines.push_back(b.line);
        EXPECT_EQ(lines, c.badLines) << c.what;
    }
}

// Exactly a range's own netmask: a wider one reaches past the range, a
// narrower one (a host route too) out-ranks the range's route on another
// user's TAP.
TEST(VipRanges, AnAddressInsideARangeWithExactlyItsNetmask) {
    const std::string file = "10.77.0.0/16\n10.77.5.0/24\n203.0.113.128/25\n198.51.100.7/32\n";
    // The list of bad lines is optional: null leaves the reports out.
    const std::vector<vtap_vip_range> ranges = vtap_vip_ranges_parse(file.data(), file.size(), nullptr);
    const struct Case {
        const char* addr;
        int prefix;
        vtap_vip_verdict verdict;
        std::string narrowest;  // unless allowed or outside
    } cases[] = {
        {"10.77.3.4", 16, vtap_vip_verdict::allowed, ""},
        {"10.77.3.4", 32, vtap_vip_verdict::maskTooNarrow, "10.77.0.0/16"},
        {"10.77.3.4", 17, vtap_vip_verdict::maskTooNarrow, "10.77.0.0/16"},
        {"10.77.3.4", 15, vtap_vip_verdict::maskTooWide, "10.77.0.0/16"},
        {"10.77.3.4", 8, vtap_vip_verdict::maskTooWide, "10.77.0.0/16"},
        {"10.77.5.9", 16, vtap_vip_verdict::allowed, ""},  // the /16 holds it
        {"10.77.5.9", 24, vtap_vip_verdict::allowed, ""},  // and so does the /24
        {"10.77.5.9", 20, vtap_vip_verdict::maskTooWide, "10.77.5.0/24"},
        {"10.77.5.9", 25, vtap_vip_verdict::maskTooNarrow, "10.77.5.0/24"},
        {"10.78.0.1", 16, vtap_vip_verdict::outside, ""},
        {"203.0.113.200", 25, vtap_vip_verdict::allowed, ""},
        {"203.0.113.200", 24, vtap_vip_verdict::maskTooWide, "203.0.113.128/25"},
        {"203.0.113.200", 32, vtap_vip_verdict::maskTooNarrow, "203.0.113.128/25"},
        {"203.0.113.100", 25, vtap_vip_verdict::outside, ""},
        {"198.51.100.7", 32, vtap_vip_verdict::allowed, ""},
        {"198.51.100.7", 24, vtap_vip_verdict::maskTooWide, "198.51.100.7/32"},
        {"198.51.100.1", 32, vtap_vip_verdict::outside, ""},
    };
    for (const Case& c : cases) {
        vtap_vip_range narrowest;
        EXPECT_EQ(vtap_vip_allowed(ranges, ipOf(c.addr), c.prefix, &narrowest), c.verdict)
            << c.addr << "/" << c.prefix;
        // The range is looked at only for a wrong netmask; the other verdicts leave its content
        // unchecked here.
        if (!c.narrowest.empty()) {
            EXPECT_EQ(vtap_vip_range_text(narrowest), c.narrowest) << c.addr << "/" << c.prefix;
        }
    }
    // With no ranges installed every address is outside, even as a host route, and the range
    // output may be null.
    EXPECT_EQ(vtap_vip_allowed({}, ipOf("10.77.0.1"), 32, nullptr), vtap_vip_verdict::outside);
}

TEST(TunLinks, WhoHoldsEachTapFromTheKernelsDump) {
    // This message is 84 bytes long: 16 of netlink header, 16 of ifinfomsg, 12 for the name and 40
    // for the link information. The broken copies below start from it.
    const NlBytes tap8 = nlLink("tap8", "tun", nlTunData(IFF_TAP, 1001, 1001));
    const NlBytes tun0 = nlLink("tun0", "tun", nlTunData(IFF_TUN, 0, -1));
    const NlBytes unowned = nlLink("tap3", "tun", nlTunData(IFF_TAP, -1, -1));
    const NlBytes veth = nlLink("tap4", "veth", NlBytes{});
    // No link information at all, so the parser has to pass over it without an error, as it does
    // for the veth link.
    const NlBytes lo = nlMessage(RTM_NEWLINK, nlCat({NlBytes(sizeof(ifinfomsg)), nlAttr(IFLA_IFNAME, nlStr("lo"))}));
    NlBytes cut = tap8;
    // Takes off the group attribute, the last 8 bytes, while the header still claims the full
    // length.
    cut.resize(cut.size() - 8);
    NlBytes longAttr = tap8;
    // On a little-endian host the length 9 becomes 255, with only 52 bytes of attributes in the
    // message.
    longAttr[NLMSG_HDRLEN + sizeof(ifinfomsg)] = 0xff;  // the name's length past the message
    NlBytes shortMsg = tap8;
    // On a little-endian host this turns the length 84 into 8, less than the 16 bytes of a header;
    // a reader that stepped on by such lengths could lose its place.
    shortMsg[0] = 8;  // less than a header
    NlBytes badName = nlLink("tap8", "tun", nlTunData(IFF_TAP, 1, 1));
    // Skips the 4-byte attribute header and the four letters of "tap8". The attribute's length
    // stays right, so only the missing zero can be the reason for the refusal.
    badName[NLMSG_HDRLEN + sizeof(ifinfomsg) + 4 + 4] = 'x';  // the name's terminating zero
    // Twenty letters do not fit an interface name, which has 16 bytes with its zero.
    const NlBytes longName = nlLink(std::string(20, 'a'), "tun", nlTunData(IFF_TAP, 1, 1));
    // Four bytes of body where an ifinfomsg needs 16.
    NlBytes noIfinfo = nlMessage(RTM_NEWLINK, NlBytes(4));
    const struct Case {
        const char* what;
        NlBytes bytes;
        int rc;
        std::string links;
        int err;  // errno with rc -1
    } cases[] = {
        {"a part of the dump", nlCat({lo, tap8, veth, tun0, unowned}), 0, "tap8:tap:1001:1001 tun0:tun:0:-1 tap3:tap:-1:-1",
         0},
        {"the last part", nlCat({tap8, nlDone()}), 1, "tap8:tap:1001:1001", 0},
        {"the end alone", nlDone(), 1, "", 0},
        {"an error answer", nlError(EPERM), -1, "", EPERM},
        {"an acknowledgement", nlError(0), 1, "", 0},
        {"no bytes", NlBytes{}, 0, "", 0},
        {"cut inside a message", cut, -1, "", EPROTO},
        {"a header alone, cut", NlBytes(10, 0), -1, "", EPROTO},
        {"a message length under its header", shortMsg, -1, "", EPROTO},
        {"an attribute past its message", longAttr, -1, "", EPROTO},
        {"a name without its zero", badName, -1, "", EPROTO},
        {"a name too long", longName, -1, "", EPROTO},
        {"a link message without its header", noIfinfo, -1, "", EPROTO},
        {"links before a broken one are handed out", nlCat({tap8, cut}), -1, "tap8:tap:1001:1001", EPROTO},
    };
    // The parser's result is 0 when more parts may follow, 1 at the end of the dump and -1 for an
    // error, with errno set to the kernel's error or to EPROTO for broken bytes.
    for (const Case& c : cases) {
        int rc = 0;
        const std::string links = parsedLinks(c.bytes, rc);
        // Saved before the checks below, which may change errno.
        const int err = errno;
        EXPECT_EQ(rc, c.rc) << c.what;
        // Compared on failure as well: links ahead of a broken message have already gone to the
        // callback, so a caller that gets -1 may hold part of a list.
        EXPECT_EQ(links, c.links) << c.what;
        if (c.rc < 0) {
            EXPECT_EQ(err, c.err) << c.what;
        }
    }
}

// The kernel's own dump of this namespace reads cleanly, whoever asks.
TEST(TunLinks, TheKernelsDumpReads) {
    // The number of links depends on the system the test runs on, so it is counted but not
    // checked.
    int count = 0;
    ASSERT_EQ(vtap_tun_links([](const vtap_tun_link&, void* arg) { ++*static_cast<int*>(arg); }, &count), 0)
        << std::strerror(errno);
    vtap_tun_link l{};
    // A link that is not there is 0, apart from the -1 of a failure; index 0 belongs to no
    // interface.
    EXPECT_EQ(vtap_tun_link_named("qbx-none", &l), 0);
    EXPECT_EQ(vtap_tun_link_at(0, &l), 0);
    std::vector<vtap_v4_addr> addrs;
    EXPECT_EQ(vtap_v4_addrs(addrs), 0) << std::strerror(errno);
}

namespace {

// The attributes follow the 8-byte ifaddrmsg directly, and the broken cases below rely on that
// offset.
NlBytes nlAddr(int index, int prefix, const NlBytes& attrs, unsigned char family = AF_INET) {
    ifaddrmsg ifa{};
    ifa.ifa_family = family;
    ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
    ifa.ifa_index = static_cast<unsigned>(index);
    NlBytes body(sizeof ifa);
    std::memcpy(body.data(), &ifa, sizeof ifa);
    return nlMessage(RTM_NEWADDR, nlCat({body, attrs}));
}

NlBytes nlIp(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    NlBytes b(4);
    std::memcpy(b.data(), &a.s_addr, 4);
    return b;
}

}  // namespace

// The address dump the TAP tool judges a user's address by: each IPv4
// address with its interface and prefix; a dump whose lengths do not hold
// together is refused whole, never read past its end.
TEST(V4Addrs, TheKernelsAddressDumpReads) {
    const NlBytes one = nlAddr(3, 25, nlCat({nlAttr(IFA_ADDRESS, nlIp("203.0.113.10")),
                                             nlAttr(IFA_LOCAL, nlIp("203.0.113.10"))}));
    const NlBytes peer = nlAddr(4, 32, nlCat({nlAttr(IFA_ADDRESS, nlIp("198.51.100.2")),
                                              nlAttr(IFA_LOCAL, nlIp("198.51.100.1"))}));
    // An IPv6 address amid the batch has to be passed over without ending it.
    const NlBytes v6 = nlAddr(5, 64, nlAttr(IFA_ADDRESS, NlBytes(16, 0x20)), AF_INET6);
    NlBytes cutAttr = one;
    // On a little-endian host the length 8 becomes 240, with only 16 bytes of attributes there.
    cutAttr[NLMSG_HDRLEN + sizeof(ifaddrmsg)] = 0xF0;  // an attribute longer than its message
    NlBytes cutMsg = one;
    // On a little-endian host the length 40 becomes 255, more than the whole batch.
    cutMsg[0] = 0xFF;  // a message longer than the batch
    const struct Case {
        const char* what;
        NlBytes bytes;
        int rc;
        std::string seen;  // "index:addr/prefix" each
    } cases[] = {
        {"two and the end", nlCat({one, peer, v6, nlDone()}), 1, "3:cb00710a/25 4:c6336401/32"},
        {"more to come", one, 0, "3:cb00710a/25"},
        {"an error", nlError(EPERM), -1, ""},
        {"an attribute past its message", cutAttr, -1, ""},
        {"a message past the batch", cutMsg, -1, ""},
        {"a header cut", NlBytes(one.begin(), one.begin() + 8), -1, ""},
        {"a body cut", nlMessage(RTM_NEWADDR, NlBytes(4)), -1, ""},
        {"no address attribute", nlAddr(6, 24, NlBytes{}), 0, ""},
        {"a short address", nlAddr(6, 24, nlAttr(IFA_LOCAL, NlBytes(2))), 0, ""},
    };
    // Broken framing gives -1, but a well-framed message with no address, or with one of two
    // bytes, is only left out and the result stays 0.
    for (const Case& c : cases) {
        std::vector<vtap_v4_addr> got;
        EXPECT_EQ(vtap_v4_addrs_parse(c.bytes.data(), c.bytes.size(), got), c.rc) << c.what;
        std::string seen;
        for (const vtap_v4_addr& a : got) {
            char text[32];
            std::snprintf(text, sizeof text, "%d:%08x/%d", a.index, a.addr, a.prefix);
            seen += (seen.empty() ? "" : " ") + std::string(text);
        }
        // After a failure the list's content is not checked, so callers should go by the result
        // first.
        if (c.rc >= 0) {
            EXPECT_EQ(seen, c.seen) << c.what;
        }
    }
}

// Another process may send to the port of our dump's socket: its parts are
// passed over, and the kernel's answer read. Sending to another socket's
// port needs root.
TEST(V4Addrs, OnlyTheKernelAnswers) {
    JPR_SKIP_UNLESS_ROOT();
    // The destructor closes the sockets also when an ASSERT leaves the test early.
    struct Fd {
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } dumper, forger;
    ASSERT_GE(dumper.fd, 0) << std::strerror(errno);
    ASSERT_GE(forger.fd, 0) << std::strerror(errno);
    sockaddr_nl port{};
    port.nl_family = AF_NETLINK;
    // Binding with port 0 lets the kernel choose a free one, which getsockname then reads back
    // into the same structure as the address to send to.
    ASSERT_EQ(::bind(dumper.fd, reinterpret_cast<sockaddr*>(&port), sizeof port), 0) << std::strerror(errno);
    socklen_t portLen = sizeof port;
    ASSERT_EQ(::getsockname(dumper.fd, reinterpret_cast<sockaddr*>(&port), &portLen), 0);
    // Port 0 is the kernel's own, so with it the messages below would not reach the dumper's
    // socket.
    ASSERT_NE(port.nl_pid, 0u);
    // Waiting before the kernel's answer: a refusal, then a whole dump with
    // an address this system does not have.
    const NlBytes refusal = nlError(EPERM);
    const NlBytes dump = nlCat({nlAddr(1, 32, nlAttr(IFA_LOCAL, nlIp("192.0.2.99"))), nlDone()});
    for (const NlBytes* forged : {&refusal, &dump}) {
        ASSERT_EQ(::sendto(forger.fd, forged->data(), forged->size(), 0, reinterpret_cast<sockaddr*>(&port),
                           sizeof port),
                  static_cast<ssize_t>(forged->size()))
            << std::strerror(errno);
    }
    std::vector<vtap_v4_addr> addrs;
    // Starts at another value, so that "none" below must have been written by the call.
    vtap_rtnl_fault fault = vtap_rtnl_fault::parts;
    // Reads through the test's own socket, whose port is known, so that the foreign messages wait
    // in the very queue the call reads.
    const int rc = vtap_v4_addrs(addrs, &fault, dumper.fd);
    EXPECT_EQ(rc, 0) << std::strerror(errno);
    EXPECT_EQ(fault, vtap_rtnl_fault::none);
    for (const vtap_v4_addr& a : addrs) {
        EXPECT_NE(a.addr, ipOf("192.0.2.99")) << "a forged address was read";
    }
}

// A record's file name says all of it: the namespace (16 lower-case
// hexadecimal digits), the interface name, the uid, and the index once the
// TAP exists; anything else is no record.
TEST(TapRecords, ARecordsNameReads) {
    // Both numbers are bounded by their types: 4294967295 is the last uid and 2147483647 the last
    // index. A uid of eleven digits is refused even when its value is 1. Index 0 is refused when
    // written out, since a record without an index field already reads as 0.
    const struct Case {
        const char* what;
        std::string file;
        bool ok;
        std::string seen;  // "netns:name:uid:index"
    } cases[] = {
        {"a TAP's", "00000000000000ff-tap8-1001-12", true, "255:tap8:1001:12"},
        {"root's", "0123456789abcdef-tap0-0-3", true, "81985529216486895:tap0:0:3"},
        {"one being made", "00000000000000ff-tap8-1001", true, "255:tap8:1001:0"},
        {"the widest uid", "00000000000000ff-tap8-4294967295-1", true, "255:tap8:4294967295:1"},
        {"the widest index", "00000000000000ff-tap8-1-2147483647", true, "255:tap8:1:2147483647"},
        {"a uid too wide", "00000000000000ff-tap8-4294967296-1", false, ""},
        {"an index too wide", "00000000000000ff-tap8-1-2147483648", false, ""},
        {"a uid of eleven digits", "00000000000000ff-tap8-00000000001-1", false, ""},
        {"index 0", "00000000000000ff-tap8-1-0", false, ""},
        {"no uid", "00000000000000ff-tap8-", false, ""},
        {"no uid, an index", "00000000000000ff-tap8--12", false, ""},
        {"no name", "00000000000000ff--1001-12", false, ""},
        {"a negative uid", "00000000000000ff-tap8--1", false, ""},
        {"a uid of letters", "00000000000000ff-tap8-x-12", false, ""},
        {"an index with a letter", "00000000000000ff-tap8-1-1x", false, ""},
        {"a fifth field", "00000000000000ff-tap8-1-2-3", false, ""},
        {"a name too long", "00000000000000ff-" + std::string(16, 'a') + "-1-2", false, ""},
        {"the longest name", "00000000000000ff-" + std::string(15, 'a') + "-1-2", true,
         "255:" + std::string(15, 'a') + ":1:2"},
        {"a name with a capital", "00000000000000ff-Tap8-1-2", false, ""},
        {"a name with a dot", "00000000000000ff-tap.8-1-2", false, ""},
        {"key of capitals", "00000000000000FF-tap8-1-2", false, ""},
        {"key short", "ff-tap8-1-2", false, ""},
        {"the key alone", "00000000000000ff-", false, ""},
        {"an earlier version's record", "00000000000000ff-12", false, ""},
        {"an earlier version's temporary", ".00000000000000ff-12.new", false, ""},
        {"the lock", ".lock", false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        // A new record for each row, so no field is left over from the row before.
        vtap_tap_record r;
        const bool ok = vtap_record_parse(c.file.c_str(), r);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok && c.ok) {
            EXPECT_EQ(std::to_string(r.netns) + ":" + r.name + ":" + std::to_string(r.uid) + ":" + std::to_string(r.index),
                      c.seen)
                << c.what;
            // Writing the record again must give the same file name, so one record has one
            // spelling; with index 0 the last field is left out.
            EXPECT_EQ(vtap_record_file_name(r), c.file) << c.what;
        }
    }
}
