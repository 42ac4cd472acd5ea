// The set-uid helpers' rules that need no interface: the installed VIP
// ranges (the file's lines, and which address and netmask they let a user
// put on), and the reading of the kernel's link dump that tells who holds a
// TAP, from well-formed and broken bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vtap_tunlinks.h"
#include "vtap_vipranges.h"

namespace {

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

void nlPad(NlBytes& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

NlBytes nlAttr(unsigned type, const NlBytes& value) {
    NlBytes b(4);
    const std::uint16_t len = static_cast<std::uint16_t>(4 + value.size()), t = static_cast<std::uint16_t>(type);
    std::memcpy(b.data(), &len, 2);
    std::memcpy(b.data() + 2, &t, 2);
    b.insert(b.end(), value.begin(), value.end());
    nlPad(b);
    return b;
}

NlBytes nlU32(std::uint32_t v) {
    NlBytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

NlBytes nlStr(const std::string& s) {
    NlBytes b(s.begin(), s.end());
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
    h.nlmsg_flags = NLM_F_MULTI;
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), body.begin(), body.end());
    nlPad(b);
    return b;
}

NlBytes nlLink(const std::string& name, const std::string& kind, const NlBytes& data) {
    NlBytes info = nlAttr(IFLA_INFO_KIND, nlStr(kind));
    if (!data.empty()) info = nlCat({info, nlAttr(IFLA_INFO_DATA | NLA_F_NESTED, data)});
    return nlMessage(RTM_NEWLINK, nlCat({NlBytes(sizeof(ifinfomsg)), nlAttr(IFLA_IFNAME, nlStr(name)),
                                     nlAttr(IFLA_LINKINFO | NLA_F_NESTED, info)}));
}

NlBytes nlTunData(int type, long owner, long group) {
    NlBytes d = nlAttr(IFLA_TUN_TYPE, NlBytes{static_cast<unsigned char>(type)});
    if (owner >= 0) d = nlCat({d, nlAttr(IFLA_TUN_OWNER, nlU32(static_cast<std::uint32_t>(owner)))});
    if (group >= 0) d = nlCat({d, nlAttr(IFLA_TUN_GROUP, nlU32(static_cast<std::uint32_t>(group)))});
    return d;
}

NlBytes nlDone() { return nlMessage(NLMSG_DONE, nlU32(0)); }

NlBytes nlError(int err) {
    NlBytes body(sizeof(nlmsgerr), 0);
    const int e = -err;
    std::memcpy(body.data(), &e, sizeof e);
    return nlMessage(NLMSG_ERROR, body);
}

// "name:tap|tun:owner:group" for each link handed out, space-separated.
std::string parsedLinks(const NlBytes& bytes, int& rc) {
    std::string seen;
    errno = 0;
    rc = vtap_tun_links_parse(bytes.data(), bytes.size(),
                              [](const vtap_tun_link& l, void* arg) {
                                  auto* out = static_cast<std::string*>(arg);
                                  *out += (out->empty() ? "" : " ") + std::string(l.name) + ":" +
                                          (l.tap ? "tap" : "tun") + ":" + std::to_string(l.owner) + ":" +
                                          std::to_string(l.group);
                              },
                              &seen);
    return seen;
}

}  // namespace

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
        EXPECT_EQ(rangesText(got), c.ranges) << c.what;
        std::vector<int> lines;
        for (const vtap_vip_bad_line& b : bad) lines.push_back(b.line);
        EXPECT_EQ(lines, c.badLines) << c.what;
    }
}

TEST(VipRanges, AnAddressInsideARangeWithANetmaskNoWiderThanIt) {
    const std::string file = "10.77.0.0/16\n10.77.5.0/24\n203.0.113.128/25\n198.51.100.7/32\n";
    const std::vector<vtap_vip_range> ranges = vtap_vip_ranges_parse(file.data(), file.size(), nullptr);
    const struct Case {
        const char* addr;
        int prefix;
        vtap_vip_verdict verdict;
        std::string narrowest;  // with maskTooWide
    } cases[] = {
        {"10.77.3.4", 16, vtap_vip_verdict::allowed, ""},
        {"10.77.3.4", 32, vtap_vip_verdict::allowed, ""},
        {"10.77.3.4", 15, vtap_vip_verdict::maskTooWide, "10.77.0.0/16"},
        {"10.77.3.4", 8, vtap_vip_verdict::maskTooWide, "10.77.0.0/16"},
        {"10.77.5.9", 16, vtap_vip_verdict::allowed, ""},  // the /16 holds it
        {"10.78.0.1", 16, vtap_vip_verdict::outside, ""},
        {"203.0.113.200", 25, vtap_vip_verdict::allowed, ""},
        {"203.0.113.200", 24, vtap_vip_verdict::maskTooWide, "203.0.113.128/25"},
        {"203.0.113.100", 25, vtap_vip_verdict::outside, ""},
        {"198.51.100.7", 32, vtap_vip_verdict::allowed, ""},
        {"198.51.100.7", 24, vtap_vip_verdict::maskTooWide, "198.51.100.7/32"},
        {"198.51.100.1", 32, vtap_vip_verdict::outside, ""},
    };
    for (const Case& c : cases) {
        vtap_vip_range narrowest;
        EXPECT_EQ(vtap_vip_allowed(ranges, ipOf(c.addr), c.prefix, &narrowest), c.verdict)
            << c.addr << "/" << c.prefix;
        if (c.verdict == vtap_vip_verdict::maskTooWide) {
            EXPECT_EQ(vtap_vip_range_text(narrowest), c.narrowest) << c.addr << "/" << c.prefix;
        }
    }
    EXPECT_EQ(vtap_vip_allowed({}, ipOf("10.77.0.1"), 32, nullptr), vtap_vip_verdict::outside);
}

TEST(TunLinks, WhoHoldsEachTapFromTheKernelsDump) {
    const NlBytes tap8 = nlLink("tap8", "tun", nlTunData(IFF_TAP, 1001, 1001));
    const NlBytes tun0 = nlLink("tun0", "tun", nlTunData(IFF_TUN, 0, -1));
    const NlBytes unowned = nlLink("tap3", "tun", nlTunData(IFF_TAP, -1, -1));
    const NlBytes veth = nlLink("tap4", "veth", NlBytes{});
    const NlBytes lo = nlMessage(RTM_NEWLINK, nlCat({NlBytes(sizeof(ifinfomsg)), nlAttr(IFLA_IFNAME, nlStr("lo"))}));
    NlBytes cut = tap8;
    cut.resize(cut.size() - 8);
    NlBytes longAttr = tap8;
    longAttr[NLMSG_HDRLEN + sizeof(ifinfomsg)] = 0xff;  // the name's length past the message
    NlBytes shortMsg = tap8;
    shortMsg[0] = 8;  // less than a header
    NlBytes badName = nlLink("tap8", "tun", nlTunData(IFF_TAP, 1, 1));
    badName[NLMSG_HDRLEN + sizeof(ifinfomsg) + 4 + 4] = 'x';  // the name's terminating zero
    const NlBytes longName = nlLink(std::string(20, 'a'), "tun", nlTunData(IFF_TAP, 1, 1));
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
    for (const Case& c : cases) {
        int rc = 0;
        const std::string links = parsedLinks(c.bytes, rc);
        const int err = errno;
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(links, c.links) << c.what;
        if (c.rc < 0) {
            EXPECT_EQ(err, c.err) << c.what;
        }
    }
}

// The kernel's own dump of this namespace reads cleanly, whoever asks.
TEST(TunLinks, TheKernelsDumpReads) {
    int count = 0;
    ASSERT_EQ(vtap_tun_links([](const vtap_tun_link&, void* arg) { ++*static_cast<int*>(arg); }, &count), 0)
        << std::strerror(errno);
    vtap_tun_link l{};
    EXPECT_EQ(vtap_tun_link_named("qbx-none", &l), 0);
    EXPECT_EQ(vtap_tap_owned_by("qbx-none", 0), 0);
    EXPECT_GE(vtap_taps_owned(static_cast<long>(::getuid())), 0);
}
