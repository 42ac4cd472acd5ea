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
    // The system's client says that no lease came: worth another run.
    lab.file("say", "udhcpc: started, v1.36.1\nudhcpc: broadcasting discover\nudhcpc: no lease, failing\n");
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
    EXPECT_EQ(probe.text().find("REFUSED"), std::string::npos) << probe.text();
    EXPECT_NE(lab.log().find("DHCP client: udhcpc: no lease, failing"), std::string::npos) << lab.log();
}

// A run that our helpers refused (a lease outside the VIP ranges, one that
// another interface holds) is not run again: the refusal is told at once,
// in the helpers' words, which name the address and the ranges' file.
TEST(DhcpClient, ARefusalIsToldAtOnceAndNotRunAgain) {
    struct Case {
        const char* name;
        std::string said;
        std::string why;
    } cases[] = {
        {"outside the ranges",
         "udhcpc: lease of 203.0.113.77 obtained from 203.0.113.1\n"
         "qubrix-tap-config: address in no installed VIP range (/opt/qubrix/vip-ranges): \"203.0.113.77\"\n"
         "qubrix-dhcpc: the lease left no address on \"tap4\"\n",
         "the DHCP helper failed on tap4: qubrix-tap-config: address in no installed VIP range "
         "(/opt/qubrix/vip-ranges): \"203.0.113.77\"; qubrix-dhcpc: the lease left no address on \"tap4\""},
        {"held by another interface",
         "qubrix-tap-config: address on interface tap9 already: \"203.0.113.2\"\n",
         "the DHCP helper failed on tap4: qubrix-tap-config: address on interface tap9 already: \"203.0.113.2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DhcpLab lab;
        lab.file("exit-codes", "1 0");
        lab.file("say", c.said);
        JprTestHelperProc probe(lab.argv("tap4"), false);
        ASSERT_FALSE(probe.waitLine("STARTED").empty());
        EXPECT_EQ(probe.waitLine("REFUSED "), "REFUSED " + c.why) << probe.text();
        probe.closeInput();
        EXPECT_FALSE(probe.waitLine("STOPPED").empty());
        EXPECT_EQ(probe.wait(), 0);
        EXPECT_EQ(countOf(lab.record(), "run\n"), 1u) << "run again after a refusal";
        EXPECT_EQ(lab.log().find("next run in"), std::string::npos) << lab.log();
    }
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
