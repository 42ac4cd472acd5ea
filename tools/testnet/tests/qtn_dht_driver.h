#pragma once
// One daemon's DHT side (the dht_stack program) on a machine of the test
// network, driven on its standard input: tagged commands, their tagged
// answers read from its output file. A light machine for saves, loads and
// pushes (a real daemon for each of 50 machines would measure the daemons).
// Used by the multi-node acceptance test and the store benchmark.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "JprStackLines.h"
#include "JprWaitFor.h"
#include "QtnTestNet.h"

namespace qtn {

class QtnDhtDriver {
public:
    // A stack stops its threads in well under a second.
    static constexpr int kQuitMs = 10000;

    // level: the stack's log level (500 logs every association's moves, which
    // link() reads; 300 for benchmarks, which wait for the first link only).
    QtnDhtDriver(QtnTestNet& net, std::size_t machine, const std::string& program, int level)
        : mOut(net.machine(machine).dir + "/dht_stack-" + std::to_string(++runs()) + ".out"),
          mLog(mOut.substr(0, mOut.size() - 4) + ".log") {
        // A stack that died must fail the test's commands, not end the test.
        ignoreBrokenPipes();
        mProc = net.startInMachine(machine,
                                   {program, "--domain", net.domainDirOf(machine) + "/midcfg.xml", "--port", "0",
                                    "--log", mLog, "--level", std::to_string(level)},
                                   false, true, mOut);
    }
    ~QtnDhtDriver() { stop(); }
    QtnDhtDriver(const QtnDhtDriver&) = delete;
    QtnDhtDriver& operator=(const QtnDhtDriver&) = delete;

    // The stack ends on "quit"; the process we hold waits for it inside the
    // machine's process namespace and ends with it.
    void stop() {
        if (mProc.pid <= 0) return;
        send("quit");
        closeFd(mProc.inFd);
        jelvan::testsupport::waitFor([&] { return !isRunning(mProc.pid); }, std::chrono::milliseconds(kQuitMs));
        stopProcess(mProc.pid, 1000);
        mProc.pid = -1;
    }
    // Its HIT once it said READY.
    bool ready(int ms) {
        if (mProc.pid <= 0 ||
            !jelvan::testsupport::waitFor([&] { return output().find("READY\n") != std::string::npos; },
                                          std::chrono::milliseconds(ms)))
            return false;
        std::istringstream is(output());
        for (std::string w; is >> w;) {
            if (w == "HIT" && is >> w) mHit = w;
        }
        return mHit.size() == 32;
    }
    const std::string& hit() const { return mHit; }
    std::string output() const { return readTextFile(mOut); }
    std::string log() const { return readTextFile(mLog); }
    bool send(const std::string& line) { return writeAll(mProc.inFd, line + "\n"); }

    // Links the node as a seed; waits for the association to be established
    // (level 500) or, with quiet, for the first link to enter the registry.
    bool link(const std::string& hit, const std::string& ip, int port, int ms, bool quiet = false) {
        const std::size_t before = quiet ? count("PIFSTATE 2 3") : established(hit);
        send("seed " + hit + " " + ip + " " + std::to_string(port));
        return jelvan::testsupport::waitFor([&] { return (quiet ? count("PIFSTATE 2 3") : established(hit)) > before; },
                                            std::chrono::milliseconds(ms));
    }
    // How many times an association with peer reached state 7.
    std::size_t established(const std::string& peer) const {
        return static_cast<std::size_t>(jelvan::testsupport::stackEstablishedCount(log(), peer));
    }
    // Sends "cmd tag args"; the words after "CMD tag " of its answer, empty
    // when none came within ms.
    std::vector<std::string> ask(const std::string& cmd, const std::string& args, int ms) {
        return answer(post(cmd, args), ms);
    }
    // Sends "cmd tag args" without waiting; the prefix its answer will have.
    std::string post(const std::string& cmd, const std::string& args) {
        std::string prefix;
        send(mTags.command(cmd, args, prefix));
        return prefix;
    }
    std::vector<std::string> answer(const std::string& prefix, int ms) const {
        std::vector<std::string> words;
        jelvan::testsupport::waitFor([&] { return lineStarting(prefix, words); }, std::chrono::milliseconds(ms));
        return words;
    }
    bool lineStarting(const std::string& prefix, std::vector<std::string>& words) const {
        return jelvan::testsupport::stackLineWords(output(), prefix, words);
    }
    // Lines that start with prefix.
    std::size_t count(const std::string& prefix) const {
        std::istringstream is(output());
        std::size_t n = 0;
        for (std::string l; std::getline(is, l);) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    static int status(const std::vector<std::string>& words) { return jelvan::testsupport::stackAnswerStatus(words); }

private:
    // Each stack writes files of its own: its output file is appended to,
    // and a later stack on the machine must not read an earlier one's answers.
    static int& runs() {
        static int n = 0;
        return n;
    }

    std::string mOut, mLog, mHit;
    Started mProc;
    jelvan::testsupport::JprStackTags mTags;
};

}  // namespace qtn
