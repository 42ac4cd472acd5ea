// The machines of the test network hold nothing of the tool or of each
// other: each machine's first process keeps only its own pipe, so closing
// the tool's end of that pipe ends that machine, whatever else still runs.
// Needs root (skipped without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnLab.h"
#include "QtnOs.h"

using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

namespace {

// A machine's init only mounts two file systems and waits; this bounds one
// that does not end.
const int kMachineEndMs = scaledMs(60000);

std::string linkOf(int fd) {
    char buf[256];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

pid_t parentOf(pid_t pid) {
    const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return -1;
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

bool endsWithin(pid_t pid, int ms) {
    return waitWithinMs([&] { return !isRunning(pid); }, ms);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + " ";
    return out;
}

class Machines : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        lab = std::make_unique<QtnLab>("qm" + std::to_string(::getpid()));
        if (!lab->open()) JPR_SKIP_NO_NAMESPACES(lab->why());
        for (int host = 2; host <= 4; ++host) {
            const std::string ns = lab->addHost(host, "m" + std::to_string(host));
            ASSERT_FALSE(ns.empty()) << lab->why();
            names.push_back(ns);
            inits.push_back(startMachineInit(ns));
            ASSERT_GT(inits.back().pid, 0) << "machine " << host;
            waiters.push_back(parentOf(inits.back().pid));
            pipes.push_back(linkOf(inits.back().inFd));
            ASSERT_EQ(pipes.back().rfind("pipe:", 0), 0u) << pipes.back();
        }
    }
    void TearDown() override {
        for (Started& m : inits) closeFd(m.inFd);
        for (const pid_t w : waiters) stopProcess(w, 1000);
        if (lab) lab->teardown();
    }

    std::unique_ptr<QtnLab> lab;
    std::vector<std::string> names;  // hosts 2, 3, 4
    std::vector<Started> inits;
    std::vector<pid_t> waiters;      // the tool's children that wait for them
    std::vector<std::string> pipes;  // the tool's end of each machine's pipe

    // Where a process holds one of the machines' pipes.
    void expectNoMachinePipe(pid_t pid, const std::string& who) {
        for (const std::string& fd : descriptorsOf(pid)) {
            EXPECT_EQ(std::count(pipes.begin(), pipes.end(), fd), 0) << who << " holds a machine's pipe: " << fd;
        }
    }
};

TEST_F(Machines, EachInitHoldsOnlyItsOwnPipe) {
    for (std::size_t i = 0; i < inits.size(); ++i) {
        // The init, and the process that waits for it in the tool's namespaces.
        EXPECT_EQ(descriptorsOf(inits[i].pid), std::vector<std::string>{pipes[i]}) << "init of machine " << i;
        ASSERT_GT(waiters[i], 1);
        expectNoMachinePipe(waiters[i], "the waiter of machine " + std::to_string(i));
    }
}

TEST_F(Machines, AProgramInAMachineHoldsNothingOfTheOthers) {
    Placement where;
    where.machineInit = inits[1].pid;
    where.stdinPipe = true;
    Started cat = startProgram({"cat"}, where);
    ASSERT_GT(cat.pid, 0);
    // The tool's child waits for the program, which runs as its child in the
    // machine's process namespace: neither keeps a pipe of the machines.
    auto runningCat = [&] {
        for (const pid_t pid : processesInMachine(inits[1].pid)) {
            if (readTextFile("/proc/" + std::to_string(pid) + "/comm") == "cat\n") return pid;
        }
        return pid_t(-1);
    };
    pid_t inMachine = -1;
    waitWithinMs([&] { return (inMachine = runningCat()) > 0; }, kMachineEndMs);
    ASSERT_GT(inMachine, 0) << "cat did not start in the machine";
    expectNoMachinePipe(cat.pid, "the waiter");
    expectNoMachinePipe(inMachine, "cat");
    // Ending the machine ends the program in it.
    closeFd(inits[1].inFd);
    EXPECT_TRUE(endsWithin(inits[1].pid, kMachineEndMs));
    EXPECT_TRUE(endsWithin(cat.pid, kMachineEndMs));
    closeFd(cat.inFd);
}

// What namespace ns holds about host to's address: "" when nothing.
std::string neighbourEntry(const std::string& ns, int to) {
    std::string out =
        runCommand({"ip", "-n", ns, "neigh", "show", QtnLab::addressOf(to), "dev", "eth0"}, "", 20000).output;
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

TEST_F(Machines, ServersAreNeighboursOutsideTheSharedTable) {
    // Host 2 serves hosts 3 and 4: both ways the entries are permanent, so a
    // full neighbour table (one for all namespaces) cannot refuse them.
    ASSERT_TRUE(lab->pinNeighbours({2})) << lab->why();
    const std::string pinned2 = QtnLab::addressOf(2) + " lladdr " + QtnLab::macOf(2) + " PERMANENT";
    EXPECT_EQ(neighbourEntry(names[1], 2), pinned2);
    EXPECT_EQ(neighbourEntry(names[2], 2), pinned2);
    EXPECT_EQ(neighbourEntry(names[0], 3), QtnLab::addressOf(3) + " lladdr " + QtnLab::macOf(3) + " PERMANENT");
    EXPECT_EQ(neighbourEntry(names[0], 4), QtnLab::addressOf(4) + " lladdr " + QtnLab::macOf(4) + " PERMANENT");
    // Hosts that are no server's are left to the kernel.
    EXPECT_EQ(neighbourEntry(names[1], 4), "");
    // The pinned addresses are the hosts' own: the path carries packets. A
    // pinned entry sends at once, with no ARP exchange to hold the packet
    // while a link just made comes up, so ping asks again until an answer
    // comes (-w) rather than counting a first packet lost on the way.
    const CommandResult ping = runCommand(
        {"ip", "netns", "exec", names[1], "ping", "-c", "1", "-i", "0.2", "-w", "10", QtnLab::addressOf(2)}, "", 30000);
    EXPECT_EQ(ping.status, 0) << ping.output;
}

TEST_F(Machines, ClosingTheToolsEndEndsEachMachineWhileTheOthersRun) {
    // The first machine made, whose pipe the later ones would have inherited.
    for (std::size_t i = 0; i < inits.size(); ++i) {
        closeFd(inits[i].inFd);
        EXPECT_TRUE(endsWithin(inits[i].pid, kMachineEndMs)) << "machine " << i << " still runs; it holds "
                                                             << joined(descriptorsOf(inits[i].pid));
        for (std::size_t j = i + 1; j < inits.size(); ++j) EXPECT_TRUE(isRunning(inits[j].pid)) << "machine " << j;
    }
}

}  // namespace
