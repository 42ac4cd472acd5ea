// Figures for the HIP cryptography:
//   build-hcry/jelvan/hipcrypto/bench/hipcrypto_bench
// Compare the sack figures with `openssl speed -evp aes-128-cbc` and
// `openssl speed -evp sha1` (or the in-process OpenSSL reference below), and
// the DH figures with `openssl speed ffdh3072 ffdh6144 ffdh8192` and the
// in-process OpenSSL derive over our own primes (`scripts/bench-vs-openssl.sh
// dh` runs both pinned to one core and prints the ratios).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include <map>

#include "JhcPuzzle.h"
#include "JipDH.h"
#include "JipKeyVault.h"
#include "JipMyHostID.h"
#include "JipR1Cache.h"
#include "JisXform.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvVal_PUZZLE.h"
#include "detail/JipDhPrimes.h"
#include "JtvVal_SOLUTION.h"

using namespace jelvan;

namespace {

constexpr std::size_t kFrameBytes = 1400;

void setUp() {
    static const bool done = [] {
        JprLog::instance().setLogLevel(JLL_ERROR);
        JprCrypto::setupOpenSSL();
        return true;
    }();
    (void)done;
}

JipHIT::ConstPtr hitOf(std::uint8_t seed) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed * 11 + i);
    b[0] = 0x80;
    return JipHIT::create(b);
}

struct Pair {
    JipKeyVault::Ptr a, b;
};

Pair vaults(std::int32_t espSuite) {
    setUp();
    auto puzzle = JtvVal_PUZZLE::create(1, 34);
    const std::uint8_t j[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
    const std::vector<std::uint8_t> kij(192, 0x42);
    Pair p{JipKeyVault::create(hitOf(1), hitOf(2), kij, sol.get(), 1, espSuite),
           JipKeyVault::create(hitOf(2), hitOf(1), kij, sol.get(), 1, espSuite)};
    p.a->setPeerSpi(p.b->newSpi());
    p.b->setPeerSpi(p.a->newSpi());
    return p;
}

// One 1,400-byte frame protected by one end and opened by the other.
void BM_SackRoundTrip(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    std::vector<std::uint8_t> buf(kFrameBytes + MAX_ESP_TRAILER_SIZE, 0x61);
    for (auto _ : state) {
        const auto body = JisXform::encryptOutbBuff(buf, kFrameBytes, *p.a);
        const auto back = JisXform::decryptInbBuff(*p.b, body->data(), body->size());
        benchmark::DoNotOptimize(back->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SackRoundTrip)->DenseRange(1, 6)->ArgName("suite");

void BM_SackEncrypt(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    std::vector<std::uint8_t> buf(kFrameBytes + MAX_ESP_TRAILER_SIZE, 0x61);
    for (auto _ : state) benchmark::DoNotOptimize(JisXform::encryptOutbBuff(buf, kFrameBytes, *p.a));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SackEncrypt)->Arg(1)->ArgName("suite");

void BM_SackDecrypt(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    std::vector<std::uint8_t> buf(kFrameBytes + MAX_ESP_TRAILER_SIZE, 0x61);
    const auto body = JisXform::encryptOutbBuff(buf, kFrameBytes, *p.a);
    for (auto _ : state) benchmark::DoNotOptimize(JisXform::decryptInbBuff(*p.b, body->data(), body->size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SackDecrypt)->Arg(1)->ArgName("suite");

// The same work done with OpenSSL directly (AES-128-CBC then HMAC-SHA1 over
// the ciphertext, contexts kept): the rate the sack path is measured against.
void BM_OpensslAesCbcHmacSha1(benchmark::State& state) {
    setUp();
    const std::uint8_t key[16] = {1}, iv[16] = {2}, mkey[20] = {3};
    std::vector<std::uint8_t> in(kFrameBytes + 8, 0x61), out(kFrameBytes + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char mac[20];
    unsigned int macLen = 0;
    for (auto _ : state) {
        int n = 0, f = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kFrameBytes + 8));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
        HMAC(EVP_sha1(), mkey, sizeof mkey, out.data(), static_cast<std::size_t>(n + f), mac, &macLen);
        benchmark::DoNotOptimize(mac);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_OpensslAesCbcHmacSha1);

// Kij from a peer's public value (one modular exponentiation).
void BM_DhAgreement(benchmark::State& state) {
    setUp();
    const JipDhGroupIf& g = JipDhGroups::refById(static_cast<unsigned>(state.range(0)));
    const auto mine = g.getLatestDH();
    const auto peer = JipDH::create(g)->publicValue();
    for (auto _ : state) benchmark::DoNotOptimize(mine->computeKij(peer.data(), peer.size()));
}
BENCHMARK(BM_DhAgreement)->DenseRange(1, 6)->ArgName("group")->Unit(benchmark::kMicrosecond);

// A DH key of OpenSSL's own over the group's prime, with a private value of
// the length we use (for the groups it knows by name that is also its own
// choice); null when OpenSSL refuses the group (384 bits is below its minimum).
EVP_PKEY* opensslDhKey(const JipDhGroupIf& g) {
    BIGNUM* p = BN_bin2bn(g.getP().data(), static_cast<int>(g.getP().size()), nullptr);
    BIGNUM* gen = BN_new();
    BN_set_word(gen, g.getG());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, gen);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *domain = nullptr, *key = nullptr;
    int privBits = static_cast<int>(dhPrivateBits(g.id()));
    const OSSL_PARAM lenParam[] = {OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &privBits),
                                   OSSL_PARAM_construct_end()};
    if (EVP_PKEY_fromdata_init(pc) == 1 && EVP_PKEY_fromdata(pc, &domain, EVP_PKEY_KEY_PARAMETERS, params) == 1) {
        EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_pkey(nullptr, domain, nullptr);
        if (EVP_PKEY_keygen_init(kc) != 1 || EVP_PKEY_CTX_set_params(kc, lenParam) != 1 ||
            EVP_PKEY_generate(kc, &key) != 1) {
            key = nullptr;
        }
        EVP_PKEY_CTX_free(kc);
    }
    EVP_PKEY_free(domain);
    EVP_PKEY_CTX_free(pc);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(gen);
    BN_free(p);
    ERR_clear_error();
    return key;
}

// The anchor of BM_DhAgreement: OpenSSL's derive, as `openssl speed ffdh` runs it.
void BM_OpensslDhDerive(benchmark::State& state) {
    setUp();
    const JipDhGroupIf& g = JipDhGroups::refById(static_cast<unsigned>(state.range(0)));
    EVP_PKEY* mine = opensslDhKey(g);
    EVP_PKEY* peer = opensslDhKey(g);
    EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr) : nullptr;
    if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1) {
        state.SkipWithError("OpenSSL refuses this group");
    } else {
        std::vector<std::uint8_t> secret(g.getP().size());
        for (auto _ : state) {
            std::size_t len = secret.size();
            if (EVP_PKEY_derive(ctx, secret.data(), &len) != 1) state.SkipWithError("derive failed");
            benchmark::DoNotOptimize(secret.data());
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(mine);
}
BENCHMARK(BM_OpensslDhDerive)->DenseRange(2, 6)->ArgName("group")->Unit(benchmark::kMicrosecond);

// One puzzle search of difficulty K from a fresh I each time (2^K tries on average).
void BM_PuzzleSolve(benchmark::State& state) {
    setUp();
    const auto a = hitOf(3), b = hitOf(4);
    std::uint64_t n = 0, tries = 0;
    for (auto _ : state) {
        std::uint8_t i[8];
        for (int k = 0; k < 8; ++k) i[k] = static_cast<std::uint8_t>(n >> (8 * k));
        ++n;
        JhcPuzzle::Search s(i, *a, *b, static_cast<unsigned>(state.range(0)));
        while (!s.step(1u << 20)) {
        }
        tries += s.tries();
    }
    state.counters["tries/solve"] = static_cast<double>(tries) / static_cast<double>(n);
}
BENCHMARK(BM_PuzzleSolve)->DenseRange(8, 16, 2)->ArgName("K")->Unit(benchmark::kMicrosecond);

// An I1's answer: copy of the stock R1, puzzle filled, receiver HIT set.
void BM_R1CopyPreparation(benchmark::State& state) {
    setUp();
    static const auto owner = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "bench.r1");
    static const auto caches = JipR1CacheSet::create(owner);
    const auto peer = hitOf(9);
    for (auto _ : state) {
        auto r1 = caches->getDefaultR1Pkt(peer);
        r1->setOutbRcvrHIT(peer);
        benchmark::DoNotOptimize(r1.get());
    }
}
BENCHMARK(BM_R1CopyPreparation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
