#pragma once
// A management-bus channel with its own connector thread and handler
// thread, torn down in the order the library needs: subscriptions withdrawn,
// channel released, then the threads.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JchChannel.h"
#include "JchTestMsgs.h"
#include "JpsThread.h"
#include "chan_test_util.h"

namespace chantest {

using Chan = jich::JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;
template <class P>
using Carrier = jich::JchMsgUsr<std::uint64_t, P>;

struct MonitorEvent {
    jich::ConnMonitorOpType op;
    jich::JchTcpEndpoint local;
    jich::JchTcpEndpoint remote;
};

class Bus {
public:
    explicit Bus(const std::string& name)
        : conn(jelvan::JpsThread::create(name + " conn")), handlers(jelvan::JpsThread::create(name + " handlers")) {}
    ~Bus() { close(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool master(std::uint16_t& port, const jich::JchMasterOptions& options = jich::JchMasterOptions()) {
        chan = onFreePort<Chan::Ptr>(
            [&](std::uint16_t p) { return Chan::createMaster("SCMsg Bus", conn, p, "127.0.0.1", options); }, port);
        return finish();
    }
    bool slave(std::uint16_t port) {
        chan = Chan::createSlave("Qubrix System Bus", conn, "127.0.0.1", port);
        return finish();
    }
    // Owned by the bus: a subscriber holds its channel, so nobody else may
    // keep one past close().
    Chan::Subber* subber() {
        auto s = Chan::createSubber(chan, handlers);
        subbers.push_back(s);
        return s.get();
    }
    // Registers a monitor that records into events; waits until the
    // registration ran on the connector's thread.
    void monitor() {
        auto mon = Chan::Monitor::create(handlers, [this](jich::ConnMonitorOpType op, jich::JchTcpEndpoint l,
                                                          jich::JchTcpEndpoint r) { events.add({op, l, r}); });
        ASSERT_EQ(chan->regConnMonitor(mon), 0);
        std::atomic<bool> ran{false};
        conn->post([&] { ran = true; });
        ASSERT_TRUE(waitFor([&] { return ran.load(); }, std::chrono::seconds(20)));
    }
    std::size_t count(jich::ConnMonitorOpType op) const {
        std::size_t n = 0;
        for (const auto& e : events.items()) n += e.op == op ? 1 : 0;
        return n;
    }
    void close() {
        for (auto& s : subbers) s->unsubAll();
        subbers.clear();
        pub.reset();
        std::weak_ptr<Chan> gone = chan;
        chan.reset();
        // The connector's thread may hold the channel for a moment (a bridge
        // routing or withdrawing as its peer goes); a subscriber kept by the
        // test holds it for good.
        waitFor([&] { return gone.expired(); }, std::chrono::seconds(5));
        if (!gone.expired() && conn) {
            // Its sockets would keep the connector's thread running for ever.
            ADD_FAILURE() << "the channel is still referenced after close()";
            conn->getIoService().stop();
        }
        if (conn) conn->join();
        if (handlers) handlers->join();
        conn.reset();
        handlers.reset();
    }

    std::shared_ptr<jelvan::JpsThread> conn;
    std::shared_ptr<jelvan::JpsThread> handlers;
    Chan::Ptr chan;
    std::shared_ptr<Chan::Pubber> pub;
    std::vector<std::shared_ptr<Chan::Subber>> subbers;
    Collector<MonitorEvent> events;

private:
    bool finish() {
        if (!chan) return false;
        pub = Chan::createPubber(chan);
        return true;
    }
};

// Closes a bus when it goes out of scope: declared after the locals that the
// bus's handlers write to, it stops the handlers before those locals end,
// also when an assertion leaves the test early.
class CloseOnExit {
public:
    explicit CloseOnExit(Bus& bus) : mBus(bus) {}
    ~CloseOnExit() { mBus.close(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    Bus& mBus;
};

// The TCP sockets of this process that listen (from /proc/net/tcp{,6} and
// the process's descriptors).
inline std::size_t countOwnListeners() {
    std::set<std::string> inodes;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(dir)) {
            char target[256];
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
            if (n <= 0) continue;
            const std::string t(target, static_cast<std::size_t>(n));
            if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(dir);
    }
    std::size_t listening = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream is(line);
            std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
            is >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
            if (st == "0A" && inodes.count(inode)) ++listening;
        }
    }
    return listening;
}

// Resident memory of this process in KiB.
inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace chantest
