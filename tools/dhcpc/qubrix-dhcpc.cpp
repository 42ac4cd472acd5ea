// qubrix-dhcpc: runs the system's DHCP client once on one of our TAP
// interfaces, for the daemon, which may not. Installed root-owned and
// set-uid, so it takes one argument, an interface name of ours that belongs
// to its caller (any for root), and runs /sbin/udhcpc with a fixed argument
// vector, a fixed environment that names the caller, and the fixed script
// beside it, which sets only the address and its netmask: for a caller other
// than root through the TAP tool as that caller, so that a lease passes the
// tool's checks too (inside the installed VIP ranges, the range's own
// netmask, no range another user's TAP holds). The client runs in the foreground and
// quits after a lease or after a bounded number of tries; while it runs, the
// caller's TAP record is held, so its name goes to no other TAP. Exit status: the
// client's own (0 a lease was set), 1 as well when a lease left no address
// on the interface, 128 + the signal that ended it, 255 wrong use or the
// client could not be started. --help and --version answer on standard
// output with 0.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "JprBuildTag.h"
#include "vtap_netif.h"
#include "vtap_taprecords.h"

namespace {

constexpr int kExitFailed = 255;
// The client got a lease, yet no address went on.
constexpr int kExitNoAddress = 1;
constexpr const char* kDhcpClient = "/sbin/udhcpc";
constexpr const char* kScriptName = "qubrix-dhcpc-script";
// The same limit as the TAP tool's interface names.
constexpr std::size_t kMaxIfNameLen = 4;
// Starts of the client that may fail (no process) before we give up.
constexpr int kStartAttempts = 5;
// Discover packets per run and the seconds between them: a run that gets no
// answer ends after about 10 s and the daemon decides about the next one.
constexpr const char* kDiscoverCount = "5";
constexpr const char* kDiscoverPauseS = "2";

volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gEndSignal = 0;

// A signal to end us ends the client first, which then ends us.
void forward(int sig) {
    gEndSignal = sig;
    if (gChild > 0) ::kill(static_cast<pid_t>(gChild), sig);
}

// Whether the interface has an IPv4 address.
bool hasIPv4Address(const char* name) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        found = found || (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && a->ifa_name != nullptr &&
                          std::strcmp(a->ifa_name, name) == 0);
    }
    ::freeifaddrs(list);
    return found;
}

// The script runs as root: it must be a file that only root (or we) can
// have written.
bool scriptTrusted(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "qubrix-dhcpc: cannot use %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fprintf(stderr, "qubrix-dhcpc: %s must be a regular file that only its owner, root, can change\n",
                     path.c_str());
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    // Never interface names of ours, so these cannot hide one.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: %s TAP_INTERFACE_NAME\n"
                    "Runs the system's DHCP client once on the qubrix TAP interface named (tap and\n"
                    "one to three digits) for the qubrix daemon, which starts it.\n",
                    argv[0]);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qubrix-dhcpc version %s\n", jelvan::jprBuildVersionInfo());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s TAP_INTERFACE_NAME\n", argc > 0 ? argv[0] : "qubrix-dhcpc");
        return -1;
    }
    const char* name = argv[1];
    if (std::strlen(name) > kMaxIfNameLen || !vtap_name_allowed(name)) {
        std::fprintf(stderr, "qubrix-dhcpc: interface name not allowed: \"%s\"\n", name);
        std::fprintf(stderr, "Usage: %s TAP_INTERFACE_NAME\n", argv[0]);
        return -1;
    }
    const std::string script = vtap_own_dir() + "/" + kScriptName;
    if (!scriptTrusted(script)) return -1;
    // The client runs as root: only on the caller's own TAP. What the TAP
    // tool recorded tells it, not the kernel's owner field, which the holder
    // of the TAP's descriptor may change. The record stays held, and the
    // name the caller's, for as long as the client runs (it has the
    // descriptor as its own descriptor 3, and reads the name again and
    // again): no TAP of another's takes the name meanwhile, even once the
    // caller's TAP is gone or this run is stopped or killed. Root's own TAPs
    // are held the same way; root may run the client on any of our names.
    const uid_t caller = ::getuid();
    const int hold = vtap_tap_hold(name, static_cast<long>(caller));
    if (hold < 0 && caller != 0) {
        if (errno != ENOENT) {
            std::fprintf(stderr, "qubrix-dhcpc: cannot ask who holds \"%s\": %s\n", name, std::strerror(errno));
        } else {
            std::fprintf(stderr, "qubrix-dhcpc: not your TAP interface: \"%s\"\n", name);
        }
        return -1;
    }

    const char* clientArgs[] = {kDhcpClient, "-f", "-q", "-n", "-t", kDiscoverCount, "-T", kDiscoverPauseS,
                                "-o", "-O", "subnet", "-i", name, "-s", script.c_str(), nullptr};
    // The script puts a caller's lease on through the TAP tool as the caller.
    const std::string uidVar = "QUBRIX_DHCPC_UID=" + std::to_string(caller);
    const std::string gidVar = "QUBRIX_DHCPC_GID=" + std::to_string(::getgid());
    const char* clientEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", uidVar.c_str(), gidVar.c_str(), nullptr};

    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    pid_t pid = -1;
    for (int attempt = 0; attempt < kStartAttempts && pid < 0; ++attempt) {
        pid = vtap_spawn(kDhcpClient, const_cast<char* const*>(clientArgs), const_cast<char* const*>(clientEnv), -1, hold,
                         true);
        if (pid < 0) std::fprintf(stderr, "qubrix-dhcpc: cannot start %s: %s\n", kDhcpClient, std::strerror(errno));
    }
    if (pid < 0) return -1;
    gChild = pid;
    if (gEndSignal != 0) ::kill(pid, gEndSignal);  // it came before the child was known
    int status = 0;
    if (vtap_wait(pid, &status) != 0) {
        std::fprintf(stderr, "qubrix-dhcpc: waitpid failed: %s\n", std::strerror(errno));
        return -1;
    }
    if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
    // A lease counts once its address is on: the script may have refused it
    // (outside the installed VIP ranges; its message went before).
    if (WEXITSTATUS(status) == 0 && !hasIPv4Address(name)) {
        std::fprintf(stderr, "qubrix-dhcpc: the lease left no address on \"%s\"\n", name);
        return kExitNoAddress;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
