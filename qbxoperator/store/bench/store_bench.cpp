// Figures of the datum store alone (no signature checks): saves and loads
// per second with 200-byte datums, the process's RSS with 100,000 datums
// stored, and loading one key that holds 100 datums (store read and the
// answer's parameters). The saves and loads also on the shared store, on a
// private PostgreSQL cluster of this run (fsync on, over TCP on 127.0.0.1):
// the two back ends' figures side by side ("/sqlite", "/postgres"). Saves
// alone and in groups of 32 (one commit per group), and what a save is
// decided on with a putter of many rows. Run pinned:
// taskset -c 2 qopstore_bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <limits>

#include "JprBenchMain.h"
#include "JprCrypto.h"
#include "QopLoad.h"
#include "QopPgCluster.h"
#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;

namespace {

// A row of a 200-byte value under key; the fingerprint made unique by i.
QopRow row(const std::string& key, int i) {
    static const auto me = identity("bench.test");
    static const std::string hostId = hostIdOf(*me);
    static const std::string tlv = datum(*me, "bench", std::string(200, 'v'), 1, 3600);
    QopRow r;
    r.key = key;
    const std::string n = std::to_string(i);
    r.fingerprint = *jelvan::JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(n.data()), n.size());
    r.pnvk = static_cast<std::uint32_t>(i);
    r.putter = hitOf(*me);
    r.nonce = i;
    r.ctimeUs = kT0;
    r.ttl = 3600;
    r.expiryUs = kT0 + 3600000000LL;
    r.datum = tlv;
    r.creator = hostId;
    return r;
}

QopSqliteStore::Ptr freshStore(const std::string& name) {
    std::string err;
    return QopSqliteStore::open(freshDir(name) + "/store.db", true, err);
}

enum Backend { kSqlite = 0, kPostgres = 1 };

// A fresh store of the back end (empty on PostgreSQL: state.SkipWithError).
QopStore::Ptr freshStore(Backend backend, const std::string& name, benchmark::State& state) {
    if (backend == kSqlite) return freshStore(name);
    QopPgCluster& pg = QopPgCluster::shared();
    std::string err, conninfo;
    QopStore::Ptr store;
    if (pg.ok() && pg.createDatabase(name, conninfo, err)) store = QopPgStore::open(conninfo, true, err);
    if (!store) state.SkipWithError((pg.ok() ? err : pg.why()).c_str());
    return store;
}

const char* backendLabel(Backend b) { return b == kSqlite ? "sqlite" : "postgres"; }

void BM_Save(benchmark::State& state) {
    const auto backend = static_cast<Backend>(state.range(0));
    const int group = static_cast<int>(state.range(1));
    auto store = freshStore(backend, "bench_save_" + std::to_string(group), state);
    if (!store) return;
    int i = 0;
    for (auto _ : state) {
        // One commit per group: a batch whose applies are savepoints.
        if (group > 1 && !store->beginBatch()) state.SkipWithError("begin failed");
        for (int k = 0; k < group; ++k, ++i) {
            QopChange c;
            c.insert = row("key-" + std::to_string(i), i);
            if (!store->apply(c)) state.SkipWithError("apply failed");
        }
        if (group > 1 && !store->commitBatch()) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * group);
    state.SetLabel(backendLabel(backend));
}
BENCHMARK(BM_Save)->ArgsProduct({{kSqlite, kPostgres}, {1, 32}})->ArgNames({"pg", "group"})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
    const auto backend = static_cast<Backend>(state.range(0));
    auto store = freshStore(backend, "bench_load", state);
    if (!store) return;
    std::vector<QopChange> all;
    for (int i = 0; i < 10000; ++i) {
        QopChange c;
        c.insert = row("key-" + std::to_string(i), i);
        all.push_back(c);
    }
    if (!store->applyAll(all)) state.SkipWithError("fill failed");
    int i = 0;
    for (auto _ : state) {
        std::vector<QopRow> rows;
        store->loadKey("key-" + std::to_string((i++ * 7919) % 10000), rows);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(backendLabel(backend));
}
BENCHMARK(BM_Load)->Arg(kSqlite)->Arg(kPostgres)->ArgName("pg")->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a save is decided on in the embedded store (the key's rows, the
// putter's and the key's counts) when the putter already keeps
// state.range(0) rows: the putter's count is the part that grew with them.
void BM_DecideWithPutterRows(benchmark::State& state) {
    const int kept = static_cast<int>(state.range(0));
    auto store = freshStore("bench-decide-" + std::to_string(kept));
    std::vector<QopChange> all;
    for (int i = 0; i < kept; ++i) {
        QopChange c;
        c.insert = row("key-" + std::to_string(i), i);
        all.push_back(c);
    }
    if (!store->applyAll(all)) state.SkipWithError("fill failed");
    const std::string putter = row("key", 0).putter;
    int i = 0;
    for (auto _ : state) {
        std::vector<QopRow> rows;
        QopCounts counts;
        if (!store->loadForSave("key-" + std::to_string(i++ % kept), putter, rows, counts))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(counts);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecideWithPutterRows)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return -1;
}

void BM_SaveOneDatum(benchmark::State& state) {
    auto store = freshStore("bench-save");
    int i = 0;
    for (auto _ : state) {
        QopChange c;
        c.insert = row("key-" + std::to_string(i), i);
        ++i;
        if (!store->apply(c)) state.SkipWithError("apply failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveOneDatum)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LoadOneKey(benchmark::State& state) {
    auto store = freshStore("bench-load");
    std::vector<QopChange> all;
    for (int i = 0; i < 10000; ++i) {
        QopChange c;
        c.insert = row("key-" + std::to_string(i), i);
        all.push_back(c);
    }
    store->applyAll(all);
    int i = 0;
    for (auto _ : state) {
        std::vector<QopRow> rows;
        store->loadKey("key-" + std::to_string((i++ * 7919) % 10000), rows);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadOneKey)->Unit(benchmark::kMicrosecond);

void BM_LoadKeyWith100Datums(benchmark::State& state) {
    auto store = freshStore("bench-100");
    std::vector<QopChange> all;
    for (int i = 0; i < 100; ++i) {
        QopChange c;
        c.insert = row("topic", i);
        all.push_back(c);
    }
    store->applyAll(all);
    const std::string own(16, 'o');
    std::size_t params = 0;
    for (auto _ : state) {
        std::vector<QopRow> rows;
        store->loadKey("topic", rows);
        const QopLoadAnswer a = answerGet("tag1", std::string(16, '\0'), rows, own, kT0);
        params = a.params.size();
        benchmark::DoNotOptimize(a);
    }
    state.counters["params"] = static_cast<double>(params);
}
BENCHMARK(BM_LoadKeyWith100Datums)->Unit(benchmark::kMicrosecond);

void BM_RssWith100kDatums(benchmark::State& state) {
    for (auto _ : state) {
        const long before = rssKiB();
        auto store = freshStore("bench-rss");
        for (int b = 0; b < 100; ++b) {
            std::vector<QopChange> batch;
            for (int i = 0; i < 1000; ++i) {
                QopChange c;
                c.insert = row("key-" + std::to_string(b * 1000 + i), b * 1000 + i);
                batch.push_back(c);
            }
            store->applyAll(batch);
        }
        // Touch the whole index as loads would.
        for (int i = 0; i < 100000; i += 97) {
            std::vector<QopRow> rows;
            store->loadKey("key-" + std::to_string(i), rows);
        }
        state.counters["rows"] = static_cast<double>(store->rowCount());
        state.counters["rss_kib"] = static_cast<double>(rssKiB());
        state.counters["rss_growth_kib"] = static_cast<double>(rssKiB() - before);
    }
}
BENCHMARK(BM_RssWith100kDatums)->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor of the figures: one SHA-1 of 200 bytes (what every datum costs
// at least once), measured in the same run.
void BM_AnchorSha1Of200Bytes(benchmark::State& state) {
    const std::string v(200, 'v');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            jelvan::JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(v.data()), v.size()));
}
BENCHMARK(BM_AnchorSha1Of200Bytes);

}  // namespace

JPR_BENCHMARK_MAIN()
