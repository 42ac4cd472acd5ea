// The virtual network on a qubrix network in namespaces, with the real
// operator node, daemons, TAP tool and front ends: machines named as each
// other's buddies in midcfg.xml get their links and ping each other's VIPs
// both ways over the overlay, with configured VIPs and with VIPs leased by
// the node's DHCP; the daemon runs the TAP tool with the fixed
// argument vector and an empty environment; a machine that is no buddy
// cannot put a frame into either TAP, not even one with a buddy's source
// address; a buddy's frame from its VIP but another MAC is dropped too, and
// a local DHCP broadcast with another chaddr leaves the buddies' frames
// addressed to the TAP; and a buddy's daemon killed with -9 takes the link down on the
// other machine, which comes back up when the buddy logs in again; one
// restarted at once, before its heartbeats fail, replaces the association
// by its own base exchange. Needs root (skipped without).
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "JprNetNs.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "qtn_net_fixture.h"

using jelvan::testsupport::InNetNs;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

// Named: the test programs are built as one unit with the other tests here.
namespace vifnet {

const int kLoginDeadlineMs = scaledMs(150000);
// The first echo requests wait for the buddies' base exchange.
const int kPingMs = scaledMs(60000);
// A peer that vanished is noticed by the association's heartbeats.
const int kLinkDownMs = scaledMs(180000);
const int kLogMs = scaledMs(60000);
constexpr int kPings = 3;

// Stands in front of the real tool (beside it as qubrix-tap-config.real):
// writes down the argument vector and the environment it was started with,
// then becomes the tool. Nothing goes to its standard output, which is the
// daemon's name file.
const char* const kToolRecorder =
    "#!/bin/sh\n"
    "d=$(/usr/bin/dirname \"$0\")\n"
    "{ echo run; for a in \"$0\" \"$@\"; do echo \"arg=$a\"; done;"
    " /usr/bin/tr '\\0' '\\n' < /proc/$$/environ | /bin/sed -n 's/^./env=&/p'; } >> \"$d/tap-tool.record\"\n"
    "exec \"$d/qubrix-tap-config.real\" \"$@\"\n";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(::tolower(c)); });
    return s;
}

// The MAC text of a HIT-derived MAC: the HIT's first six bytes.
std::string macOfHit(const std::string& hitText) {
    std::string mac;
    for (int i = 0; i < 6; ++i) mac += (i ? ":" : "") + lower(hitText.substr(2 * i, 2));
    return mac;
}

std::vector<std::uint8_t> macBytes(const std::string& hitText) {
    std::vector<std::uint8_t> m;
    for (int i = 0; i < 6; ++i) m.push_back(static_cast<std::uint8_t>(std::stoul(hitText.substr(2 * i, 2), nullptr, 16)));
    return m;
}

std::vector<std::uint8_t> ipBytes(const std::string& dotted) {
    std::vector<std::uint8_t> b;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = dotted.find('.', at);
        b.push_back(static_cast<std::uint8_t>(std::stoi(dotted.substr(at, dot - at))));
        at = dot + 1;
    }
    return b;
}

std::uint16_t inetSum(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < to; i += 2) sum += (b[i] << 8) | (i + 1 < to ? b[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An IPv4 frame without options around payload, its header checksum valid.
std::vector<std::uint8_t> ipv4Frame(const std::vector<std::uint8_t>& dstMac, const std::vector<std::uint8_t>& srcMac,
                                    std::uint8_t proto, const std::string& srcIp, const std::string& dstIp,
                                    const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> f = dstMac;
    f.insert(f.end(), srcMac.begin(), srcMac.end());
    f.insert(f.end(), {0x08, 0x00});
    const std::size_t ipAt = f.size();
    const std::size_t total = 20 + payload.size();
    f.insert(f.end(), {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0x12, 0x34,
                       0x40, 0, 64, proto, 0, 0});
    const auto s = ipBytes(srcIp), d = ipBytes(dstIp);
    f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), d.begin(), d.end());
    const std::uint16_t ipSum = inetSum(f, ipAt, ipAt + 20);
    f[ipAt + 10] = static_cast<std::uint8_t>(ipSum >> 8);
    f[ipAt + 11] = static_cast<std::uint8_t>(ipSum);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// An ICMP echo request as the kernel would take it (valid checksums).
std::vector<std::uint8_t> echoFrame(const std::string& dstHit, const std::string& srcHit, const std::string& srcVip,
                                    const std::string& dstVip, const std::string& text) {
    std::vector<std::uint8_t> icmp = {8, 0, 0, 0, 0x51, 0x42, 0, 1};
    icmp.insert(icmp.end(), text.begin(), text.end());
    const std::uint16_t icmpSum = inetSum(icmp, 0, icmp.size());
    icmp[2] = static_cast<std::uint8_t>(icmpSum >> 8);
    icmp[3] = static_cast<std::uint8_t>(icmpSum);
    return ipv4Frame(macBytes(dstHit), macBytes(srcHit), 1, srcVip, dstVip, icmp);
}

// A DHCP DISCOVER as a client on the machine's interface broadcasts it, from
// and for the MAC chaddr.
std::vector<std::uint8_t> dhcpDiscover(const std::vector<std::uint8_t>& chaddr) {
    std::vector<std::uint8_t> bootp(236, 0);
    bootp[0] = 1, bootp[1] = 1, bootp[2] = 6, bootp[4] = 0x51;  // request, Ethernet, xid
    std::copy(chaddr.begin(), chaddr.end(), bootp.begin() + 28);
    bootp.insert(bootp.end(), {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255});
    const std::size_t udpLen = 8 + bootp.size();
    std::vector<std::uint8_t> udp = {0, 68, 0, 67, static_cast<std::uint8_t>(udpLen >> 8),
                                     static_cast<std::uint8_t>(udpLen), 0, 0};
    udp.insert(udp.end(), bootp.begin(), bootp.end());
    return ipv4Frame(std::vector<std::uint8_t>(6, 0xff), chaddr, 17, "0.0.0.0", "255.255.255.255", udp);
}

std::string hexOf(const std::vector<std::uint8_t>& b) {
    std::string out;
    char two[3];
    for (std::uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Every frame the TAP device hands to the machine's stack, from when it is
// made; read without waiting. It also hands the device frames as the stack
// would send them.
class TapCapture {
public:
    TapCapture(const std::string& ns, const std::string& ifName) {
        InNetNs in(ns);
        if (!in.entered()) return;
        mFd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = static_cast<int>(::if_nametoindex(ifName.c_str()));
        if (mFd >= 0 && (ll.sll_ifindex == 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0)) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~TapCapture() {
        if (mFd >= 0) ::close(mFd);
    }
    bool ok() const { return mFd >= 0; }
    bool send(const std::vector<std::uint8_t>& frame) {
        return ::send(mFd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
    }
    // The frames received so far, each as hex.
    std::vector<std::string> drain() {
        std::vector<std::string> frames;
        std::vector<std::uint8_t> buf(4096);
        for (;;) {
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(mFd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            frames.push_back(hexOf(std::vector<std::uint8_t>(buf.begin(), buf.begin() + n)));
        }
        return frames;
    }

private:
    int mFd = -1;
};

class VifNet : public QtnNetTest {
protected:
    void SetUp() override {
        wireNet("vifnet", {"alice", "bob", "carol"});
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(writeTextFile(work + "/tap-recorder", kToolRecorder, 0755));
        QtnTestNet::VifSetup vif = vifTools();
        vif.buddies = 2;  // alice and bob; carol is nobody's buddy
        vif.tapWrapper = work + "/tap-recorder";
        vif.configuredVips = configuredVips;
        startNet(vif);
        if (HasFatalFailure()) return;
        for (std::size_t i = 0; i < 2; ++i) logIn(i);
    }
    void logIn(std::size_t i) {
        const LoginResult r = net->logIn(i, passwords[i], kLoginDeadlineMs);
        ASSERT_TRUE(r.pairing) << r.transcript << "\n" << lastLines(net->daemonLog(i), 30);
        ASSERT_TRUE(r.online) << r.transcript << "\n" << lastLines(net->daemonLog(i), 30);
        if (configuredVips) {
            EXPECT_EQ(r.vips, net->machine(i).vip);
        } else {
            ASSERT_EQ(net->machine(i).dhcpVip, r.vips);
        }
        EXPECT_EQ(r.status, 0) << r.transcript;
    }
    std::string log(std::size_t i) const { return readTextFile(net->daemonLog(i)); }
    bool waitLog(std::size_t i, const std::string& text, std::size_t times, int ms) const {
        return waitWithinMs([&] { return countOf(log(i), text) >= times; }, ms);
    }
    // The TAP interface the tool made for machine i, from the daemon's log.
    std::string tapName(std::size_t i) const {
        const std::string l = log(i);
        const std::size_t at = l.find("TAP device '");
        if (at == std::string::npos) return std::string();
        return l.substr(at + 12, l.find('\'', at + 12) - at - 12);
    }
    void pingBothWays() {
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(net->pingShortfall(i, 1 - i, kPings, kPingMs), "");
    }

    // Bob's daemon ends without a word; its pid was found.
    bool killBobsDaemon() {
        pid_t daemon = -1;
        for (pid_t pid : processesInMachine(net->machine(1).init.pid)) {
            const std::string cmd = readTextFile("/proc/" + std::to_string(pid) + "/cmdline");
            if (cmd.find("/bin/qubrix") != std::string::npos && cmd.find("qubrix-cli") == std::string::npos) {
                daemon = pid;
            }
        }
        return daemon > 0 && runCommand({"kill", "-9", std::to_string(daemon)}, "", 10000).status == 0;
    }

    bool configuredVips = true;
};

// The same network with the VIPs leased by the node's DHCP.
class VifNetDhcp : public VifNet {
protected:
    void SetUp() override {
        configuredVips = false;
        VifNet::SetUp();
    }
};

TEST_F(VifNet, BuddiesPingEachOthersVipBothWaysAndTheToolRanWithItsFixedArguments) {
    pingBothWays();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(net->machine(i).user);
        const QtnTestNet::Machine& m = net->machine(i);
        const std::string l = log(i);
        EXPECT_NE(l.find("My Virtual IP address is set to '" + m.vip + "/24' at system"), std::string::npos);
        EXPECT_NE(l.find("buddy link " + net->machine(1 - i).hit + ": up"), std::string::npos);
        // The app services run beside the buddies, their transport on the VIP.
        EXPECT_NE(l.find("app services started (PLUGIN facade)"), std::string::npos);
        // One run of the tool: the argument vector of the TAP's opening (a
        // TAP with the virtio header, for the offloads), and an empty
        // environment.
        const std::string record = readTextFile(m.dir + "/bin/tap-tool.record");
        const std::string want = "run\narg=" + m.dir + "/bin/qubrix-tap-config\narg=--tap-flags\narg=0x4001\narg=--mac\narg=" +
                                 macOfHit(m.hit) + "\narg=--ip\narg=" + m.vip +
                                 "\narg=--netmask\narg=24\narg=--mtu\narg=1500\narg=--link-state\narg=1\n";
        EXPECT_EQ(record, want);
        // The app services' programs lie beside the daemon, as installed.
        for (const char* prog : {"vncserver", "vncviewer", "qbxapp-proxy-socks", "qbxapp-proxy-browser", "user.js.tmpl"})
            EXPECT_FALSE(readTextFile(m.dir + "/bin/" + prog).empty()) << prog;
        // The interface with the HIT-derived MAC and the VIP, up.
        const std::string tap = tapName(i);
        ASSERT_FALSE(tap.empty()) << l;
        const CommandResult link = net->inMachineNet(i, {"ip", "-j", "addr", "show", "dev", tap}, 10000);
        EXPECT_NE(link.output.find("\"address\":\"" + macOfHit(m.hit) + "\""), std::string::npos) << link.output;
        EXPECT_NE(link.output.find("\"local\":\"" + m.vip + "\",\"prefixlen\":24"), std::string::npos) << link.output;
        EXPECT_NE(link.output.find("\"UP\""), std::string::npos) << link.output;
    }
}

TEST_F(VifNet, AMachineThatIsNoBuddyPutsNoFrameIntoEitherTap) {
    // Carol's machine: one daemon's overlay side (dht_stack) with its own
    // identity, certified by the node as any machine, but nobody's buddy.
    const std::string out = net->machine(2).dir + "/dht_stack.out";
    Started carol = net->startInMachine(
        2,
        {QTN_DHT_STACK_PATH, "--domain", net->domainDirOf(2) + "/midcfg.xml", "--port", "0", "--jcert", "on",
         "--join", "on", "--log", net->machine(2).dir + "/dht_stack.log", "--level", "500"},
        false, true, out);
    ASSERT_GT(carol.pid, 0);
    waitWithinMs([&] { return readTextFile(out).find("READY") != std::string::npos; }, kLogMs);
    const std::string said = readTextFile(out);
    ASSERT_NE(said.find("READY"), std::string::npos) << said;
    const std::size_t at = said.find("HIT ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string carolHit = said.substr(at + 4, 32);

    pingBothWays();
    for (std::size_t target = 0; target < 2; ++target) {
        SCOPED_TRACE(net->machine(target).user);
        const QtnTestNet::Machine& t = net->machine(target);
        const QtnTestNet::Machine& other = net->machine(1 - target);
        TapCapture cap(t.ns, tapName(target));
        ASSERT_TRUE(cap.ok());
        // An echo request in carol's name, and one that claims the buddy's
        // VIP and MAC: both valid frames the stack would answer.
        const auto plain = echoFrame(t.hit, carolHit, "203.0.113.99", t.vip, "from-carol");
        const auto spoofed = echoFrame(t.hit, other.hit, other.vip, t.vip, "spoofed-buddy");
        ASSERT_TRUE(writeAll(carol.inFd, "open " + t.hit + "\n"));
        ASSERT_TRUE(writeAll(carol.inFd, "frame " + t.hit + " " + hexOf(plain) + " 3\n"));
        ASSERT_TRUE(writeAll(carol.inFd, "frame " + t.hit + " " + hexOf(spoofed) + " 3\n"));
        // The switch saw them, from carol's HIT, and dropped them.
        EXPECT_TRUE(waitLog(target, "frame from " + carolHit + ", which is no enabled buddy", 1, kLinkDownMs))
            << lastLines(net->daemonLog(target), 30) << "\n" << readTextFile(out);
        // The buddy's own traffic still gets in, after carol's.
        std::string pingOut;
        EXPECT_GE(net->ping(1 - target, t.vip, 1, kPingMs, &pingOut).size(), 1u) << pingOut;
        const std::vector<std::string> frames = cap.drain();
        EXPECT_FALSE(frames.empty());
        for (const std::string& f : frames) {
            EXPECT_EQ(f.find(hexOf(std::vector<std::uint8_t>(plain.begin() + 14, plain.end()))), std::string::npos);
            EXPECT_EQ(f.find(hexOf(std::vector<std::uint8_t>(spoofed.begin() + 14, spoofed.end()))), std::string::npos);
        }
    }
    closeFd(carol.inFd);
    stopProcess(carol.pid, 5000);
}

// Alice's stack broadcasts a DHCP DISCOVER for another MAC, and bob's sends
// alice an echo request from his VIP under another MAC than his own: alice
// drops bob's forged frame, and her buddy's frames still reach her stack.
TEST_F(VifNet, ALocalDhcpChaddrAndABuddysForeignMacLeaveTheBuddiesTheirLink) {
    pingBothWays();
    const QtnTestNet::Machine& alice = net->machine(0);
    const QtnTestNet::Machine& bob = net->machine(1);
    const std::vector<std::uint8_t> other = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    TapCapture aliceTap(alice.ns, tapName(0));
    TapCapture bobTap(bob.ns, tapName(1));
    ASSERT_TRUE(aliceTap.ok());
    ASSERT_TRUE(bobTap.ok());
    // Read from the device before the pings below: the switch has taken it by then.
    ASSERT_TRUE(aliceTap.send(dhcpDiscover(other)));
    auto forged = echoFrame(alice.hit, bob.hit, bob.vip, alice.vip, "forged-mac");
    std::copy(other.begin(), other.end(), forged.begin() + 6);
    ASSERT_TRUE(bobTap.send(forged));
    EXPECT_TRUE(waitLog(0, "frame from " + bob.hit + " with source MAC 02:99:88:77:66:55, which is not its MAC", 1,
                        kLogMs))
        << lastLines(net->daemonLog(0), 30);
    pingBothWays();
    for (const std::string& f : aliceTap.drain()) {
        EXPECT_EQ(f.find(hexOf(std::vector<std::uint8_t>(forged.begin() + 14, forged.end()))), std::string::npos);
    }
}

TEST_F(VifNet, ABuddysDaemonKilledTakesTheLinkDownAndItsReturnBringsItBack) {
    pingBothWays();
    const std::string bobHit = net->machine(1).hit;
    const std::string up = "buddy link " + bobHit + ": up", down = "buddy link " + bobHit + ": down";
    ASSERT_TRUE(waitLog(0, up, 1, kLogMs)) << lastLines(net->daemonLog(0), 30);
    // The link is said down once already when the buddy is enabled: only a
    // line written after the kill counts.
    const std::size_t downsBefore = countOf(log(0), down);
    ASSERT_TRUE(killBobsDaemon());
    EXPECT_TRUE(waitLog(0, down, downsBefore + 1, kLinkDownMs)) << lastLines(net->daemonLog(0), 40);
    // Bob logs in again: the same machine, the same HIT and VIP.
    const std::size_t upsBefore = countOf(log(0), up);
    ASSERT_TRUE(net->machineIdle(1, kLogMs));
    logIn(1);
    pingBothWays();
    EXPECT_TRUE(waitLog(0, up, upsBefore + 1, kLinkDownMs)) << lastLines(net->daemonLog(0), 40);
}

// Bob's daemon killed and started again at once, before alice's heartbeats
// could notice: alice still holds the old association, and bob listens on a
// new port. Bob's new base exchange replaces it (alice answers his I2 from
// the established state and learns where he is now), so the VIPs answer
// both ways without alice's heartbeats ever giving up on the old one.
TEST_F(VifNet, ABuddysDaemonRestartedAtOnceReplacesTheOldAssociation) {
    pingBothWays();
    const std::string bobHit = net->machine(1).hit;
    ASSERT_TRUE(waitLog(0, "buddy link " + bobHit + ": up", 1, kLogMs)) << lastLines(net->daemonLog(0), 30);
    const std::size_t killedAt = log(0).size();
    ASSERT_TRUE(killBobsDaemon());
    ASSERT_TRUE(net->machineIdle(1, kLogMs));
    logIn(1);
    pingBothWays();
    const std::string after = log(0).substr(killedAt);
    // Alice's association with bob: from established to the R2 of bob's new
    // exchange, and established again.
    const std::string pair = "[L:" + net->machine(0).hit + ",R:" + bobHit + "]";
    const std::size_t replaced = after.find(pair + " state 7 -> 5");
    EXPECT_NE(replaced, std::string::npos) << lastLines(net->daemonLog(0), 60);
    EXPECT_NE(after.find(pair + " state 5 -> 7", replaced), std::string::npos) << lastLines(net->daemonLog(0), 60);
    // The pings were answered on that association: none waited for the
    // heartbeats to give up on it (UPDATE unanswered, back to UNASSOC).
    EXPECT_EQ(after.find("unanswered after 5 attempts " + pair), std::string::npos) << lastLines(net->daemonLog(0), 60);
    EXPECT_EQ(after.find(pair + " state 7 -> 2"), std::string::npos) << lastLines(net->daemonLog(0), 60);
}

// Both VIPs come from the node's pool, different, on each TAP device with the
// pool's prefix; the buddies learn each other's from their announcements and
// ping both ways.
TEST_F(VifNetDhcp, BuddiesWithLeasedVipsPingBothWays) {
    const std::string a = net->currentVip(0), b = net->currentVip(1);
    ASSERT_NE(a, b);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(net->machine(i).user);
        const std::string vip = net->currentVip(i);
        // 203.0.113.128/25, the node's own VIP (the first) never leased.
        ASSERT_EQ(vip.rfind("203.0.113.", 0), 0u) << vip;
        const int host = std::stoi(vip.substr(10));
        EXPECT_GT(host, 129) << vip;
        EXPECT_LT(host, 255) << vip;
        const std::string l = log(i);
        EXPECT_NE(l.find("Received my Virtual IP to be " + vip + "/25"), std::string::npos) << lastLines(net->daemonLog(i), 30);
        EXPECT_NE(l.find("My Virtual IP address is set to '" + vip + "/25' at system"), std::string::npos);
        const std::string tap = tapName(i);
        ASSERT_FALSE(tap.empty()) << l;
        const CommandResult link = net->inMachineNet(i, {"ip", "-j", "addr", "show", "dev", tap}, 10000);
        EXPECT_NE(link.output.find("\"local\":\"" + vip + "\",\"prefixlen\":25"), std::string::npos) << link.output;
    }
    pingBothWays();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(waitLog(i, "announced its VIP " + net->currentVip(1 - i), 1, kLogMs))
            << lastLines(net->daemonLog(i), 30);
    }
}

}  // namespace vifnet
