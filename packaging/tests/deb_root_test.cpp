// The Debian packages as an administrator meets them on a fresh Debian 12:
// a minimal root made from the mirror of apt's sources (mmdebstrap; the
// image is kept in the build directory for the day), the packages installed
// there by apt, which brings their dependencies from the mirror, first
// qubrix-operator alone (a headless server takes no GTK), then qubrix; the
// README's own network ("Your own network") with the installed programs only:
// the node made and run as the qubrix user, the network's directory copied
// into the networks, alice logging in as a normal user on a machine of the
// test network; the default user of qubrix-service-config and its boot
// unit, and a node's unit enabled, as the README gives the commands; at the
// end `apt purge`, first of qubrix while alice's daemon runs (it ends, its
// TAP interface with it), after which the root holds what it held before:
// nothing of what the packages or their tools made stays. The root's /proc,
// /dev, /run and /tmp are mounts of the test's own mount namespace (and the
// machine's); the node and the machine sit in network namespaces joined
// by veth pairs on TEST-NET addresses.
// Needs root, mmdebstrap and the mirror (skipped without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprPrivateMounts.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnLab.h"
#include "QtnOs.h"
#include "QtnTestNet.h"
#include "pkg_test_login.h"
#include "pkg_test_shell.h"

using jelvan::testsupport::PrivateMounts;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::sh;
using pkgtest::shellQuote;
using pkgtest::trimmed;

namespace {

// mmdebstrap downloads and unpacks a base system; apt the packages'
// dependencies.
const int kImageMs = scaledMs(1200000);
const int kAptMs = scaledMs(900000);
const int kRootCommandMs = scaledMs(120000);
// The daemon's own limits (40 s joining, 30 s logging in) and margins.
const int kRootLoginMs = scaledMs(150000);
const int kRootNodeReadyMs = scaledMs(60000);
const int kRootEndMs = scaledMs(30000);
const char kNodeDir[] = "/var/lib/qubrix-operator/mynet";
const char kRootNews[] = "Welcome to mynet";
const char kSuite[] = "bookworm";
const char kReadme[] = QBX_SOURCE_DIR "/README.md";

// apt's Debian 12 sources here, as sources.list lines of the main
// component: the root's sources, the release first. From apt's
// configuration, whether or not its lists were fetched.
std::vector<std::string> debianSources() {
    const std::string targets =
        runCommand({"apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE) $(COMPONENT) $(IDENTIFIER)"}, "",
                   kRootCommandMs)
            .output;
    std::vector<std::string> lines;
    for (const std::string suffix : {"", "-updates", "-security"}) {
        const std::string suite = kSuite + suffix;
        std::istringstream in(targets);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string url, release, component, identifier;
            if (!(words >> url >> release >> component >> identifier) || release != suite || component != "main" ||
                identifier != "Packages" || url.rfind("http", 0) != 0) {
                continue;
            }
            while (!url.empty() && url.back() == '/') url.pop_back();
            const std::string entry = "deb " + url + " " + suite + " main";
            if (std::find(lines.begin(), lines.end(), entry) == lines.end()) lines.push_back(entry);
        }
    }
    if (!lines.empty() && lines.front().find(std::string(" ") + kSuite + " main") == std::string::npos) lines.clear();
    return lines;
}

// The command lines (indented by four spaces) of the README's section
// title that hold part: the administrator copies them from there.
std::vector<std::string> readmeCommands(const std::string& title, const std::string& part) {
    std::istringstream in(readTextFile(kReadme));
    std::vector<std::string> found;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## " + title;
        if (inSection && line.rfind("    ", 0) == 0 && line.find(part) != std::string::npos) {
            found.push_back(line.substr(4));
        }
    }
    return found;
}

// The one README command of title that holds part, for the root's shell;
// `false` (and a failure) when the README has none or several.
std::string readmeCommand(const std::string& title, const std::string& part) {
    const std::vector<std::string> found = readmeCommands(title, part);
    EXPECT_EQ(found.size(), 1u) << "the README's \"" << title << "\" has " << found.size() << " commands with " << part;
    return found.size() == 1 ? found.front() : "false";
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &utc);
    return day;
}

// Every path of the root with its type, mode, owner and size (a file's:
// a directory keeps the size it grew to), less apt's
// and dpkg's own records, caches and logs, the backups of the account
// files, the linker's cache, the test's mounts and alice's home and root's
// ~/.qubrix (the users' own: a purge leaves them).
std::set<std::string> snapshot(const std::string& root) {
    const CommandResult r = sh("cd " + shellQuote(root) +
                               " && find . \\( -path ./proc -o -path ./dev -o -path ./run -o -path ./tmp -o -path ./mnt"
                               " -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log"
                               " -o -path ./home/alice -o -path ./root/.qubrix -o -path './etc/*-'"
                               " -o -path ./etc/ld.so.cache \\) -prune"
                               " -o -type d -printf 'd %m %U:%G %p\\n' -o -printf '%y %m %U:%G %s %p\\n'");
    std::set<std::string> paths;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) paths.insert(line);
    return paths;
}

std::string onlyIn(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const std::string& line : a) {
        if (!b.count(line)) out += line + "\n";
    }
    return out;
}

class DebRoot : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        for (const char* p : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "mmdebstrap", "apt-get", "chroot", "nsenter",
                              "ip", "tar", "curl"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        sources = debianSources();
        if (sources.empty()) GTEST_SKIP() << "apt has no Debian " << kSuite << " mirror among its sources";
        work = makeTempDir("/tmp/qbx-debroot-XXXXXX");
        ASSERT_FALSE(work.empty());
        // apt reads the packages as its own user.
        ASSERT_EQ(sh("chmod 755 " + shellQuote(work)).status, 0);
        root = work + "/root";
    }
    void TearDown() override {
        if (node.pid > 0) stopProcess(node.pid, kRootEndMs);
        if (machine.pid > 0) {
            closeFd(machine.inFd);
            stopProcess(machine.pid, kRootEndMs);
        }
        if (lab) lab->teardown();
        // The root's mounts (/dev a bind of the machine's) end with the
        // namespace: only then is the root a plain directory to remove.
        mounts.reset();
        if (work.empty()) return;
        if (HasFailure()) {
            std::cerr << "kept for a look: " << work << "\n";
        } else {
            removeTree(work);
        }
    }

    // The base system of the day, made once: mmdebstrap's image with apt's
    // lists and systemd's systemctl, which enables units in a root where no
    // systemd runs, as on an administrator's Debian. An older day's image
    // goes.
    std::string baseImage() {
        const std::string dir = QBX_BUILD_DIR "/packaging/deb-root";
        const std::string image = dir + "/" + kSuite + "-minbase-systemd-" + today() + ".tar";
        if (readTextFile(image).empty()) {
            sh("mkdir -p " + shellQuote(dir) + " && rm -f " + shellQuote(dir) + "/" + kSuite + "-minbase-*.tar");
            const std::string partial = image + ".part" + std::to_string(::getpid()) + ".tar";
            std::vector<std::string> argv = {"mmdebstrap",    "--variant=minbase", "--mode=root",
                                             "--include=systemd", "--skip=cleanup/apt/lists", kSuite, partial};
            argv.insert(argv.end(), sources.begin(), sources.end());
            const CommandResult r = runCommand(argv, "", kImageMs);
            if (r.status != 0) {
                ::unlink(partial.c_str());
                // A mirror that does not answer is no fault of the packages.
                const std::string url = sources.front().substr(4, sources.front().find(' ', 4) - 4);
                if (sh("curl -sfI --max-time 30 " + shellQuote(url + "/dists/" + kSuite + "/Release") + " >/dev/null")
                        .status != 0) {
                    skipWhy = "the mirror " + url + " does not answer";
                    return "";
                }
                ADD_FAILURE() << "mmdebstrap failed:\n" << r.output;
                return "";
            }
            if (::rename(partial.c_str(), image.c_str()) != 0) ADD_FAILURE() << "cannot keep " << image;
        }
        return image;
    }

    // A command in the root, from the test's namespaces (the machine's
    // network: apt reaches the mirror).
    CommandResult inRoot(const std::string& script, const std::string& input = "", int ms = kRootCommandMs) {
        return runCommand({"chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "HOME=/root",
                           "DEBIAN_FRONTEND=noninteractive", "sh", "-c", script},
                          input, ms);
    }

    bool udpBound(const std::string& ns, int port) {
        char hex[8];
        std::snprintf(hex, sizeof hex, ":%04X ", static_cast<unsigned>(port));
        const CommandResult r = runCommand({"ip", "netns", "exec", ns, "cat", "/proc/net/udp"}, "", kRootCommandMs);
        return r.status == 0 && r.output.find(hex) != std::string::npos;
    }

    std::vector<std::string> sources;
    std::string work, root, skipWhy;
    std::unique_ptr<PrivateMounts> mounts;
    std::unique_ptr<QtnLab> lab;
    Started node, machine;
};

TEST_F(DebRoot, InstalledOwnNetworkAndPurgedFromAFreshDebian) {
    const long long started = nowMs();
    std::string why;
    const std::string debs = pkgtest::buildDebs(work + "/debs", why);
    ASSERT_FALSE(debs.empty()) << why;
    const std::string image = baseImage();
    if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
    ASSERT_FALSE(image.empty());
    std::cerr << "packages and base image after " << (nowMs() - started) / 1000 << " s\n";

    ASSERT_TRUE(makeDir(root, 0755));
    CommandResult r = runCommand({"tar", "-xpf", image, "-C", root, "--numeric-owner"}, "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(writeTextFile(root + "/etc/resolv.conf", readTextFile("/etc/resolv.conf"), 0644));
    // The test's own mounts: the machine's devices, a /proc, a /run and a
    // /tmp of the root's own, the packages on /mnt (read-only: other test
    // programs of the run read them too).
    mounts = std::make_unique<PrivateMounts>();
    if (!mounts->entered()) JPR_SKIP_NO_NAMESPACES(mounts->why());
    const std::string q = shellQuote(root);
    r = sh("mount --rbind /dev " + q + "/dev && mount --make-rslave " + q + "/dev && mount -t proc proc " + q +
           "/proc && mount -t tmpfs -o mode=0755 tmpfs " + q + "/run && mount -t tmpfs -o mode=1777 tmpfs " + q +
           "/tmp && mount --bind -o ro " + shellQuote(debs) + " " + q + "/mnt");
    ASSERT_EQ(r.status, 0) << r.output;

    // A normal user, then the root as the packages find it.
    r = inRoot("useradd --create-home --shell /bin/bash alice && apt-get update -q", "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::set<std::string> before = snapshot(root);
    ASSERT_GT(before.size(), 1000u);

    // The operator node alone, as apt installs it (its recommendations too):
    // no GTK, no wxWidgets; the system user and the nodes' directory.
    r = inRoot("apt-get install -y -q /mnt/qubrix-operator_*.deb", "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    r = inRoot("dpkg-query -W -f '${Package} ${Status}\\n' | grep ' installed$' | cut -d' ' -f1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("qubrix-operator\n"), std::string::npos) << r.output;
    for (const char* gui : {"\nlibgtk", "\nlibwx", "\nqubrix\n", "\nqubrix-gui\n"}) {
        EXPECT_EQ(("\n" + r.output).find(gui), std::string::npos) << gui + 1 << " came with qubrix-operator:\n" << r.output;
    }
    EXPECT_EQ(inRoot("getent passwd qubrix | cut -d: -f6,7").output, "/var/lib/qubrix-operator:/usr/sbin/nologin\n");
    EXPECT_EQ(inRoot("stat -c '%a %U:%G' /var/lib/qubrix-operator").output, "750 qubrix:qubrix\n");

    // The daemon and the command line. Without the app services' programs
    // it recommends (a browser, remote desktop): they are not part of this
    // walk and would take long to download.
    r = inRoot("apt-get install -y -q --no-install-recommends /mnt/qubrix_*.deb", "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    std::cerr << "installed after " << (nowMs() - started) / 1000 << " s\n";

    // alice in the group qubrix, for the service tool, by the README's
    // command: the operator package made the group already, and each step
    // must work, as under `set -e`.
    std::string command = readmeCommand("Logging a default user in at boot", "groupadd");
    const std::size_t user = command.rfind("USER");
    if (user != std::string::npos) command.replace(user, 4, "alice");
    r = inRoot("set -e; " + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    EXPECT_EQ(r.output, "") << command;
    EXPECT_NE((" " + trimmed(inRoot("id -nG alice").output) + " ").find(" qubrix "), std::string::npos);

    // "Your own network": on the server, as root, the node made as the
    // qubrix user (a short key: the test's time), its account, its news.
    const std::string password = randomPassword();
    const std::string dir = kNodeDir;
    lab = std::make_unique<QtnLab>("qd" + std::to_string(::getpid()));
    if (!lab->open()) GTEST_SKIP() << lab->why();
    const std::string nodeNs = lab->addHost(1, "node"), aliceNs = lab->addHost(2, "alice");
    ASSERT_FALSE(nodeNs.empty()) << lab->why();
    ASSERT_FALSE(aliceNs.empty()) << lab->why();
    r = inRoot("runuser -u qubrix -- qubrix-operator init --dir " + dir + " --network mynet --address " +
               QtnLab::addressOf(1) + " --key-bits 1024 --vip-pool 203.0.113.128/25");
    ASSERT_EQ(r.status, 0) << r.output;
    r = inRoot("runuser -u qubrix -- qubrix-operator add-user alice --dir " + dir, password + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    r = inRoot("runuser -u qubrix -- qubrix-operator news " + shellQuote(kRootNews) + " --dir " + dir);
    ASSERT_EQ(r.status, 0) << r.output;
    // Its settings and its unit enabled, by the README's commands for the
    // packages. No systemd runs here to start it (the node runs below, as
    // without systemd): the unit is enabled only.
    for (const char* part : {"> /etc/qubrix/operator-mynet.conf", "systemctl enable"}) {
        command = readmeCommand("Your own network", part);
        const std::size_t now = command.find(" --now");
        if (now != std::string::npos) command.erase(now, 6);
        r = inRoot(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    }
    EXPECT_EQ(inRoot("cat /etc/qubrix/operator-mynet.conf").output, "OPTIONS=--auto-certify\n");
    const std::string nodeLink = "/etc/systemd/system/multi-user.target.wants/qubrix-operator@mynet.service";
    r = inRoot("readlink " + nodeLink);
    EXPECT_NE(r.output.find("/systemd/system/qubrix-operator@.service\n"), std::string::npos) << r.output;

    // No systemd in the root: the node as the README starts it without,
    // the qubrix user with the one capability for port 443.
    Placement where;
    where.netns = nodeNs;
    where.logPath = work + "/node.out";
    node = startProgram({"chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C",
                         "HOME=/var/lib/qubrix-operator", "setpriv", "--reuid=qubrix", "--regid=qubrix",
                         "--clear-groups", "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service", "--",
                         "qubrix-operator", "run", "--dir", dir, "--auto-certify"},
                        where);
    ASSERT_GT(node.pid, 0);
    waitWithinMs([&] { return udpBound(nodeNs, 443) || !isRunning(node.pid); }, kRootNodeReadyMs);
    ASSERT_TRUE(udpBound(nodeNs, 443)) << "the node does not serve on udp 443: " << readTextFile(where.logPath)
                                       << lastLines(root + dir + "/operator.log", 10);

    // A machine: the network's directory in the networks, root's and
    // written by nobody else.
    r = inRoot("cp -r " + dir + "/domains/mynet /etc/qubrix/networks/mynet && chown -R root:root "
               "/etc/qubrix/networks/mynet && chmod -R go-w /etc/qubrix/networks/mynet");
    ASSERT_EQ(r.status, 0) << r.output;
    // Its VIP pool among the machine's VIP ranges, as the README says.
    command = readmeCommand("Your own network", ">> /etc/qubrix/vip-ranges");
    r = inRoot(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    EXPECT_NE(inRoot("cat /etc/qubrix/vip-ranges").output.find("\n203.0.113.128/25\n"), std::string::npos);
    // Its own processes, /proc, /run and /tmp: the daemon that the log-in
    // starts ends with it.
    machine = startMachineInit(aliceNs);
    ASSERT_GT(machine.pid, 0);
    r = runCommand({"nsenter", "-t", std::to_string(machine.pid), "-m", "-p", "--", "sh", "-c",
                    "mount -t proc proc " + q + "/proc && mount -t tmpfs -o mode=0755 tmpfs " + q +
                        "/run && mount -t tmpfs -o mode=1777 tmpfs " + q + "/tmp"},
                   "", kRootCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;

    // alice logs in as herself, from a login shell.
    Placement in;
    in.machineInit = machine.pid;
    in.terminal = true;
    const std::vector<std::string> asAlice = {"chroot", root, "env", "-i", "LANG=C", "su", "--login", "alice",
                                              "--command"};
    std::vector<std::string> start = asAlice;
    start.push_back("QUBRIX_NETWORK=mynet qubrix-cli start alice");
    const pkgtest::CliLogin login = pkgtest::driveCliLogin(startProgram(start, in), password, kRootNews, kRootLoginMs);
    EXPECT_EQ(login.status, 0) << login.transcript;
    // A failed log-in still leaves the purge to check.
    EXPECT_TRUE(login.online) << login.transcript << "\ndaemon log:\n"
                              << lastLines(root + "/home/alice/.qubrix/qubrix.log", 30);
    if (login.online) {
        EXPECT_EQ(login.vip.rfind("203.0.113.", 0), 0u) << login.vip;
        EXPECT_TRUE(login.news) << login.transcript;
        const std::string aliceUid = trimmed(inRoot("id -u alice").output);
        bool daemonAsAlice = false;
        for (pid_t p : processesInMachine(machine.pid)) {
            const std::string exe = trimmed(sh("readlink /proc/" + std::to_string(p) + "/exe").output);
            const std::string status = readTextFile("/proc/" + std::to_string(p) + "/status");
            if (exe == root + "/usr/lib/qubrix/qubrix" &&
                status.find("\nUid:\t" + aliceUid + "\t") != std::string::npos) {
                daemonAsAlice = true;
            }
        }
        EXPECT_TRUE(daemonAsAlice) << "no daemon of the package runs as alice";

        // Log-out: the daemon ends.
        std::vector<std::string> stop = asAlice;
        stop.push_back("qubrix-cli stop");
        Placement quiet = in;
        quiet.terminal = false;
        quiet.logPath = work + "/stop.out";
        const Started stopping = startProgram(stop, quiet);
        int stopStatus = -1;
        waitWithinMs([&] { return !isRunning(stopping.pid, &stopStatus); }, kRootEndMs);
        EXPECT_EQ(stopStatus, 0) << readTextFile(quiet.logPath);
        waitWithinMs([&] { return processesInMachine(machine.pid).empty(); }, kRootEndMs);
        EXPECT_TRUE(processesInMachine(machine.pid).empty()) << "the daemon did not end";
    }
    // alice as the default user logged in at boot, by the README's commands
    // with the packages: her record beside the programs, the boot unit
    // written and enabled. No systemd runs here: the tool enables the unit
    // in the root as an offline tree (QBX_SVC_ROOT, the root seen again
    // through a bind mount, whose proc/1/comm names systemd).
    const std::string cd = readmeCommand("Logging a default user in at boot", "cd /usr/lib/qubrix");
    command = readmeCommand("Logging a default user in at boot", "set-user alice");
    const std::size_t secret = command.find("QUBRIX_DEFUSER_PWD=...");
    ASSERT_NE(secret, std::string::npos) << command;
    command.replace(secret, std::strlen("QUBRIX_DEFUSER_PWD=..."), "QUBRIX_DEFUSER_PWD=" + shellQuote(password));
    r = inRoot(cd + " && " + command);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tree = q + "/tmp/tree";
    r = sh("mkdir " + tree + " && mount --bind " + q + " " + tree + " && mount -t tmpfs tmpfs " + tree +
           "/proc && mkdir " + tree + "/proc/1 && echo systemd > " + tree + "/proc/1/comm");
    ASSERT_EQ(r.status, 0) << r.output;
    command = readmeCommand("Logging a default user in at boot", "qubrix-service-config install");
    r = inRoot(cd + " && QBX_SVC_ROOT=/tmp/tree " + command);
    EXPECT_EQ(r.status, 0) << r.output;
    r = sh("umount " + tree + "/proc && umount " + tree + " && rmdir " + tree);
    ASSERT_EQ(r.status, 0) << r.output;
    const char kRecord[] = "/usr/lib/qubrix/.qubrix-autouser";
    const char kBootUnit[] = "/etc/systemd/system/qubrix.service";
    const char kBootLink[] = "/etc/systemd/system/multi-user.target.wants/qubrix.service";
    EXPECT_EQ(inRoot(std::string("stat -c '%a %U' ") + kRecord).output, "600 root\n");
    EXPECT_EQ(inRoot(std::string("readlink ") + kBootLink).output, std::string(kBootUnit) + "\n");

    // alice logs in again and stays: removing qubrix ends her daemon (it
    // logs out, its TAP interface goes) and names it.
    pkgtest::CliLogin again;
    if (login.online) {
        again = pkgtest::driveCliLogin(startProgram(start, in), password, kRootNews, kRootLoginMs);
        EXPECT_TRUE(again.online) << again.transcript;
        EXPECT_FALSE(processesInMachine(machine.pid).empty());
        EXPECT_NE(runCommand({"ip", "-n", aliceNs, "-o", "link", "show", "type", "tun"}, "", kRootCommandMs)
                      .output.find(": tap"),
                  std::string::npos);
    }
    r = inRoot("apt-get purge -y -q qubrix", "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    if (again.online) {
        EXPECT_NE(r.output.find("qubrix: ending the daemon of alice (pid "), std::string::npos) << r.output;
        waitWithinMs([&] { return processesInMachine(machine.pid).empty(); }, kRootEndMs);
        EXPECT_TRUE(processesInMachine(machine.pid).empty()) << "alice's daemon runs on";
        EXPECT_EQ(
            runCommand({"ip", "-n", aliceNs, "-o", "link", "show", "type", "tun"}, "", kRootCommandMs).output, "")
            << "her TAP interface stays";
    }
    // What the service tool made goes with the purge.
    for (const char* made : {kRecord, kBootUnit, kBootLink}) {
        EXPECT_NE(inRoot(std::string("test -e ") + made + " || test -L " + made).status, 0) << made << " stays";
    }

    // The machine's end takes whatever of it still runs; then the node's
    // orderly end.
    closeFd(machine.inFd);
    stopProcess(machine.pid, kRootEndMs);
    machine.pid = -1;
    stopProcess(node.pid, kRootEndMs);
    node.pid = -1;
    std::cerr << "own network done after " << (nowMs() - started) / 1000 << " s\n";

    // Purged, with what apt brought for them: nothing of theirs stays (the
    // enabled node's link, the program directory), nor the qubrix user and
    // group, and the root is as it was.
    r = inRoot("apt-get purge -y -q --autoremove qubrix-operator", "", kAptMs);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(inRoot("dpkg-query -W -f '${Package}\\n' | grep qubrix").output, "");
    EXPECT_NE(inRoot("dpkg -S qubrix").status, 0);
    EXPECT_EQ(inRoot("getent passwd qubrix; getent group qubrix").output, "");
    for (const std::string& made : {nodeLink, std::string("/usr/lib/qubrix")}) {
        EXPECT_NE(inRoot("test -e " + made + " || test -L " + made).status, 0) << made << " stays";
    }
    const std::set<std::string> after = snapshot(root);
    EXPECT_EQ(onlyIn(after, before), "") << "left by the packages";
    EXPECT_EQ(onlyIn(before, after), "") << "changed or taken by the packages";
    std::cerr << "purged after " << (nowMs() - started) / 1000 << " s\n";
}

}  // namespace
