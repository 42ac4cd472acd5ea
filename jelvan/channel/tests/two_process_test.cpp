// A master on 127.0.0.1 in this process and a slave in a child process
// (chan_peer): each learns the other's topics, messages go both ways in
// order, one local publication reaches each subscribed peer (the child and
// a slave in this process) exactly once, the monitor sees both ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JprLogCapture.h"
#include "bus_fixture.h"

extern char** environ;

using namespace jich;
using namespace jelvan;
using namespace chantest;

namespace {

class Child {
public:
    Child(std::uint16_t port, int asks) {
        const std::string portText = std::to_string(port), count = std::to_string(asks);
        char* argv[] = {const_cast<char*>(CHAN_PEER_PATH), const_cast<char*>(portText.c_str()),
                        const_cast<char*>(count.c_str()), nullptr};
        if (::posix_spawn(&mPid, CHAN_PEER_PATH, nullptr, nullptr, argv, environ) != 0) mPid = -1;
    }
    ~Child() {
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    bool started() const { return mPid > 0; }
    // The exit status, or -1 when it did not end within the deadline.
    int waitExit(int timeoutMs = 60000) {
        int status = 0;
        const bool ended = waitFor(
            [&] {
                const pid_t r = ::waitpid(mPid, &status, WNOHANG);
                return r == mPid;
            },
            std::chrono::milliseconds(timeoutMs));
        if (!ended) return -1;
        mReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t mPid = -1;
    bool mReaped = false;
};

TEST(TwoProcesses, MasterHereSlaveInAChild) {
    constexpr int kAsks = 200;
    constexpr int kStatuses = 100;
    Collector<std::string> asks, verdicts, localStatus, inProcessSlave;
    Bus master("master");
    std::uint16_t port = 0;
    ASSERT_TRUE(master.master(port));
    master.monitor();

    auto ms = master.subber();
    ms->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        auto p = Carrier<JchTkAsk>::getPayloadPtr(m);
        asks.add(p ? p->refText() : "?");
    });
    ms->subTopic<JchTkPing>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        auto p = Carrier<JchTkPing>::getPayloadPtr(m);
        verdicts.add(p ? p->refText() : "?");
    });
    ms->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        localStatus.add(Carrier<JchTkStatus>::getPayloadPtr(m)->refText());
    });

    // A second peer, in this process, also wants the statuses.
    Bus other("other slave");
    ASSERT_TRUE(other.slave(port));
    auto os = other.subber();
    os->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        inProcessSlave.add(Carrier<JchTkStatus>::getPayloadPtr(m)->refText());
    });
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 1; }, std::chrono::seconds(20)));

    Child child(port, kAsks);
    ASSERT_TRUE(child.started());
    // The master learns the child's topics before its first ask.
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkAnswer) == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 2; }, std::chrono::seconds(30)));

    ASSERT_TRUE(asks.waitSize(kAsks, 30000));
    const auto names = asks.items();
    for (int i = 0; i < kAsks; ++i) {
        ASSERT_EQ(names[i], "user" + std::to_string(i));
        master.pub->sendMsg<JchTkAnswer>(JchTkAnswer::create(i == 0, "c" + std::to_string(i)), SCOPE_GLOBAL);
    }
    std::vector<std::string> statuses;
    for (int k = 0; k < kStatuses; ++k) statuses.push_back("s" + std::to_string(k));
    statuses.push_back("bye");
    for (const auto& s : statuses)
        master.pub->sendMsg<JchTkStatus>(JchTkStatus::create(s), SCOPE_GLOBAL);

    ASSERT_TRUE(verdicts.waitSize(1, 30000));
    EXPECT_EQ(verdicts.items().front(), "ok " + std::to_string(kStatuses + 1)) << "the child's verdict";
    master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("ack"), SCOPE_GLOBAL);
    EXPECT_EQ(child.waitExit(), 0);

    ASSERT_TRUE(inProcessSlave.waitSize(statuses.size() + 1));
    ASSERT_TRUE(localStatus.waitSize(statuses.size() + 1));
    statuses.push_back("ack");
    EXPECT_EQ(inProcessSlave.items(), statuses) << "each once, in order";
    EXPECT_EQ(localStatus.items(), statuses);

    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 2 && master.count(CONN_CLOSED) == 1; },
                        std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkAnswer) == 0; }, std::chrono::seconds(20)))
        << "the child's bridge withdrew";
}

}  // namespace

namespace {

// A child master that may open only two more descriptors: the third
// connection cannot be accepted, the error is logged, and accepting resumes
// (about a second later) once a descriptor is free again.
TEST(TwoProcesses, AcceptErrorsPauseAcceptingAndItResumes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks open descriptors (a pipe to probe memory);
    // in a process that has none left they misfire.
    GTEST_SKIP() << "needs a process without sanitizers";
#endif
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>(CHAN_PEER_PATH), const_cast<char*>("--master-fd-headroom"),
                    const_cast<char*>("2"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, CHAN_PEER_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    // Everything the child writes, collected as it comes.
    std::mutex lock;
    std::string stdoutText, stderrText;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = ::read(p[i].fd, buf, sizeof(buf));
                if (n <= 0) continue;
                std::lock_guard<std::mutex> l(lock);
                (i == 0 ? stdoutText : stderrText).append(buf, static_cast<std::size_t>(n));
            }
        }
    });
    // Whatever fails below, the reader stops and the child goes.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        stop = true;
        if (reader.joinable()) reader.join();
        if (::testing::Test::HasFailure()) ADD_FAILURE() << "the child wrote:\n" << stdoutText << stderrText;
    }};
    auto has = [&](std::string& text, const std::string& needle) {
        std::lock_guard<std::mutex> l(lock);
        return text.find(needle) != std::string::npos;
    };

    std::uint16_t port = 0;
    ASSERT_TRUE(waitFor([&] { return has(stdoutText, "\n"); }, std::chrono::seconds(20)));
    {
        std::lock_guard<std::mutex> l(lock);
        port = static_cast<std::uint16_t>(std::stoi(stdoutText.substr(stdoutText.find("port ") + 5)));
    }
    const std::size_t dumpFrame = 8 + 50;  // the remote subscribe of the ask topic
    auto first = std::make_unique<RawClient>(port);
    RawClient second(port);
    ASSERT_EQ(first->recvExactly(dumpFrame).size(), dumpFrame);
    ASSERT_EQ(second.recvExactly(dumpFrame).size(), dumpFrame);
    RawClient third(port);  // waits in the listen queue
    ASSERT_TRUE(third.connected());
    ASSERT_TRUE(waitFor([&] { return has(stderrText, "TODO: handle error case of Too many open files (24) !!!."); },
                        std::chrono::seconds(20)));

    first.reset();  // the master's bridge ends and frees its descriptor
    EXPECT_EQ(third.recvExactly(dumpFrame).size(), dumpFrame) << "accepting resumed";

    ::close(in[1]);
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid = -1;
    stop = true;
    reader.join();
    ::close(out[0]);
    ::close(err[0]);
}

}  // namespace
