// A run of the TAP tool as the daemon makes it, with the recorder in the
// tool's place beside the program that runs it: the argument vector, the
// empty environment, descriptor 3 and nothing else inherited, the name read
// back, the descriptor received, a failing tool, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "JprTestDir.h"
#include "JviTestRun.h"

using namespace jelvan;
using namespace jelvan::testkit;

namespace {

// Each lab has a fresh directory of its own, so the record and control files of one case cannot
// leak into the next. The recorder is copied under the tool's name beside the probe, which is
// where the probe's run looks for the tool.
struct ExecLab {
    std::string dir = testsupport::JprTestDir::fresh("exec");
    std::string probe;
    ExecLab() {
        probe = dir + "/vtapio_probe";
        std::filesystem::copy_file(QBX_VTAPIO_PROBE, probe);
        std::filesystem::copy_file(QBX_VTAPIO_RECORDER, dir + "/qubrix-tap-config");
    }
    // Leaves a file by which a test steers the recorder: "send-fd" makes it send a descriptor,
    // "exit-codes" sets its exit status and "say" its message. They must be written before the
    // run.
    void file(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
    std::string record() const { return testsupport::readFile(dir + "/record"); }
    RunResult exec(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {probe, "exec"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, false);
    }
};

// Returns what follows the prefix on each line that starts with it, in the order of the text, so
// repeated "arg=" lines give back the argument vector. A prefix found further along a line does
// not count.
std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
}

// The last line with the key wins. The "=" belongs to the match, so "fd" does not pick up
// "fds_before". A missing key gives "<missing>", which keeps it apart from a key with an empty
// value.
std::string value(const std::string& text, const std::string& key) {
    const auto v = lines(text, key + "=");
    return v.empty() ? std::string("<missing>") : v.back();
}

}  // namespace

TEST(TapExec, OpeningRunArgumentsEnvironmentAndDescriptors) {
    ExecLab lab;
    lab.file("send-fd", "");
    const RunResult r = lab.exec({"tap3", "1", "0a1b2c3d4e5f", "203.0.113.7", "24", "1400", "1", "both"});
    // Stops here if the probe itself failed, since its output and the record would then mean
    // little.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(value(r.out, "rc"), "0") << r.err;
    EXPECT_EQ(value(r.out, "name"), "tap3");  // the line end is gone
    EXPECT_EQ(value(r.out, "fd"), "1");
    // Equal figures show that the run left nothing open in the caller.
    EXPECT_EQ(value(r.out, "fds_after"), value(r.out, "fds_before"));
    const std::string rec = lab.record();
    EXPECT_EQ(lines(rec, "arg="),
              (std::vector<std::string>{lab.dir + "/qubrix-tap-config", "--interface", "tap3", "--tap-flags", "0x1",
                                        "--mac", "0a:1b:2c:3d:4e:5f", "--ip", "203.0.113.7", "--netmask", "24",
                                        "--mtu", "1400", "--link-state", "1"}));
    EXPECT_TRUE(lines(rec, "env=").empty()) << rec;
    EXPECT_EQ(value(rec, "fd3"), "1");
    EXPECT_EQ(value(rec, "fds"), "4");  // 0, 1, 2 and 3: nothing else inherited
    // Its standard output was the name file, already gone from /tmp.
    const std::string out = value(rec, "stdout");
    EXPECT_EQ(out.rfind("/tmp/qubrix-tap-name-", 0), 0u) << out;
    // Linux shows an open file that has been unlinked as its path followed by " (deleted)", so the
    // path ends at the first space.
    const std::string path = out.substr(0, out.find(' '));
    struct stat st {};
    // The stat has to fail: the name file must not outlive the run.
    EXPECT_NE(::stat(path.c_str(), &st), 0) << path;
}

TEST(TapExec, ConfigurationRunGetsNoDescriptorThree) {
    ExecLab lab;
    // Flags, MTU and link state of 0 and the MAC "-" add no options, and the prefix 33 reaches the
    // tool as 32. With "none" in the last place, where an opening passes "both", the tool gets
    // only descriptors 0, 1 and 2.
    const RunResult r = lab.exec({"tap3", "0", "-", "203.0.113.7", "33", "0", "0", "none"});
    EXPECT_EQ(value(r.out, "rc"), "0") << r.err;
    EXPECT_EQ(value(r.out, "fds_after"), value(r.out, "fds_before"));
    const std::string rec = lab.record();
    EXPECT_EQ(lines(rec, "arg="), (std::vector<std::string>{lab.dir + "/qubrix-tap-config", "--interface", "tap3",
                                                             "--ip", "203.0.113.7", "--netmask", "32"}));
    EXPECT_EQ(value(rec, "fd3"), "0");
    EXPECT_EQ(value(rec, "fds"), "3");
    EXPECT_NE(r.err.find("tap_suid_helper_exec: ip 203.0.113.7: bad netmask: 33, use 32"), std::string::npos);
}

TEST(TapExec, FailuresReachTheCallerAndLeaveNothing) {
    // Exit status and descriptor must both be good. In the first case the tool sends a descriptor
    // and then exits 2, so the run fails and the descriptor must be closed, not handed on. In the
    // last it exits 0 but sends none, which is a failure as well.
    struct Case {
        const char* what;
        const char* exitCode;
        bool sendFd;
        const char* logged;
    } cases[] = {
        {"the tool exits 2", "2", true, "tap_suid_helper_exec: child process failed with exit code: 2"},
        {"the tool exits 3", "3", false, "tap_suid_helper_exec: child process failed with exit code: 3"},
        {"the tool sends no descriptor", "0", false, "tap_suid_helper_exec: recv_fd failed"},
    };
    for (const Case& c : cases) {
        ExecLab lab;
        lab.file("exit-codes", c.exitCode);
        if (c.sendFd) lab.file("send-fd", "");
        const RunResult r = lab.exec({"tap3", "1", "-", "203.0.113.7", "24", "1400", "1", "both"});
        EXPECT_EQ(value(r.out, "rc"), "-1") << c.what;
        EXPECT_EQ(value(r.out, "fd"), "0") << c.what;
        EXPECT_EQ(value(r.out, "fds_after"), value(r.out, "fds_before")) << c.what;
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << c.what << "\n" << r.err;
    }
}

TEST(TapExec, MissingToolFails) {
    ExecLab lab;
    // Without the file the child still starts and only its execve fails. It then exits with 255,
    // so the caller sees an ordinary failing exit code and the log holds both messages.
    std::filesystem::remove(lab.dir + "/qubrix-tap-config");
    const RunResult r = lab.exec({"tap3", "1", "-", "203.0.113.7", "24", "0", "1", "both"});
    EXPECT_EQ(value(r.out, "rc"), "-1");
    EXPECT_EQ(value(r.out, "fds_after"), value(r.out, "fds_before"));
    EXPECT_NE(r.err.find("execve failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("child process failed with exit code: 255"), std::string::npos) << r.err;
}

TEST(TapExec, FailedOpeningIsAResultNotAnException) {
    ExecLab lab;
    lab.file("exit-codes", "2");
    const RunResult r = runProgram({lab.probe, "open", "tap3", "203.0.113.7", "24", "-"}, false);
    // The probe reports the empty stream and ends normally: nothing was thrown.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(value(r.out, "open"), "0");
    EXPECT_NE(r.err.find("openVTap: allocating new TAP interface through qubrix-tap-config failed, exiting"),
              std::string::npos)
        << r.err;
    // The text describes the interface that was asked for. No MTU or MAC was given on the command
    // line, so it shows 1500 and an empty MAC.
    EXPECT_NE(r.err.find("TAP interface is not open (tap3: mtu 1500\tinet 203.0.113.7/24;  mac .\n)"),
              std::string::npos)
        << r.err;
}

// What the tool says when it refuses reaches the caller of the opening (and
// the log), not the daemon's standard error, which is /dev/null.
TEST(TapExec, TheToolsRefusalIsTheReason) {
    // The reason is the tool's own message without its line end. A tool that says nothing gets a
    // fixed text pointing to the log, so the caller never has an empty reason.
    struct Case {
        const char* what;
        std::string said;
        std::string why;
    } cases[] = {
        {"its own message", "qubrix-tap-config: address on interface tap9 already: \"203.0.113.7\"\n",
         "qubrix-tap-config: address on interface tap9 already: \"203.0.113.7\""},
        {"silent", "", "qubrix-tap-config failed (see the log)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecLab lab;
        lab.file("exit-codes", "2");
        lab.file("say", c.said);
        const RunResult r = runProgram({lab.probe, "open", "tap3", "203.0.113.7", "24", "-"}, false);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(value(r.out, "why"), c.why) << r.out;
        if (!c.said.empty()) {
            // The log puts the tool's name before what it said. The message begins with that name
            // too, so the expected line holds it twice; the substr drops the final line end.
            EXPECT_NE(r.err.find("qubrix-tap-config: " + c.said.substr(0, c.said.size() - 1)), std::string::npos)
                << "logged\n" << r.err;
        }
    }
}
