// qbxapp-proxy-socks over the real danted: the buddy's address fetches a page
// through it, every other address and this machine's loopback are refused,
// and the recorded pid's end ends every process of the proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "JprSkip.h"
#include "QxaNetnsKit.h"

namespace fs = std::filesystem;
using namespace qxatest;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// Searches again one character past each hit, so overlapping occurrences count separately: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SocksNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_INSTALLED("/usr/sbin/danted", "dante-server");
        JPR_SKIP_UNLESS_INSTALLED("/usr/bin/curl", "curl");
        JPR_SKIP_UNLESS_INSTALLED("/usr/bin/python3", "python3");
        const std::string why = setUpLab();
        // setUpLab() answers with an empty string when the lab stands, otherwise with the reason,
        // which becomes the skip message.
        if (!why.empty()) GTEST_SKIP() << why;
        dir = JprTestDir::fresh("socks");
        fs::create_directories(dir + "/www");
        fs::create_directories(dir + "/home");
        std::ofstream(dir + "/www/page.html") << "served in the buddy's namespace\n";
        // On every address, loopback included: a page the proxy must not
        // reach there.
        web = spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(kWebPort), "--bind", "0.0.0.0",
                     "--directory", dir + "/www"},
                    {}, dir + "/web.log");
        // Both addresses must listen before a test body runs; otherwise a refused loopback fetch
        // could simply mean that no web server was there.
        ASSERT_TRUE(waitFor([] { return listening(kWebIp, kWebPort) && listening("127.0.0.1", kWebPort); },
                            std::chrono::seconds(30)));
    }
    void TearDown() override {
        stop(socks);
        stop(web);
    }

    pid_t startSocks(int port) {
        // The "_0" pads a four-digit port to five: 1080 gives qubrix-proxy-socks_01080.log.
        // socksLog() builds the same name, so the two must change together.
        const std::string log = dir + "/home/qubrix-proxy-socks_0" + std::to_string(port) + ".log";
        socks = spawn({QXA_SOCKS_PATH, "-p" + std::to_string(port), std::string("-i") + kOwnVip, "-l" + log,
                       std::string("-a") + kBuddyVip},
                      {"HOME=" + dir + "/home"}, dir + "/socks.out");
        return socks;
    }
    std::string socksLog(int port) const {
        return readFile(dir + "/home/qubrix-proxy-socks_0" + std::to_string(port) + ".log");
    }
    // --interface sets curl's source address, so one test process can play the buddy, a stranger
    // or this machine. The old output is removed first, so a dir/got found afterwards comes from
    // this fetch; the result is 0 when curl succeeded.
    int curl(const std::string& from, int port, const std::string& url) {
        fs::remove(dir + "/got");
        return run({"/usr/bin/curl", "-s", "-S", "-m", "20", "--interface", from, "--socks5",
                    std::string(kOwnVip) + ":" + std::to_string(port), "-o", dir + "/got", url},
                   dir + "/curl.log");
    }
    std::string webLog() const { return readFile(dir + "/web.log"); }

    std::string dir;
    pid_t web = -1;
    // -1 while no proxy runs. A test that reaps the pid itself sets this back, since the kernel
    // may give the number to another process before TearDown signals it.
    pid_t socks = -1;
};

TEST_F(SocksNetns, ServesTheBuddyOnlyAndNeverThisMachinesLoopback) {
    const int port = 1080;
    ASSERT_GT(startSocks(port), 0);
    ASSERT_TRUE(waitFor([&] { return listening(kOwnVip, port); }, std::chrono::seconds(30)))
        << readFile(dir + "/socks.out");
    // The proxy is the recorded process itself, so killing that pid ends it.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(socks) + "/exe"), "/usr/sbin/danted");
    EXPECT_FALSE(listening("127.0.0.1", port));

    const std::string page = "http://" + std::string(kWebIp) + ":" + std::to_string(kWebPort) + "/page.html";
    EXPECT_EQ(curl(kBuddyVip, port, page), 0) << readFile(dir + "/curl.log");
    EXPECT_EQ(readFile(dir + "/got"), "served in the buddy's namespace\n");
    EXPECT_EQ(countOf(webLog(), "GET /page.html"), 1) << webLog();

    EXPECT_NE(curl(kOtherVip, port, page), 0);
    EXPECT_FALSE(fs::exists(dir + "/got"));
    EXPECT_NE(curl(kOwnVip, port, page), 0);
    // The client is the allowed one and the web server does listen on loopback, so a failure here
    // speaks for the proxy's rule on destinations.
    EXPECT_NE(curl(kBuddyVip, port, "http://127.0.0.1:" + std::to_string(kWebPort) + "/page.html"), 0);
    // Still one request after three refused fetches: none of them got as far as the web server.
    EXPECT_EQ(countOf(webLog(), "GET /page.html"), 1) << webLog();

    const std::string log = socksLog(port);
    // Addresses and port are written out here, so this text must change along with kOwnVip,
    // kBuddyVip or port.
    EXPECT_NE(log.find("qbxapp-proxy-socks: SOCKS5 on 203.0.113.10:1080 for 203.0.113.11 only"), std::string::npos)
        << log;
    EXPECT_NE(log.find("block"), std::string::npos) << log;
}

TEST_F(SocksNetns, EndOfTheRecordedPidLeavesNoProcess) {
    int port = 1090;
    // SIGKILL cannot be caught, so in that round the workers' end cannot rest on a handler in the
    // recorded process.
    for (const int sig : {SIGTERM, SIGKILL}) {
        // Each round has its own port, 1091 for SIGTERM and 1092 for SIGKILL, so a socket left by
        // the first cannot pass for the second proxy.
        ++port;
        ASSERT_GT(startSocks(port), 0);
        ASSERT_TRUE(waitFor([&] { return listening(kOwnVip, port); }, std::chrono::seconds(30)))
            << readFile(dir + "/socks.out");
        // danted forks its workers after it listens: kill once they exist.
        EXPECT_TRUE(waitFor(
            [] {
                int proxies = 0;
                for (const Proc& p : children()) proxies += p.comm == "danted";
                // The recorded process is named danted itself, so a single match would not yet
                // prove a worker.
                return proxies > 1;
            },
            std::chrono::seconds(30)))
            << describe(children());
        ASSERT_EQ(::kill(socks, sig), 0);
        ASSERT_EQ(::waitpid(socks, nullptr, 0), socks);
        socks = -1;
        EXPECT_TRUE(noneLeft({"danted"})) << sig << ": " << describe(children());
        EXPECT_FALSE(listening(kOwnVip, port)) << sig;
    }
}

TEST_F(SocksNetns, RefusedCommandLineStartsNothing) {
    const std::vector<std::vector<std::string>> lines{
        {QXA_SOCKS_PATH, "-p1100", std::string("-i") + kOwnVip},
        {QXA_SOCKS_PATH, "-p1100", "-i0.0.0.0/0", std::string("-a") + kBuddyVip},
        {QXA_SOCKS_PATH, "-p0", std::string("-i") + kOwnVip, std::string("-a") + kBuddyVip},
    };
    for (const auto& line : lines) {
        EXPECT_EQ(run(line, dir + "/refused.out"), 2);
        EXPECT_FALSE(listening(kOwnVip, 1100));
    }
    // The message belongs to the first of the three lines, so this check relies on the file
    // keeping the output of earlier runs.
    EXPECT_NE(readFile(dir + "/refused.out").find("refused command line: missing option -a"), std::string::npos)
        << readFile(dir + "/refused.out");
    EXPECT_TRUE(noneLeft({"danted"}, 1));
}

TEST_F(SocksNetns, ServesAsAnOrdinaryUser) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/setpriv", "util-linux");
    // The daemon runs as its user, not as root: the proxy's files lie in a
    // directory that user may write.
    char tmpl[] = "/tmp/qxa-user-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string userHome = tmpl;
    // mkdtemp makes the directory with mode 0700 for the calling user; without wider rights uid
    // 65534 could not write its log there.
    fs::permissions(userHome, fs::perms::all);
    const int port = 1110;
    const std::string log = userHome + "/qubrix-proxy-socks_01110.log";
    // setpriv drops the ids and then executes the program in its own place, so the spawned pid is
    // still the one to stop.
    socks = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QXA_SOCKS_PATH,
                   "-p" + std::to_string(port), std::string("-i") + kOwnVip, "-l" + log,
                   std::string("-a") + kBuddyVip},
                  {"HOME=" + userHome}, dir + "/socks.out");
    ASSERT_TRUE(waitFor([&] { return listening(kOwnVip, port); }, std::chrono::seconds(30))) << readFile(log);
    const std::string page = "http://" + std::string(kWebIp) + ":" + std::to_string(kWebPort) + "/page.html";
    EXPECT_EQ(curl(kBuddyVip, port, page), 0) << readFile(dir + "/curl.log") << readFile(log);
    EXPECT_NE(curl(kOtherVip, port, page), 0);
    EXPECT_EQ(countOf(webLog(), "GET /page.html"), 1) << webLog();
    // Stopped here and not left to TearDown, so that the check for leftovers and the removal of
    // userHome come after the proxy's end.
    stop(socks);
    socks = -1;
    EXPECT_TRUE(noneLeft({"danted"})) << describe(children());
    fs::remove_all(userHome);
}

}  // namespace
