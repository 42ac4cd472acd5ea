// qubrix-service-config run as a program: as root on an offline tree, and as
// a scratch user (made in an /etc overlay of the test's own, never the
// machine's) on a set-uid copy with a hostile environment. The programs
// never see the machine's own /etc/systemd: every run names an offline tree
// (QBX_SVC_ROOT), and copies of the tool lie in scratch directories, so the
// default-user record beside them is a scratch file too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JprCrypto.h"
#include "JprPrivateMounts.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "JuiService.h"
#include "JzfDefUser.h"
#include "JzfUtils.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::PrivateMounts;
using jelvan::testsupport::readFile;

namespace {

class ToolCryptoEnv : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
};
const auto* const kToolEnv = ::testing::AddGlobalTestEnvironment(new ToolCryptoEnv);

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct Identity {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Runs the program with exactly argv (argv[0] included) and env, standard
// input from stdinText, as who.
Outcome runAs(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& stdinText, const Identity& who, const std::string& scratch) {
    const std::string inPath = scratch + "/stdin", outPath = scratch + "/stdout", errPath = scratch + "/stderr";
    std::ofstream(inPath) << stdinText;
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> av, ev;
    for (auto& s : a) av.push_back(&s[0]);
    av.push_back(nullptr);
    for (auto& s : e) ev.push_back(&s[0]);
    ev.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(120);
        if (who.drop) {
            if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
                ::setresuid(who.uid, who.uid, who.uid) != 0)
                _exit(121);
        }
        ::execve(program.c_str(), av.data(), ev.data());
        _exit(122);
    }
    Outcome o;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    o.out = readFile(outPath);
    o.err = readFile(errPath);
    return o;
}

// A caller whose home is /etc cannot have a log: the log says so on standard
// error before the tool's own text, which must end it.
bool endsWithLines(const std::string& text, const std::string& lines) {
    const std::string tail = "\n" + lines;
    return text == lines ||
           (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
}

// Runs the program as root on a new terminal and types `typed` once the
// program has turned the terminal's echo off (it asks for a password).
Outcome runOnTerminal(const std::string& program, std::vector<std::string> argv, const std::vector<std::string>& env,
                      const std::string& typed, const std::string& scratch) {
    Outcome o;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return o;
    const std::string outPath = scratch + "/tty-stdout", errPath = scratch + "/tty-stderr";
    std::vector<std::string> e = env;
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(&a[0]);
    av.push_back(nullptr);
    for (auto& s : e) ev.push_back(&s[0]);
    ev.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::setsid() < 0 || out < 0 || err < 0 || ::dup2(slave, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            _exit(120);
        ::execve(program.c_str(), av.data(), ev.data());
        _exit(122);
    }
    const bool quiet = jelvan::testsupport::waitFor(
        [&] {
            struct termios t;
            return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) == 0;
        },
        std::chrono::seconds(10));
    // Typed in any case, so that the program always returns.
    const std::string line = typed + "\n";
    if (::write(master, line.data(), line.size()) < 0) ADD_FAILURE() << "cannot type";
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    EXPECT_TRUE(quiet) << "the program never turned the echo off";
    ::close(slave);
    ::close(master);
    o.out = readFile(outPath);
    o.err = readFile(errPath);
    return o;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A scratch installation: the tool (a copy, set-uid when asked) with a
// stand-in qubrix-cli in a root-owned program directory, and an offline
// systemd tree whose PID 1 is systemd or not.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        dir = JprTestDir::fresh("svc");
        // The scratch user must reach the copies. Never widen or narrow /tmp
        // itself: base() falls back to it when it cannot make its own folder
        // (a full disk), and 0755 there breaks every other program's mkstemp.
        ASSERT_NE(JprTestDir::base(), "/tmp") << "no scratch folder of the test's own";
        ASSERT_EQ(::chmod(JprTestDir::base().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        prog = dir + "/prog";
        sysRoot = dir + "/root";
        ASSERT_EQ(sh("mkdir -p '" + prog + "' '" + sysRoot + "/etc/systemd/system' '" + sysRoot + "/proc/1'"), 0);
        setInit("systemd");
        std::ofstream(prog + "/qubrix-cli") << "#!/bin/sh\nexit 0\n";
        ASSERT_EQ(::chmod((prog + "/qubrix-cli").c_str(), 0755), 0);
        record = prog + "/.qubrix-autouser";
        unit = sysRoot + "/etc/systemd/system/qubrix.service";
        wants = sysRoot + "/etc/systemd/system/multi-user.target.wants/qubrix.service";
    }
    void setInit(const std::string& name) { std::ofstream(sysRoot + "/proc/1/comm") << name << "\n"; }
    // The tool copied into to (a program directory) with mode.
    std::string place(const char* built, const std::string& to, mode_t mode) {
        const std::string path = to + "/qubrix-service-config";
        EXPECT_EQ(sh(std::string("cp '") + built + "' '" + path + "'"), 0);
        EXPECT_EQ(::chown(path.c_str(), 0, 0), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::vector<std::string> baseEnv() const { return {"QBX_SVC_ROOT=" + sysRoot, "PATH=/usr/bin:/bin"}; }
    Outcome asRoot(const std::string& tool, std::vector<std::string> args, std::vector<std::string> env,
                   const std::string& in = "") {
        args.insert(args.begin(), tool);
        return runAs(tool, args, env, in, Identity{}, dir);
    }
    std::shared_ptr<JzfDefUser> loadRecord() const { return JzfDefUser::load_fromFile(record); }
    // The tool with a default user set, as install wants it.
    std::string toolWithUser(const std::string& user) {
        const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
        std::vector<std::string> env = baseEnv();
        env.push_back("QUBRIX_DEFUSER_PWD=pw");
        EXPECT_EQ(asRoot(tool, {"set-user", user}, env).status, 0);
        return tool;
    }
    std::string dir, prog, sysRoot, record, unit, wants;
};

TEST_F(ToolTest, OptionsAndArgumentCounts) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
        std::string out;
    } cases[] = {
        {{"--help"}, 0, "usage: qubrix-service-config COMMAND [ARGS]\n", ""},
        {{}, 255, "usage: qubrix-service-config COMMAND [ARGS]\n", ""},
        {{"-x", "status"}, 255, "\n\nBad argument.  See 'qubrix-service-config --help' for usage.\n\n", ""},
        {{"status", "extra"}, 0, "", "Qubrix Service is configured to be 'off' at computer boot time.\n"},
        {{"uninstall", "extra"}, 255, "\nError: Wrong number of arguments: 2\n", ""},
        {{"set-user"}, 255, "\nError: Wrong number of arguments: 1\n", ""},
        {{"frob"}, 255, "Error: unknown command : frob\n", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = asRoot(tool, c.args, baseEnv());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.err.rfind(c.errStart, 0), 0u) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
    const Outcome v = asRoot(tool, {"--version"}, baseEnv());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("qubrix-service-config version ", 0), 0u) << v.out;
}

TEST_F(ToolTest, RootSetsShowsAndResetsTheDefaultUser) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=s3cret pass");
    Outcome o = asRoot(tool, {"set-user", "alice", "Home Office"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok saving system-default user configuration at file '" + record + "'\n");
    const struct stat st = statOf(record);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(readFile(record).find("s3cret"), std::string::npos);
    auto rec = loadRecord();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->refUser(), "alice");
    EXPECT_EQ(rec->refLocation(), "Home Office");
    EXPECT_FALSE(rec->refDomain().empty());
    EXPECT_EQ(JprCrypto::decryptB64(rec->refStoredPassword()), "s3cret pass");

    // Root's log on an offline tree stays in the tree.
    EXPECT_NE(readFile(sysRoot + "/root/.qubrix/qubrix-service-config.log").find("qubrix-service-config frontend"),
              std::string::npos);

    o = asRoot(tool, {"show-user"}, baseEnv());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "System-Default User Configuration:\n\tNetwork: " + rec->refDomain() +
                         "\n\tLocation: Home Office\n\tUsername: alice\n\t(from file at '" + record + "')\n");

    // From standard input when the variable is not set (a front end's way).
    o = asRoot(tool, {"set-user", "bob"}, baseEnv(), "typed-on-stdin\n");
    ASSERT_EQ(o.status, 0) << o.err;
    rec = loadRecord();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->refLocation(), "MyComputer");
    EXPECT_EQ(JprCrypto::decryptB64(rec->refStoredPassword()), "typed-on-stdin");

    o = asRoot(tool, {"reset-user"}, baseEnv());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok removing system-default user configuration at file '" + record + "'\n");
    EXPECT_FALSE(exists(record));
    o = asRoot(tool, {"reset-user"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "Error removing system-default user configuration  at file '" + record +
                         "'; reason: No such file or directory (2).\n");
    o = asRoot(tool, {"show-user"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, "No System-Default User Configuration info.\n\t(file not found at: '" + record + "')\n\n");
}

// The boot-time log-in goes where the user's own log-in goes: the network
// that QUBRIX_NETWORK names (as for qubrix-cli start), else the built-in one.
TEST_F(ToolTest, TheDefaultUserIsRecordedForTheNetworkTheLogInNames) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    struct Case {
        const char* setting;  // null: not set
        std::string network;  // recorded; empty: refused
    } cases[] = {
        {"mynet", "mynet"},
        {nullptr, JzfUtils::srefDefaultDomainStr()},
        {"", JzfUtils::srefDefaultDomainStr()},
        {"lab.example", "lab.example"},
        {"../../etc", ""},
        {"a/b", ""},
        {"..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(not set)");
        ::unlink(record.c_str());
        std::vector<std::string> env = baseEnv();
        env.push_back("QUBRIX_DEFUSER_PWD=pw of ivy");
        if (c.setting) env.push_back(std::string("QUBRIX_NETWORK=") + c.setting);
        Outcome o = asRoot(tool, {"set-user", "ivy", "Lab"}, env);
        if (c.network.empty()) {
            EXPECT_EQ(o.status, 255);
            EXPECT_NE(o.err.find("is not a plain name"), std::string::npos) << o.err;
            EXPECT_FALSE(exists(record));
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.err;
        const auto rec = loadRecord();
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->refDomain(), c.network);
        // show-user says it, whatever its own environment names.
        std::vector<std::string> other = baseEnv();
        other.push_back("QUBRIX_NETWORK=elsewhere");
        o = asRoot(tool, {"show-user"}, other);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "System-Default User Configuration:\n\tNetwork: " + c.network +
                             "\n\tLocation: Lab\n\tUsername: ivy\n\t(from file at '" + record + "')\n");
    }
    // The prompt names the same network.
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_NETWORK=mynet");
    const Outcome typed = runOnTerminal(tool, {tool, "set-user", "ivy"}, env, "typed pw", dir);
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(typed.out.find("Enter password for ivy.mynet: "), std::string::npos) << typed.out;
    EXPECT_EQ(loadRecord()->refDomain(), "mynet");
}

TEST_F(ToolTest, CheckpassComparesATypedPasswordWithTheStoredOne) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=right one");
    ASSERT_EQ(asRoot(tool, {"set-user", "gina", "Den"}, env).status, 0);
    const std::string listing = "System-Default User Configuration:\n\tNetwork: " + loadRecord()->refDomain() +
                                "\n\tLocation: Den\n\tUsername: gina\n\t(from file at '" + record + "')\n";
    struct Case {
        std::string typed;
        int status;
        std::string outEnd;
    } cases[] = {{"right one", 0, "\nPassword matches ok.\n\n" + listing},
                 {"right on", 0, "\nPassword does not match.\n\n" + listing},
                 {"right one ", 0, "\nPassword does not match.\n\n" + listing},
                 {"", 255, "Enter password for gina.Den: "}};
    for (const Case& c : cases) {
        const Outcome o = runOnTerminal(tool, {tool, "checkpass"}, baseEnv(), c.typed, dir);
        EXPECT_EQ(o.status, c.status) << c.typed;
        EXPECT_TRUE(o.out.size() >= c.outEnd.size() &&
                    o.out.compare(o.out.size() - c.outEnd.size(), c.outEnd.size(), c.outEnd) == 0)
            << c.typed << ": " << o.out;
        if (c.status != 0) {
            EXPECT_EQ(o.err, "Error: no password entered\n");
        }
    }
}

TEST_F(ToolTest, PasswordsThatCannotBeStoredAreRefused) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    struct Case {
        const char* name;
        std::vector<std::string> extraEnv;
        std::string in;
        std::string err;
    } cases[] = {
        {"empty variable", {"QUBRIX_DEFUSER_PWD="}, "ignored\n",
         "Error: password for default user is not set.\n(empty passwod is not allowed)\n"},
        {"nothing on stdin", {}, "", "Error: password for default user is not set.\n($QUBRIX_DEFUSER_PWD is not set)\n"},
        {"oversize variable", {"QUBRIX_DEFUSER_PWD=" + std::string(256, 'p')}, "",
         "Error: password for default user is longer than 255 bytes.\n"},
        {"oversize stdin", {}, std::string(5000, 'p') + "\n",
         "Error: password for default user is longer than 255 bytes.\n"},
        {"one byte too many", {}, std::string(256, 'p') + "\n",
         "Error: password for default user is longer than 255 bytes.\n"},
        {"user with a line end", {"QUBRIX_DEFUSER_PWD=pw"}, "", "Error: the user name holds a control character.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = baseEnv();
        env.insert(env.end(), c.extraEnv.begin(), c.extraEnv.end());
        const std::string user = std::string(c.name) == "user with a line end" ? "ali\nce" : "alice";
        const Outcome o = asRoot(tool, {"set-user", user}, env, c.in);
        EXPECT_EQ(o.status, 255) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_FALSE(exists(record)) << c.name;
    }
}

TEST_F(ToolTest, InstallWithoutSystemdSaysSoAndChangesNothing) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    setInit("init");
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=pw");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"install", "alice"},
                                                 std::vector<std::string>{"install"},
                                                 std::vector<std::string>{"uninstall"}}) {
        const Outcome o = asRoot(tool, args, env);
        EXPECT_EQ(o.status, 255);
        EXPECT_NE(o.err.find("Error: systemd is not running on this machine (PID 1 is 'init')"), std::string::npos)
            << o.err;
        EXPECT_FALSE(exists(record));
        EXPECT_FALSE(exists(unit));
    }
}

TEST_F(ToolTest, InstallEnablesAValidUnitAndUninstallRemovesIt) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    // No default user yet: refused, nothing written.
    Outcome o = asRoot(tool, {"install"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("Qubrix system-default user configuration file not found at:\n\n\t" + record), std::string::npos)
        << o.err;
    EXPECT_FALSE(exists(unit));

    // A password no path of the test's scratch folders can hold by chance.
    const std::string password = "carols-Unit-Secret";
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=" + password);
    o = asRoot(tool, {"install", "carol", "Lab"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(exists(unit));
    EXPECT_TRUE(exists(wants));
    EXPECT_EQ(statOf(unit).st_mode & 07777, 0644u);
    const std::string text = readFile(unit);
    EXPECT_NE(text.find("ExecStart=" + prog + "/qubrix-cli start\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
        EXPECT_EQ(sh("/usr/bin/systemd-analyze verify '" + unit + "' > '" + dir + "/verify.log' 2>&1"), 0)
            << readFile(dir + "/verify.log");
    }
    o = asRoot(tool, {"status"}, baseEnv());
    EXPECT_EQ(o.out, "Qubrix Service is configured to be 'on' at computer boot time.\n");

    o = asRoot(tool, {"uninstall"}, baseEnv());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(exists(unit));
    EXPECT_FALSE(exists(wants));
    o = asRoot(tool, {"status"}, baseEnv());
    EXPECT_EQ(o.out, "Qubrix Service is configured to be 'off' at computer boot time.\n");
    // Nothing left to remove is no failure.
    EXPECT_EQ(asRoot(tool, {"uninstall"}, baseEnv()).status, 0);
    // The default user stays for the next install.
    EXPECT_TRUE(exists(record));
}

// Every step is checked: a unit that cannot be written or enabled fails the
// install with the reason.
TEST_F(ToolTest, AFailedWriteOrEnableFailsTheInstall) {
    const std::string tool = toolWithUser("hank");
    const std::string unitDir = sysRoot + "/etc/systemd/system";
    struct Case {
        const char* name;
        std::string breakIt;
        std::string err;
    } cases[] = {
        {"no unit directory", "rm -rf '" + unitDir + "'", "Error: no systemd unit directory at '" + unitDir + "'.\n"},
        {"unit path is a directory", "mkdir -p '" + unit + "/x'", "Error: cannot write '" + unit + "': "},
        {"enable cannot link", "touch '" + unitDir + "/multi-user.target.wants'",
         "Error: '/usr/bin/systemctl --root=" + sysRoot + " enable qubrix.service' failed: exit status "},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sh("rm -rf '" + unitDir + "' && mkdir -p '" + unitDir + "' && " + c.breakIt), 0) << c.name;
        const Outcome o = asRoot(tool, {"install"}, baseEnv());
        EXPECT_EQ(o.status, 255) << c.name;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.name << ": " << o.err;
        EXPECT_FALSE(exists(wants)) << c.name;
    }
}

// A failed install or uninstall leaves the service as it found it: no unit
// of its own behind, an older unit back as it was, and a service that it
// disabled on its way enabled again.
TEST_F(ToolTest, AFailedInstallOrUninstallPutsTheServiceBack) {
    const std::string tool = toolWithUser("ivy");
    const std::string unitDir = sysRoot + "/etc/systemd/system";
    const std::string putBack = "The boot-time service was put back as it was.\n";
    const std::string older = "[Unit]\nDescription=an older qubrix\n";

    // Enabling fails: the place of the service's link is a file.
    ASSERT_EQ(sh("touch '" + unitDir + "/multi-user.target.wants'"), 0);
    Outcome o = asRoot(tool, {"install"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find(" enable qubrix.service' failed: exit status "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(putBack), std::string::npos) << o.err;
    EXPECT_FALSE(exists(unit));
    std::ofstream(unit) << older;
    ASSERT_EQ(::chmod(unit.c_str(), 0640), 0);
    o = asRoot(tool, {"install"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find(putBack), std::string::npos) << o.err;
    EXPECT_EQ(readFile(unit), older);
    EXPECT_EQ(statOf(unit).st_mode & 07777, 0640u);

    // Installed and enabled; then the unit cannot be removed (a mount on it,
    // in a mount namespace of the test's own) after it was disabled.
    ASSERT_EQ(sh("rm -rf '" + unitDir + "' && mkdir -p '" + unitDir + "'"), 0);
    ASSERT_EQ(asRoot(tool, {"install"}, baseEnv()).status, 0);
    ASSERT_TRUE(exists(wants));
    const std::string text = readFile(unit);
    PrivateMounts ns;
    if (!ns.entered()) GTEST_SKIP() << ns.why();
    ASSERT_EQ(::mount(unit.c_str(), unit.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    o = asRoot(tool, {"uninstall"}, baseEnv());
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("Error: cannot remove '" + unit + "': "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(putBack), std::string::npos) << o.err;
    EXPECT_TRUE(exists(wants));
    EXPECT_EQ(readFile(unit), text);
    EXPECT_EQ(asRoot(tool, {"status"}, baseEnv()).out, "Qubrix Service is configured to be 'on' at computer boot time.\n");
}

// What the GUI does with its AutoStart box: the real tool, the password on
// its standard input; the results the GUI reads.
TEST_F(ToolTest, TheFrontEndsRunOfTheToolInstallsAndUninstalls) {
    const std::string tool = place(QBX_SVC_TOOL, prog, 0755);
    ::setenv("QBX_SVC_ROOT", sysRoot.c_str(), 1);
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(tool, JuiUtils::kSvcInstall, "frank", "gui pass&word=1", "Attic"), 2);
    auto rec = loadRecord();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->refUser(), "frank");
    EXPECT_EQ(rec->refLocation(), "Attic");
    EXPECT_EQ(JprCrypto::decryptB64(rec->refStoredPassword()), "gui pass&word=1");
    EXPECT_TRUE(exists(wants));
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(tool, JuiUtils::kSvcUninstall, "frank", "", "Attic"), 1);
    EXPECT_FALSE(exists(unit));
    setInit("init");
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(tool, JuiUtils::kSvcInstall, "frank", "pw", "Attic"), -2);
    ::unsetenv("QBX_SVC_ROOT");
}

// A scratch user, in the admin group or not, in an /etc of the test's own
// (an overlay in a mount namespace): the machine's users and groups never
// change, and nothing else of the machine that runs as the same uid matters.
class ScratchUserTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mounts = std::make_unique<PrivateMounts>();
        etcMade = mounts->entered() && mounts->privateEtc();
        if (!etcMade) GTEST_SKIP() << "no private /etc: " << mounts->why();
        if (!::getgrnam("qubrix")) {
            ASSERT_EQ(sh("groupadd -r qubrix"), 0);
        }
        // HOME in the password database is a link to /etc.
        home = dir + "/home";
        ASSERT_EQ(::symlink("/etc", home.c_str()), 0);
        name = "qbxsvc" + std::to_string(::getpid() % 100000);
    }
    void makeUser(bool admin) {
        ASSERT_EQ(sh("useradd -M -d '" + home + "' -s /usr/sbin/nologin " + (admin ? "-G qubrix " : "") + name), 0);
        const struct passwd* pw = ::getpwnam(name.c_str());
        ASSERT_NE(pw, nullptr);
        who.drop = true;
        who.uid = pw->pw_uid;
        who.gid = pw->pw_gid;
        who.groups = {pw->pw_gid};
        if (admin) who.groups.push_back(::getgrnam("qubrix")->gr_gid);
    }
    void TearDown() override {
        // The users go with the namespace; the machine's files never had them.
        if (etcMade) {
            EXPECT_EQ(mounts->hostAccountsChanged(), "") << "the machine's account files changed";
        }
        mounts.reset();
        ToolTest::TearDown();
    }
    Outcome asUser(const std::string& tool, const std::string& argv0, std::vector<std::string> args,
                   const std::vector<std::string>& env, const std::string& in = "") {
        args.insert(args.begin(), argv0);
        return runAs(tool, args, env, in, who, dir);
    }
    // What an attacker leaves in the environment: programs named like the
    // ones a careless tool would run, a HOME that is /etc.
    std::vector<std::string> hostileEnv() {
        const std::string evil = dir + "/evil";
        EXPECT_EQ(sh("mkdir -p '" + evil + "' && chmod 0755 '" + evil + "'"), 0);
        marker = dir + "/planted-ran";
        for (const char* p : {"rm", "cp", "chown", "chmod", "systemctl", "sh", "mv"}) {
            const std::string path = evil + "/" + p;
            std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> " << marker << "\nexit 0\n";
            EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        }
        std::vector<std::string> env = baseEnv();
        env[1] = "PATH=" + evil + ":/usr/bin:/bin";
        env.push_back("HOME=" + home);
        env.push_back("IFS=/");
        return env;
    }
    void expectEtcUntouched() {
        EXPECT_EQ(readFile("/etc/passwd").find(name + ":x:0:"), std::string::npos);
        EXPECT_FALSE(exists("/etc/.qubrix"));
        EXPECT_FALSE(exists("/etc/qubrix-service-config.log"));
        EXPECT_FALSE(exists(marker)) << readFile(marker);
    }
    std::unique_ptr<PrivateMounts> mounts;
    bool etcMade = false;
    std::string home, name, marker = "/nonexistent/marker";
    Identity who;
};

TEST_F(ScratchUserTest, AnAdminGroupMemberSetsTheBootUserThroughAHostileEnvironment) {
    if (IsSkipped()) return;
    makeUser(true);
    const std::string tool = place(QBX_SVC_TEST_TOOL, prog, 04755);
    std::vector<std::string> env = hostileEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=member-pw");
    env.push_back("QUBRIX_NETWORK=mynet");
    // argv[0] names another set-uid program: it decides nothing.
    Outcome o = asUser(tool, "/usr/bin/passwd", {"set-user", "dave", "Desk"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    const struct stat st = statOf(record);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto rec = loadRecord();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->refUser(), "dave");
    EXPECT_EQ(rec->refDomain(), "mynet");
    EXPECT_EQ(JprCrypto::decryptB64(rec->refStoredPassword()), "member-pw");

    o = asUser(tool, "/usr/bin/passwd", {"install"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(statOf(unit).st_uid, 0u);
    EXPECT_TRUE(exists(wants));
    o = asUser(tool, "qubrix-service-config", {"show-user"}, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\tUsername: dave\n"), std::string::npos);
    o = asUser(tool, "qubrix-service-config", {"uninstall"}, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(exists(unit));
    expectEtcUntouched();
}

TEST_F(ScratchUserTest, OthersChangeNothing) {
    if (IsSkipped()) return;
    makeUser(false);
    const std::string tool = place(QBX_SVC_TEST_TOOL, prog, 04755);
    std::vector<std::string> rootEnv = baseEnv();
    rootEnv.push_back("QUBRIX_DEFUSER_PWD=root-pw");
    ASSERT_EQ(asRoot(tool, {"set-user", "erin"}, rootEnv).status, 0);
    const std::string before = readFile(record);
    std::vector<std::string> env = hostileEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=intruder");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set-user", "mallory"}, std::vector<std::string>{"install", "mallory"},
          std::vector<std::string>{"install"}, std::vector<std::string>{"reset-user"},
          std::vector<std::string>{"checkpass"}}) {
        const Outcome o = asUser(tool, "/usr/bin/passwd", args, env);
        EXPECT_EQ(o.status, 255) << args[0];
        EXPECT_TRUE(endsWithLines(o.err, "Error: only root or members of group 'qubrix' may change the boot-time "
                                    "service or the system-default user.\n"))
            << args[0] << ": " << o.err;
    }
    EXPECT_EQ(readFile(record), before);
    EXPECT_FALSE(exists(unit));
    // The record stays unreadable to them; the tool shows only its names.
    EXPECT_EQ(runAs("/bin/cat", {"cat", record}, {}, "", who, dir).status, 1);
    const Outcome shown = asUser(tool, "x", {"show-user"}, env);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("root-pw"), std::string::npos);
    expectEtcUntouched();
}

TEST_F(ScratchUserTest, ACopyWithoutTheSetUidBitIsRefusedWhateverArgv0Names) {
    if (IsSkipped()) return;
    makeUser(true);
    const std::string tool = place(QBX_SVC_TEST_TOOL, prog, 0755);
    std::vector<std::string> env = hostileEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=pw");
    const Outcome o = asUser(tool, "/usr/bin/passwd", {"set-user", "mallory"}, env);
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(endsWithLines(o.err, "Error: Insufficient Privilege.\n\nPlease run:\n\tsudo sh -c 'chown 0:0 " + tool +
                                    " && chmod u+s " + tool + "'\n\n"))
        << o.err;
    EXPECT_FALSE(exists(record));
    expectEtcUntouched();
}

// The installed program takes an offline tree from root alone: for anyone
// else it reports the live system, never the tree the caller names. Only
// status is asked, which changes nothing on the live system.
TEST_F(ScratchUserTest, TheInstalledProgramIgnoresAnOfflineTreeFromOthers) {
    if (IsSkipped()) return;
    makeUser(true);
    const std::string tool = place(QBX_SVC_TOOL, prog, 04755);
    const bool liveOn = exists("/etc/systemd/system/qubrix.service") &&
                        exists("/etc/systemd/system/multi-user.target.wants/qubrix.service");
    if (!liveOn) {
        ASSERT_EQ(sh("mkdir -p '" + sysRoot + "/etc/systemd/system/multi-user.target.wants' && touch '" + unit +
                     "' '" + wants + "'"),
                  0);
    }
    const std::string liveText = std::string("Qubrix Service is configured to be '") + (liveOn ? "on" : "off") +
                                 "' at computer boot time.\n";
    const Outcome o = asUser(tool, tool, {"status"}, baseEnv());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, liveText);
    // Root may name it.
    EXPECT_NE(asRoot(tool, {"status"}, baseEnv()).out, liveText);
}

// A set-uid copy in a directory its caller owns (what a hard link would
// give): root would write a unit naming the caller's programs.
TEST_F(ScratchUserTest, ACopyInTheCallersDirectoryIsRefused) {
    if (IsSkipped()) return;
    makeUser(true);
    const std::string own = dir + "/own";
    ASSERT_EQ(sh("mkdir -p '" + own + "'"), 0);
    ASSERT_EQ(::chown(own.c_str(), who.uid, who.gid), 0);
    const std::string tool = place(QBX_SVC_TEST_TOOL, own, 04755);
    std::vector<std::string> env = baseEnv();
    env.push_back("QUBRIX_DEFUSER_PWD=pw");
    const Outcome o = asUser(tool, tool, {"install", "mallory"}, env);
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("Error: the program directory '" + own + "'"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(own + "/.qubrix-autouser"));
    EXPECT_FALSE(exists(unit));
}

}  // namespace
