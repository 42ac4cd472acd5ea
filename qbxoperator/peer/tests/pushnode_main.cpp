// A node over a store that a test kills with -9 at a chosen instant.
//
// pushnode STORE TOPIC BEFORE AFTER: a node over a shared store that dies
// between its commits and the pushes they make. STORE: a SQLite file, or a
// PostgreSQL connection string (it holds a '='); BEFORE and AFTER: how many
// publications it saves before and after its last heartbeat. It beats into
// the registry at the tests' time, saves the first ones and works out their
// pushes (printing "saved N" after each), beats once more, saves the others
// without working them out ("saved N" once each is acknowledged), prints
// "done" and waits to be killed.
//
// pushnode STORE TOPIC N 0 alone: the one node of its store instead (no
// registry, no feed): it saves every publication in a batch of its own, as
// the running node does, printing "node HEX" (its HIT) first and "saved N"
// once each is acknowledged, and prints "done".
//
// pushnode STORE TOPIC N 0 lone-saves: the one node of its store saving
// each publication on its own, outside any batch, as the node saves its own
// datums; it prints "node HEX", then "saved N" for each but the last, and
// stops at the last one's commit, before its pushes are queued, printing
// "fault saves-committed".
//
// pushnode STORE take MACHINE: a node over a shared store that reaches the
// machine (32 hexadecimal digits) and takes the pushes other nodes hand it;
// it prints "node HEX" and "ready" once it beat and read the feed, then
// follows the feed until it has read pushes handed to it, where it stops
// before they are kept anywhere else, printing "fault pushes-taken".
//
// Stopped at a fault it waits to be killed, as it does after "done".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QopConstants.h"
#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void waitForTheKill() {
    for (;;) ::pause();
}

void sayNode(const jelvan::JipHIT& hit) {
    std::string hex;
    char b[3];
    for (std::size_t i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02x", hit.data()[i]);
        hex += b;
    }
    say("node " + hex);
}

// The fault hook: at the named point (the count-th time it is passed), a
// line, then the node's thread stays there until the kill.
qbxop::QopStoringPeer::FaultHook stopAt(const std::string& point, int count = 1) {
    return [point, count, passed = 0](const char* at) mutable {
        if (point != at || ++passed < count) return;
        say("fault " + point);
        waitForTheKill();
    };
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5 && argc != 6) return 2;
    const std::string where = argv[1], topic = argv[2];
    std::string err;
    qbxop::QopStore::Ptr store;
    if (where.find('=') != std::string::npos) store = qbxop::QopPgStore::open(where, false, err);
    else store = qbxop::QopSqliteStore::open(where, false, err);
    if (!store) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    const auto node = qoptest::identity("pushnode.test");
    qbxop::QopStoringPeer peer(store, node->refHITPtr());
    if (topic == "take") {
        const std::string hex = argv[3];
        if (hex.size() != 32) return 2;
        std::string machine;
        for (std::size_t b = 0; b < 16; ++b)
            machine.push_back(static_cast<char>(std::stoi(hex.substr(2 * b, 2), nullptr, 16)));
        sayNode(*node->refHITPtr());
        peer.joinCluster(6000000);
        if (!peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0) || !peer.publishLinks({machine}) ||
            peer.followFeed(qoptest::kT0) < 0)
            return 1;
        peer.setFaultHook(stopAt(qbxop::kFaultPushesTaken));
        say("ready");
        // The node's tick: told by the shared store, every 50 ms otherwise.
        for (;;) {
            pollfd p{store->notifyFd(), POLLIN, 0};
            ::poll(&p, p.fd >= 0 ? 1 : 0, 50);
            store->drainNotifications();
            if (!peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0) || peer.followFeed(qoptest::kT0) < 0) return 1;
        }
    }
    if (argc != 5 && argc != 6) return 2;
    const std::string mode = argc == 6 ? argv[5] : "";
    const int before = std::stoi(argv[3]), after = std::stoi(argv[4]);
    const auto publisher = qoptest::identity("publisher.test");
    const std::string hostId = qoptest::hostIdOf(*publisher);
    const auto publication = [&](int i) {
        return qoptest::datum(*publisher, "%TP$" + topic, "p" + std::to_string(i), i, 600, qoptest::kT0);
    };
    if (mode == "alone" || mode == "lone-saves") {
        const bool lone = mode == "lone-saves";
        sayNode(*node->refHITPtr());
        if (lone) peer.setFaultHook(stopAt(qbxop::kFaultSavesCommitted, before + after));
        for (int i = 1; i <= before + after; ++i) {
            std::string fp;
            if (lone) {
                if (peer.save(hostId, publication(i), qoptest::kT0, fp) != 1) return 1;
            } else if (!peer.beginBatch() || peer.save(hostId, publication(i), qoptest::kT0, fp) != 1 ||
                       !peer.commitBatch(qoptest::kT0)) {
                return 1;
            }
            say("saved " + std::to_string(i));
        }
        say("done");
        waitForTheKill();
    }
    if (!mode.empty()) return 2;
    // As the running node: heartbeats six seconds apart make it dead.
    peer.joinCluster(6000000);
    if (!peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0) || !peer.publishLinks({}) ||
        peer.followFeed(qoptest::kT0) < 0)
        return 1;
    for (int i = 1; i <= before + after; ++i) {
        std::string fp;
        if (peer.save(hostId, publication(i), qoptest::kT0, fp) != 1) return 1;
        if (i <= before && peer.followFeed(qoptest::kT0) < 0) return 1;
        if (i == before && !peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0)) return 1;
        say("saved " + std::to_string(i));
    }
    say("done");
    waitForTheKill();
}
