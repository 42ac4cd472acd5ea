// qubrix-tap-config: opens a TAP interface for the daemon and configures it.
// Installed root-owned and set-uid, so it trusts nothing of its caller: it
// opens only /dev/net/tun, touches only interfaces named "tap" and one to
// three digits, makes a new one with --tap-flags (never attaching to one
// that exists) and otherwise changes only an interface that is a TAP. It
// acts for its caller (the real user): a TAP it makes belongs to the caller,
// who may hold two at most; an existing one is changed only for its owner;
// an address goes on only inside the VIP ranges root installed beside the
// tool, with a netmask no wider than its range, and never when another
// interface has it. Root may do all of it. The open descriptor goes to the
// parent over descriptor 3, the interface name to standard output; every
// message goes to standard error. Exit status: 0 done (and for --help, -h
// and --version), 2 usage or refused value, 3 a system call failed.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JprBuildTag.h"
#include "vtap_netif.h"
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

// One ioctl on the interface through a socket of its own, closed before the
// result is judged. 0, or -1 with errno set to the first failure.
int ifIoctl(const char* step, const char* name, unsigned long request, const char* requestText, ifreq& ifr) {
    ifreq named;
    const int s = netif_socket_open(name, &named);
    if (s < 0) return -1;
    std::memcpy(ifr.ifr_name, named.ifr_name, sizeof ifr.ifr_name);
    int err = 0;
    if (::ioctl(s, request, &ifr) != 0) {
        err = errno;
        std::fprintf(stderr, "%s: ioctl(\"%s\", %s) failed: %s\n", step, name, requestText, std::strerror(err));
    }
    if (::close(s) != 0) {
        const int closeErr = errno;
        std::fprintf(stderr, "%s: close(%d) failed: %s\n", step, s, std::strerror(closeErr));
        if (err == 0) err = closeErr;
    }
    errno = err;
    return err == 0 ? 0 : -1;
}

int fail(const char* what, int err) {
    std::fprintf(stderr, "%s: %s failed: \"%s\"\n", gProg, what, std::strerror(err));
    return kExitSystem;
}

// Whether the interface exists and is a TAP device (the tun driver's
// Ethernet kind), asked in this process's own network namespace.
bool isTapInterface(const char* name) {
    ifreq ifr;
    const int s = netif_socket_open(name, &ifr);
    if (s < 0) return false;
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    // A failure (no such interface, no driver information) is a "no".
    const bool ok = ::ioctl(s, SIOCETHTOOL, &ifr) == 0 && std::strcmp(info.driver, "tun") == 0 &&
                    std::strcmp(info.bus_info, "tap") == 0;
    ::close(s);
    return ok;
}

// An existing TAP is changed only for the user it belongs to. 0, or the
// exit status with the message said.
int checkOwner(const char* name, uid_t caller) {
    const int owned = vtap_tap_owned_by(name, static_cast<long>(caller));
    if (owned < 0) return fail("asking who holds the interface", errno);
    if (owned == 0) {
        std::fprintf(stderr, "%s: not your TAP interface: \"%s\"\n", gProg, name);
        return kExitUsage;
    }
    return kExitOk;
}

// Makes a new TAP interface of that name, the caller's, and hands its
// descriptor to the parent; the name goes to standard output. Of the flags
// asked for only IFF_VNET_HDR is taken (frames with a virtio-net header, for
// the offloads, which the parent turns on itself): the device is always a
// TAP without packet information, and never one that exists. A user who
// holds kMaxTapsPerUser already gets none: counted once this one is made and
// his, so that runs side by side cannot pass the bound together; it goes
// again with our descriptor.
int openTap(const char* name, long askedFlags, uid_t caller, gid_t callerGroup) {
    const int fd = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: open(%s) failed: \"%s\"\n", gProg, kTunDevice, std::strerror(errno));
        return kExitSystem;
    }
    ifreq ifr{};
    // IFF_TUN_EXCL: fail rather than attach to an interface that exists.
    ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL | (askedFlags & IFF_VNET_HDR));
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        std::fprintf(stderr, "%s: open(%s) failed: \"%s\"\n", gProg, kTunDevice, std::strerror(errno));
        return kExitSystem;
    }
    if (::ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(caller)) != 0 ||
        ::ioctl(fd, TUNSETGROUP, static_cast<unsigned long>(callerGroup)) != 0) {
        std::fprintf(stderr, "%s: ioctl(\"%s\", TUNSETOWNER) failed: %s\n", gProg, name, std::strerror(errno));
        return kExitSystem;
    }
    if (caller != 0) {
        const int held = vtap_taps_owned(static_cast<long>(caller));
        if (held < 0) return fail("counting the caller's TAP interfaces", errno);
        if (held > kMaxTapsPerUser) {
            std::fprintf(stderr, "%s: you hold %d TAP interfaces already: \"%s\" not made\n", gProg, held - 1,
                         name);
            return kExitUsage;
        }
    }
    // The descriptor stays open until exit: the interface lives while a
    // descriptor (ours, the one in flight, the parent's) holds it.
    (void)send_fd(3, fd);
    std::fputs(ifr.ifr_name, stdout);
    std::fflush(stdout);
    return kExitOk;
}

int setMac(const char* name, const char* text) {
    unsigned char mac[6];
    if (!parseMac(text, mac)) {
        std::fprintf(stderr, "%s: invalid mac address: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    ifreq ifr{};
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, sizeof mac);
    if (ifIoctl("ifconfig_hwaddr_set", name, SIOCSIFHWADDR, "SIOCSIFHW/LLADDR", ifr) != 0) {
        return fail("ifconfig_hwaddr_set", errno);
    }
    unsigned char readBack[6];
    if (ifcfgHwAddr(name, readBack, sizeof readBack) != 0) return fail("ifconfig_hwaddr", errno);
    return kExitOk;
}

// Where the address a user asks for may go: inside a VIP range of the file
// root installed beside the tool (read only when the tool's directory is
// root's alone), with a netmask no wider than that range, and on no other
// interface. 0, or the exit status with the message said.
int checkUsersAddress(const char* name, const char* ipText, std::uint32_t addr, int prefix) {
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
        case vtap_vip_verdict::allowed: break;
        case vtap_vip_verdict::outside:
            std::fprintf(stderr, "%s: address in no installed VIP range (%s): \"%s\"\n", gProg, path.c_str(), ipText);
            return kExitUsage;
        case vtap_vip_verdict::maskTooWide:
            std::fprintf(stderr, "%s: netmask /%d wider than its VIP range %s: \"%s\"\n", gProg, prefix,
                         vtap_vip_range_text(range).c_str(), ipText);
            return kExitUsage;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail("getifaddrs", errno);
    std::string holder;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr ||
            std::strcmp(a->ifa_name, name) == 0) {
            continue;
        }
        sockaddr_in in;
        std::memcpy(&in, a->ifa_addr, sizeof in);
        if (ntohl(in.sin_addr.s_addr) == addr) holder = a->ifa_name;
    }
    ::freeifaddrs(list);
    if (!holder.empty()) {
        std::fprintf(stderr, "%s: address on interface %s already: \"%s\"\n", gProg, holder.c_str(), ipText);
        return kExitUsage;
    }
    return kExitOk;
}

// Puts the address and its netmask on the interface; for a caller other
// than root only where checkUsersAddress lets it.
int setAddress(const char* name, const char* ipText, const char* maskText, uid_t caller) {
    if (ipText != nullptr && maskText == nullptr) {
        std::fprintf(stderr, "%s: ip-addr without netmask: %s\n", gProg, ipText);
        return kExitSystem;
    }
    if (ipText == nullptr) {
        std::fprintf(stderr, "%s: netmask without ip-addr: %s.\n", gProg, maskText);
        return kExitSystem;
    }
    sockaddr_in addr{};
    addrinfo hints{};
    addrinfo* res = nullptr;
    const int gai = ::getaddrinfo(ipText, nullptr, &hints, &res);
    if (gai != 0) std::fprintf(stderr, "getaddrinfo failed: \"%s\"\n", ::gai_strerror(gai));
    const bool ipOk = gai == 0 && res != nullptr && res->ai_family == AF_INET && res->ai_addrlen == sizeof addr;
    if (ipOk) std::memcpy(&addr, res->ai_addr, sizeof addr);
    if (res != nullptr) ::freeaddrinfo(res);
    if (!ipOk) {
        std::fprintf(stderr, "%s: invalid ip address: \"%s\"\n", gProg, ipText);
        return kExitUsage;
    }
    long bits = 0;
    if (!parseNumber(maskText, bits)) {
        std::fprintf(stderr, "%s: invalid netmask: \"%s\"\n", gProg, maskText);
        return kExitUsage;
    }
    // 0 and 32 both give the host mask, as the shift is taken modulo 32.
    const unsigned shift = static_cast<unsigned>(((32 - bits) % 32 + 32) % 32);
    sockaddr_in mask{};
    mask.sin_family = AF_INET;
    mask.sin_addr.s_addr = htonl(0xFFFFFFFFu << shift);
    if (caller != 0) {
        const int prefix = 32 - static_cast<int>(shift);
        if (const int rc = checkUsersAddress(name, ipText, ntohl(addr.sin_addr.s_addr), prefix); rc != 0) return rc;
    }

    ifreq ifr{};
    std::memcpy(&ifr.ifr_addr, &addr, sizeof addr);
    int rc = ifIoctl("ifconfig_addr_netmask_set", name, SIOCSIFADDR, "SIOCAIFADDR", ifr);
    if (rc == 0) {
        ifreq maskReq{};
        std::memcpy(&maskReq.ifr_netmask, &mask, sizeof mask);
        rc = ifIoctl("ifconfig_addr_netmask_set", name, SIOCSIFNETMASK, "SIOCAIFADDR", maskReq);
    }
    if (rc != 0) return fail("ifconfig_addr_set", errno);

    ifreq got{};
    got.ifr_addr.sa_family = AF_INET;
    if (ifIoctl("ifconfig_addr", name, SIOCGIFADDR, "SIOCGIFADDR", got) != 0) return fail("ifconfig_addr", errno);
    if (std::memcmp(&got.ifr_addr, &addr, sizeof addr) != 0) {
        sockaddr_in back;
        std::memcpy(&back, &got.ifr_addr, sizeof back);
        std::fprintf(stderr, "%s: mismatched addr \"%s\" (0x%08x vs 0x%08x)\n", gProg, std::strerror(errno),
                     static_cast<unsigned>(back.sin_addr.s_addr), static_cast<unsigned>(addr.sin_addr.s_addr));
    }
    return kExitOk;
}

int setMtu(const char* name, const char* text) {
    long mtu = 0;
    if (!parseNumber(text, mtu)) {
        std::fprintf(stderr, "%s: invalid mtu: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    ifreq ifr{};
    ifr.ifr_mtu = static_cast<int>(mtu);
    if (ifIoctl("ifconfig_mtu_set", name, SIOCSIFMTU, "SIOCSIFMTU", ifr) != 0) return fail("ifconfig_mtu_set", errno);
    return kExitOk;
}

int setLinkState(const char* name, const char* text) {
    long up = 0;
    if (!parseNumber(text, up) || (up != 0 && up != 1)) {
        std::fprintf(stderr, "%s: invalid link state: \"%s\"\n", gProg, text);
        return kExitUsage;
    }
    ifreq ifr{};
    if (ifIoctl("ifconfig_link_state_set", name, SIOCGIFFLAGS, "SIOCGIFFLAGS", ifr) != 0) {
        return fail("ifconfig_link_set", errno);
    }
    if (up) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    }
    if (ifIoctl("ifconfig_link_state_set", name, SIOCSIFFLAGS, "SIOCSIFFLAGS", ifr) != 0) {
        return fail("ifconfig_link_set", errno);
    }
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
    if (o.tapFlags != nullptr) {
        if (static_cast<long>(std::strlen(name)) > kMaxDevNameLen) {
            std::fprintf(stderr, "%s: device name too long: '%s', max len: %ld\n", gProg, name, kMaxDevNameLen);
            return kExitUsage;
        }
        if (::if_nametoindex(name) != 0) {
            std::fprintf(stderr, "%s: interface exists already: \"%s\"\n", gProg, name);
            return kExitUsage;
        }
        // A value that is no number asks for nothing beyond the plain TAP.
        long asked = 0;
        if (!parseNumber(o.tapFlags, asked)) asked = 0;
        if (const int rc = openTap(name, asked, caller, callerGroup); rc != 0) return rc;
    } else if (!isTapInterface(name)) {
        std::fprintf(stderr, "%s: not a TAP interface: \"%s\"\n", gProg, name);
        return kExitUsage;
    } else if (caller != 0) {
        if (const int rc = checkOwner(name, caller); rc != 0) return rc;
    }
    if (o.mac != nullptr) {
        if (const int rc = setMac(name, o.mac); rc != 0) return rc;
    }
    if (o.ip != nullptr || o.netmask != nullptr) {
        if (const int rc = setAddress(name, o.ip, o.netmask, caller); rc != 0) return rc;
    }
    if (o.mtu != nullptr) {
        if (const int rc = setMtu(name, o.mtu); rc != 0) return rc;
    }
    if (o.linkState != nullptr) {
        if (const int rc = setLinkState(name, o.linkState); rc != 0) return rc;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
