// qbxapp-proxy-browser run as a program, installed in a directory of its own
// with its templates, with stand-in browsers on a test PATH: the exit status
// and the profile's fate follow from what the browser does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "QxaOs.h"

namespace fs = std::filesystem;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// Runs the built launcher as a real child process and judges it from outside: by its exit status,
// its standard error, its log and the profile directories left under the test's home. The fixture
// installs a copy of the launcher with its templates, and a shell script plays the browser and
// leaves browser-run.* files in HOME, which the helpers read back. A test must write that script
// before it launches, because the PATH directory starts empty. The last two tests stand apart from
// the fixture and check the viewer wrapper and the TCP probe.
const char kLauncher[] = QXA_LAUNCHER_PATH;

struct Result {
    // Stays -1 only when no pipe could be made; a child that exits gives 0 to 255, so the two
    // can't be confused.
    int status = -1;
    std::string err;
};

// Runs argv[0] with exactly the given environment, collects standard error until it closes, then
// reaps the child. execve does not search PATH, so argv[0] must be a path. Standard output is not
// captured.
Result runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> cargv, cenv;
    // The pointers lead into the caller's strings, which outlive the call; the const_cast only
    // meets execve's signature. Both arrays must end in a null pointer.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    int errPipe[2];
    if (::pipe(errPipe) != 0) return {};
    const pid_t pid = ::fork();
    // In the child, 126 marks an execve that failed. _exit leaves without running the exit
    // handlers or flushing the buffers copied from the test process.
    if (pid == 0) {
        ::dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(126);
    }
    ::close(errPipe[1]);
    Result r;
    char buf[4096];
    // Reading ends only when each write end is closed, hence the parent's close above. Draining
    // before waitpid matters: a child that fills the pipe would block, and both processes would
    // wait forever.
    for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
    ::close(errPipe[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Death by a signal is mapped above 128, SIGTERM (15) to 143 for example, so it differs from
    // the 0, 254 and 255 the tests expect.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Missing parent directories are made too, which the deep path of the bundled browser needs.
void writeExecutable(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Records what it was given, then ends as QXA_END says (a number or
// "signal").
const char kStandIn[] = R"(#!/bin/sh
out="$HOME/browser-run"
printf '%s\n' "$0" "$@" > "$out.args"
/bin/cat "$3/user.js" > "$out.userjs"
/usr/bin/cmp -s "$3/lightweighttheme-header" "$QXA_TEMPLATES/lightweighttheme-header" &&
  /usr/bin/cmp -s "$3/lightweighttheme-footer" "$QXA_TEMPLATES/lightweighttheme-footer" && echo same > "$out.themes"
echo "$QXA_MARK" > "$out.env"
case "$QXA_END" in
  signal) kill -TERM $$ ;;
  wait) exec /bin/sleep 120 ;;
  *) exit "$QXA_END" ;;
esac
)";

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = JprTestDir::fresh("launch");
        install = dir / "inst";
        // A blank and a double quote: the profile path must reach the
        // browser as one argument, unchanged.
        home = dir / "ho me\"x";
        bin = dir / "bin";
        fs::create_directories(install);
        fs::create_directories(home);
        fs::create_directories(bin);
        launcher = install / "qbxapp-proxy-browser";
        // A copy lets tests remove templates or add files beside the launcher without touching the
        // build directory.
        fs::copy_file(kLauncher, launcher);
        const fs::path built = fs::path(kLauncher).parent_path();
        for (const char* t : {"user.js.tmpl", "lightweighttheme-header", "lightweighttheme-footer"})
            fs::copy_file(built / t, install / t);
    }

    Result launch(const std::vector<std::string>& args, const std::string& end = "0") {
        std::vector<std::string> argv{launcher.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {"HOME=" + home.string(), "PATH=" + bin.string(), "QXA_END=" + end,
                                 "QXA_MARK=env-passed", "QXA_TEMPLATES=" + install.string()});
    }

    std::vector<fs::path> profiles() const {
        std::vector<fs::path> out;
        // Iterating over a directory that does not exist would throw, and a launch may not have
        // happened yet.
        if (!fs::exists(home / ".qubrix")) return out;
        // The log lies in the same directory, so only names that start with "firefox." count as
        // profiles.
        for (const auto& e : fs::directory_iterator(home / ".qubrix"))
            if (e.path().filename().string().rfind("firefox.", 0) == 0) out.push_back(e.path());
        return out;
    }
    std::string log() const { return readFile((home / ".qubrix" / "qubrix-pxybrw.log").string()); }
    std::string recorded(const std::string& what) const { return readFile((home / ("browser-run." + what)).string()); }
    bool browserRan() const { return fs::exists(home / "browser-run.args"); }
    std::string usage() const { return "\nUsage: " + launcher.string() + " <host> <port>\n\n"; }

    fs::path dir, install, home, bin, launcher;
};

TEST_F(LauncherTest, WrongArgumentCountIsUsageAnd255WithoutProfile) {
    // A working browser is in place, so its absence cannot be the reason that nothing ran.
    writeExecutable(bin / "firefox", kStandIn);
    const std::vector<std::vector<std::string>> lines{{}, {"10.0.0.7"}, {"10.0.0.7", "1080", "x"}};
    for (const auto& line : lines) {
        const Result r = launch(line);
        EXPECT_EQ(r.status, 255) << line.size();
        EXPECT_EQ(r.err, usage()) << line.size();
        // The logged count includes the program name: no arguments give 1, one gives 2 and three
        // give 4, against the required 3.
        EXPECT_NE(log().find("incorrect number arguments: " + std::to_string(line.size() + 1) + " (!=3)"),
                  std::string::npos)
            << log();
    }
    EXPECT_TRUE(profiles().empty());
    EXPECT_FALSE(browserRan());
}

TEST_F(LauncherTest, BadHostOrPortIs255WithoutProfile) {
    writeExecutable(bin / "firefox", kStandIn);
    // The cases cover incomplete and out-of-range addresses, a host name, empty values, ports just
    // outside 1 to 65535, trailing newlines, and text that would close the user_pref call if
    // copied into user.js.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"10.0.0", "1080"},        {"256.0.0.1", "1080"},      {"alice.example", "1080"},
        {"10.0.0.7\");", "1080"},  {"", "1080"},               {"10.0.0.7", "0"},
        {"10.0.0.7", "65536"},     {"10.0.0.7", "-1"},         {"10.0.0.7", "1080);evil("},
        {"10.0.0.7", ""},          {"10.0.0.7", "1080\n"},     {"10.0.0.7\n", "1080"},
    };
    for (const auto& c : cases) {
        const Result r = launch({c.first, c.second});
        EXPECT_EQ(r.status, 255) << c.first << " " << c.second;
        EXPECT_EQ(r.err, usage());
    }
    EXPECT_TRUE(profiles().empty());
    EXPECT_FALSE(browserRan());
    // This is the second of the twelve cases, so the check also needs the log to keep lines from
    // earlier runs.
    EXPECT_NE(log().find("bad proxy address: host '256.0.0.1' port '1080'"), std::string::npos) << log();
}

TEST_F(LauncherTest, NormalEndIsZeroAndRemovesTheProfile) {
    writeExecutable(bin / "firefox", kStandIn);
    const Result r = launch({"10.0.0.7", "1080"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::istringstream args(recorded("args"));
    std::vector<std::string> argv;
    for (std::string l; std::getline(args, l);) argv.push_back(l);
    ASSERT_EQ(argv.size(), 4u) << recorded("args");
    EXPECT_EQ(argv[0], (bin / "firefox").string());
    EXPECT_EQ(argv[1], "-no-remote");
    EXPECT_EQ(argv[2], "-profile");
    const std::string prefix = (home / ".qubrix" / "firefox.").string();
    ASSERT_EQ(argv[3].rfind(prefix, 0), 0u) << argv[3];
    EXPECT_TRUE(std::regex_match(argv[3].substr(prefix.size()), std::regex("[0-9a-f]{6}"))) << argv[3];
    // The path is the one the browser really received, so this checks that very directory and not
    // just the name pattern.
    EXPECT_FALSE(fs::exists(argv[3]));
    EXPECT_TRUE(profiles().empty());

    const std::string userJs = recorded("userjs");
    EXPECT_NE(userJs.find("user_pref(\"network.proxy.socks\", \"10.0.0.7\");\n"), std::string::npos) << userJs;
    EXPECT_NE(userJs.find("user_pref(\"network.proxy.socks_port\", 1080);\n"), std::string::npos);
    EXPECT_NE(userJs.find("user_pref(\"network.proxy.socks_remote_dns\", true);\n"), std::string::npos);
    EXPECT_NE(userJs.find("at 10.0.0.7:1080\n"), std::string::npos);
    EXPECT_EQ(userJs.find("@HOST@"), std::string::npos);
    EXPECT_EQ(userJs.find("@PORT@"), std::string::npos);
    // Written only if both theme files in the profile equal the installed ones byte for byte.
    EXPECT_EQ(recorded("themes"), "same\n");
    EXPECT_EQ(recorded("env"), "env-passed\n");
    EXPECT_NE(log().find("Browser-Launcher exits ok"), std::string::npos) << log();
}

TEST_F(LauncherTest, BadBrowserEndIs255AndRemovesTheProfile) {
    writeExecutable(bin / "firefox", kStandIn);
    // The launcher returns 255 for each of these ends, and only the log tells them apart. A
    // browser killed by a signal has no exit code and is logged as 0.
    const struct {
        const char* end;
        const char* logged;
    } cases[] = {{"3", "Browser-Launcher exits error: 3"},
                 {"255", "Browser-Launcher exits error: 255"},
                 {"signal", "Browser-Launcher exits error: 0"}};
    for (const auto& c : cases) {
        const Result r = launch({"203.0.113.10", "1081"}, c.end);
        EXPECT_EQ(r.status, 255) << c.end;
        EXPECT_TRUE(browserRan()) << c.end;
        EXPECT_TRUE(profiles().empty()) << c.end;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.end << "\n" << log();
    }
}

TEST_F(LauncherTest, NoBrowserIs254AndLeavesTheProfile) {
    const Result r = launch({"10.0.0.7", "1080"});
    EXPECT_EQ(r.status, 254);
    // The profile is filled before the browser is looked for, so the one left behind already holds
    // the proxy host.
    const std::vector<fs::path> left = profiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(readFile((left[0] / "user.js").string()).find("\"10.0.0.7\""), std::string::npos);
    EXPECT_NE(log().find("got exception: no browser"), std::string::npos) << log();
}

TEST_F(LauncherTest, MissingTemplateIs254AndTheBrowserNeverRuns) {
    writeExecutable(bin / "firefox", kStandIn);
    fs::remove(install / "lightweighttheme-footer");
    const Result r = launch({"10.0.0.7", "1080"});
    EXPECT_EQ(r.status, 254);
    EXPECT_FALSE(browserRan());
    // The profile directory already exists when the missing template stops the launch, and it
    // stays.
    EXPECT_EQ(profiles().size(), 1u);
    EXPECT_NE(log().find("got exception: "), std::string::npos) << log();
}

TEST_F(LauncherTest, BrowserFoundBesideTheProgramThenFirefoxThenFirefoxEsr) {
    const std::string marker = "#!/bin/sh\necho WHO > \"$HOME/which\"\nexit 0\n";
    auto standIn = [&](const fs::path& p, const std::string& who) {
        writeExecutable(p, std::regex_replace(marker, std::regex("WHO"), who));
    };
    auto which = [&] { return readFile((home / "which").string()); };
    standIn(bin / "firefox-esr", "esr");
    EXPECT_EQ(launch({"10.0.0.7", "1080"}).status, 0);
    EXPECT_EQ(which(), "esr\n");
    standIn(bin / "firefox", "firefox");
    EXPECT_EQ(launch({"10.0.0.7", "1080"}).status, 0);
    EXPECT_EQ(which(), "firefox\n");
    standIn(install / "apps/Firefox.app/Contents/MacOS/firefox-bin", "bundled");
    EXPECT_EQ(launch({"10.0.0.7", "1080"}).status, 0);
    EXPECT_EQ(which(), "bundled\n");
    EXPECT_TRUE(profiles().empty());
}

TEST_F(LauncherTest, TermOfTheLauncherEndsTheBrowserAndRemovesTheProfile) {
    writeExecutable(bin / "firefox", kStandIn);
    // Forked by hand because runProgram returns only after the child has ended, and here the
    // launcher must be signalled while it runs.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Named strings keep the c_str() pointers below valid until execve.
        const std::string h = "HOME=" + home.string(), p = "PATH=" + bin.string(), t = "QXA_TEMPLATES=" + install.string();
        const char* env[] = {h.c_str(), p.c_str(), "QXA_END=wait", t.c_str(), nullptr};
        const std::string l = launcher.string();
        const char* argv[] = {l.c_str(), "10.0.0.7", "1080", nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(env));
        ::_exit(126);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(jelvan::testsupport::waitFor([&] { return fs::exists(home / "browser-run.env"); },
                                             std::chrono::seconds(30)));
    ASSERT_EQ(profiles().size(), 1u);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // The launcher must exit by itself; dying of the SIGTERM would leave the profile behind.
    ASSERT_TRUE(WIFEXITED(st));
    // A sleep that ran its full time would end with 0 and give status 0, so 255 shows that the
    // browser was cut short.
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_TRUE(profiles().empty());
    EXPECT_NE(log().find("Browser-Launcher exits error: 0"), std::string::npos) << log();
}

// Without a password file the viewer wrapper is the real viewer with the
// same command line (here its help, which needs no display).
TEST(ViewerWrapper, WithoutPasswordFileRunsTheRealViewerAsGiven) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/xtigervncviewer", "tigervnc-viewer");
    const std::string home = JprTestDir::fresh("viewer");
    // The real viewer's own run is the yardstick, so the test assumes no particular exit status
    // for -help.
    const Result real = runProgram({"/usr/bin/xtigervncviewer", "-help"}, {"HOME=" + home});
    const Result wrapped = runProgram({QXA_VNCVIEWER_PATH, "-help"}, {"HOME=" + home});
    EXPECT_EQ(wrapped.status, real.status);
    // The usage text names the real viewer's path, not the wrapper's.
    EXPECT_NE(wrapped.err.find("usage: /usr/bin/xtigervncviewer [parameters]"), std::string::npos) << wrapped.err;
    // A refused line with a password file starts no viewer.
    const Result refused = runProgram({QXA_VNCVIEWER_PATH, "viewer.example", "-passwordfile", home + "/pw"},
                                      {"HOME=" + home});
    // The password file was never created, yet the message is about the address, which is a name
    // and not a numeric one.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("refused command line: bad address: viewer.example"), std::string::npos) << refused.err;
}

// What the viewer wrapper waits on: a port that takes a connection, and one
// that does not (yet, or ever).
TEST(QxaTcpAccepts, OnlyAListeningPortTakesTheConnection) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int port = ntohs(sa.sin_port);
    // The bound socket holds the port, so no other program can start listening there and spoil the
    // result.
    EXPECT_FALSE(qubrix::qxaTcpAccepts("127.0.0.1", port, 1000)) << "bound, not listening";
    ASSERT_EQ(::listen(fd, 4), 0);
    // Nothing calls accept: the kernel completes the connection from the listen queue, and that is
    // enough for the probe.
    EXPECT_TRUE(qubrix::qxaTcpAccepts("127.0.0.1", port, 1000));
    ::close(fd);
    EXPECT_FALSE(qubrix::qxaTcpAccepts("127.0.0.1", port, 1000)) << "closed";
    for (const char* bad : {"", "viewer.example", "203.0.113", "127.0.0.1 "}) {
        EXPECT_FALSE(qubrix::qxaTcpAccepts(bad, port, 1000)) << bad;
    }
    // Ports on either side of the valid range; cut to 16 bits, 65536 would become 0.
    EXPECT_FALSE(qubrix::qxaTcpAccepts("127.0.0.1", 0, 1000));
    EXPECT_FALSE(qubrix::qxaTcpAccepts("127.0.0.1", 65536, 1000));
}

}  // namespace
