// A node over a shared store that dies between its commits and the pushes
// they make. argv[1]: the store (a SQLite file, or a PostgreSQL connection
// string: it holds a '='); argv[2]: the topic; argv[3] and argv[4]: how many
// publications it saves before and after its last heartbeat. It beats into
// the registry at the tests' time, saves the first ones and works out their
// pushes (printing "saved N" after each), beats once more, saves the others
// without working them out ("saved N" once each is acknowledged), prints
// "done" and waits to be killed. With a fifth argument "alone" it is the one
// node of its store instead (no registry, no feed): it saves every
// publication in a batch of its own, as the running node does, printing
// "node HEX" (its HIT) first and "saved N" once each is acknowledged, and
// prints "done".
#include <unistd.h>

#include <cstdio>
#include <string>

#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) return 2;
    const std::string where = argv[1], topic = argv[2];
    const bool alone = argc == 6 && std::string(argv[5]) == "alone";
    const int before = std::stoi(argv[3]), after = std::stoi(argv[4]);
    std::string err;
    qbxop::QopStore::Ptr store;
    if (where.find('=') != std::string::npos) store = qbxop::QopPgStore::open(where, false, err);
    else store = qbxop::QopSqliteStore::open(where, false, err);
    if (!store) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    const auto node = qoptest::identity("pushnode.test");
    const auto publisher = qoptest::identity("publisher.test");
    qbxop::QopStoringPeer peer(store, node->refHITPtr());
    const std::string hostId = qoptest::hostIdOf(*publisher);
    if (alone) {
        std::printf("node ");
        for (std::size_t b = 0; b < 16; ++b) std::printf("%02x", node->refHITPtr()->data()[b]);
        std::printf("\n");
        for (int i = 1; i <= before + after; ++i) {
            const std::string d =
                qoptest::datum(*publisher, "%TP$" + topic, "p" + std::to_string(i), i, 600, qoptest::kT0);
            std::string fp;
            if (!peer.beginBatch() || peer.save(hostId, d, qoptest::kT0, fp) != 1 || !peer.commitBatch(qoptest::kT0))
                return 1;
            std::printf("saved %d\n", i);
            std::fflush(stdout);
        }
        std::printf("done\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    // As the running node: heartbeats six seconds apart make it dead.
    peer.joinCluster(6000000);
    if (!peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0) || !peer.publishLinks({}) ||
        peer.followFeed(qoptest::kT0) < 0)
        return 1;
    for (int i = 1; i <= before + after; ++i) {
        const std::string d =
            qoptest::datum(*publisher, "%TP$" + topic, "p" + std::to_string(i), i, 600, qoptest::kT0);
        std::string fp;
        if (peer.save(hostId, d, qoptest::kT0, fp) != 1) return 1;
        if (i <= before && peer.followFeed(qoptest::kT0) < 0) return 1;
        if (i == before && !peer.heartbeat(qbxop::QopNodeEntry(), qoptest::kT0)) return 1;
        std::printf("saved %d\n", i);
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
