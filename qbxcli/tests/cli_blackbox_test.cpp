// qubrix-cli as a user runs it: its options and texts, its files, and its
// dialogue with a back end — a stand-in built on the channel library where
// the daemon cannot yet produce a message, and the real daemon.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "JprSkip.h"
#include "JcsMsgs.h"
#include "JprTestDir.h"
#include "JzfCookie.h"
#include "JzfDefUser.h"
#include "JzfSessInfo.h"
#include "JprCrypto.h"
#include "JprTestHelperProc.h"
#include "JprTestNetns.h"
#include "JpsVersion.h"
#include "cli_runner.h"
#include "qbx_test_backend.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;
using jelvan::testsupport::waitFor;
using qbxtest::Child;
using qbxtest::Namespace;
using qbxtest::RunResult;
using qbxtest::Streams;
using qbxtest::TestBackend;
using Helper = jelvan::testsupport::JprTestHelperProc;

namespace {

const std::string kSessInfo = "/var/run/qubrix/.qubrix-session-info";
// The same file for the test's own writes: /var/run is an absolute link to
// /run, which would lead out of the namespace's view.
const std::string kSessInfoInNs = "/run/qubrix/.qubrix-session-info";
const std::string kUsage = [] {
    std::string t;
    for (const char* l :
         {"usage: qubrix-cli COMMAND [ARGS]", "                  buddy OPERATION [PEER]", "                  --version",
          "", "The COMMAND syntax is:", "", "  * start [USER [LOCATION]]",
          "                       : Start the qubrix program.",
          "                         If USER is not specified, then use system-default",
          "                         user configuration, if exists.", "  * stop               : Stop the qubrix program",
          "  * restart [USER [LOCATION ]]",
          "                       : Stop and re-start the qubrix program.  Use system-",
          "                         default user configuration if not specified.",
          "  * status             : Display current status of local qubrix program.", "",
          "  * connect USER [LOCATION]", "                       : Connect to the qubrix program.",
          "  * disconnect         : Disconnect from the qubrix program.", "", "  NOTE:",
          "       - The default LOCATION value, if not specified, is \"MyComputer\".", "",
          "The buddy OPERATION is one of the followings:", "",
          "  * list               : List all my current buddies.", "  * invite PEER        : Invite PEER as my buddy.",
          "  * cancel PEER        : Cancel the invitation request initiated by me.",
          "  * accept PEER        : Accept the invitation request initiated by PEER.",
          "  * reject PEER        : Reject the invitation request initiated by PEER.",
          "  * delete BUDDY       : Delete BUDDY from my Qubrix Private Network.", ""}) {
        t += l;
        t += "\n";
    }
    return t;
}();

// What status says of a back end of ours that has written no session-info
// file: its log-in has not finished.
const std::string kNotOnlineStatus =
    "Qubri process is running on local system, but it is not online yet: its log-in has not finished (the session "
    "info file at '" + kSessInfo + "' is written once it is online).\n";

class CryptoEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Before any thread: a network of the program's own, so a port
        // picked for a daemon here meets no other test's (as root; the
        // namespaced tests skip without it anyway).
        jelvan::testsupport::enterPrivateNetwork();
        JprCrypto::setupOpenSSL();
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CryptoEnv);

unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// An installation of its own: the programs (hard links, or copies across
// file systems), its default-user file and helper programs.
std::string makeInstallDir(bool withDaemon) {
    static int counter = 0;
    const std::string dir = std::string(QBX_SCRATCH_DIR) + "/inst-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++counter);
    EXPECT_TRUE(jelvan::testsupport::freshDirAt(dir)) << dir;
    auto place = [&](const std::string& from, const std::string& name) {
        const std::string to = dir + "/" + name;
        if (::link(from.c_str(), to.c_str()) != 0) {
            EXPECT_EQ(std::system(("cp '" + from + "' '" + to + "'").c_str()), 0);
        }
    };
    place(QBX_CLI_PATH, "qubrix-cli");
#ifdef QBX_DAEMON_PATH
    if (withDaemon) {
        place(QBX_DAEMON_PATH, "qubrix");
        place(QBX_LAUNCH_PROBE_PATH, "qbx_launch_probe");
    }
#else
    (void)withDaemon;
#endif
    return dir;
}

void writeScript(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

std::string twentyByteCookie() {
    std::string c(20, '\0');
    for (int i = 0; i < 20; ++i) c[i] = static_cast<char>(i % 6 == 0 ? 0 : 0xA0 + i);
    return c;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = JprTestDir::fresh("home");
        inst = makeInstallDir(false);
    }
    void TearDown() override {
        ns.reset();  // ends whatever still runs in the namespace
        (void)jelvan::testsupport::removeTree(inst);
    }
    std::string cli() const { return inst + "/qubrix-cli"; }
    // The network a log-in names (QUBRIX_NETWORK); empty: the built-in one.
    virtual std::string network() const { return std::string(); }
    std::string domain() const { return network().empty() ? "qubrix-default" : network(); }
    std::vector<std::string> env() const {
        return network().empty() ? std::vector<std::string>() : std::vector<std::string>{"QUBRIX_NETWORK=" + network()};
    }
    std::string cookiePath() const { return home + "/.qubrix/.qubrix-cookie"; }
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv{cli()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child c(ns ? ns->wrap(argv) : argv, home, false, input, env());
        return c.wait();
    }
    std::unique_ptr<Child> startOnTerminal(const std::vector<std::string>& args) {
        std::vector<std::string> argv{cli()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(ns ? ns->wrap(argv) : argv, home, true, "", env());
    }
    // Types the password once the prompt has turned the echo off.
    void typePassword(Child& c, const std::string& user, const std::string& pw) {
        ASSERT_TRUE(c.waitOutput("Enter password for " + user + "." + domain() + ": "));
        ASSERT_TRUE(c.waitEchoOff());
        c.type(pw + "\n");
    }
    // Later runs of the test see a private /run and process table.
    bool enterNamespace() {
        if (::geteuid() != 0) return false;
        ns = std::make_unique<Namespace>(QBX_NSINIT_PATH);
        return ns->ok();
    }
    void writeSessInfo(std::uint16_t port) {
        ASSERT_EQ(JzfSessInfo::create(port, "alice", "qubrix-default", "MyComputer")->save2File(ns->path(kSessInfoInNs)),
                  0);
    }

    std::string home;
    std::string inst;
    std::unique_ptr<Namespace> ns;
};

#define NEED_NAMESPACE() \
    JPR_SKIP_UNLESS_ROOT();    \
    if (!enterNamespace()) JPR_SKIP_NO_NAMESPACES("a private mount and PID namespace")

// ---- options and texts --------------------------------------------------------

TEST_F(CliTest, UsageAndVersion) {
    RunResult r = run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    for (const char* opt : {"--help", "-h"}) {
        r = run({opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(r.err, kUsage) << opt;
    }
    for (const char* opt : {"--version", "-v"}) {
        r = run({opt});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "qubrix-cli version " + JpsUtils::getVerInfoStr() + "\n");
    }
}

TEST_F(CliTest, BadOptionsAndCommands) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x"}, {"--bogus"}, {"-q", "-z", "status"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_EQ(r.err, "\n\nBad argument.  See 'qubrix-cli --help' for usage.\n\n") << args[0];
    }
    RunResult r = run({"frobnicate"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: unknown command : frobnicate\n\nSee 'qubrix-cli --help' for usage.\n\n");
    r = run({"buddy", "hug", "bob"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Error: unknown sub-command for 'buddy': hug\n\nLegit sub-commands are:\n\t\tqubrix-cli buddy list\n"
              "\t\t                 invite\n\t\t                 cancel\n\t\t                 accept\n"
              "\t\t                 reject\n\t\t                 delete\n\nSee 'qubrix-cli --help' for usage.\n");
}

TEST_F(CliTest, ArgumentCountsIncludeTheCommandWord) {
    struct Case {
        std::vector<std::string> args;
        int n;
    } cases[] = {
        {{"connect", "a", "b", "c"}, 4}, {{"connect"}, 1},          {{"start", "a", "b", "c"}, 4},
        {{"restart", "a", "b", "c"}, 4}, {{"stop", "x"}, 2},        {{"status", "x"}, 2},
        {{"disconnect", "x"}, 2},        {{"buddy"}, 1},            {{"buddy", "list", "x"}, 3},
        {{"buddy", "invite"}, 2},        {{"buddy", "hug"}, 2},     {{"buddy", "a", "b", "c"}, 4},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 255) << c.args[0] << " " << c.n;
        EXPECT_EQ(r.err, "\nError: Wrong number of arguments: " + std::to_string(c.n) +
                             "\n\nSee 'qubrix-cli --help' for usage.\n\n")
            << c.args[0] << " " << c.n;
    }
}

TEST_F(CliTest, DisconnectForgetsTheCookieAndWritesTheLog) {
    ASSERT_EQ(JzfCookie("c").save2File(cookiePath()), 0);
    for (int i = 0; i < 2; ++i) {
        const RunResult r = run({"disconnect"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_FALSE(std::ifstream(cookiePath()).good());
    }
    const std::string log = readFile(home + "/.qubrix/qubrix-cli.log");
    EXPECT_NE(log.find("qubrix-cli frontend qubrix-cli started; version: " + JpsUtils::getVerInfoStr() +
                       ", proto=p0.40.12, log level:500 file: " +
                       home + "/.qubrix/qubrix-cli.log"),
              std::string::npos)
        << log;
    // Quiet: notices and worse only, so no start line.
    const std::size_t before = readFile(home + "/.qubrix/qubrix-cli.log").size();
    EXPECT_EQ(run({"-q", "disconnect"}).status, 0);
    EXPECT_EQ(readFile(home + "/.qubrix/qubrix-cli.log").size(), before);
}

// ---- local state: a private /run and process table ---------------------------------

// The namespace's holder ends cleanly once its namespace has gone: a holder
// that had moved itself into the namespace could not run its exit checks
// (a sanitizer's leak check among them) and failed every test that used it.
TEST_F(CliTest, TheNamespaceHolderEndsCleanlyAfterItsNamespace) {
    NEED_NAMESPACE();
    const RunResult r = run({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns->end(), 0);
}

TEST_F(CliTest, StatusWithoutABackend) {
    NEED_NAMESPACE();
    RunResult r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No Qubrix process is running on local system.\n");
    writeSessInfo(4242);
    r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No Qubrix process is running on local system.\n(dangling Qubrix session info file found at '" +
                         kSessInfo + "'; please remove it before running Qubrix commands.)\n");
}

TEST_F(CliTest, StartRefusesWhileAQubrixProcessRunsAndStatusReportsIt) {
    NEED_NAMESPACE();
    // Any process of that name counts as a running back end.
    const std::string fake = inst + "/fake";
    ASSERT_EQ(std::system(("mkdir -p '" + fake + "' && cp /bin/sleep '" + fake + "/qubrix'").c_str()), 0);
    Child sleeper(ns->wrap({fake + "/qubrix", "300"}), home, false);
    ASSERT_TRUE(waitFor([&] { return run({"status"}).out.rfind("Qubri process", 0) == 0; }, std::chrono::seconds(30)));

    RunResult r = run({"start", "alice"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              "Error: Qubrix process is already running on local system.\n"
              "Stop the existing Qubrix process before starting new one.\n");

    r = run({"status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kNotOnlineStatus);
    writeSessInfo(4242);
    r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Qubri process is running on local system, with login user configuration of:\n\tNetwork: "
              "qubrix-default\n\tLocation: MyComputer\n\tUsername: alice\n");
    std::ofstream(ns->path(kSessInfoInNs)) << "garbage";
    r = run({"status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Qubri process is running on local system, but cannot read session info file at '" +
                         kSessInfo + "'.\n");
}

TEST_F(CliTest, APasswordFromAPipeIsRefusedBeforeAnythingStarts) {
    NEED_NAMESPACE();
    const RunResult r = run({"start", "alice"}, "secret\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Error: no password entered\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(run({"status"}).out, "No Qubrix process is running on local system.\n");
    EXPECT_EQ(readFile(home + "/.qubrix/qubrix-cli.log").find("secret"), std::string::npos);
}

TEST_F(CliTest, StartWithoutUserNeedsTheDefaultUserFile) {
    NEED_NAMESPACE();
    RunResult r = run({"start"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error reading default user configuration file at '" + inst +
                         "/.qubrix-autouser'.\n\nPlease specify USER command-line argument;  see 'qubrix-cli "
                         "--help' for usage.\n");
}

TEST_F(CliTest, AMissingOrUnrunnableBackendProgramIsReported) {
    NEED_NAMESPACE();
    ASSERT_EQ(JzfDefUser::create(inst + "/networks", "qubrix-default", "Office", "bob", "pw")
                  ->save2File(inst + "/.qubrix-autouser"),
              0);
    RunResult r = run({"start"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "logging in Qubrix with default user 'bob.qubrix-default' at Location 'Office' ...\n");
    EXPECT_EQ(r.err.rfind("Error: cannot start qubrix process (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("File '" + inst + "/qubrix' not exist !"), std::string::npos) << r.err;

    std::ofstream(inst + "/qubrix") << "not a program";
    ::chmod((inst + "/qubrix").c_str(), 0644);
    r = run({"start"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("File '" + inst + "/qubrix' cannot be executed !"), std::string::npos) << r.err;
    EXPECT_EQ(run({"status"}).out, "No Qubrix process is running on local system.\n");
}

// A daemon that we launched and that never serves the socket handed to it
// did not start: the report of a daemon that never listens, after the same
// wait. Only a connection that another process holds is "not the qubrix
// service".
TEST_F(CliTest, ALaunchedDaemonThatNeverServesItsSocketDidNotStart) {
    NEED_NAMESPACE();
    ASSERT_EQ(std::system(("cp '" + std::string(QBX_UNSERVING_DAEMON_PATH) + "' '" + inst + "/qubrix'").c_str()), 0);
    ASSERT_EQ(JzfDefUser::create(inst + "/networks", "qubrix-default", "Office", "bob", "pw")
                  ->save2File(inst + "/.qubrix-autouser"),
              0);
    struct Case {
        const char* mode;
        bool started;  // false: the back end did not come up; true: someone else holds the connection
    } cases[] = {{"exit", false}, {"close", false}, {"hand", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // Each in a namespace of its own: a helper that lingers is a "qubrix" process.
        ns.reset();
        ASSERT_TRUE(enterNamespace());
        home = JprTestDir::fresh("home");
        Child c(ns->wrap({cli(), "start"}), home, false, "", {std::string("QBX_UNSERVING=") + k.mode});
        const RunResult r = c.wait(120);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "logging in Qubrix with default user 'bob.qubrix-default' at Location 'Office' ...\n");
        const std::string log = readFile(home + "/.qubrix/qubrix-cli.log");
        const std::string key = "free TCP port for Backend: ";
        const std::size_t at = log.find(key);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string port = log.substr(at + key.size(), log.find('\n', at) - at - key.size());
        if (!k.started) {
            EXPECT_EQ(r.err, "Error: cannot start qubrix process (-3)\n");
            // Whether the socket went while our connection waited on it or
            // before the connection was complete, the front end waited as
            // for a daemon that never listens and says why.
            const bool neverServed =
                log.find("the qubrix process never served port " + port + ": the back end we started (pid ") !=
                std::string::npos;
            const bool neverConnected = log.find("cannot connect to Backend (port: " + port + ") : -1 (7,6000)") !=
                                        std::string::npos;
            EXPECT_TRUE(neverServed || neverConnected) << log;
        } else {
            EXPECT_EQ(r.err, "Error: the process on port " + port + " is not the qubrix service\n");
        }
    }
}

TEST_F(CliTest, StopOrConnectWithoutASession) {
    NEED_NAMESPACE();
    RunResult r = run({"stop"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: cannot connect to qubrix process (-2)\n");
    r = run({"buddy", "list"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: cannot connect to qubrix process (-2)\n");
}

// ---- against a stand-in back end -------------------------------------------------

TEST_F(CliTest, ConnectLogsInWithTheTypedPasswordAndKeepsTheCookie) {
    NEED_NAMESPACE();
    TestBackend backend;
    ASSERT_TRUE(backend.ok());
    writeSessInfo(backend.port());
    auto c = startOnTerminal({"connect", "alice"});
    typePassword(*c, "alice", "pa55word");
    ASSERT_TRUE(backend.attaches.waitSize(1));
    const auto a = backend.attaches.at(0);
    EXPECT_EQ(a->refUserName(), "alice");
    EXPECT_EQ(a->refPassword(), "pa55word");
    EXPECT_EQ(a->refLocation(), "MyComputer");
    EXPECT_EQ(a->refDomain(), "qubrix-default");
    EXPECT_EQ(a->refDomainListPath(), inst + "/networks");
    EXPECT_TRUE(a->isDaemonMode());
    EXPECT_EQ(a->refCookie(), "");
    const std::string cookie = twentyByteCookie();
    backend.doneAttach(cookie);
    backend.status(QBX_ST_JOINING, "login: wait");
    backend.status(QBX_ST_LOGGING_IN, "");
    backend.status(QBX_ST_OPENING_VIF, "");
    backend.status(QBX_ST_PAIRING, "");
    backend.status(QBX_ST_ONLINE, "203.0.113.9");
    const RunResult r = c->wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("NOTICE: 203.0.113.9"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pa55word"), std::string::npos) << r.out;
    EXPECT_EQ(JzfCookie::load_fromFile(cookiePath())->refCookie(), cookie);
    EXPECT_EQ(modeOf(cookiePath()), 0600u);
    EXPECT_EQ(readFile(home + "/.qubrix/qubrix-cli.log").find("pa55word"), std::string::npos);
}

TEST_F(CliTest, AFailedLogInExitsNonZero) {
    NEED_NAMESPACE();
    struct Case {
        const char* name;
        std::function<void(TestBackend&)> answer;
        std::string reply;
    } cases[] = {
        {"refused", [](TestBackend& b) { b.doneAttach("", "Authentication Error:  Wrong User/Domain/Location or Password"); },
         "NOTICE: Cannot re-connect to current Qubrix session: \n\nAuthentication Error:  Wrong User/Domain/Location or "
         "Password"},
        {"join failed",
         [](TestBackend& b) {
             b.doneAttach("k");
             b.status(QBX_ST_JOINING, "");
             b.status(QBX_ST_IDLE, "cannot join");
         },
         "NOTICE: cannot join"},
        {"error event", [](TestBackend& b) { b.event(QBX_ST_IDLE, 5, "Qubrix Message", {"no network"}); },
         "ERROR: no network"},
        {"closed", [](TestBackend& b) { b.close(); },
         "NOTICE: System Message: \nConnection to local Qubrix Service is closed."},
    };
    for (const Case& k : cases) {
        TestBackend backend;
        writeSessInfo(backend.port());
        auto c = startOnTerminal({"connect", "alice", "Lab"});
        typePassword(*c, "alice", "pw");
        ASSERT_TRUE(backend.attaches.waitSize(1)) << k.name;
        EXPECT_EQ(backend.attaches.at(0)->refLocation(), "Lab");
        k.answer(backend);
        const RunResult r = c->wait();
        EXPECT_EQ(r.status, 255) << k.name;
        // A terminal ends each line with a carriage return too.
        std::string tail;
        for (char ch : k.reply + "\n") tail += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        ASSERT_GE(r.out.size(), tail.size()) << k.name;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << k.name << ": " << r.out;
    }
}

TEST_F(CliTest, BuddyListIsPrintedByteForByte) {
    NEED_NAMESPACE();
    TestBackend backend;
    writeSessInfo(backend.port());
    ASSERT_EQ(JzfCookie("saved").save2File(cookiePath()), 0);
    Child c(ns->wrap({cli(), "buddy", "list"}), home, false);
    ASSERT_TRUE(backend.attaches.waitSize(1));
    EXPECT_EQ(backend.attaches.at(0)->refCookie(), "saved");
    EXPECT_EQ(backend.attaches.at(0)->refUserName(), "");
    backend.doneAttach("saved");
    backend.status(QBX_ST_ONLINE, "203.0.113.9");  // login-ok is not the reply of a list
    std::array<std::uint8_t, 16> b;
    b.fill(0x11);
    auto me = std::make_shared<const JipHIT>(b.data());
    b.fill(0x22);
    auto bob = std::make_shared<const JipHIT>(b.data());
    const std::uint32_t vip = (203u << 24) | (113u << 8) | 77u;  // 203.0.113.77
    JcsAmigoList::Amigos amigos{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, bob, "bob", {}, 0),
                                JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, bob, "den", {}, vip),
                                JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, me, "alice", {}, 0)};
    backend.send(JcsAmigoList::create(amigos, "203.0.113.9", 0, 0, false, me, me));
    const RunResult r = c.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "My Buddy List:\n    +--- bob \n    |     +--- den [203.0.113.77]\n    +--- alice [ME]\n\n\n");
}

TEST_F(CliTest, ProcessJobsRunOnlyKnownProgramsAndAreAnswered) {
    NEED_NAMESPACE();
    const std::string ran = inst + "/ran.txt";
    writeScript(inst + "/qbxapp-proxy-browser", "#!/bin/sh\necho \"$@\" >> '" + ran + "'\nexit \"${1:-0}\"\n");
    TestBackend backend;
    writeSessInfo(backend.port());
    ASSERT_EQ(JzfCookie("jobs").save2File(cookiePath()), 0);
    Child c(ns->wrap({cli(), "buddy", "list"}), home, false);
    ASSERT_TRUE(backend.attaches.waitSize(1));
    backend.doneAttach("jobs");
    backend.event(QBX_ST_IDLE, 7, "0xfe000001::launch2wait", {"qbxapp-proxy-browser", "0", "203.0.113.5"}, 0, 31);
    backend.event(QBX_ST_IDLE, 7, "0xfe000002::launch2wait", {"qbxapp-proxy-browser", "4"}, 0, 32);
    backend.event(QBX_ST_IDLE, 7, "0xfe000003::killnow", {"qbxapp-proxy-browser"}, 0, 33);
    backend.event(QBX_ST_IDLE, 7, "0xfe000004::launch2go", {"/bin/touch", inst + "/evil"}, 0, 34);
    ASSERT_TRUE(backend.doneEvents.waitSize(4));
    std::map<std::int32_t, std::uint32_t> answers;
    for (const auto& d : backend.doneEvents.items()) {
        answers[d->refCBInfo().getEventId()] = static_cast<std::uint32_t>(d->refCBInfo().getCode());
        EXPECT_EQ(d->refCookie(), "jobs");
    }
    EXPECT_EQ(answers[31], 1u);
    EXPECT_EQ(answers[32], 0x80000004u);
    EXPECT_EQ(answers[33], 0x80000006u);
    EXPECT_EQ(answers[34], 0x80000004u);
    EXPECT_FALSE(std::ifstream(inst + "/evil").good());
    EXPECT_NE(readFile(ran).find("0 203.0.113.5\n"), std::string::npos);
    std::array<std::uint8_t, 16> b;
    b.fill(0x11);
    auto me = std::make_shared<const JipHIT>(b.data());
    backend.send(JcsAmigoList::create({}, "", 0, 0, false, me, me));
    const RunResult r = c.wait();
    EXPECT_EQ(r.out, "My Buddy List:\n\n\n");
}

// Alice's buddy list as the back end sends it, with bob in the given
// status (kBobNotListed: without bob), and as `buddy list` prints it.
constexpr int kBobNotListed = -1;
std::shared_ptr<JcsAmigoList> aliceList(int bobStatus) {
    std::array<std::uint8_t, 16> b;
    b.fill(0x11);
    auto me = std::make_shared<const JipHIT>(b.data());
    b.fill(0x22);
    auto bob = std::make_shared<const JipHIT>(b.data());
    JcsAmigoList::Amigos amigos;
    if (bobStatus != kBobNotListed) {
        amigos.emplace_back(CHUM_OBJ_USER, static_cast<ChumStatusType>(bobStatus), false, bob, "bob",
                            JcsAmigo::AppList{}, 0);
    }
    amigos.emplace_back(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, me, "alice", JcsAmigo::AppList{}, 0);
    return JcsAmigoList::create(amigos, "203.0.113.9", 0, 0, false, me, me);
}
std::string aliceListText(int bobStatus) {
    const std::map<int, std::string> shown = {{CHUM_ST_PENDING, "(pending)"},
                                              {CHUM_ST_WAITING, "(waiting)"},
                                              {CHUM_ST_ONLINE, ""},
                                              {CHUM_ST_OFFLINE, "(offline)"}};
    const std::string bob = bobStatus == kBobNotListed ? std::string() : "    +--- bob " + shown.at(bobStatus) + "\n";
    return "My Buddy List:\n" + bob + "    +--- alice [ME]\n\n";
}

// A buddy order attaches as `buddy list` does (the cookie, no log-in) and
// sends its request once the list before it came.
struct BuddyOrderCase {
    const char* op;
    std::uint16_t code;
    int before;  // bob in the list before the order
    int after;   // and once it took effect
};
const BuddyOrderCase kBuddyOrders[] = {
    {"invite", 1, kBobNotListed, CHUM_ST_PENDING}, {"accept", 2, CHUM_ST_WAITING, CHUM_ST_ONLINE},
    {"reject", 3, CHUM_ST_WAITING, kBobNotListed}, {"cancel", 4, CHUM_ST_PENDING, kBobNotListed},
    {"delete", 4, CHUM_ST_ONLINE, kBobNotListed},
};

class BuddyOrderTest : public CliTest {
protected:
    // Starts `buddy OP bob` and answers its attach with the list before it;
    // true once the order came, with its code, name and cookie checked.
    bool startOrder(const BuddyOrderCase& k) {
        writeSessInfo(backend->port());
        EXPECT_EQ(JzfCookie("ops").save2File(cookiePath()), 0);
        child = std::make_unique<Child>(ns->wrap({cli(), "buddy", k.op, "bob"}), home, false);
        if (!backend->attaches.waitSize(1)) return false;
        EXPECT_EQ(backend->attaches.at(0)->refCookie(), "ops");
        EXPECT_EQ(backend->attaches.at(0)->refUserName(), "") << "no log-in";
        EXPECT_EQ(backend->attaches.at(0)->refPassword(), "");
        EXPECT_EQ(backend->buddyOps.size(), 0u) << "the order waits for the list before it";
        backend->doneAttach("ops");
        backend->send(aliceList(k.before));
        if (!backend->buddyOps.waitSize(1)) return false;
        EXPECT_EQ(backend->buddyOps.at(0)->getOp(), k.code);
        EXPECT_EQ(backend->buddyOps.at(0)->refNameStr(), "bob");
        EXPECT_EQ(backend->buddyOps.at(0)->refCookie(), "ops");
        return true;
    }
    // What the back end tells every front end while the order waits, none
    // of it an answer to it: another front end attaches (its log-in state,
    // the list as it stands), a notice, another order's refusal.
    void othersNoise(int listNow) {
        backend->status(QBX_ST_ONLINE, "203.0.113.9");
        backend->send(aliceList(listNow));
        backend->event(QBX_ST_ONLINE, 3, "Qubrix Message", {"a notice is no reply"});
        backend->event(QBX_ST_ONLINE, 4, "Qubrix Message", {"Unable to reject 'carol'\n\nReason: no invitation."});
    }
    // `buddy OP bob` started and its attach answered; the list before it
    // (if any) is the test's to send.
    void startAttached(const char* op) {
        writeSessInfo(backend->port());
        EXPECT_EQ(JzfCookie("ops").save2File(cookiePath()), 0);
        child = std::make_unique<Child>(ns->wrap({cli(), "buddy", op, "bob"}), home, false);
        ASSERT_TRUE(backend->attaches.waitSize(1));
        backend->doneAttach("ops");
    }

    std::unique_ptr<TestBackend> backend = std::make_unique<TestBackend>();
    std::unique_ptr<Child> child;
};

// Each order ends on its own answer, whatever the back end tells every
// front end meanwhile: the list that shows its effect (printed; 0) or a
// refusal that names bob (255).
TEST_F(BuddyOrderTest, EndsOnItsOwnAnswerOnly) {
    NEED_NAMESPACE();
    const std::string refusal = "The user 'bob' cannot be used here";
    for (const BuddyOrderCase& k : kBuddyOrders) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(k.op) + (refused ? ", refused" : ""));
            backend = std::make_unique<TestBackend>();
            ASSERT_TRUE(startOrder(k));
            othersNoise(k.before);
            if (refused) {
                backend->event(QBX_ST_ONLINE, 4, "Qubrix Message", {refusal});
            } else {
                backend->send(aliceList(k.after));
            }
            const RunResult r = child->wait();
            EXPECT_EQ(r.status, refused ? 255 : 0) << r.out << r.err;
            EXPECT_EQ(r.out, refused ? "WARNING: " + refusal + "\n" : aliceListText(k.after) + "\n");
            EXPECT_EQ(backend->attaches.size(), 1u);
            EXPECT_EQ(backend->buddyOps.size(), 1u);
        }
    }
}

TEST_F(CliTest, StopLogsOutAndEndsTheBackend) {
    NEED_NAMESPACE();
    TestBackend backend;
    writeSessInfo(backend.port());
    ASSERT_EQ(JzfCookie("stop-me").save2File(cookiePath()), 0);
    Child c(ns->wrap({cli(), "stop"}), home, false);
    ASSERT_TRUE(backend.logouts.waitSize(1));
    EXPECT_TRUE(backend.logouts.at(0)->isExit());
    EXPECT_EQ(backend.logouts.at(0)->refCookie(), "stop-me");
    backend.status(QBX_ST_EXITING, "");
    backend.status(QBX_ST_EXITED, "");
    const RunResult r = c.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "NOTICE: \n");
}

// The process named qubrix that runs in the namespace, ended by its id
// there (nsenter runs it as its child); its wrapper then ends too.
void endInNamespace(const Namespace& ns, Child& process) {
    DIR* dir = ::opendir(ns.path("/proc").c_str());
    ASSERT_NE(dir, nullptr);
    std::string pid;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string comm;
        std::getline(std::ifstream(ns.path("/proc/" + std::string(e->d_name) + "/comm")), comm);
        if (comm == "qubrix") pid = e->d_name;
    }
    ::closedir(dir);
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(Child(ns.wrap({"/bin/kill", "-KILL", pid}), "/", false).wait().status, 0);
    EXPECT_NE(process.wait().status, -1);
}

// A stop succeeds once its back end has ended, not when the back end said
// it exits: a start that follows would be refused while any process of that
// name runs. One that still runs after the stop's wait (30 s) fails the stop.
TEST_F(CliTest, AStopEndsOnceItsBackendHasEnded) {
    NEED_NAMESPACE();
    const std::string fake = inst + "/fake";
    ASSERT_EQ(std::system(("mkdir -p '" + fake + "' && cp /bin/sleep '" + fake + "/qubrix'").c_str()), 0);
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the back end ends" : "the back end stays");
        // The back end's process, its bus a stand-in.
        Child backendProcess(ns->wrap({fake + "/qubrix", "300"}), home, false);
        ASSERT_TRUE(waitFor([&] { return run({"status"}).out.rfind("Qubri process", 0) == 0; },
                            std::chrono::seconds(30)));
        TestBackend backend;
        writeSessInfo(backend.port());
        ASSERT_EQ(JzfCookie("stop-me").save2File(cookiePath()), 0);
        const std::string cliLog = home + "/.qubrix/qubrix-cli.log";
        std::remove(cliLog.c_str());
        Child c(ns->wrap({cli(), "stop"}), home, false);
        ASSERT_TRUE(backend.logouts.waitSize(1));
        backend.status(QBX_ST_EXITING, "");
        backend.status(QBX_ST_EXITED, "");
        ASSERT_TRUE(waitFor([&] { return readFile(cliLog).find("waiting for the qubrix process to end") !=
                                         std::string::npos; },
                            std::chrono::seconds(30)))
            << readFile(cliLog);
        EXPECT_TRUE(c.running()) << "the stop returned while its back end ran";
        if (ends) endInNamespace(*ns, backendProcess);
        const RunResult r = c.wait(90);
        EXPECT_EQ(r.status, ends ? 0 : 255) << r.out << r.err;
        EXPECT_EQ(r.out, "NOTICE: \n");
        EXPECT_EQ(r.err, ends ? "" : "Error: the qubrix process has not ended within 30 s of its logout; a start is "
                                     "refused until it has.\n");
        if (!ends) endInNamespace(*ns, backendProcess);
    }
}

// An order that takes no effect (an invitation the back end never lists)
// fails when its wait runs out: no list the back end sends meanwhile, not
// even one that another front end's attach brings, is its effect.
TEST_F(BuddyOrderTest, NoEffectInTimeIsATimeoutError) {
    NEED_NAMESPACE();
    ASSERT_TRUE(startOrder({"invite", 1, kBobNotListed, kBobNotListed}));
    othersNoise(kBobNotListed);
    const RunResult r = child->wait();
    EXPECT_EQ(r.status, 255);
    // The notice answers nothing, and with no terminal to show it to it is
    // not printed at all.
    EXPECT_EQ(r.out, "timeout error\n");
    EXPECT_EQ(r.err, "");
}

// What the list before the order already shows is said at once, with
// success, and nothing is sent; a session that answers with its log-in
// state is not online: said at once, a failure, nothing sent.
TEST_F(BuddyOrderTest, WhatHoldsAlreadyOrCannotBeDoneEndsAtOnce) {
    NEED_NAMESPACE();
    struct Case {
        const char* op;
        int before;  // -2: the session answers with its joining state
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"delete", kBobNotListed, "NOTICE: 'bob' is not in the buddy list.\n" + aliceListText(kBobNotListed), 0},
        {"cancel", kBobNotListed, "NOTICE: 'bob' is not in the buddy list.\n" + aliceListText(kBobNotListed), 0},
        {"invite", CHUM_ST_PENDING,
         "NOTICE: 'bob' is already invited; the invitation waits for an answer.\n" + aliceListText(CHUM_ST_PENDING), 0},
        {"accept", CHUM_ST_ONLINE, "NOTICE: 'bob' is already a buddy.\n" + aliceListText(CHUM_ST_ONLINE), 0},
        {"invite", CHUM_ST_ONLINE, "NOTICE: 'bob' is already a buddy.\n" + aliceListText(CHUM_ST_ONLINE), 0},
        {"invite", CHUM_ST_OFFLINE, "NOTICE: 'bob' is already a buddy.\n" + aliceListText(CHUM_ST_OFFLINE), 0},
        {"invite", -2,
         "ERROR: Qubrix is not online yet: [20%] joining the network ... (login: wait for Qubrix to initialize); the "
         "buddy order was not sent.",
         255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.op) + " " + std::to_string(k.before));
        backend = std::make_unique<TestBackend>();
        startAttached(k.op);
        if (k.before == -2) {
            backend->status(QBX_ST_JOINING, "login: wait for Qubrix to initialize");
        } else {
            backend->send(aliceList(k.before));
        }
        const RunResult r = child->wait();
        EXPECT_EQ(r.status, k.status) << r.out << r.err;
        EXPECT_EQ(r.out, k.out + "\n");
        EXPECT_EQ(backend->buddyOps.size(), 0u);
    }
}

// An accept or reject of a peer the list does not hold is sent on the list
// before it alone, at once: the back end looks for the invitation (one on
// its way is stored already) and answers. An accept whose invitation the
// back end found ends once the lists it sends show bob waiting, then a
// buddy, then online; a reject of no invitation ends on the back end's
// refusal, whatever list comes before it. An error of the back end while
// an order waits ends it at once, with its text.
TEST_F(BuddyOrderTest, AnAnswerToAPeerNotListedIsSentAtOnceAndAnErrorEndsAnOrder) {
    NEED_NAMESPACE();
    startAttached("accept");
    backend->send(aliceList(kBobNotListed));
    ASSERT_TRUE(backend->buddyOps.waitSize(1)) << "sent on the list before it alone";
    EXPECT_EQ(backend->buddyOps.at(0)->getOp(), 2);
    othersNoise(kBobNotListed);
    backend->send(aliceList(CHUM_ST_WAITING));
    backend->send(aliceList(CHUM_ST_OFFLINE));
    backend->send(aliceList(CHUM_ST_ONLINE));
    RunResult r = child->wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, aliceListText(CHUM_ST_ONLINE) + "\n");
    EXPECT_EQ(backend->buddyOps.size(), 1u);

    backend = std::make_unique<TestBackend>();
    startAttached("reject");
    backend->send(aliceList(kBobNotListed));
    ASSERT_TRUE(backend->buddyOps.waitSize(1)) << "sent on the list before it alone";
    EXPECT_EQ(backend->buddyOps.at(0)->getOp(), 3);
    // Another front end's attach brings the list as it stands: no effect.
    backend->send(aliceList(kBobNotListed));
    const std::string refusal = "Unable to reject 'bob'\n\nReason: no invitation from 'bob' has reached this machine.";
    backend->event(QBX_ST_ONLINE, 4, "Qubrix Message", {refusal});
    r = child->wait();
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "WARNING: " + refusal + "\n");
    EXPECT_EQ(backend->buddyOps.size(), 1u);

    backend = std::make_unique<TestBackend>();
    ASSERT_TRUE(startOrder({"delete", 4, CHUM_ST_ONLINE, kBobNotListed}));
    backend->event(QBX_ST_ONLINE, 5, "Qubrix Message", {"Internal Error: elsewhere"});
    r = child->wait();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: Internal Error: elsewhere\n");
}

// An accept that took effect while the new buddy is not online yet: within
// the order's wait a list showing her online ends it; none comes here, so
// it ends with success, a notice and the list as it stands.
TEST_F(BuddyOrderTest, AnAcceptSaysWhenTheBuddyIsNotOnlineYet) {
    NEED_NAMESPACE();
    ASSERT_TRUE(startOrder({"accept", 2, CHUM_ST_WAITING, CHUM_ST_OFFLINE}));
    backend->send(aliceList(CHUM_ST_OFFLINE));
    const RunResult r = child->wait();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "NOTICE: 'bob' is a buddy now but not online yet.\n" + aliceListText(CHUM_ST_OFFLINE) + "\n");
}

// What scripts read of a log-in is standard output: the prompt, the reply
// and nothing else. The progress and the notices are for a person at a
// terminal: on standard error when it is one, nowhere otherwise.
TEST_F(CliTest, ProgressAndNoticesGoToATerminalNeverToStandardOutput) {
    NEED_NAMESPACE();
    for (const Streams streams : {Streams::TerminalStdoutPiped, Streams::TerminalInputOnly}) {
        const bool errOnTerminal = streams == Streams::TerminalStdoutPiped;
        SCOPED_TRACE(errOnTerminal ? "standard error on the terminal" : "standard error a pipe");
        TestBackend backend;
        writeSessInfo(backend.port());
        std::vector<std::string> argv{cli(), "connect", "alice"};
        Child c(ns->wrap(argv), home, streams, "", env());
        typePassword(c, "alice", "pw");
        ASSERT_TRUE(backend.attaches.waitSize(1));
        backend.doneAttach("k");
        backend.status(QBX_ST_JOINING, "");
        backend.event(QBX_ST_JOINING, 2, "Qubrix Message", {"asking the seeds"});
        backend.status(QBX_ST_LOGGING_IN, "");
        backend.event(QBX_ST_LOGGING_IN, 3, "Qubrix Message", {"Welcome to the lab"});
        backend.status(QBX_ST_OPENING_VIF, "");
        backend.status(QBX_ST_PAIRING, "");
        backend.status(QBX_ST_ONLINE, "203.0.113.9");
        const RunResult r = c.wait();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Enter password for alice.qubrix-default: NOTICE: 203.0.113.9\n");
        const std::vector<std::string> shown = {"[20%] joining the network ...", "asking the seeds",
                                                "[40%] network joined; logging in ...", "NOTICE: Welcome to the lab",
                                                "[60%] logged in; opening the virtual network interface ...",
                                                "[80%] pairing with buddies ..."};
        std::size_t at = 0;
        for (const std::string& line : shown) {
            const std::size_t found = r.tty.find(line + "\r\n", at);
            if (errOnTerminal) {
                EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << r.tty;
                if (found != std::string::npos) at = found;
            } else {
                EXPECT_EQ(r.tty.find(line), std::string::npos) << line;
            }
        }
        EXPECT_EQ(r.err, "");
    }
}

// Another user's process on the session's port, posing as the back end:
// the password and the cookie never reach it, and the user is told.
TEST_F(CliTest, AnImpostorOfAnotherUserGetsNothing) {
    NEED_NAMESPACE();
    Helper impostor({QBX_BUS_TOOL, "impostor"}, true);
    const std::string line = impostor.waitLine("port ");
    ASSERT_FALSE(line.empty()) << impostor.text();
    const std::string port = line.substr(5);
    writeSessInfo(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_EQ(JzfCookie("the-cookie").save2File(cookiePath()), 0);
    const std::string said = "Error: the process on port " + port + " is not the qubrix service";
    auto c = startOnTerminal({"connect", "alice"});
    typePassword(*c, "alice", "pa55word");
    const RunResult r = c->wait();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"buddy", "list"},
                                                std::vector<std::string>{"buddy", "invite", "bob"},
                                                std::vector<std::string>{"stop"}}) {
        const RunResult other = run(args);
        EXPECT_EQ(other.status, 255) << args[0];
        EXPECT_NE(other.err.find(said + "\n"), std::string::npos) << other.err;
    }
    impostor.closeInput();
    EXPECT_EQ(impostor.wait(), 0);
    EXPECT_EQ(impostor.text().find("ATTACH"), std::string::npos) << impostor.text();
    EXPECT_EQ(impostor.text().find("pa55word"), std::string::npos);
}

#ifdef QBX_DAEMON_PATH
// ---- against the real daemon ---------------------------------------------------------

// A front end of the test's own on the bus (slave channel), for what
// qubrix-cli cannot do by itself: hold a session open without daemon mode.
class RawFrontend {
public:
    RawFrontend() : mThread(JpsThread::create("raw frontend")) {}
    ~RawFrontend() {
        if (mSub) mSub->unsubAll();
        mSub.reset();
        mPub.reset();
        mChan.reset();
        if (mThread) mThread->join();
    }
    // The daemon listens a moment after its start: tries until then.
    bool connect(std::uint16_t port) {
        waitFor(
            [&] {
                mChan = qbxtest::Chan::createSlave("Qubrix System Bus", mThread, "127.0.0.1", port);
                return mChan != nullptr;
            },
            std::chrono::seconds(30));
        if (!mChan) return false;
        mPub = qbxtest::Chan::createPubber(mChan);
        mSub = qbxtest::Chan::createSubber(mChan, mThread);
        mSub->subTopic<JcsB2FdoneAttach>(jich::SCOPE_GLOBAL, [this](const qbxtest::MsgPtr& m) {
            if (auto p = jich::JchMsgUsr<std::uint64_t, JcsB2FdoneAttach>::getPayloadPtr(m)) done.add(p);
        });
        mSub->subTopic<JcsB2FupdateStatus>(jich::SCOPE_GLOBAL, [this](const qbxtest::MsgPtr& m) {
            if (auto p = jich::JchMsgUsr<std::uint64_t, JcsB2FupdateStatus>::getPayloadPtr(m)) states.add(p->getState());
        });
        return waitFor([&] { return mChan->getNumRemoteSubbers(162) > 0; }, std::chrono::seconds(30));
    }
    void attach(const std::string& listPath, bool daemonMode) {
        auto a = JcsF2Battach::create(listPath, "nosuchnet", daemonMode, "alice", "pw", "MyComputer");
        mPub->sendMsg<JcsF2Battach>(a, jich::SCOPE_GLOBAL);
    }
    bool sawState(std::uint16_t s) {
        return waitFor(
            [&] {
                for (auto v : states.items())
                    if (v == s) return true;
                return false;
            },
            std::chrono::seconds(90));
    }
    qbxtest::Inbox<std::shared_ptr<const JcsB2FdoneAttach>> done;
    qbxtest::Inbox<std::uint16_t> states;

private:
    std::shared_ptr<JpsThread> mThread;
    qbxtest::Chan::Ptr mChan;
    std::shared_ptr<qbxtest::Chan::Pubber> mPub;
    std::shared_ptr<qbxtest::Chan::Subber> mSub;
};

// The daemon removes its pid file before its process has ended (under a
// sanitizer the exit can take seconds), and a start refuses while any process
// of that name runs: both must be gone. A zombie has ended (only its parent
// has not heard of it yet).
bool daemonRunning(const Namespace& ns) {
    if (std::ifstream(ns.path("/run/qubrix.pid")).good()) return true;
    DIR* dir = ::opendir(ns.path("/proc").c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string proc = ns.path("/proc/" + std::string(e->d_name));
        std::string comm;
        std::getline(std::ifstream(proc + "/comm"), comm);
        const std::string stat = readFile(proc + "/stat");
        const std::size_t close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0;
        if (comm == "qubrix" && !zombie) found = true;
    }
    ::closedir(dir);
    return found;
}

class RealDaemonTest : public CliTest {
protected:
    // A network without a directory: each log-in fails at once, and no
    // daemon sends a packet off this machine.
    std::string network() const override { return "nosuchnet"; }
    void SetUp() override {
        home = JprTestDir::fresh("home");
        inst = makeInstallDir(true);
    }
    // A daemon started directly in the namespace, its session held by a
    // front end of our own that did not ask for daemon mode.
    std::uint16_t startHeldDaemon(std::unique_ptr<Child>& daemon, RawFrontend& fe) {
        const std::uint16_t port = TestBackend::pickPort();
        daemon = std::make_unique<Child>(ns->wrap({inst + "/qubrix", "-p", std::to_string(port)}), home, false);
        if (!fe.connect(port)) {
            ADD_FAILURE() << readFile(home + "/.qubrix/qubrix.log");
            return port;
        }
        fe.attach(inst + "/networks", false);
        if (!fe.done.waitSize(1)) {
            ADD_FAILURE() << "no done attach";
            return port;
        }
        const std::string cookie = fe.done.at(0)->refCookie();
        EXPECT_EQ(cookie.size(), 20u);
        EXPECT_EQ(JzfCookie(cookie).save2File(cookiePath()), 0);
        EXPECT_TRUE(fe.sawState(3));
        EXPECT_TRUE(fe.sawState(1)) << "a network without a directory fails the join";
        return port;
    }
};

// Standard output is what a script reads: the prompt, the log-in line and
// the reply, the back end's reason. The progress goes to the terminal.
TEST_F(RealDaemonTest, StartLaunchesTheDaemonLogsInAndReportsTheJoinFailure) {
    NEED_NAMESPACE();
    std::vector<std::string> argv{cli(), "start", "alice"};
    auto c = std::make_unique<Child>(ns->wrap(argv), home, Streams::TerminalStdoutPiped, "", env());
    typePassword(*c, "alice", "pw");
    const RunResult r = c->wait(150);
    EXPECT_EQ(r.out, "Enter password for alice.nosuchnet: logging in Qubrix as 'alice.nosuchnet' at Location "
                     "'MyComputer' ...\nERROR: cannot find network domain dir (path" +
                         inst + "/networks/nosuchnet)\n");
    EXPECT_EQ(r.tty.find("pw"), std::string::npos) << "the password is not echoed: " << r.tty;
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.tty.find("[20%] joining the network ...\r\n"), std::string::npos) << r.tty;
    // The cookie: 20 raw bytes in a private file.
    const auto cookie = JzfCookie::load_fromFile(cookiePath());
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->refCookie().size(), 20u);
    EXPECT_EQ(readFile(cookiePath()).size(), 24u);
    EXPECT_EQ(modeOf(cookiePath()), 0600u);
    // The daemon got the port that the front end found.
    const std::string cliLog = readFile(home + "/.qubrix/qubrix-cli.log");
    const std::string key = "free TCP port for Backend: ";
    const std::size_t at = cliLog.find(key);
    ASSERT_NE(at, std::string::npos) << cliLog;
    const std::string port = cliLog.substr(at + key.size(), cliLog.find('\n', at) - at - key.size());
    EXPECT_NE(port, "0");
    EXPECT_NE(cliLog.find("launching Backend at '" + inst + "/qubrix'"), std::string::npos);
    EXPECT_NE(readFile(home + "/.qubrix/qubrix.log").find("(" + port + ")"), std::string::npos);
    EXPECT_EQ(cliLog.find("pw\n"), std::string::npos);
    // In daemon mode a failed join ends the daemon.
    EXPECT_TRUE(waitFor([&] { return !daemonRunning(*ns); }, std::chrono::seconds(90)));
}

// The daemon that a front end starts has a session of its own: closing the
// front end's terminal leaves it running (with its streams on /dev/null),
// and a hang-up sent to it ends it in order.
TEST_F(RealDaemonTest, ClosingTheTerminalLeavesTheDaemonAndAHangUpEndsIt) {
    NEED_NAMESPACE();
    auto probe = std::make_unique<Child>(ns->wrap({inst + "/qbx_launch_probe"}), home, true);
    ASSERT_TRUE(probe->waitOutput("launched 0 ")) << probe->outSoFar();
    const std::string out = probe->outSoFar();
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("launched 0 ") + 11)));
    ASSERT_TRUE(waitFor([&] { return daemonRunning(*ns); }, std::chrono::seconds(30)));
    const std::string pid = readFile(ns->path("/run/qubrix.pid")).substr(0, readFile(ns->path("/run/qubrix.pid")).find('\n'));
    char link[256] = {0};
    ASSERT_GT(::readlink(ns->path("/proc/" + pid + "/fd/0").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/dev/null");
    const std::string stat = readFile(ns->path("/proc/" + pid + "/stat"));
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session, tty;
    fields >> state >> ppid >> pgrp >> session >> tty;
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_EQ(tty, "0") << "no controlling terminal";

    probe->hangUp();
    EXPECT_NE(probe->wait().status, 0) << "the hang-up ended the front end";
    // The daemon still runs, and serves a front end.
    EXPECT_TRUE(daemonRunning(*ns));
    RawFrontend fe;
    ASSERT_TRUE(fe.connect(port)) << readFile(home + "/.qubrix/qubrix.log");
    fe.attach(inst + "/networks", false);
    ASSERT_TRUE(fe.done.waitSize(1));
    EXPECT_TRUE(fe.done.at(0)->isNewSession());

    // A hang-up sent to it: it logs out and ends, and its pid file goes.
    Child hup(ns->wrap({"/bin/kill", "-HUP", pid}), home, false);
    EXPECT_EQ(hup.wait().status, 0);
    EXPECT_TRUE(waitFor([&] { return !daemonRunning(*ns); }, std::chrono::seconds(90)));
    const std::string log = readFile(home + "/.qubrix/qubrix.log");
    EXPECT_NE(log.find("signal 1 received: logging out and exiting"), std::string::npos) << log;
    EXPECT_NE(log.find("session is closed"), std::string::npos);
}

// A process of another user that watches for a new daemon and takes its
// port gets nothing: the port is bound before the daemon exists.
TEST_F(RealDaemonTest, ARacerOfAnotherUserGetsNothing) {
    NEED_NAMESPACE();
    Helper racer({QBX_BUS_TOOL, "race", inst + "/qubrix", "300"}, true);
    ASSERT_FALSE(racer.waitLine("ready").empty()) << racer.text();
    // Starts until the racer has seen a daemon of ours (a daemon whose join
    // fails lives a moment only; a busy machine may hide one from it for many
    // starts, so the bound is the racer's life, not a count of starts).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < until && racer.text().find("saw ") == std::string::npos) {
        auto c = startOnTerminal({"start", "alice"});
        typePassword(*c, "alice", "secret-pw");
        const RunResult r = c->wait(150);
        // Either our own daemon (whose network has no directory here) or a
        // report of an impostor; never a password sent elsewhere.
        EXPECT_EQ(r.status, 255) << r.out;
        const bool ownDaemon = r.out.find("ERROR: cannot find network domain dir") != std::string::npos;
        const bool impostor = r.out.find("is not the qubrix service") != std::string::npos;
        EXPECT_TRUE(ownDaemon || impostor) << r.out;
        EXPECT_TRUE(waitFor([&] { return !daemonRunning(*ns); }, std::chrono::seconds(90)));
    }
    racer.closeInput();
    EXPECT_EQ(racer.wait(), 0);
    const std::string said = racer.text();
    EXPECT_NE(said.find("saw "), std::string::npos) << "the racer never saw a daemon: " << said;
    EXPECT_EQ(said.find(" bound\n"), std::string::npos) << said;
    EXPECT_NE(said.find(" bound 0 accepted 0 bytes 0"), std::string::npos) << said;
}

// A log-in that fails says why: the back end's reason, never an empty line;
// a domain that is missing or that others could have written is not used.
// The failure is told once the daemon it started has ended: a start right
// after it runs (and fails the same way) instead of finding one running.
TEST_F(RealDaemonTest, AFailedStartSaysWhy) {
    NEED_NAMESPACE();
    const std::string domains = inst + "/networks";
    struct Case {
        const char* domain;
        mode_t mode;  // 0: no such directory
        std::string reason;
    } cases[] = {
        {"lab", 0, "cannot find network domain dir (path" + domains + "/lab)"},
        {"open-lab", 0777, "network domain dir " + domains + "/open-lab is writable by group or others (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string dir = domains + "/" + c.domain;
        if (c.mode != 0) {
            ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && echo '<jprcfg/>' > '" + dir + "/midcfg.xml'").c_str()), 0);
            ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        }
        ASSERT_EQ(JzfDefUser::create(domains, c.domain, "Office", "bob", "pw")->save2File(inst + "/.qubrix-autouser"), 0);
        for (const char* attempt : {"first", "at once again"}) {
            SCOPED_TRACE(attempt);
            const RunResult r = run({"start"});
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            // Neither stream is a terminal: the log-in line and the reason only.
            EXPECT_EQ(r.out, "logging in Qubrix with default user 'bob." + std::string(c.domain) +
                                 "' at Location 'Office' ...\nERROR: " + c.reason + "\n");
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(daemonRunning(*ns)) << "the failure was told before its daemon ended";
        }
        EXPECT_TRUE(waitFor([&] { return !daemonRunning(*ns); }, std::chrono::seconds(90)));
        const std::string log = readFile(home + "/.qubrix/qubrix.log");
        if (c.mode != 0) {
            EXPECT_NE(log.find("Session init. error: " + c.reason), std::string::npos) << log;
            struct stat st;
            EXPECT_NE(::stat((dir + "/jdbkache").c_str(), &st), 0) << "nothing is made in it";
        }
    }
}

// A buddy order (or the list) while the daemon runs but its session is not
// online: said at once, nothing sent, a failure; no failure to connect.
TEST_F(RealDaemonTest, ABuddyOrderBeforeTheSessionIsOnlineSaysSo) {
    NEED_NAMESPACE();
    std::unique_ptr<Child> daemon;
    RawFrontend fe;
    startHeldDaemon(daemon, fe);
    struct Case {
        std::vector<std::string> args;
        std::string notDone;
    } cases[] = {
        {{"buddy", "invite", "bob"}, "the buddy order was not sent"},
        {{"buddy", "delete", "bob"}, "the buddy order was not sent"},
        {{"buddy", "list"}, "there is no buddy list yet"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[1]);
        const RunResult r = run(k.args);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, "ERROR: Qubrix is not online yet: its log-in has not finished; " + k.notDone + ".\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(daemonRunning(*ns));
}

TEST_F(RealDaemonTest, StatusOfARunningDaemon) {
    NEED_NAMESPACE();
    std::unique_ptr<Child> daemon;
    RawFrontend fe;
    startHeldDaemon(daemon, fe);
    RunResult r = run({"status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kNotOnlineStatus);
    writeSessInfo(4242);
    r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("with login user configuration of:"), std::string::npos);
    EXPECT_TRUE(daemonRunning(*ns));
}

TEST_F(RealDaemonTest, StopRestartAndConnectWithARunningDaemon) {
    NEED_NAMESPACE();
    for (const std::string what : {"stop", "restart", "connect"}) {
        std::unique_ptr<Child> daemon;
        RawFrontend fe;
        const std::uint16_t port = startHeldDaemon(daemon, fe);
        writeSessInfo(port);
        const std::string oldCookie = JzfCookie::load_fromFile(cookiePath())->refCookie();
        const std::size_t statesBefore = fe.states.size();
        if (what == "stop") {
            const RunResult r = run({"stop"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.rfind("NOTICE: ", 0), 0u) << r.out;
        } else {
            auto c = startOnTerminal({what, "alice"});
            typePassword(*c, "alice", "pw");
            const RunResult r = c->wait(150);
            // The join fails: the network has no directory here.
            EXPECT_EQ(r.status, 255) << r.out;
            const std::string cliLog = readFile(home + "/.qubrix/qubrix-cli.log");
            const auto cookie = JzfCookie::load_fromFile(cookiePath());
            ASSERT_TRUE(cookie) << what << "\n" << r.out << "\n" << cliLog;
            EXPECT_EQ(cookie->refCookie().size(), 20u);
            if (what == "connect") {
                // The running session's cookie, presented and kept; its state follows.
                EXPECT_NE(cliLog.find("existing session is attached"), std::string::npos) << cliLog;
                EXPECT_EQ(cookie->refCookie(), oldCookie);
                EXPECT_TRUE(waitFor(
                    [&] {
                        const auto st = fe.states.items();
                        for (std::size_t i = statesBefore; i < st.size(); ++i)
                            if (st[i] == 3) return true;
                        return false;
                    },
                    std::chrono::seconds(30)));
            } else {
                // The old daemon was stopped and a new one launched with a new session.
                EXPECT_NE(cliLog.find("launching Backend at '" + inst + "/qubrix'"), std::string::npos);
                EXPECT_NE(cookie->refCookie(), oldCookie);
            }
        }
        EXPECT_EQ(daemon->wait(90).status, 0) << what;
        EXPECT_TRUE(waitFor([&] { return !daemonRunning(*ns); }, std::chrono::seconds(90))) << what;
    }
}
#endif

}  // namespace
