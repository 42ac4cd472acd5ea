// Saves datums one after another into the store at argv[1] and prints
// "saved N" after each acknowledged save, until argv[2] saves or a kill.
// With argv[3] = B, saves in batches of B (group commit): "saved N" after
// each committed batch; after the last one it opens another batch, saves
// B more, prints "pending B" and waits to be killed without committing.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "JprClock.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

int main(int argc, char* argv[]) {
    if (argc != 3 && argc != 4) return 2;
    const int batch = argc == 4 ? std::stoi(argv[3]) : 0;
    std::string err;
    const auto store = qbxop::QopSqliteStore::open(argv[1], true, err);
    if (!store) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    const auto me = qoptest::identity("saver.test");
    qbxop::QopStoringPeer peer(store, me->refHITPtr());
    const std::string hostId = qoptest::hostIdOf(*me);
    const int n = std::stoi(argv[2]);
    auto saveOne = [&](int i) {
        const std::string d = qoptest::datum(*me, "durable-" + std::to_string(i), "value", i, 3600, qoptest::kT0);
        std::string fp;
        return peer.save(hostId, d, qoptest::kT0, fp) == 1;
    };
    if (batch == 0) {
        for (int i = 1; i <= n; ++i) {
            if (!saveOne(i)) return 1;
            std::printf("saved %d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    int i = 0;
    while (i < n) {
        if (!peer.beginBatch()) return 1;
        for (int k = 0; k < batch; ++k)
            if (!saveOne(++i)) return 1;
        if (!peer.commitBatch(qoptest::kT0)) return 1;
        std::printf("saved %d\n", i);
        std::fflush(stdout);
    }
    if (!peer.beginBatch()) return 1;
    for (int k = 0; k < batch; ++k)
        if (!saveOne(++i)) return 1;
    std::printf("pending %d\n", batch);
    std::fflush(stdout);
    for (;;) ::pause();
}
