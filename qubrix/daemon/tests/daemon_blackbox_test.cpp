// The qubrix program from the outside: its command line, and a front end of
// our own that attaches, gets refused, detaches and ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "JprCrypto.h"
#include "JprSkip.h"
#include "JpsVersion.h"
#include "daemon_harness.h"

using namespace qbxtest;

namespace {

bool gPrivateRun = false;

const char kPidFile[] = "/var/run/qubrix.pid";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::size_t logCount(const Daemon& d, const std::string& needle) {
    const std::string log = d.log();
    std::size_t n = 0;
    for (std::size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        if (!gPrivateRun) JPR_SKIP_NO_NAMESPACES("mount and network namespaces of its own");
        home = JprTestDir::fresh("home");
        domains = JprTestDir::fresh("domains");
    }
    // A daemon started as a front end starts it: with the management socket
    // bound and listening, handed down (the port is never free in between).
    std::unique_ptr<Daemon> start(std::vector<std::string> extra = {}) {
        const int fd = listeningSocket(port);
        EXPECT_GE(fd, 0);
        std::vector<std::string> args = {"-p", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto d = std::make_unique<Daemon>(args, home, false, fd);
        ::close(fd);
        return d;
    }
    std::string home;
    std::string domains;
    std::uint16_t port = 0;
};

}  // namespace

TEST_F(DaemonTest, CommandLineExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out;
    } cases[] = {
        {{"-p", "1023"}, 254, "Error: bad port number (<1024): 1023\n", ""},
        {{"-p", "0"}, 254, "Error: bad port number (<1024): 0\n", ""},
        {{"-p", "70000"}, 253, "Error: bad port #: 70000\n", ""},
        {{"-p", "-1"}, 253, "Error: bad port #: -1\n", ""},
        {{"--bogus"}, 255, "unknown parameter: --bogus\n", ""},
        {{"extra"}, 255, "unknown arguments: 1\n", ""},
        {{"-v"}, 0, "", "qubrix version " + jelvan::JpsUtils::getVerInfoStr() + "\n"},
    };
    for (const Case& c : cases) {
        const std::string h = JprTestDir::fresh("cli");
        Daemon d(c.args, h);
        EXPECT_EQ(d.waitExit(), c.status) << c.args[0];
        EXPECT_EQ(d.err(), c.err) << c.args[0];
        EXPECT_EQ(d.out(), c.out) << c.args[0];
        EXPECT_FALSE(exists(kPidFile)) << c.args[0];
    }
}

TEST_F(DaemonTest, AttachGetsACookieTheJoinFailsAndAnExitOrderEndsTheDaemon) {
    auto d = start({"-d"});
    Frontend fe;
    ASSERT_TRUE(fe.connect(port)) << d->log();
    EXPECT_TRUE(exists(kPidFile));
    fe.attach(domains, "nosuchdomain", false, "Alice", "secret", "home", "");
    auto done = fe.nextAttach();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->refCookie().size(), 20u);
    EXPECT_TRUE(done->isNewSession());
    EXPECT_EQ(done->refErrText(), "");
    // Joining, then the failure path of the join: back to idle.
    EXPECT_TRUE(fe.waitStatus(3));
    EXPECT_TRUE(fe.waitStatus(1));
    EXPECT_TRUE(d->logHas("Session init. error: cannot find network domain dir (path" + domains + "/nosuchdomain)"));
    EXPECT_FALSE(d->logHas("secret"));  // the password is never logged

    fe.logout(true, done->refCookie());
    EXPECT_EQ(d->waitExit(), 0) << d->log();
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_TRUE(d->logHas("session is closed"));
}

// A front end may attach the moment the agent listens: a log-in that fails
// at once in daemon mode must still end the daemon (main waits for it).
TEST_F(DaemonTest, AnAttachAtOnceThatFailsInDaemonModeEndsTheDaemon) {
    for (int i = 0; i < 5; ++i) {
        auto d = start();
        Frontend fe;
        ASSERT_TRUE(fe.connect(port));
        fe.attach(domains, "nosuchdomain", true, "alice", "pw", "home", "");
        EXPECT_EQ(d->waitExit(60), 0) << d->log();
        EXPECT_TRUE(d->logHas("session is closed"));
        EXPECT_FALSE(exists(kPidFile));
    }
}

TEST_F(DaemonTest, OrdersWithAWrongCookieAreRefused) {
    auto d = start();
    Frontend fe;
    ASSERT_TRUE(fe.connect(port));
    fe.logout(false, "not-a-cookie");
    auto noCookie = fe.nextAttach();
    ASSERT_TRUE(noCookie);
    EXPECT_EQ(noCookie->refErrText(), "No cookie found.\n");
    EXPECT_TRUE(noCookie->refCookie().empty());

    fe.attach(domains, "nosuchdomain", false, "alice", "pw", "home", "");
    auto done = fe.nextAttach();
    ASSERT_TRUE(done);
    const std::string cookie = done->refCookie();
    std::string wrong = cookie;
    wrong[0] = static_cast<char>(wrong[0] ^ 1);

    fe.logout(false, wrong);
    auto refusal = fe.nextAttach();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->refErrText(), "Mismatched Session: wrong cookie (I)");

    auto caris = jelvan::JcsF2BdoCARIS::create(jelvan::JcsF2BdoCARIS::OpType(1), "bob");
    caris->setCookie(wrong);
    fe.send(caris);
    refusal = fe.nextAttach();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->refErrText(), "Mismatched Session: wrong cookie (II)");

    // An attach with another cookie before the session was ever online.
    fe.attach(domains, "nosuchdomain", false, "alice", "pw", "home", wrong);
    refusal = fe.nextAttach();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->refErrText(), "Authentication Error:  Wrong User/Domain/Location or Password");
    EXPECT_TRUE(d->running());
    // Neither cookie ever reaches the log.
    const std::string log = d->log();
    EXPECT_EQ(log.find(cookie), std::string::npos);
    EXPECT_EQ(log.find(wrong), std::string::npos);
}

TEST_F(DaemonTest, ASecondFrontendWithTheCookieAttachesAndAStrangerChangesNothing) {
    auto d = start();
    Frontend first;
    ASSERT_TRUE(first.connect(port));
    first.attach(domains, "nosuchdomain", false, "alice", "pw", "home", "");
    auto done = first.nextAttach();
    ASSERT_TRUE(done);
    ASSERT_TRUE(first.waitStatus(1));

    {
        // Connects and goes without ever presenting a cookie.
        Frontend stranger;
        ASSERT_TRUE(stranger.connect(port));
    }
    // The daemon has seen it go, and the verified first front end stays.
    ASSERT_TRUE(waitFor([&] { return d->logHas("; 1 open, 1 verified)"); }, std::chrono::seconds(30))) << d->log();
    EXPECT_TRUE(d->running());

    Frontend second;
    ASSERT_TRUE(second.connect(port));
    second.attach("", "", false, "", "", "", done->refCookie());
    auto again = second.nextAttach();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->refCookie(), done->refCookie());
    EXPECT_FALSE(again->isNewSession());
    // The attach moves the idle session on; the second front end sees it.
    EXPECT_TRUE(second.waitStatus(3));
    // The done attach went to the second front end only: the first hears
    // the state that followed it, and nothing before.
    EXPECT_TRUE(first.waitStatus(3));
    EXPECT_FALSE(first.nextAttach(0));

    // The first verified front end goes: the second still holds the session.
    first.close();
    ASSERT_TRUE(waitFor([&] { return logCount(*d, "; 1 open, 1 verified)") == 2; }, std::chrono::seconds(30)))
        << d->log();
    EXPECT_TRUE(d->running());
    // The last verified front end goes: the session is detached and ends.
    second.close();
    EXPECT_EQ(d->waitExit(), 0) << d->log();
}

TEST_F(DaemonTest, ADomainThatIsNotAPlainNameFailsTheLogIn) {
    auto d = start();
    Frontend fe;
    ASSERT_TRUE(fe.connect(port));
    fe.attach(domains + "/a/b", "../../x", false, "alice", "pw", "home", "");
    ASSERT_TRUE(fe.nextAttach());
    EXPECT_TRUE(fe.waitStatus(1));
    EXPECT_TRUE(d->logHas("Session init. error: bad network domain name: '../../x'"));
    EXPECT_FALSE(exists(domains + "/x"));
    EXPECT_FALSE(exists(domains + "/x/jdbkache"));
}

TEST_F(DaemonTest, CookiesAreRandomAndNotDigestsOfTheClock) {
    std::string cookies[2];
    for (std::string& cookie : cookies) {
        auto d = start();
        Frontend fe;
        ASSERT_TRUE(fe.connect(port));
        fe.attach(domains, "nosuchdomain", false, "alice", "pw", "home", "");
        auto done = fe.nextAttach();
        ASSERT_TRUE(done);
        cookie = done->refCookie();
        ASSERT_EQ(cookie.size(), 20u);
        fe.logout(true, cookie);
        EXPECT_EQ(d->waitExit(), 0);
    }
    EXPECT_NE(cookies[0], cookies[1]);
    // A cookie made from the microseconds of the clock would be one of these.
    jelvan::JprCrypto::setupOpenSSL();
    for (std::uint32_t n = 0; n < 1000000; ++n) {
        const unsigned char le[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        auto md = jelvan::JprCrypto::createSHA1MDStr(le, 4);
        ASSERT_NE(*md, cookies[0]);
        ASSERT_NE(*md, cookies[1]);
    }
}

TEST_F(DaemonTest, ASecondDaemonOnThePortOrWithThePidFileRefusesToStart) {
    auto first = start();
    Frontend fe;
    ASSERT_TRUE(fe.connect(port));

    // Same port, its own /run: the management port cannot be bound.
    const std::string h2 = JprTestDir::fresh("home");
    Daemon samePort({"-p", std::to_string(port)}, h2, true);
    EXPECT_EQ(samePort.waitExit(), 255);
    EXPECT_NE(samePort.err().find("error starting Frontend Agent"), std::string::npos) << samePort.err();

    // Another port, the same /run: the pid file is held.
    const std::string h3 = JprTestDir::fresh("home");
    Daemon samePid({"-p", std::to_string(freePort())}, h3);
    EXPECT_EQ(samePid.waitExit(), 255);
    EXPECT_NE(samePid.err().find("another qubrix daemon is running"), std::string::npos) << samePid.err();
    // The first daemon's pid file is untouched.
    EXPECT_EQ(readFile(kPidFile), std::to_string(first->pid()) + "\n");
    EXPECT_TRUE(first->running());
}

TEST_F(DaemonTest, DebugLogFormatAndThreadLines) {
    auto d = start({"-d"});
    Frontend fe;
    ASSERT_TRUE(fe.connect(port));
    ::kill(d->pid(), SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
    const std::string log = d->log();
    EXPECT_NE(log.find("thread 'SESSION facade' starts running."), std::string::npos);
    EXPECT_NE(log.find("thread 'Proxy-To-Frontend' starts running."), std::string::npos);
    const std::regex line(R"(^\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?\[\d+\])");
    std::istringstream is(log);
    std::string l;
    int lines = 0;
    while (std::getline(is, l)) {
        if (l.empty()) continue;
        ++lines;
        EXPECT_TRUE(std::regex_search(l, line)) << l;
    }
    EXPECT_GT(lines, 5);
    EXPECT_FALSE(exists(kPidFile));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: a private /run and network for every daemon
    // of this program.
    gPrivateRun = ::geteuid() == 0 && privateRun() && privateNetwork();
    return RUN_ALL_TESTS();
}
