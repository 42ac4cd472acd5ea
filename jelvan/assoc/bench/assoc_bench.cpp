// Base exchanges between two real association machines in one process,
// over the in-memory network of the tests (real R1 caches, DH group 3,
// RSA-1024 identities, puzzle K 5, suite 1):
//   taskset -c 2 build/jelvan/assoc/bench/assoc_bench
// BM_BaseExchange reports
//   exch_per_s       whole exchanges per second (both sides on this core)
//   responder_per_s  exchanges per second one responder completes: the
//                    responder's own CPU time (R1 answer, I2 check, R2)
// BM_AnchorResponderCrypto is the anchor of the same run: the public-key
// work one responder exchange cannot avoid, done by OpenSSL directly (one
// RSA-1024 signature check, one RSA-1024 signature, one 1536-bit modular
// exponentiation with a full-length exponent). responder_per_s divided by
// its anchor_per_s says how close the responder comes to that floor.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "AssocSimKit.h"
#include "JprBenchMain.h"

using namespace assoctest;

namespace {

void setUp() {
    static const bool done = [] {
        JprLog::instance().setLogLevel(JLL_ERROR);
        Ids::make();
        return true;
    }();
    (void)done;
}

void BM_BaseExchange(benchmark::State& state) {
    setUp();
    std::int64_t responderNs = 0;
    std::int64_t exchanges = 0;
    for (auto _ : state) {
        Pair p;
        p.net.timeNodes = true;
        p.open();
        if (!p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec)) {
            state.SkipWithError("exchange did not complete");
            break;
        }
        responderNs += p.B->busyNs;
        ++exchanges;
    }
    state.counters["exch_per_s"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
    if (responderNs > 0) {
        state.counters["responder_per_s"] = static_cast<double>(exchanges) * 1e9 / static_cast<double>(responderNs);
    }
}
BENCHMARK(BM_BaseExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorResponderCrypto(benchmark::State& state) {
    setUp();
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    const unsigned char digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    unsigned char sig[256];
    // The DH step: g^x mod p with x as long as the group-3 prime.
    const auto& prime = JipDhGroups::refById(3).getP();
    BIGNUM* p = BN_bin2bn(prime.data(), static_cast<int>(prime.size()), nullptr);
    BIGNUM* x = BN_new();
    BN_rand_range(x, p);
    BIGNUM* g = BN_new();
    BN_set_word(g, 2);
    BIGNUM* r = BN_new();
    BN_CTX* bctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, p, bctx);
    for (auto _ : state) {
        EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(sctx);
        EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(sctx, EVP_sha1());
        size_t sigLen = sizeof sig;
        EVP_PKEY_sign(sctx, sig, &sigLen, digest, sizeof digest);
        EVP_PKEY_CTX_free(sctx);
        EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_verify_init(vctx);
        EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha1());
        benchmark::DoNotOptimize(EVP_PKEY_verify(vctx, sig, sigLen, digest, sizeof digest));
        EVP_PKEY_CTX_free(vctx);
        BN_mod_exp_mont_consttime(r, g, x, p, bctx, mont);
        benchmark::DoNotOptimize(r);
    }
    state.counters["anchor_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(bctx);
    BN_free(r);
    BN_free(g);
    BN_free(x);
    BN_free(p);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_AnchorResponderCrypto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

JPR_BENCHMARK_MAIN()
