// The installation as a user meets it: scripts/install.sh into an empty
// prefix, the layout and modes it leaves, the operator's unit checked by
// systemd-analyze, then the README's own network with the installed programs
// only (PATH holds the prefix and the system, never the build tree) in
// network namespaces: the operator node run as the qubrix user with
// CAP_NET_BIND_SERVICE and nothing else under its unit's seccomp
// restrictions, two normal users of a machine logging in to it one after the
// other (each daemon as its user, its datum cache in the user's own
// ~/.qubrix, the installed network's directory, root's, left as it was),
// then root logging in under the restrictions of the boot unit, and
// scripts/uninstall.sh leaving nothing but the data. The whole test runs in
// a mount namespace of its own with an /etc overlay: the qubrix user and
// group that the system set-up adds, and the machine's users, never reach the
// machine's account files, and go with the namespace. Needs root (skipped
// without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JprPrivateMounts.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "JuiService.h"
#include "QtnLab.h"
#include "QtnOs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "pkg_test_login.h"
#include "pkg_test_shell.h"
#include "unit_restrictions.h"

using jelvan::testsupport::PrivateMounts;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::kCommandMs;
using pkgtest::oneInstallAtATime;
using pkgtest::sh;
using pkgtest::shellQuote;
using pkgtest::trimmed;

namespace {

// The daemon's own limits (40 s joining, 30 s logging in) and margins.
const int kLoginMs = scaledMs(150000);
const int kNodeReadyMs = scaledMs(60000);
const int kEndMs = scaledMs(30000);
const char kNetwork[] = "mynet";
const char kNews[] = "Welcome to mynet";

// "MODE OWNER:GROUP TYPE" of a path, without following a final link.
std::string statOf(const std::string& path) {
    return trimmed(sh("stat -c '%a %U:%G %F' " + shellQuote(path)).output);
}

// Every entry below dir with its mode, owner, size and change time: a write
// anywhere in it changes this.
std::string listing(const std::string& dir) {
    return sh("find " + shellQuote(dir) + " -printf '%P %m %u %s %C@\\n' | sort").output;
}

// A command run in a mount namespace of its own where the directories
// readOnly are read-only but writable (ProtectSystem=, ProtectKernelTunables=
// and ReadWritePaths= of a unit, for a machine where no systemd runs it),
// and with pidOnlyProc a /proc of its own that shows only its user's
// processes and nothing but processes (ProtectProc=invisible, ProcSubset=pid).
std::vector<std::string> withReadOnly(const std::vector<std::string>& readOnly,
                                      const std::vector<std::string>& writable, bool pidOnlyProc = false) {
    std::string script = pidOnlyProc ? "mount -t proc -o hidepid=invisible,subset=pid proc /proc && " : "";
    for (const std::string& d : readOnly) {
        script += "mount --bind " + shellQuote(d) + " " + shellQuote(d) + " && mount -o remount,bind,ro " +
                  shellQuote(d) + " && ";
    }
    // A bind mount takes the flags of the mount it comes from.
    for (const std::string& d : writable) {
        script += "mount --bind " + shellQuote(d) + " " + shellQuote(d) + " && mount -o remount,bind,rw " +
                  shellQuote(d) + " && ";
    }
    script += "exec \"$@\"";
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"};
}

class InstallLab : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        for (const char* p : {"cmake", "setpriv", "useradd", "userdel", "ip", "unshare"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        // Everything from here on, the network namespaces and machines too,
        // sees the test's own users and groups.
        mounts = std::make_unique<PrivateMounts>();
        etcMade = mounts->entered() && mounts->privateEtc();
        if (!etcMade) GTEST_SKIP() << "no private /etc for the qubrix user: " << mounts->why();
        work = makeTempDir("/tmp/qbx-install-XXXXXX");
        ASSERT_FALSE(work.empty());
        // The qubrix user reaches its node directory below it.
        ASSERT_EQ(sh("chmod 755 " + shellQuote(work)).status, 0);
        prefix = work + "/prefix";
        path = "PATH=" + prefix + "/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    }
    void TearDown() override {
        if (node.pid > 0) stopProcess(node.pid, kEndMs);
        if (machine.pid > 0) {
            closeFd(machine.inFd);
            stopProcess(machine.pid, kEndMs);
        }
        if (lab) lab->teardown();
        // The qubrix user goes with the namespace; the machine never had it.
        if (etcMade) {
            EXPECT_EQ(mounts->hostAccountsChanged(), "") << "the machine's account files changed";
        }
        mounts.reset();
        if (!work.empty() && !HasFailure()) removeTree(work);
        if (HasFailure() && !work.empty()) std::cerr << "kept for a look: " << work << "\n";
    }

    // The installed system set-up, with /var/lib a scratch tmpfs of a mount
    // namespace of its own: the qubrix user lands in the test's /etc (the
    // node runs as it), the nodes' directory is checked and goes with the
    // namespace.
    void systemSetUp() {
        const CommandResult r = sh("unshare --mount sh -c " +
                                   shellQuote("mount --make-rprivate / && mount -t tmpfs tmpfs /var/lib && " +
                                              prefix + "/lib/qubrix/qubrix-system-setup && "
                                              "stat -c '%a %U:%G' /var/lib/qubrix-operator"));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(trimmed(r.output), "750 qubrix:qubrix");
        EXPECT_EQ(sh("getent passwd qubrix | cut -d: -f6,7").output, "/var/lib/qubrix-operator:/usr/sbin/nologin\n");
    }

    // A command of the installed programs as the qubrix user (its own uid
    // and group, no others); input on its standard input.
    CommandResult asQubrix(const std::vector<std::string>& argv, const std::string& input = "") {
        std::vector<std::string> full = {"env", path, "setpriv", "--reuid=qubrix", "--regid=qubrix",
                                         "--clear-groups", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return runCommand(full, input, kCommandMs);
    }

    bool udpBound(const std::string& ns, int port) {
        char hex[8];
        std::snprintf(hex, sizeof hex, ":%04X ", static_cast<unsigned>(port));
        const CommandResult r = runCommand({"ip", "netns", "exec", ns, "cat", "/proc/net/udp"}, "", kCommandMs);
        return r.status == 0 && r.output.find(hex) != std::string::npos;
    }

    // A user of the machine as an administrator adds one (in the test's
    // /etc), with a home of their own (0700) below the scratch directory;
    // the home, or empty when the user cannot be made.
    std::string addUser(const std::string& name) {
        const std::string home = work + "/home/" + name;
        const CommandResult r = sh("install -d -m 0755 " + shellQuote(work + "/home") + " && useradd -M -d " +
                                   shellQuote(home) + " -s /bin/sh " + name + " && install -d -m 0700 -o " + name +
                                   " -g " + name + " " + shellQuote(home));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.status == 0 ? home : std::string();
    }

    // The installed programs on the machine as that user runs them at a
    // shell: their own uid, group and groups, their HOME, the README's
    // setting for the network. env finds the programs on the machine's PATH
    // (the exec looks in the test's own).
    // The boot unit sets no network: its log-in takes the one of the
    // default user's record.
    Placement onMachineAs(const std::string& home, bool networkSetting = true) const {
        Placement p;
        p.machineInit = machine.pid;
        p.env = {path, "LANG=C", "HOME=" + home};
        if (networkSetting) p.env.push_back(std::string("QUBRIX_NETWORK=") + kNetwork);
        return p;
    }
    // A command of the installed programs as that user at a shell (outside
    // the machine's namespace: these send nothing over the network).
    CommandResult asUserAtShell(const std::string& name, const std::string& home, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, const std::string& input = "") {
        std::vector<std::string> full = {"env", path, "LANG=C", "HOME=" + home};
        full.insert(full.end(), env.begin(), env.end());
        const std::vector<std::string> as = byUser(name, argv);
        full.insert(full.end(), as.begin() + 1, as.end());
        return runCommand(full, input, kCommandMs);
    }
    static std::vector<std::string> byUser(const std::string& name, const std::vector<std::string>& argv) {
        std::vector<std::string> full = {"env", "setpriv", "--reuid=" + name, "--regid=" + name, "--init-groups", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    struct LogIn {
        std::string transcript, vip, daemonUid, daemonStatus;
        bool online = false, news = false, daemonFromPrefix = false;
        int status = -1;
    };
    // qubrix-cli start ACCOUNT on a terminal, the password typed when asked,
    // until it ends; then what runs on the machine.
    using Wrap = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
    // No account: the system-default user's log-in, without a network setting.
    LogIn logIn(const Wrap& as, const std::string& home, const std::string& account, const std::string& password) {
        LogIn in;
        Placement where = onMachineAs(home, !account.empty());
        where.terminal = true;
        std::vector<std::string> argv = {"qubrix-cli", "start"};
        if (!account.empty()) argv.push_back(account);
        const Started cli = startProgram(as(argv), where);
        if (cli.pid <= 0) return in;
        const pkgtest::CliLogin got = pkgtest::driveCliLogin(cli, password, kNews, kLoginMs);
        in.transcript = got.transcript;
        in.online = got.online;
        in.vip = got.vip;
        in.news = got.news;
        in.status = got.status;
        for (pid_t p : processesInMachine(machine.pid)) {
            const std::string exe = trimmed(sh("readlink /proc/" + std::to_string(p) + "/exe").output);
            if (exe == prefix + "/lib/qubrix/qubrix") {
                in.daemonFromPrefix = true;
                in.daemonStatus = readTextFile("/proc/" + std::to_string(p) + "/status");
                const std::string& status = in.daemonStatus;
                const std::size_t at = status.find("\nUid:\t");
                if (at != std::string::npos) in.daemonUid = status.substr(at + 6, status.find('\t', at + 6) - at - 6);
            }
            EXPECT_EQ(exe.rfind(QBX_BUILD_DIR, 0), std::string::npos) << "a program of the build tree runs: " << exe;
        }
        return in;
    }

    // qubrix-cli stop as the user, then the daemon's end.
    void logOut(const Wrap& as, const std::string& home, const std::string& user) {
        Placement where = onMachineAs(home);
        where.logPath = home + "/../" + user + "-stop.out";
        const Started stop = startProgram(as({"qubrix-cli", "stop"}), where);
        ASSERT_GT(stop.pid, 0);
        int stopStatus = -1;
        waitWithinMs([&] { return !isRunning(stop.pid, &stopStatus); }, kEndMs);
        EXPECT_EQ(stopStatus, 0) << readTextFile(where.logPath);
        waitWithinMs([&] { return processesInMachine(machine.pid).empty(); }, kEndMs);
        ASSERT_TRUE(processesInMachine(machine.pid).empty()) << "the daemon did not end";
    }

    std::unique_ptr<PrivateMounts> mounts;
    bool etcMade = false;
    std::string work, prefix, path;
    std::unique_ptr<QtnLab> lab;
    Started node, machine;
};

TEST_F(InstallLab, OwnNetworkWithTheInstalledProgramsOnly) {
    // An empty prefix: install.sh makes it.
    CommandResult r = runCommand(oneInstallAtATime(QBX_BUILD_DIR, {"bash", QBX_SOURCE_DIR "/scripts/install.sh", "--prefix",
                                                                   prefix, "--build-dir", QBX_BUILD_DIR, "--files-only"}),
                                 "", pkgtest::kInstallMs);
    ASSERT_EQ(r.status, 0) << r.output;

    // The layout: programs beside each other, links on PATH and to the
    // resources, the helpers root's with the set-uid bit.
    struct Entry {
        const char* path;
        const char* stat;
        const char* resolves;  // where a link leads (relative to the prefix), or null
    };
    const Entry layout[] = {
        {"bin/qubrix-cli", "777 root:root symbolic link", "lib/qubrix/qubrix-cli"},
        {"bin/qubrix", "777 root:root symbolic link", "lib/qubrix/qubrix"},
        {"bin/qubrix-operator", "777 root:root symbolic link", "lib/qubrix/qubrix-operator"},
        {"lib/qubrix/qubrix", "755 root:root regular file", nullptr},
        {"lib/qubrix/qubrix-cli", "755 root:root regular file", nullptr},
        {"lib/qubrix/qubrix-operator", "755 root:root regular file", nullptr},
        {"lib/qubrix/qubrix-tap-config", "4755 root:root regular file", nullptr},
        {"lib/qubrix/qubrix-dhcpc", "4755 root:root regular file", nullptr},
        {"lib/qubrix/qubrix-dhcpc-script", "755 root:root regular file", nullptr},
        {"lib/qubrix/qbxapp-proxy-browser", "755 root:root regular file", nullptr},
        {"lib/qubrix/vncserver", "755 root:root regular file", nullptr},
        {"lib/qubrix/vncviewer", "755 root:root regular file", nullptr},
        {"lib/qubrix/qbxapp-proxy-socks", "755 root:root regular file", nullptr},
        {"share/qubrix/user.js.tmpl", "644 root:root regular file", nullptr},
        {"lib/qubrix/user.js.tmpl", "777 root:root symbolic link", "share/qubrix/user.js.tmpl"},
        {"lib/qubrix/lightweighttheme-header", "777 root:root symbolic link", "share/qubrix/lightweighttheme-header"},
        {"lib/qubrix/lightweighttheme-footer", "777 root:root symbolic link", "share/qubrix/lightweighttheme-footer"},
        {"lib/qubrix/networks", "777 root:root symbolic link", "etc/qubrix/networks"},
        {"etc/qubrix/networks", "755 root:root directory", nullptr},
        {"lib/qubrix/vip-ranges", "777 root:root symbolic link", "etc/qubrix/vip-ranges"},
        {"etc/qubrix/vip-ranges", "644 root:root regular file", nullptr},
        {"lib/systemd/system/qubrix-operator@.service", "644 root:root regular file", nullptr},
    };
    for (const Entry& e : layout) {
        const std::string p = prefix + "/" + e.path;
        EXPECT_EQ(statOf(p), e.stat) << p;
        if (e.resolves) {
            EXPECT_EQ(trimmed(sh("readlink -f " + shellQuote(p)).output), prefix + "/" + e.resolves) << p;
        }
    }
    const std::string unit = readTextFile(prefix + "/lib/systemd/system/qubrix-operator@.service");
    for (const std::string& line :
         {"ExecStart=" + prefix + "/bin/qubrix-operator run --dir /var/lib/qubrix-operator/%i --log-target journal $OPTIONS",
          std::string("User=qubrix"), std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE"),
          std::string("CapabilityBoundingSet=CAP_NET_BIND_SERVICE"), std::string("NoNewPrivileges=yes"),
          std::string("ProtectSystem=strict"), std::string("ReadWritePaths=/var/lib/qubrix-operator/%i"),
          std::string("ExecReload=/bin/kill -HUP $MAINPID"), std::string("Restart=on-failure"),
          "EnvironmentFile=-" + prefix + "/etc/qubrix/operator-%i.conf"}) {
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << unit;
    }

    ASSERT_NO_FATAL_FAILURE(systemSetUp());
    if (hasProgram("systemd-analyze")) {
        // A template is checked through an instance of it.
        ASSERT_TRUE(makeDir(work + "/units", 0755));
        ASSERT_TRUE(writeTextFile(work + "/units/qubrix-operator@mynet.service", unit, 0644));
        r = runCommand({"systemd-analyze", "verify", work + "/units/qubrix-operator@mynet.service"}, "", kCommandMs);
        EXPECT_EQ(r.status, 0) << r.output;
    } else {
        std::cerr << "systemd-analyze is not installed: the unit was not verified\n";
    }

    // The operator's steps (README, "Your own network"), as the qubrix user.
    // Interface names hold 15 characters: a short prefix ("qi" + pid + "o2").
    lab = std::make_unique<QtnLab>("qi" + std::to_string(::getpid()));
    if (!lab->open()) GTEST_SKIP() << lab->why();
    const std::string opNs = lab->addHost(1, "node"), machineNs = lab->addHost(2, "machine");
    ASSERT_FALSE(opNs.empty()) << lab->why();
    ASSERT_FALSE(machineNs.empty()) << lab->why();
    const std::string dir = work + "/qubrix-operator/" + kNetwork;
    // As /var/lib/qubrix-operator is: init makes the node's directory in it.
    ASSERT_EQ(sh("install -d -m 0750 -o qubrix -g qubrix " + shellQuote(work + "/qubrix-operator")).status, 0);
    r = asQubrix({"qubrix-operator", "init", "--dir", dir, "--network", kNetwork, "--address",
                  QtnLab::addressOf(1), "--key-bits", "1024", "--vip-pool", "203.0.113.128/25"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string alicePassword = randomPassword(), bobPassword = randomPassword();
    r = asQubrix({"qubrix-operator", "add-user", "alice", "--dir", dir}, alicePassword + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    r = asQubrix({"qubrix-operator", "add-user", "bob", "--dir", dir}, bobPassword + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    r = asQubrix({"qubrix-operator", "news", kNews, "--dir", dir});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(statOf(dir + "/operator.xml").find(" qubrix:qubrix "), std::string::npos);

    // The node: the qubrix user with the one capability for port 443, as its
    // unit runs it (User=, AmbientCapabilities=, CapabilityBoundingSet=),
    // under the unit's own system-call filter, address families, memory and
    // namespace rules and no new privileges. Not the unit itself: the
    // machine's systemd would look the user up in the machine's /etc, which
    // never has it.
    const pkgtest::UnitSandbox nodeBox = pkgtest::unitSandbox(unit, QBX_UNIT_SANDBOX, work, "operator");
    ASSERT_EQ(nodeBox.why, "");
    Placement where;
    where.netns = opNs;
    // A home it may not write, as the unit's read-only /var/lib/qubrix-operator:
    // the node keeps everything in its directory.
    where.env = {path, "LANG=C", "HOME=" + work};
    where.logPath = work + "/node.out";
    // ProtectSystem=strict and ReadWritePaths=: here the system, the
    // installation and the test's directory read-only, the node's own
    // directory writable; its /proc as the unit's.
    std::vector<std::string> nodeArgv = withReadOnly({"/usr", "/etc", prefix, work}, {dir}, true);
    const std::vector<std::string> asQubrixUser = {
        "setpriv", "--reuid=qubrix", "--regid=qubrix", "--clear-groups", "--inh-caps=-all,+net_bind_service",
        "--ambient-caps=-all,+net_bind_service", "--bounding-set=-all,+net_bind_service", "--"};
    nodeArgv.insert(nodeArgv.end(), asQubrixUser.begin(), asQubrixUser.end());
    nodeArgv.insert(nodeArgv.end(), nodeBox.seccomp.begin(), nodeBox.seccomp.end());
    nodeArgv.insert(nodeArgv.end(), {"qubrix-operator", "run", "--dir", dir, "--auto-certify"});
    node = startProgram(nodeArgv, where);
    ASSERT_GT(node.pid, 0);
    waitWithinMs([&] { return udpBound(opNs, 443) || !isRunning(node.pid); }, kNodeReadyMs);
    ASSERT_TRUE(udpBound(opNs, 443)) << "the node does not serve on udp 443: " << readTextFile(where.logPath)
                                     << lastLines(dir + "/operator.log", 10);
    const pid_t nodePid = node.pid;
    const std::string status = readTextFile("/proc/" + std::to_string(nodePid) + "/status");
    EXPECT_NE(status.find("\nUid:\t" + trimmed(sh("id -u qubrix").output) + "\t"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapEff:\t0000000000000400\n"), std::string::npos) << status;
    // Under the unit's filters (mode 2: a seccomp filter) and no new privileges.
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
    EXPECT_EQ(trimmed(sh("readlink /proc/" + std::to_string(nodePid) + "/exe").output),
              prefix + "/lib/qubrix/qubrix-operator");

    // A machine: the network's directory copied into the installation's
    // networks, root's and written by nobody else.
    const std::string domain = prefix + "/lib/qubrix/networks/" + kNetwork;
    ASSERT_EQ(sh("cp -r " + shellQuote(dir + "/domains/" + kNetwork) + " " + shellQuote(domain) +
                 " && chown -R root:root " + shellQuote(domain) + " && chmod -R go-w " + shellQuote(domain))
                  .status,
              0);
    if (readTextFile(domain + "/news-publisher").empty()) {
        const std::string xml = readTextFile(dir + "/operator.xml");
        const std::size_t at = xml.find(" news=\"");
        ASSERT_NE(at, std::string::npos) << xml;
        ASSERT_TRUE(writeTextFile(domain + "/news-publisher", xml.substr(at + 7, 32) + "\n", 0644));
    }
    // Its VIP pool among the machine's VIP ranges, as the README says: the
    // installed file has the default pool only.
    const std::string ranges = prefix + "/etc/qubrix/vip-ranges";
    EXPECT_NE(readTextFile(ranges).find("\n10.77.0.0/16\n"), std::string::npos) << readTextFile(ranges);
    ASSERT_EQ(sh("echo 203.0.113.128/25 >> " + shellQuote(ranges)).status, 0);
    // The README's network directory as installed: root's, 0755, which
    // the users' daemons only read. What is in it now is all it ever holds.
    EXPECT_EQ(statOf(domain), "755 root:root directory");
    const std::string domainBefore = listing(domain);
    machine = startMachineInit(machineNs);
    ASSERT_GT(machine.pid, 0);

    // Two users of the machine log in one after the other, each as
    // themselves with a home of their own.
    struct Person {
        const char* unixName;
        const char* account;
        std::string password;
    } people[] = {{"qbx-alice", "alice", alicePassword}, {"qbx-bob", "bob", bobPassword}};
    for (const Person& who : people) {
        SCOPED_TRACE(who.unixName);
        const std::string home = addUser(who.unixName);
        ASSERT_FALSE(home.empty());
        const auto asUser = [&](const std::vector<std::string>& argv) { return byUser(who.unixName, argv); };
        const LogIn in = logIn(asUser, home, who.account, who.password);
        EXPECT_EQ(in.status, 0) << in.transcript;
        ASSERT_TRUE(in.online) << in.transcript << "\ndaemon log:\n" << lastLines(home + "/.qubrix/qubrix.log", 30);
        EXPECT_EQ(in.vip.rfind("203.0.113.", 0), 0u) << in.vip;
        EXPECT_TRUE(in.news) << in.transcript;
        EXPECT_TRUE(in.daemonFromPrefix);
        EXPECT_EQ(in.daemonUid, trimmed(sh(std::string("id -u ") + who.unixName).output)) << "the daemon's user";
        // The datum cache is the user's own, in the user's directory of the network.
        const std::string owner = std::string(who.unixName) + ":" + who.unixName;
        EXPECT_EQ(statOf(home + "/.qubrix"), "700 " + owner + " directory");
        EXPECT_EQ(statOf(home + "/.qubrix/" + kNetwork), "700 " + owner + " directory");
        EXPECT_EQ(statOf(home + "/.qubrix/" + kNetwork + "/jdbkache"), "700 " + owner + " directory");
        ASSERT_NO_FATAL_FAILURE(logOut(asUser, home, who.unixName));
        if (std::string(who.account) != "alice") continue;

        // A mistyped network: the account client refuses it, naming where
        // networks are looked for, and sends no password anywhere.
        CommandResult c = asUserAtShell(who.unixName, home, {"qbxweb-client", "nonet", "create", "alice", "a@example.org"},
                                        {}, who.password + "\n");
        EXPECT_NE(c.status, 0) << c.output;
        EXPECT_NE(c.output.find("network 'nonet' is not installed (networks are looked for in "), std::string::npos)
            << c.output;
        // A member of the group qubrix makes alice the machine's default
        // user, on the network her own log-in uses.
        ASSERT_EQ(sh(std::string("usermod -aG qubrix ") + who.unixName).status, 0);
        const std::string serviceConfig = prefix + "/lib/qubrix/qubrix-service-config";
        c = asUserAtShell(who.unixName, home, {serviceConfig, "set-user", "alice", "Office"},
                          {std::string("QUBRIX_NETWORK=") + kNetwork, "QUBRIX_DEFUSER_PWD=" + who.password});
        EXPECT_EQ(c.status, 0) << c.output;
        c = asUserAtShell(who.unixName, home, {serviceConfig, "show-user"}, {});
        EXPECT_EQ(c.status, 0) << c.output;
        EXPECT_NE(c.output.find(kNetwork), std::string::npos) << c.output;
        EXPECT_NE(c.output.find("Office"), std::string::npos) << c.output;
    }

    // Root's log-in of the default user as the boot unit of
    // qubrix-service-config would run it
    // (its capability bounding set and seccomp restrictions, and its
    // read-only system: /usr, /etc and here the installation too, the
    // networks' directory with it), so the daemon, the TAP helpers and the
    // DHCP client all run under them.
    const std::string rootHome = work + "/root";
    ASSERT_TRUE(makeDir(rootHome, 0700));
    const std::string bootUnit = jelvan::JuiUtils::makeQbxSvcUnitText(prefix + "/lib/qubrix");
    EXPECT_NE(bootUnit.find("\nProtectSystem=full\n"), std::string::npos) << bootUnit;
    const pkgtest::UnitSandbox bootBox = pkgtest::unitSandbox(bootUnit, QBX_UNIT_SANDBOX, work, "boot");
    ASSERT_EQ(bootBox.why, "");
    // Its writable paths as systemd takes them: links resolved, "-" for
    // one that may be missing.
    std::vector<std::string> writable;
    for (const std::string& value : pkgtest::unitValues(bootUnit, "ReadWritePaths")) {
        for (std::string p : pkgtest::words(value)) {
            if (p[0] == '-') p.erase(0, 1);
            const CommandResult real = sh("readlink -e " + shellQuote(p));
            if (real.status == 0) writable.push_back(trimmed(real.output));
        }
    }
    // env finds qubrix-cli on the machine's PATH (the exec looks in the test's own).
    const auto asBootUnit = [&](const std::vector<std::string>& argv) {
        std::vector<std::string> full = withReadOnly({"/usr", "/etc", "/proc/sys", prefix}, writable);
        full.insert(full.end(), bootBox.bounding.begin(), bootBox.bounding.end());
        full.insert(full.end(), bootBox.seccomp.begin(), bootBox.seccomp.end());
        full.push_back("env");
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    };
    // As the unit runs it: no user, no password, no network setting.
    const LogIn boot = logIn(asBootUnit, rootHome, "", "");
    EXPECT_EQ(boot.status, 0) << boot.transcript;
    ASSERT_TRUE(boot.online) << boot.transcript << "\ndaemon log:\n" << lastLines(rootHome + "/.qubrix/qubrix.log", 30);
    EXPECT_EQ(boot.vip.rfind("203.0.113.", 0), 0u) << boot.vip;
    EXPECT_TRUE(boot.news) << boot.transcript;
    EXPECT_TRUE(boot.daemonFromPrefix);
    // Under the boot unit's filters, which its children inherit.
    EXPECT_NE(boot.daemonStatus.find("\nSeccomp:\t2\n"), std::string::npos) << boot.daemonStatus;
    EXPECT_NE(boot.daemonStatus.find("\nNoNewPrivs:\t1\n"), std::string::npos) << boot.daemonStatus;
    ASSERT_NO_FATAL_FAILURE(logOut(asBootUnit, rootHome, "root"));

    EXPECT_EQ(listing(domain), domainBefore) << "a log-in wrote into the network's directory";
    // The operator's log says the node met the machine.
    EXPECT_FALSE(readTextFile(dir + "/operator.log").empty());
    stopProcess(node.pid, kEndMs);
    node.pid = -1;

    // Uninstall: the network's directory and the VIP ranges in etc/ are all
    // that stays.
    r = runCommand({"bash", QBX_SOURCE_DIR "/scripts/uninstall.sh", "--prefix", prefix}, "", kCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;
    r = sh("cd " + shellQuote(prefix) + " && find . | sort");
    std::string expected = ".\n./etc\n./etc/qubrix\n./etc/qubrix/networks\n./etc/qubrix/networks/mynet\n";
    for (const char* f : {"midcfg.xml", "news-publisher"}) {
        expected += std::string("./etc/qubrix/networks/mynet/") + f + "\n";
    }
    expected += "./etc/qubrix/vip-ranges\n";
    // The domain may hold more of the operator's files: only its own lines count.
    std::string kept;
    for (std::size_t at = 0, nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = r.output.substr(at, nl - at + 1);
        if (line.rfind("./etc/qubrix/networks/mynet/", 0) != 0 || expected.find(line) != std::string::npos) {
            kept += line;
        }
    }
    EXPECT_EQ(kept, expected);
}

}  // namespace
