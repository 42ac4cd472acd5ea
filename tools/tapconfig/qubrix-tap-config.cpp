// qubrix-tap-config: opens a TAP interface for the daemon and configures it.
// Installed root-owned and set-uid, so it trusts nothing of its caller: it
// opens only /dev/net/tun, touches only interfaces named "tap" and one to
// three digits, makes a new one with --tap-flags (never attaching to one
// that exists) and otherwise changes only an interface that is a TAP. It
// acts for its caller (the real user): a TAP it makes is recorded as the
// caller's in a directory of root's (vtap_taprecords.h; the kernel's owner
// field is the descriptor holder's to change), the caller may hold two at
// most, and one left persistent with no process on it is removed when a
// TAP is made; an existing one is changed only for the user it was made
// for. The interface is resolved to its index once and every change is made
// by that index over rtnetlink, so a name taken over meanwhile is never
// touched. An address is a number (never a name to look up); for a user it
// goes on only inside the VIP ranges root installed beside the tool, with
// exactly its range's netmask, never when another interface has it, and
// never in a range another user's TAP holds addresses of. A TAP it makes
// carries no IPv6. Root may do all of it. The open descriptor goes to the
// parent over descriptor 3, the interface name to standard output; every
// message goes to standard error. Exit status: 0 done (and for --help, -h
// and --version), 2 usage or refused value, 3 a system call failed (or
// another run kept the lock past the wait).
//
// The caller may stop his run at any instant (the real user id is his) and
// end it with any signal or limit. So every decision taken from the
// machine's state (is the name free, how many TAPs does the caller hold, is
// the range free) is taken under the record directory's lock together with
// the change it allows, and no other run's check or change falls between
// them: the name and the count by the record, written before the TAP exists
// and counted from then on; the range by the address added. A run stopped
// in between keeps the others waiting, and they give up after a bounded
// wait with a refusal. The TAP itself is made outside the lock, so that a
// run stopped there keeps nobody out: its record holds its name and counts
// for its user while the run lives. Whatever ends a run leaves nothing for
// good: a record with no TAP and no run behind it, and the lock's file, go
// with the next run.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JprBuildTag.h"
#include "vtap_netif.h"
#include "vtap_rtnl.h"
#include "vtap_taprecords.h"
#include "vtap_tunlinks.h"
#include "vtap_vipranges.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitSystem = 3;

// The interface-name limit of the daemon's configuration, and of the device
// file name built from it.
constexpr long kMaxIfNameLen = 4;
constexpr long kMaxDevNameLen = 12;
constexpr const char* kDefaultIfName = "tap8";
constexpr const char* kTunDevice = "/dev/net/tun";
constexpr const char* kRunDir = "/var/run/qubrix";
// Root's and sticky, like /tmp: every user's daemon may write its
// session-info file there, and nobody may replace another user's file.
constexpr mode_t kRunDirMode = 01777;
constexpr std::size_t kMacTextLen = 17;
// TAP interfaces one user may hold at a time. There are ten names in all
// (tap0 to tap9); a session needs one: two each, so that no user takes more
// than a fifth of them from the others.
constexpr int kMaxTapsPerUser = 2;
// How long a run waits for another that holds the lock. A run holds it for
// milliseconds; one that holds it longer has been stopped by its caller, and
// the others give up well inside the 40 s a daemon has to open its interface.
constexpr int kLockWaitMs = 5000;

const char* gProg = "qubrix-tap-config";

void usage() {
    std::fprintf(stderr,
                 "usage: %s OPTIONS\nqubrix tap interface configuration utility:\n\nOptions:\n"
                 "\t--interface  NETWORK_INTERFACE_NAME, tap0\n"
                 "\t--tap-flags  TUNSETIFF_FLAGS,        0x0002 for IFF_TAP,\n"
                 "\t                                     allocates new tun/tap interface\n"
                 "\t--mac        ETHERNET_MAC_ADDRESS,   aa:bb:cc:dd:ee:ff\n"
                 "\t--ip         IPv4_ADDRESS,           192.168.1.1\n"
                 "\t--netmask    BITS,                   16\n"
                 "\t--mtu        BYTES,                  1500\n"
                 "\t--link-state                         0 or 1 to set link up or down\n"
                 "\t--help                               print this help message\n",
                 gProg);
}

struct Options {
    const char* interface = nullptr;
    const char* tapFlags = nullptr;
    const char* mac = nullptr;
    const char* ip = nullptr;
    const char* netmask = nullptr;
    const char* mtu = nullptr;
    const char* linkState = nullptr;
};

enum OptId {
    kOptInterface = 1,
    kOptTapFlags,
    kOptMac,
    kOptIp,
    kOptNetmask,
    kOptMtu,
    kOptLinkState,
    kOptHelp,
    kOptVersion
};

// 0 when read, else the exit status; done set when the run ends here
// (--help, --version) with that status.
int readOptions(int argc, char** argv, Options& o, bool& done) {
    static const option longOpts[] = {
        {"interface", required_argument, nullptr, kOptInterface}, {"tap-flags", required_argument, nullptr, kOptTapFlags},
        {"mac", required_argument, nullptr, kOptMac},             {"ip", required_argument, nullptr, kOptIp},
        {"netmask", required_argument, nullptr, kOptNetmask},     {"mtu", required_argument, nullptr, kOptMtu},
        {"link-state", required_argument, nullptr, kOptLinkState}, {"help", no_argument, nullptr, kOptHelp},
        {"version", no_argument, nullptr, kOptVersion},           {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", longOpts, nullptr);
        if (c == -1) return 0;
        switch (c) {
            case kOptInterface: o.interface = optarg; break;
            case kOptTapFlags: o.tapFlags = optarg; break;
            case kOptMac: o.mac = optarg; break;
            case kOptIp: o.ip = optarg; break;
            case kOptNetmask: o.netmask = optarg; break;
            case kOptMtu: o.mtu = optarg; break;
            case kOptLinkState: o.linkState = optarg; break;
            case ':':
                std::fprintf(stderr, "%s: option '%s' requires an argument\n", gProg, argv[optind - 1]);
                usage();
                return kExitUsage;
            case '?':
                std::fprintf(stderr, "%s: unrecognized option '%s'\n", gProg, argv[optind - 1]);
                usage();
                return kExitUsage;
            case kOptVersion:
                std::printf("qubrix-tap-config version %s\n", jelvan::jprBuildVersionInfo());
                done = true;
                return kExitOk;
            default:  // --help, -h: asked for, so no usage error
                usage();
                done = true;
                return kExitOk;
        }
    }
}

// A whole base-0 number (decimal, 0x hexadecimal, leading-zero octal).
bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && errno == 0;
}

bool parseMac(const char* text, unsigned char mac[6]) {
    if (std::strlen(text) != kMacTextLen) return false;
    for (int i = 0; i < 6; ++i) {
        const char group[3] = {text[i * 3], text[i * 3 + 1], '\0'};
        char* end = nullptr;
        const unsigned long v = std::strtoul(group, &end, 16);
        if (end != group + 2) return false;
        mac[i] = static_cast<unsigned char>(v);
    }
    return true;
}

int fail(const char* what, int err) {
    std::fprintf(stderr, "%s: %s failed: \"%s\"\n", gProg, what, std::strerror(err));
    return kExitSystem;
}

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The record directory's lock over one run's check and change, let go on
// every way out (vtap_records_lock).
class RunLock {
public:
    explicit RunLock(int dirFd) : mDir(dirFd), mFd(vtap_records_lock(dirFd, kLockWaitMs)), mErr(errno) {}
    ~RunLock() { vtap_records_unlock(mDir, mFd); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    bool held() const { return mFd >= 0; }
    // The refusal when it could not be had; what: what became of name.
    int refuse(const char* name, const char* what) const {
        if (mErr != ETIMEDOUT) return fail("locking the TAP records", mErr);
        std::fprintf(stderr, "%s: another run of the tool holds the TAP lock: gave up after %d s: \"%s\" %s\n", gProg,
                     kLockWaitMs / 1000, name, what);
        return kExitSystem;
    }

private:
    int mDir;
    int mFd;
    int mErr;
};

// Removes a persistent TAP that no process holds: attaching to it fails
// while a process has it, so what we attach to is free; it goes when we
// drop its persistence and our descriptor, once it is known to be the one
// at index. Whether it went.
bool removeDetached(const char* name, int index) {
    const int fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ifreq ifr{};
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    bool gone = false;
    if (::ioctl(fd, TUNSETIFF, &ifr) == 0 && static_cast<int>(::if_nametoindex(name)) == index) {
        gone = ::ioctl(fd, TUNSETPERSIST, 0UL) == 0;
    }
    ::close(fd);
    return gone;
}

// An existing TAP is changed only for the user the tool made it for (by
// its index and name). 0, or the exit status with the message said.
int checkOwner(int index, const char* name, uid_t caller) {
    const int made = vtap_tap_made_for(index, name, static_cast<long>(caller));
    if (made < 0) return fail("asking who holds the interface", errno);
    if (made == 0) {
        std::fprintf(stderr, "%s: not your TAP interface: \"%s\"\n", gProg, name);
        return kExitUsage;
    }
    return kExitOk;
}

// The records of this network namespace that count, under the lock: that
// of a live TAP, or one a run holds (a TAP being made, or one the DHCP
// helper runs on). Every other one is removed, and so is what earlier
// versions left; a TAP the tool made that is left persistent with no process
// on it is removed too: its name is free again, and it no longer counts for
// its user.
int tidyRecords(int dirFd, std::uint64_t netns, std::vector<vtap_tap_record>& live) {
    (void)vtap_records_sweep(dirFd, netns);
    std::vector<vtap_tun_link> links;
    const auto collect = [](const vtap_tun_link& l, void* arg) {
        static_cast<std::vector<vtap_tun_link>*>(arg)->push_back(l);
    };
    if (vtap_tun_links(collect, &links) != 0) return -1;
    std::vector<vtap_tap_record> records;
    if (vtap_records_list(dirFd, netns, records) != 0) return -1;
    live.clear();
    for (const vtap_tap_record& r : records) {
        const vtap_tun_link* link = nullptr;
        for (const vtap_tun_link& l : links) {
            if (r.index > 0 && l.index == r.index) link = &l;
        }
        const bool same = link != nullptr && link->tap && std::strcmp(link->name, r.name) == 0;
        if (!same) {
            // Kept (and counted) when it cannot be told.
            if (vtap_record_drop_unless_held(dirFd, r) != 1) live.push_back(r);
            continue;
        }
        // The kernel counts the queues of a multi-queue TAP only: the attempt
        // to attach tells whether a process has it.
        if (link->persist && link->queues <= 0 && removeDetached(r.name, r.index)) {
            std::fprintf(stderr, "%s: removed \"%s\", left with no process on it\n", gProg, r.name);
            (void)vtap_record_remove(dirFd, r);
            continue;
        }
        live.push_back(r);
    }
    return 0;
}

int countFor(const std::vector<vtap_tap_record>& records, uid_t uid) {
    int n = 0;
    for (const vtap_tap_record& r : records) n += r.uid == static_cast<long>(uid);
    return n;
}

// Turns IPv6 off on a TAP we made and hold: the virtual network is IPv4, and
// a router advertisement written into the TAP must give it no address and
// the machine no route. Address generation by the index; the per-interface
// switches by the name, checked to lead to the same index before and after
// (only root renames an interface). A kernel without IPv6 needs nothing.
int ipv6Off(const char* name, int index) {
    if (vtap_link_ipv6_addr_gen_none(index) != 0 && errno != EAFNOSUPPORT && errno != EOPNOTSUPP) {
        return fail("turning off IPv6 addresses", errno);
    }
    for (const char* setting : {"accept_ra", "disable_ipv6"}) {
        const std::string path = std::string("/proc/sys/net/ipv6/conf/") + name + "/" + setting;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return fail(path.c_str(), errno);
        }
        const char* value = std::strcmp(setting, "accept_ra") == 0 ? "0\n" : "1\n";
        const bool same = static_cast<int>(::if_nametoindex(name)) == index;
        const bool written = same && ::write(fd, value, 2) == 2;
        const int err = errno;
        ::close(fd);
        if (!same || static_cast<int>(::if_nametoindex(name)) != index) return fail(path.c_str(), ENODEV);
        if (!written) return fail(path.c_str(), err);
    }
    return kExitOk;
}

// Makes a new TAP interface of that name, the caller's, and hands its
// descriptor to the parent; the name goes to standard output, its index to
// *index. Of the flags asked for only IFF_VNET_HDR is taken (frames with a
// virtio-net header, for the offloads, which the parent turns on itself):
// the device is always a TAP without packet information, and never one that
// exists. Under the lock: the name must be free (no interface, no record),
// the caller must hold fewer than kMaxTapsPerUser, and the record goes in,
// held by this run. The TAP is made outside it; its index goes into the
// record, under the lock again, before the descriptor goes out.
int openTap(const char* name, long askedFlags, uid_t caller, gid_t callerGroup, int* index) {
    vtap_tap_record rec;
    if (vtap_netns_id(&rec.netns) != 0) return fail("asking for the network namespace", errno);
    std::memcpy(rec.name, name, std::strlen(name) + 1);
    rec.uid = static_cast<long>(caller);
    Fd dir{vtap_records_open(true)};
    if (dir.fd < 0) return fail(kVtapRecordDir, errno);
    // Held open (and so counted) until the run ends, however it ends.
    Fd held;
    {
        RunLock lock(dir.fd);
        if (!lock.held()) return lock.refuse(name, "not made");
        std::vector<vtap_tap_record> live;
        if (tidyRecords(dir.fd, rec.netns, live) != 0) return fail("reading the TAP records", errno);
        if (::if_nametoindex(name) != 0) {
            std::fprintf(stderr, "%s: interface exists already: \"%s\"\n", gProg, name);
            return kExitUsage;
        }
        for (const vtap_tap_record& r : live) {
            if (std::strcmp(r.name, name) != 0) continue;
            std::fprintf(stderr, "%s: interface name in use by another run: \"%s\"\n", gProg, name);
            return kExitUsage;
        }
        const int holds = countFor(live, caller);
        if (caller != 0 && holds >= kMaxTapsPerUser) {
            std::fprintf(stderr, "%s: you hold %d TAP interfaces already: \"%s\" not made\n", gProg, holds, name);
            return kExitUsage;
        }
        held.fd = vtap_record_reserve(dir.fd, rec);
        if (held.fd < 0) return fail("recording the TAP", errno);
    }
    // Every failure from here on takes the TAP (closing the only descriptor
    // ends it) and then its record away.
    Fd tap{::open(kTunDevice, O_RDWR | O_CLOEXEC)};
    const auto undo = [&](int rc) {
        ::close(tap.fd);
        tap.fd = -1;
        (void)vtap_record_remove(dir.fd, rec);
        return rc;
    };
    if (tap.fd < 0) {
        std::fprintf(stderr, "%s: open(%s) failed: \"%s\"\n", gProg, kTunDevice, std::strerror(errno));
        return undo(kExitSystem);
    }
    ifreq ifr{};
    // IFF_TUN_EXCL: fail rather than attach to an interface that exists.
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL | (askedFlags & IFF_VNET_HDR));
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(tap.fd, TUNSETIFF, &ifr) != 0) {
        std::fprintf(stderr, "%s: open(%s) failed: \"%s\"\n", gProg, kTunDevice, std::strerror(errno));
        return undo(kExitSystem);
    }
    // Ours while we hold it: only root renames an interface.
    *index = static_cast<int>(::if_nametoindex(ifr.ifr_name));
    if (*index == 0) return undo(fail("if_nametoindex", errno));
    if (::ioctl(tap.fd, TUNSETOWNER, static_cast<unsigned long>(caller)) != 0 ||
        ::ioctl(tap.fd, TUNSETGROUP, static_cast<unsigned long>(callerGroup)) != 0) {
        std::fprintf(stderr, "%s: ioctl(\"%s\", TUNSETOWNER) failed: %s\n", gProg, name, std::strerror(errno));
        return undo(kExitSystem);
    }
    if (const int rc = ipv6Off(ifr.ifr_name, *index); rc != 0) return undo(rc);
    {
        RunLock lock(dir.fd);
        if (!lock.held()) return undo(lock.refuse(name, "not made"));
        if (vtap_record_made(dir.fd, rec, *index) != 0) return undo(fail("recording the TAP", errno));
    }
    // The descriptor stays open until exit: the interface lives while a
    // descriptor (ours, the one in flight, the parent's) holds it.
    (void)send_fd(3, tap.fd);
    tap.fd = -1;
    std::fputs(ifr.ifr_name, stdout);
    std::fflush(stdout);
    return kExitOk;
}

int setMac(int index, const char* text) {
    unsigned char mac[6];
    if (!parseMac(text, mac)) {
        std::fprintf(stderr, "%s: invalid mac address: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    if (vtap_link_set_mac(index, mac) != 0) return fail("ifconfig_hwaddr_set", errno);
    char name[IF_NAMESIZE] = "";
    unsigned char readBack[6];
    if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr ||
        ifcfgHwAddr(name, readBack, sizeof readBack) != 0) {
        return fail("ifconfig_hwaddr", errno);
    }
    return kExitOk;
}

// The name of the interface at index, for messages.
std::string nameAt(int index) {
    char name[IF_NAMESIZE] = "";
    return ::if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::to_string(index);
}

std::uint32_t maskBits(int prefix) { return prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }

// Where the address a user asks for may go: inside a VIP range of the file
// root installed beside the tool (read only when the tool's directory is
// root's alone), with exactly that range's netmask; on no other interface;
// and not in a range of which another user's TAP (any TAP not made for the
// caller) holds addresses: the routes of two users' TAPs for one range would
// give one the other's traffic. 0, or the exit status with the message said.
int checkUsersAddress(int index, const char* ipText, std::uint32_t addr, int prefix, uid_t caller) {
    const std::string dir = vtap_own_dir();
    const std::string path = dir + "/" + kVtapVipRangesName;
    std::vector<vtap_vip_range> ranges;
    std::vector<vtap_vip_bad_line> bad;
    std::string why;
    if (dir.empty() || !vtap_dir_roots_only(dir)) {
        why = "the tool's directory is not root's alone";
    } else if (vtap_vip_ranges_load(path, ranges, &bad, why)) {
        for (const vtap_vip_bad_line& b : bad) {
            std::fprintf(stderr, "%s: %s line %d is no VIP range, passed over: \"%s\"\n", gProg, path.c_str(), b.line,
                         b.text.c_str());
        }
    }
    if (!why.empty()) {
        std::fprintf(stderr, "%s: no VIP ranges from %s (%s): address refused: \"%s\"\n", gProg, path.c_str(),
                     why.c_str(), ipText);
        return kExitUsage;
    }
    vtap_vip_range range;
    switch (vtap_vip_allowed(ranges, addr, prefix, &range)) {
        case vtap_vip_verdict::allowed:
            range.prefix = prefix;
            range.net = addr & maskBits(prefix);
            break;
        case vtap_vip_verdict::outside:
            std::fprintf(stderr, "%s: address in no installed VIP range (%s): \"%s\"\n", gProg, path.c_str(), ipText);
            return kExitUsage;
        case vtap_vip_verdict::maskTooWide:
            std::fprintf(stderr, "%s: netmask /%d wider than its VIP range %s: \"%s\"\n", gProg, prefix,
                         vtap_vip_range_text(range).c_str(), ipText);
            return kExitUsage;
        case vtap_vip_verdict::maskTooNarrow:
            std::fprintf(stderr, "%s: netmask /%d narrower than its VIP range %s: \"%s\"\n", gProg, prefix,
                         vtap_vip_range_text(range).c_str(), ipText);
            return kExitUsage;
    }
    std::vector<vtap_v4_addr> addrs;
    if (vtap_v4_addrs(addrs) != 0) return fail("getifaddrs", errno);
    std::vector<vtap_tun_link> links;
    const auto collect = [](const vtap_tun_link& l, void* arg) {
        static_cast<std::vector<vtap_tun_link>*>(arg)->push_back(l);
    };
    if (vtap_tun_links(collect, &links) != 0) return fail("listing the TAP interfaces", errno);
    for (const vtap_v4_addr& a : addrs) {
        if (a.index == index) continue;
        if (a.addr == addr) {
            std::fprintf(stderr, "%s: address on interface %s already: \"%s\"\n", gProg, nameAt(a.index).c_str(),
                         ipText);
            return kExitUsage;
        }
    }
    for (const vtap_v4_addr& a : addrs) {
        if (a.index == index) continue;
        const vtap_tun_link* tap = nullptr;
        for (const vtap_tun_link& l : links) {
            if (l.index == a.index && l.tap) tap = &l;
        }
        if (tap == nullptr) continue;
        const std::uint32_t common = maskBits(a.prefix < prefix ? a.prefix : prefix);
        if ((a.addr & common) != (addr & common)) continue;
        const int mine = vtap_tap_made_for(a.index, tap->name, static_cast<long>(caller));
        if (mine < 0) return fail("asking who holds the interface", errno);
        if (mine == 0) {
            std::fprintf(stderr, "%s: VIP range %s in use on another user's TAP interface %s: \"%s\"\n", gProg,
                         vtap_vip_range_text(range).c_str(), tap->name, ipText);
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Puts the address and its netmask on the interface at index, in place of
// the IPv4 addresses it had; for a caller other than root only where
// checkUsersAddress lets it.
int setAddress(int index, const char* ipText, const char* maskText, uid_t caller) {
    if (ipText != nullptr && maskText == nullptr) {
        std::fprintf(stderr, "%s: ip-addr without netmask: %s\n", gProg, ipText);
        return kExitSystem;
    }
    if (ipText == nullptr) {
        std::fprintf(stderr, "%s: netmask without ip-addr: %s.\n", gProg, maskText);
        return kExitSystem;
    }
    // A number only: a set-uid program waits on no name look-up.
    in_addr parsed{};
    if (::inet_pton(AF_INET, ipText, &parsed) != 1) {
        std::fprintf(stderr, "%s: invalid ip address: \"%s\"\n", gProg, ipText);
        return kExitUsage;
    }
    const std::uint32_t addr = ntohl(parsed.s_addr);
    // 1 to 32: 0 would be the whole address space (and was taken as a host
    // mask), a larger number no netmask at all.
    long bits = 0;
    if (!parseNumber(maskText, bits) || bits < 1 || bits > 32) {
        std::fprintf(stderr, "%s: invalid netmask: \"%s\"\n", gProg, maskText);
        usage();
        return kExitUsage;
    }
    const int prefix = static_cast<int>(bits);
    // A user's check and add are one step for every other run: none may
    // put an address of the range on another user's TAP between them. Root's
    // add is checked against nothing, so it needs no lock either.
    Fd dir;
    std::unique_ptr<RunLock> lock;
    if (caller != 0) {
        dir.fd = vtap_records_open(true);
        if (dir.fd < 0) return fail(kVtapRecordDir, errno);
        lock = std::make_unique<RunLock>(dir.fd);
        if (!lock->held()) return lock->refuse(nameAt(index).c_str(), "not changed");
        if (const int rc = checkUsersAddress(index, ipText, addr, prefix, caller); rc != 0) return rc;
    }
    if (vtap_v4_addr_add(index, addr, prefix) != 0) return fail("ifconfig_addr_set", errno);
    std::vector<vtap_v4_addr> addrs;
    if (vtap_v4_addrs(addrs) != 0) return fail("ifconfig_addr", errno);
    bool on = false;
    for (const vtap_v4_addr& a : addrs) {
        if (a.index != index) continue;
        if (a.addr == addr && a.prefix == prefix) {
            on = true;
        } else if (vtap_v4_addr_del(index, a.addr, a.prefix) != 0 && errno != EADDRNOTAVAIL) {
            return fail("ifconfig_addr_set", errno);
        }
    }
    lock.reset();
    if (!on) std::fprintf(stderr, "%s: mismatched addr \"%s\" (%s)\n", gProg, std::strerror(ENOENT), ipText);
    return kExitOk;
}

int setMtu(int index, const char* text) {
    long mtu = 0;
    if (!parseNumber(text, mtu) || mtu < 0 || mtu > 0xFFFFFFFFL) {
        std::fprintf(stderr, "%s: invalid mtu: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    if (vtap_link_set_mtu(index, static_cast<std::uint32_t>(mtu)) != 0) return fail("ifconfig_mtu_set", errno);
    return kExitOk;
}

int setLinkState(int index, const char* text) {
    long up = 0;
    if (!parseNumber(text, up) || (up != 0 && up != 1)) {
        std::fprintf(stderr, "%s: invalid link state: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    if (vtap_link_set_up(index, up == 1) != 0) return fail("ifconfig_link_set", errno);
    return kExitOk;
}

// The users' daemons write their session-info files into the run
// directory. A link, anything but a directory, or a directory that is not
// root's at its path is never followed nor changed; the tool says so and goes
// on, as every failure of this step leaves its run alone.
void prepareRunDir() {
    // Closed until it is known to be ours; mkdir does not follow a link.
    const bool made = ::mkdir(kRunDir, 0700) == 0;
    const int fd = ::open(kRunDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        if (::lstat(kRunDir, &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s: run directory %s is %s: left alone\n", gProg, kRunDir,
                         S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory");
        }
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        if (st.st_uid != 0) {
            std::fprintf(stderr, "%s: run directory %s is not root's: left alone\n", gProg, kRunDir);
        } else {
            // Made here, it took the caller's group.
            if (made && ::fchown(fd, 0, 0) != 0) {
                std::fprintf(stderr, "%s: chown(%s) failed: %s\n", gProg, kRunDir, std::strerror(errno));
            }
            if ((st.st_mode & 07777) != kRunDirMode && ::fchmod(fd, kRunDirMode) != 0) {
                std::fprintf(stderr, "%s: chmod(%s) failed: %s\n", gProg, kRunDir, std::strerror(errno));
            }
        }
    }
    ::close(fd);
}

int run(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        const char* slash = std::strrchr(argv[0], '/');
        gProg = slash ? slash + 1 : argv[0];
    }
    if (argc < 2) {
        usage();
        return kExitUsage;
    }
    Options o;
    bool done = false;
    if (const int rc = readOptions(argc, argv, o, done); rc != 0 || done) return rc;
    if (o.interface == nullptr && o.tapFlags == nullptr) {
        std::fprintf(stderr, "%s: must have  --interface or --tap-flags\n", gProg);
        return kExitUsage;
    }
    prepareRunDir();
    // The user the tool acts for; root may do everything.
    const uid_t caller = ::getuid();
    const gid_t callerGroup = ::getgid();

    const char* name = kDefaultIfName;
    if (o.interface != nullptr) {
        if (static_cast<long>(std::strlen(o.interface)) > kMaxIfNameLen) {
            std::fprintf(stderr, "%s: interface name too long: \"%s\", max length: %ld\n", gProg, o.interface,
                         kMaxIfNameLen);
            return kExitUsage;
        }
        name = o.interface;
    }
    if (!vtap_name_allowed(name)) {
        std::fprintf(stderr, "%s: interface name not allowed: \"%s\"\n", gProg, name);
        return kExitUsage;
    }
    // The interface is the one at this index from here on, whatever its
    // name comes to lead to.
    int index = 0;
    if (o.tapFlags != nullptr) {
        if (static_cast<long>(std::strlen(name)) > kMaxDevNameLen) {
            std::fprintf(stderr, "%s: device name too long: '%s', max len: %ld\n", gProg, name, kMaxDevNameLen);
            return kExitUsage;
        }
        // A value that is no number asks for nothing beyond the plain TAP.
        long asked = 0;
        if (!parseNumber(o.tapFlags, asked)) asked = 0;
        if (const int rc = openTap(name, asked, caller, callerGroup, &index); rc != 0) return rc;
    } else {
        index = static_cast<int>(::if_nametoindex(name));
        vtap_tun_link link{};
        const int found = index == 0 ? 0 : vtap_tun_link_at(index, &link);
        if (found < 0) return fail("asking for the interface", errno);
        if (found == 0 || !link.tap || std::strcmp(link.name, name) != 0) {
            std::fprintf(stderr, "%s: not a TAP interface: \"%s\"\n", gProg, name);
            return kExitUsage;
        }
        if (caller != 0) {
            if (const int rc = checkOwner(index, name, caller); rc != 0) return rc;
        }
    }
    if (o.mac != nullptr) {
        if (const int rc = setMac(index, o.mac); rc != 0) return rc;
    }
    if (o.ip != nullptr || o.netmask != nullptr) {
        if (const int rc = setAddress(index, o.ip, o.netmask, caller); rc != 0) return rc;
    }
    if (o.mtu != nullptr) {
        if (const int rc = setMtu(index, o.mtu); rc != 0) return rc;
    }
    if (o.linkState != nullptr) {
        if (const int rc = setLinkState(index, o.linkState); rc != 0) return rc;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
