// Registry figures at 10,000 and 100,000 members: insert, erase, the next hop
// toward a random HIT, a peer's 7-leaf set, this host's leaf set and the 3
// replica candidates. The anchor is a std::set find over the same number of
// 16-byte keys, measured in the same run: report each figure as a ratio to it.
//   taskset -c 2 build/jelvan/dhtroute/bench/registry_bench
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "JdhKadstry.h"
#include "JprBenchMain.h"
#include "JprCrypto.h"
#include "JprLog.h"

using namespace jelvan;

namespace {

// Times registry operations against a plain std::set lookup over the same member keys. Each
// benchmark takes its size from the argument, fetches the Fixture for that size before its timed
// loop, and then works on the registry held there. Membership is shared state: the insert and
// erase benchmarks add and remove only the spare nodes and must take them all out again, or every
// later benchmark of that size would measure a larger registry.
class BenchNode : public JdhPeerNode {
public:
    explicit BenchNode(const JipHIT::ConstPtr& h) : mHIT(h) {}
    const JipHIT::ConstPtr& refHITPtr() const override { return mHIT; }
    // Each peer counts as directly connected, so a search that filters on this never has to walk
    // past one.
    bool isDCNode() const override { return true; }

private:
    JipHIT::ConstPtr mHIT;
};

struct NoSignals : JdhSignals {
    int post4DhtSignal(JoinSignalType) override { return 0; }
    int post2setPifState(int) override { return 0; }
};

// A member keeps 112 random bits behind two fixed bytes, so members first differ from each other
// at bit 16 or later. Other HITs are random in all 128 bits and share those two bytes about once
// in 65536 draws.
JipHIT::ConstPtr randomHIT(std::mt19937_64& rng, bool member) {
    std::uint8_t b[16];
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    if (member) {
        b[0] = 0x80;
        b[1] = 0xA1;
    }
    return JipHIT::create(b);
}

// One registry per size, filled once and shared by the benchmarks.
struct Fixture {
    // Seeding with the size makes members, targets and spares the same in every run; the own
    // identity is not drawn from this generator.
    explicit Fixture(std::size_t n) : rng(n) {
        JprLog::instance().setLogLevel(JLL_ERROR);
        JprCrypto::setupOpenSSL();
        me = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "bench" + std::to_string(n) + ".test");
        reg = JdhKadstry::create(JpsThread::srefNullThrdPtr(), nullptr, std::make_shared<NoSignals>(), {me});
        for (std::size_t i = 0; i < n; ++i) {
            auto node = std::make_shared<BenchNode>(randomHIT(rng, true));
            // Only accepted nodes are recorded, which keeps the anchor's key set in step with the
            // registry.
            if (reg->addUpNode(node)) {
                members.push_back(node);
                keys.insert(node->refHITPtr()->bytes());
            }
        }
        for (int i = 0; i < 4096; ++i) targets.push_back(randomHIT(rng, false));
        for (int i = 0; i < 10000; ++i) spare.push_back(std::make_shared<BenchNode>(randomHIT(rng, true)));
    }
    std::mt19937_64 rng;
    JipMyHostID::ConstPtr me;
    JdhKadstry::Ptr reg;
    std::vector<JdhPeerNode::Ptr> members;
    std::vector<JdhPeerNode::Ptr> spare;
    std::vector<JipHIT::ConstPtr> targets;
    std::set<std::array<std::uint8_t, 16>> keys;
};

Fixture& fixture(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Fixture>> made;
    // A first request leaves an empty slot here, which the next line fills. Later calls, including
    // the library's repeated runs of one benchmark, reuse the fixture.
    auto& f = made[n];
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
}

void Anchor_SetFind(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 4096 targets: 4095 is followed by 0.
        benchmark::DoNotOptimize(f.keys.find(f.targets[i++ & 4095]->bytes()));
    }
}

// The registry grows while this runs: at size 10,000 a full batch of spares takes it to about
// 20,000 members, so the figure is an average over that range.
void Registry_Insert(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reg->addUpNode(f.spare[i]));
        if (++i == f.spare.size()) {
            state.PauseTiming();
            // Without emptying the batch, the next round would offer nodes that are already
            // present. The pause keeps this out of the figure.
            for (const auto& n : f.spare) f.reg->removeDownNode(n);
            i = 0;
            state.ResumeTiming();
        }
    }
    // Takes out the unfinished batch: after 25,000 iterations i is 5,000, so spares 0 to 4,999 go.
    for (std::size_t k = 0; k < i; ++k) f.reg->removeDownNode(f.spare[k]);
}

void Registry_Erase(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (const auto& n : f.spare) f.reg->addUpNode(n);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reg->removeDownNode(f.spare[i]));
        if (++i == f.spare.size()) {
            state.PauseTiming();
            for (const auto& n : f.spare) f.reg->addUpNode(n);
            i = 0;
            state.ResumeTiming();
        }
    }
    // Spares below i are already erased; after 25,000 iterations 5,000 to 9,999 remain to be
    // removed.
    for (std::size_t k = i; k < f.spare.size(); ++k) f.reg->removeDownNode(f.spare[k]);
}

void Registry_NextHop(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    JipHIT::ConstPtr my;
    for (auto _ : state) benchmark::DoNotOptimize(f.reg->ref_XClosest_NodePtr(*f.targets[i++ & 4095], true, my));
}

void Registry_DCNextHop(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    JipHIT::ConstPtr my;
    bool ownMet = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.reg->ref_XClosest_DCNodePtr(*f.targets[i++ & 4095], my, ownMet));
}

void Registry_PeerLeafSet7(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.reg->getPeerLeafSet(*f.targets[i++ & 4095], *f.me->refHITPtr()));
}

void Registry_MyLeafSet7(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(f.reg->getMyLeafSet(*f.me->refHITPtr()));
}

void Registry_Replicas3(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    // The trie is looked up once, outside the timed loop, so only the candidate listing is
    // measured. With 3 wanted and nearest subtrees of 1 and 5 elements, it takes the 1 whole, then
    // the 2 of the 5 closest to the target.
    const auto& trie = *f.reg->ref_XClosest_KTriePtr(*f.me->refHITPtr());
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(trie.listNextXClosestElmKeyQsPtr4Rec(*f.targets[i++ & 4095], 3));
}

void Registry_RootTest(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.reg->isMERoot4KHIT(*f.targets[i++ & 4095]));
}

}  // namespace

// Expands to calls chained onto the registration, so each benchmark runs once per size, read back
// through state.range(0).
#define SIZES ->Arg(10000)->Arg(100000)
BENCHMARK(Anchor_SetFind) SIZES;
BENCHMARK(Registry_Insert) SIZES;
BENCHMARK(Registry_Erase) SIZES;
BENCHMARK(Registry_NextHop) SIZES;
BENCHMARK(Registry_DCNextHop) SIZES;
BENCHMARK(Registry_PeerLeafSet7) SIZES;
BENCHMARK(Registry_MyLeafSet7) SIZES;
BENCHMARK(Registry_Replicas3) SIZES;
BENCHMARK(Registry_RootTest) SIZES;

JPR_BENCHMARK_MAIN()
