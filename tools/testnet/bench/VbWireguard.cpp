#include "VbWireguard.h"

#include "QtnOs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "VbMeasure.h"

namespace qtn {

namespace {
constexpr int kPort = 51820;
constexpr int kWireguardKeyMs = 10000;
// The interface, the handshake and the first ping; bounds a tunnel that never comes up.
constexpr int kWireguardUpMs = 60000;

std::string trimmed(const std::string& s) {
    const std::size_t end = s.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}
}  // namespace

std::string VbWireguard::makeKey(const std::string& name) {
    const CommandResult key = runCommand({"wg", "genkey"}, "", kWireguardKeyMs);
    const std::string priv = trimmed(key.output);
    if (key.status != 0 || priv.empty() || !writeTextFile(mWork + "/" + name + ".key", priv + "\n", 0600)) {
        mWhy = "wg genkey: " + key.output;
        return {};
    }
    const CommandResult pub = runCommand({"wg", "pubkey"}, priv + "\n", kWireguardKeyMs);
    if (pub.status != 0) {
        mWhy = "wg pubkey: " + pub.output;
        return {};
    }
    return trimmed(pub.output);
}

pid_t VbWireguard::startDaemon(const std::string& name, const std::string& ns, const std::string& cores,
                               const std::string& tunnelAddress, const std::string& peerKey, int peerHost,
                               const std::string& peerTunnelAddress) {
    const std::string dev = "wg" + name;
    // The interface is configured once wireguard-go's control socket shows;
    // the shell then becomes wireguard-go itself, so the pid is the daemon's.
    const std::string script =
        "mount -t tmpfs tmpfs /run || exit 1\n"
        "(i=0; while [ ! -S /run/wireguard/" + dev + ".sock ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        " wg set " + dev + " private-key " + mWork + "/" + name + ".key listen-port " + std::to_string(kPort) +
        " peer " + peerKey + " allowed-ips " + peerTunnelAddress + "/32 endpoint " + QtnLab::addressOf(peerHost) +
        ":" + std::to_string(kPort) + "\n"
        " ip addr add " + tunnelAddress + "/32 dev " + dev + "\n ip link set " + dev + " up\n"
        // The source is the tunnel's address: the underlay's, in the same
        // /24, is no allowed address of the peer's and would be dropped there.
        " ip route add " + peerTunnelAddress + "/32 dev " + dev + " src " + tunnelAddress + ") &\n"
        "exec wireguard-go -f " + dev + "\n";
    Placement where;
    where.netns = ns;
    where.logPath = mWork + "/wireguard-" + name + ".log";
    // Without it wireguard-go refuses to run on Linux, which has the kernel's WireGuard.
    where.env = {"WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1"};
    return startProgram({"taskset", "-c", cores, "unshare", "-m", "--propagation", "private", "sh", "-c", script},
                        where)
        .pid;
}

bool VbWireguard::start(const std::string& coresA, const std::string& coresB) {
    if (!openLab("wireguard-go", "wa", "wb")) return false;
    const std::string keyA = makeKey("a"), keyB = makeKey("b");
    if (keyA.empty() || keyB.empty()) return false;
    const std::string tunnelA = "198.51.100.202";
    mPidA = startDaemon("a", mNsA, coresA, tunnelA, keyB, kHostB, tunnelB());
    mPidB = startDaemon("b", mNsB, coresB, tunnelB(), keyA, kHostA, tunnelA);
    if (mPidA <= 0 || mPidB <= 0) {
        mWhy = "cannot start wireguard-go";
        return false;
    }
    return vbTunnelUp("wireguard-go", mNsA, tunnelB(), mPidA, mPidB, mWork + "/wireguard-a.log",
                      mWork + "/wireguard-b.log", kWireguardUpMs, &mWhy);
}

}  // namespace qtn
