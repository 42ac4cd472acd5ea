// Saves datums one after another into the store at argv[1] and prints
// "saved N" after each acknowledged save, until argv[2] saves or a kill.
#include <cstdio>
#include <string>

#include "JprClock.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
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
    for (int i = 1; i <= n; ++i) {
        const std::string d = qoptest::datum(*me, "durable-" + std::to_string(i), "value", i, 3600, qoptest::kT0);
        std::string fp;
        if (peer.save(hostId, d, qoptest::kT0, fp) != 1) return 1;
        std::printf("saved %d\n", i);
        std::fflush(stdout);
    }
    return 0;
}
