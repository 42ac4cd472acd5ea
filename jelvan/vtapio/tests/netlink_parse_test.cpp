// The daemon's reading of rtnetlink batches: the removal the VIP monitor
// looks for, the address dump it asks which interfaces hold the VIP by, and
// hostile or cut batches that must end the reading, not the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "JviNetlinkParse.h"
#include "vtap_rtnl.h"

using namespace jelvan;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Both addresses are in network byte order, as an rtattr payload carries them. They differ only in
// the last byte, so a comparison that stopped after three bytes would take kOther for the VIP.
const std::uint8_t kVip[4] = {203, 0, 113, 7};
const std::uint8_t kOther[4] = {203, 0, 113, 8};

void put(Bytes& b, const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
// Netlink aligns every message and attribute to 4 bytes, but the length fields do not count the
// filler. Parts joined later must start on such a boundary or the reader would look for the next
// header in the wrong place.
void pad(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

// rta_len covers the 4-byte header and the payload, not the padding: a 5-byte label gives 9,
// stored in 12 bytes. The result starts with the rtattr itself, which lets a test overwrite
// rta_len in place.
Bytes attr(std::uint16_t type, const void* data, std::uint16_t len) {
    Bytes b;
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    a.rta_type = type;
    put(b, &a, sizeof a);
    put(b, data, len);
    pad(b);
    return b;
}

// One message: header, ifaddrmsg, attributes; nlmsg_len as given or right.
Bytes message(std::uint16_t type, std::uint8_t family, std::uint32_t index, const Bytes& attrs,
              std::int64_t lenOverride = -1) {
    // The body is built before the header because nlmsg_len depends on its size.
    Bytes body;
    ifaddrmsg ifa{};
    ifa.ifa_family = family;
    ifa.ifa_prefixlen = 24;
    ifa.ifa_index = index;
    put(body, &ifa, sizeof ifa);
    body.insert(body.end(), attrs.begin(), attrs.end());
    nlmsghdr h{};
    // Zero is a length some cases want to forge, so only a negative value means "compute it". An
    // override changes the header field alone; the bytes that follow stay complete. Computed, an
    // ifaddrmsg of 8 bytes with one 8-byte address attribute gives 16 + 16 = 32.
    h.nlmsg_len = lenOverride >= 0 ? static_cast<std::uint32_t>(lenOverride)
                                   : static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
    h.nlmsg_type = type;
    Bytes b;
    put(b, &h, sizeof h);
    b.insert(b.end(), body.begin(), body.end());
    pad(b);
    return b;
}

// Joins parts as they are, adding no padding. Whole messages and attributes are aligned already,
// while a deliberate fragment stays a fragment.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace

TEST(NetlinkParse, RemovalOfTheVipAndNothingElse) {
    const Bytes local = attr(IFA_LOCAL, kVip, 4);
    const Bytes address = attr(IFA_ADDRESS, kVip, 4);
    const Bytes otherLocal = attr(IFA_LOCAL, kOther, 4);
    const Bytes label = attr(IFA_LABEL, "tap5", 5);
    // The label stands before the address, so the reader has to step over an attribute whose
    // length, 9, is not a multiple of 4. It finds IFA_LOCAL only if it rounds that step up to 12.
    // The whole message is 16 + 8 + 12 + 8 = 44 bytes.
    const Bytes del = message(RTM_DELADDR, AF_INET, 5, cat({label, local}));
    Bytes cutAttr = attr(IFA_LOCAL, kVip, 4);
    // The message around it keeps its right nlmsg_len, so only a check of the attribute against
    // the space left, 8 bytes, can stop the read.
    reinterpret_cast<rtattr*>(cutAttr.data())->rta_len = 200;  // past the message
    Bytes shortAttr = attr(IFA_LOCAL, kVip, 4);
    // In its case a good IFA_LOCAL with the VIP follows this attribute. The expected answer is
    // still false: a length below 4 ends the walk, since nothing tells where the next attribute
    // starts.
    reinterpret_cast<rtattr*>(shortAttr.data())->rta_len = 2;  // shorter than its header
    // The first four bytes equal the VIP, so a reader that compared them without checking the
    // payload length would report a removal.
    const std::uint8_t five[5] = {203, 0, 113, 7, 0};
    // An ifIndex of 0 watches every interface, any other value just that one. Several malformed
    // batches carry the VIP intact and expect false, so a broken length must win over a matching
    // address. With nlmsg_len 0 the reader could not advance at all; it has to give up the batch,
    // even though a valid removal follows.
    struct Case {
        const char* what;
        Bytes batch;
        std::uint32_t ifIndex;
        bool removes;
    } cases[] = {
        {"removal on the interface", del, 5, true},
        {"removal, any interface watched", del, 0, true},
        {"only IFA_ADDRESS names it", message(RTM_DELADDR, AF_INET, 5, address), 5, true},
        {"the removal second in a batch",
         cat({message(RTM_NEWADDR, AF_INET, 5, local), message(RTM_DELADDR, AF_INET, 5, otherLocal), del}), 5, true},
        {"an address added", message(RTM_NEWADDR, AF_INET, 5, local), 5, false},
        {"another address removed", message(RTM_DELADDR, AF_INET, 5, otherLocal), 5, false},
        {"the VIP removed from another interface", del, 6, false},
        {"an IPv6 removal", message(RTM_DELADDR, AF_INET6, 5, local), 5, false},
        {"an address of 5 bytes", message(RTM_DELADDR, AF_INET, 5, attr(IFA_LOCAL, five, 5)), 5, false},
        {"a link change", message(RTM_NEWLINK, AF_UNSPEC, 5, {}), 5, false},
        {"empty", {}, 5, false},
        {"a header cut short", Bytes(del.begin(), del.begin() + 10), 5, false},
        {"a message cut short", Bytes(del.begin(), del.end() - 4), 5, false},
        {"length below the header", message(RTM_DELADDR, AF_INET, 5, local, 8), 5, false},
        {"length past the batch", message(RTM_DELADDR, AF_INET, 5, local, 4096), 5, false},
        {"length of zero before the removal", cat({message(RTM_DELADDR, AF_INET, 5, local, 0), del}), 5, false},
        {"no room for ifaddrmsg", message(RTM_DELADDR, AF_INET, 5, {}, NLMSG_LENGTH(4)), 5, false},
        {"an attribute past the message", message(RTM_DELADDR, AF_INET, 5, cutAttr), 5, false},
        {"an attribute shorter than its header", message(RTM_DELADDR, AF_INET, 5, cat({shortAttr, local})), 5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JviNetlinkParse::removesAddress(c.batch.data(), c.batch.size(), kVip, c.ifIndex), c.removes)
            << c.what;
    }
}

// The message is 32 bytes long and the address fills its last four. Even the longest cut, 31
// bytes, lacks one byte of the VIP, so no prefix may count as a removal.
TEST(NetlinkParse, EveryCutOfARemovalIsReadSafely) {
    const Bytes del = message(RTM_DELADDR, AF_INET, 5, attr(IFA_LOCAL, kVip, 4));
    for (std::size_t n = 0; n < del.size(); ++n) {
        // A copy of exactly n bytes, so a read past it is a fault the
        // sanitizers see.
        std::vector<std::uint8_t> cut(del.begin(), del.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(JviNetlinkParse::removesAddress(cut.data(), cut.size(), kVip, 5)) << n;
    }
    // The uncut message must be recognised, or the refusals above would prove nothing.
    EXPECT_TRUE(JviNetlinkParse::removesAddress(del.data(), del.size(), kVip, 5));
}

namespace {

// The end of a dump, or the kernel's refusal of it.
Bytes control(std::uint16_t type) {
    nlmsghdr h{};
    // The length is 16 + 4 = 20: a header and one 32-bit code. Used with RTM_NEWADDR, the same
    // shape gives a message too short for the 8 bytes of an ifaddrmsg.
    h.nlmsg_len = NLMSG_LENGTH(4);
    h.nlmsg_type = type;
    Bytes b;
    put(b, &h, sizeof h);
    // The kernel reports errors as negative errno values, so -1 is EPERM, the errno the refused
    // case expects.
    const std::int32_t code = type == NLMSG_ERROR ? -1 : 0;
    put(b, &code, sizeof code);
    return b;
}

}  // namespace

// "index:address" of each IPv4 address read, and "^peer" where the other
// end of the link differs.
std::string addrsText(const std::vector<vtap_v4_addr>& addrs) {
    std::string out;
    for (const vtap_v4_addr& a : addrs) {
        char ip[INET_ADDRSTRLEN], peer[INET_ADDRSTRLEN];
        const std::uint32_t net = htonl(a.addr), peerNet = htonl(a.peer);
        ::inet_ntop(AF_INET, &net, ip, sizeof ip);
        ::inet_ntop(AF_INET, &peerNet, peer, sizeof peer);
        out += (out.empty() ? "" : " ") + std::to_string(a.index) + ":" + ip;
        if (a.peer != a.addr) out += std::string("^") + peer;
    }
    return out;
}

// The answer to the address dump the daemon asks which interfaces hold the
// VIP by (the set-uid tool's dump): each IPv4 address with its interface,
// and whether the dump ended (1), was refused or came cut (-1, errno).
TEST(NetlinkParse, WhichInterfacesHoldTheVip) {
    const Bytes local = attr(IFA_LOCAL, kVip, 4);
    const Bytes otherLocal = attr(IFA_LOCAL, kOther, 4);
    const Bytes done = control(NLMSG_DONE);
    const Bytes on5 = message(RTM_NEWADDR, AF_INET, 5, cat({attr(IFA_LABEL, "tap5", 5), local}));
    struct Case {
        const char* what;
        Bytes batch;
        std::string addrs;
        int rc;
        int err;  // errno with rc -1
    } cases[] = {
        {"on one interface", cat({on5, done}), "5:203.0.113.7", 1, 0},
        {"on two, the other's address between",
         cat({on5, message(RTM_NEWADDR, AF_INET, 6, otherLocal), message(RTM_NEWADDR, AF_INET, 9, local), done}),
         "5:203.0.113.7 6:203.0.113.8 9:203.0.113.7", 1, 0},
        {"the same interface twice", cat({on5, on5, done}), "5:203.0.113.7 5:203.0.113.7", 1, 0},
        {"only IFA_ADDRESS names it", cat({message(RTM_NEWADDR, AF_INET, 7, attr(IFA_ADDRESS, kVip, 4)), done}),
         "7:203.0.113.7", 1, 0},
        {"the other end of a point-to-point link",
         cat({message(RTM_NEWADDR, AF_INET, 7, cat({attr(IFA_ADDRESS, kVip, 4), otherLocal})), done}),
         "7:203.0.113.8^203.0.113.7", 1, 0},
        {"nowhere", cat({message(RTM_NEWADDR, AF_INET, 5, otherLocal), done}), "5:203.0.113.8", 1, 0},
        {"a batch before the end", on5, "5:203.0.113.7", 0, 0},
        {"IPv6 and removals are no holders",
         cat({message(RTM_NEWADDR, AF_INET6, 5, local), message(RTM_DELADDR, AF_INET, 6, local), done}), "", 1, 0},
        {"what follows the end is not read", cat({done, on5}), "", 1, 0},
        {"refused", cat({control(NLMSG_ERROR), on5}), "", -1, EPERM},
        {"cut short", Bytes(on5.begin(), on5.end() - 4), "", -1, EPROTO},
        {"a length past the batch", message(RTM_NEWADDR, AF_INET, 5, local, 4096), "", -1, EPROTO},
        {"a length below the header", message(RTM_NEWADDR, AF_INET, 5, local, 8), "", -1, EPROTO},
        {"a trailing piece of a header", cat({on5, Bytes(7, 0)}), "5:203.0.113.7", -1, EPROTO},
        {"no room for ifaddrmsg", cat({message(RTM_NEWADDR, AF_INET, 5, {}, NLMSG_LENGTH(4)), done}), "", -1, EPROTO},
        {"a message without ifaddrmsg", cat({control(RTM_NEWADDR), done}), "", -1, EPROTO},
        {"empty", {}, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vtap_v4_addr> addrs;
        // Cleared so that an errno left by an earlier case cannot pass for the one expected here.
        errno = 0;
        const int rc = vtap_v4_addrs_parse(c.batch.data(), c.batch.size(), addrs);
        // Saved at once, because the checks and the text building below may change errno.
        const int err = errno;
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(addrsText(addrs), c.addrs);
        // errno is compared only after a failure; with rc 0 or 1 its value says nothing.
        if (c.rc < 0) {
            EXPECT_EQ(err, c.err);
        }
    }
    // Every cut of a whole answer is read safely (a copy of exactly n bytes).
    const Bytes whole = cat({on5, done});
    // The answer is 44 + 20 = 64 bytes. A cut may give 0, as at byte 44, where the first message
    // ends exactly, or -1 inside a message. It must not give 1, since the caller would then take a
    // partial list of holders for the full one.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<vtap_v4_addr> addrs;
        EXPECT_NE(vtap_v4_addrs_parse(cut.data(), cut.size(), addrs), 1) << n;
    }
}
