// The DHCP client's runs of its helper, with the recorder in the helper's
// place: the argument vector and empty environment, a failed run retried
// after the logged pause until one succeeds, and a run in progress ended
// when the client goes.
#include <gtest/gtest.h>

#include <fstream>

#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JviTestRun.h"

using namespace jelvan;
using jelvan::testsupport::JprTestHelperProc;

namespace {

struct DhcpLab {
    std::string dir = testsupport::JprTestDir::fresh("dhcp");
    std::string probe = dir + "/vtapio_probe";
    std::string logPath = dir + "/probe.err";
    DhcpLab() {
        std::filesystem::copy_file(QBX_VTAPIO_PROBE, probe);
        std::filesystem::copy_file(QBX_VTAPIO_RECORDER, dir + "/qubrix-dhcpc");
    }
    void file(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
    std::string record() const { return testsupport::readFile(dir + "/record"); }
    std::string log() const { return testsupport::readFile(logPath); }
    // The probe with its log (standard error) in a file.
    std::vector<std::string> argv(const std::string& name) const {
        return {"/bin/sh", "-c", "exec \"$0\" dhcp \"$1\" 2>\"$2\"", probe, name, logPath};
    }
};

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(DhcpClient, FailedRunsAreRetriedUntilOneSucceeds) {
    DhcpLab lab;
    lab.file("exit-codes", "1 1 0");
    JprTestHelperProc probe(lab.argv("tap4"), false);
    ASSERT_FALSE(probe.waitLine("STARTED").empty());
    ASSERT_TRUE(testkit::waitFor([&] { return lab.log().find("set a lease on tap4") != std::string::npos; },
                                 std::chrono::seconds(60)))
        << lab.log();
    const std::string log = lab.log();
    EXPECT_NE(log.find("failed (exit code 1); next run in 1000 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("failed (exit code 1); next run in 2000 ms"), std::string::npos) << log;
    const std::string rec = lab.record();
    EXPECT_EQ(countOf(rec, "run\n"), 3u);
    // Each run: the helper's path and the name alone, and no environment.
    EXPECT_EQ(countOf(rec, "run\narg=" + lab.dir + "/qubrix-dhcpc\narg=tap4\nstdout="), 3u) << rec;
    probe.closeInput();
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(countOf(lab.record(), "run\n"), 3u);  // no run after the success
}

TEST(DhcpClient, GoingEndsTheRunInProgress) {
    DhcpLab lab;
    lab.file("block", "");
    JprTestHelperProc probe(lab.argv("tap4"), false);
    ASSERT_FALSE(probe.waitLine("STARTED").empty());
    ASSERT_TRUE(
        testkit::waitFor([&] { return lab.record().find("blocking") != std::string::npos; }, std::chrono::seconds(60)));
    probe.closeInput();
    EXPECT_FALSE(probe.waitLine("STOPPED").empty());
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_NE(lab.record().find("term"), std::string::npos);
    EXPECT_EQ(countOf(lab.record(), "run\n"), 1u);
}
