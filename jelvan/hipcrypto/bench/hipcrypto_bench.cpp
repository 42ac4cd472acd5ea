// Figures for the HIP cryptography:
//   build/jelvan/hipcrypto/bench/hipcrypto_bench
// The sack figures (BM_SackSeal, BM_SackOpen) come with their anchor in the
// same run (BM_AnchorSeal, BM_AnchorOpen: OpenSSL with kept contexts);
// bench/sack_ratios.sh runs them pinned and prints seal and open as ratios
// to it per suite. Compare the DH figures with `openssl speed ffdh3072
// ffdh6144 ffdh8192` and the in-process OpenSSL derive over our own primes
// (`scripts/bench-vs-openssl.sh dh` runs both pinned to one core and prints
// the ratios).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include <cstdio>

#include <map>

#include "JhcPuzzle.h"
#include "JipDH.h"
#include "JipKeyVault.h"
#include "JipMyHostID.h"
#include "JipR1Cache.h"
#include "JipTestKit.h"
#include "JisXform.h"
#include "JprBenchMain.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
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

struct Pair {
    JipKeyVault::Ptr a, b;
};

Pair vaults(std::int32_t espSuite) {
    setUp();
    auto puzzle = JtvVal_PUZZLE::create(1, 34);
    const std::uint8_t j[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
    const std::vector<std::uint8_t> kij(192, 0x42);
    Pair p{JipKeyVault::create(hiptest::hit(1), hiptest::hit(2), kij, sol.get(), 1, espSuite),
           JipKeyVault::create(hiptest::hit(2), hiptest::hit(1), kij, sol.get(), 1, espSuite)};
    p.a->setPeerSpi(p.b->newSpi());
    p.b->setPeerSpi(p.a->newSpi());
    return p;
}

// One 1,400-byte frame protected by one end and opened by the other, through
// the allocating forms (a new body and a new payload vector per call).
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

// Sealing as the sack path does it: the frame read where it lies, the body
// written once into a kept buffer, the association's contexts kept.
void BM_SackSeal(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    const std::vector<std::uint8_t> frame(kFrameBytes, 0x61);
    std::vector<std::uint8_t> body(kSackWorkBytes);
    const boost::asio::const_buffer part(frame.data(), frame.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(JisXform::sealInto(*p.a, &part, 1, body.data(), body.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SackSeal)->DenseRange(1, 6)->ArgName("suite");

// A TAP read's TCP segments (32 of 599 bytes, as the default clamp cuts
// them) sealed one by one, then together: the second shares one lock and,
// under AES-128-CBC with AES instructions, runs the bodies' chains side by
// side.
constexpr std::size_t kSegBytes = 599;
constexpr std::size_t kSegs = 32;

void BM_SackSealSegmentsOneByOne(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    const std::vector<std::uint8_t> frame(kSegBytes, 0x61);
    std::vector<std::vector<std::uint8_t>> bodies(kSegs, std::vector<std::uint8_t>(kSackWorkBytes));
    const boost::asio::const_buffer part(frame.data(), frame.size());
    for (auto _ : state) {
        for (auto& body : bodies) {
            benchmark::DoNotOptimize(JisXform::sealInto(*p.a, &part, 1, body.data(), body.size()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSegs * kSegBytes));
}
BENCHMARK(BM_SackSealSegmentsOneByOne)->DenseRange(1, 6)->ArgName("suite");

void BM_SackSealSegmentsTogether(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    const std::vector<std::uint8_t> frame(kSegBytes, 0x61);
    std::vector<std::vector<std::uint8_t>> bodies(kSegs, std::vector<std::uint8_t>(kSackWorkBytes));
    JisXform::SealJob jobs[kSegs];
    for (auto _ : state) {
        for (std::size_t i = 0; i < kSegs; ++i) {
            jobs[i] = JisXform::SealJob{frame.data(), frame.size(), bodies[i].data(), bodies[i].size(), 0};
        }
        benchmark::DoNotOptimize(JisXform::sealMany(*p.a, jobs, kSegs));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSegs * kSegBytes));
}
BENCHMARK(BM_SackSealSegmentsTogether)->DenseRange(1, 6)->ArgName("suite");

// Opening: ICV checked, then the ciphertext decrypted into a kept buffer.
void BM_SackOpen(benchmark::State& state) {
    const Pair p = vaults(static_cast<std::int32_t>(state.range(0)));
    const std::vector<std::uint8_t> frame(kFrameBytes, 0x61);
    std::vector<std::uint8_t> body(kSackWorkBytes), plain(kSackWorkBytes);
    const boost::asio::const_buffer part(frame.data(), frame.size());
    body.resize(JisXform::sealInto(*p.a, &part, 1, body.data(), body.size()));
    JisXform::Opened o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(JisXform::open(*p.b, body.data(), body.size(), plain.data(), o, false));
        benchmark::ClobberMemory();
    }
    if (o.length != kFrameBytes) state.SkipWithError("sack did not open");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SackOpen)->DenseRange(1, 6)->ArgName("suite");

// The anchor: the same work done with OpenSSL directly, contexts kept as a
// careful user of the library would keep them. The cipher is keyed once and
// only its IV set per packet; the HMAC is keyed once and re-initialised
// without a key per packet. Seal = CBC over payload and trailer, then HMAC
// over header, IV and ciphertext; open = HMAC check, then CBC decryption.
struct Anchor {
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* hmac = nullptr;
    std::size_t block = 4, iv = 0;

    explicit Anchor(std::int32_t suite) {
        setUp();
        static const char* const kCipher[] = {nullptr, "AES-128-CBC", "DES-EDE3-CBC", "DES-EDE3-CBC",
                                              "BF-CBC", nullptr, nullptr};
        const bool md5 = suite == 3 || suite == 6;
        std::uint8_t key[24], ivb[16] = {2}, mkey[20];
        for (int i = 0; i < 24; ++i) key[i] = static_cast<std::uint8_t>(0x30 + 11 * i);
        for (int i = 0; i < 20; ++i) mkey[i] = static_cast<std::uint8_t>(3 + i);
        if (kCipher[suite]) {
            EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, kCipher[suite], nullptr);
            enc = EVP_CIPHER_CTX_new();
            dec = EVP_CIPHER_CTX_new();
            EVP_CipherInit_ex2(enc, c, key, ivb, 1, nullptr);
            EVP_CipherInit_ex2(dec, c, key, ivb, 0, nullptr);
            EVP_CIPHER_CTX_set_padding(enc, 0);
            EVP_CIPHER_CTX_set_padding(dec, 0);
            block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(c));
            iv = block;
            EVP_CIPHER_free(c);
        }
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        hmac = EVP_MAC_CTX_new(mac);
        char digest[8];
        std::snprintf(digest, sizeof digest, "%s", md5 ? "MD5" : "SHA1");
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
        EVP_MAC_init(hmac, mkey, md5 ? 16 : 20, params);
    }
    ~Anchor() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
    }
    std::size_t protLen() const { return kFrameBytes + block - (kFrameBytes + 2) % block + 2; }
    std::size_t macOver(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
        std::size_t len = 0;
        EVP_MAC_init(hmac, nullptr, 0, nullptr);
        EVP_MAC_update(hmac, data, n);
        EVP_MAC_final(hmac, out, &len, 64);
        return len;
    }
};

void BM_AnchorSeal(benchmark::State& state) {
    Anchor a(static_cast<std::int32_t>(state.range(0)));
    std::vector<std::uint8_t> in(kFrameBytes + 16, 0x61), out(kSackWorkBytes);
    const std::size_t prot = a.protLen();
    std::uint8_t ivb[16] = {2};
    for (auto _ : state) {
        int n = 0, f = 0;
        std::uint8_t* ct = out.data() + 8 + a.iv;
        if (a.enc) {
            EVP_CipherInit_ex2(a.enc, nullptr, nullptr, ivb, 1, nullptr);
            EVP_CipherUpdate(a.enc, ct, &n, in.data(), static_cast<int>(prot));
            EVP_CipherFinal_ex(a.enc, ct + n, &f);
        }
        benchmark::DoNotOptimize(a.macOver(out.data(), 8 + a.iv + prot, ct + prot));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_AnchorSeal)->DenseRange(1, 6)->ArgName("suite");

void BM_AnchorOpen(benchmark::State& state) {
    Anchor a(static_cast<std::int32_t>(state.range(0)));
    std::vector<std::uint8_t> body(kSackWorkBytes, 0x61), plain(kSackWorkBytes);
    const std::size_t prot = a.protLen();
    const std::size_t icvAt = 8 + a.iv + prot;
    std::uint8_t icv[64];
    for (auto _ : state) {
        const std::size_t icvLen = a.macOver(body.data(), icvAt, icv);
        benchmark::DoNotOptimize(CRYPTO_memcmp(icv, body.data() + icvAt, icvLen));
        int n = 0, f = 0;
        if (a.dec) {
            EVP_CipherInit_ex2(a.dec, nullptr, nullptr, body.data() + 8, 0, nullptr);
            EVP_CipherUpdate(a.dec, plain.data(), &n, body.data() + 8 + a.iv, static_cast<int>(prot));
            EVP_CipherFinal_ex(a.dec, plain.data() + n, &f);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_AnchorOpen)->DenseRange(1, 6)->ArgName("suite");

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
    const auto a = hiptest::hit(3), b = hiptest::hit(4);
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
BENCHMARK(BM_PuzzleSolve)->Arg(5)->DenseRange(8, 16, 2)->ArgName("K")->Unit(benchmark::kMicrosecond);

// An I1's answer: copy of the stock R1, puzzle filled, receiver HIT set.
void BM_R1CopyPreparation(benchmark::State& state) {
    setUp();
    static const auto owner = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "bench.r1");
    static const auto caches = JipR1CacheSet::create(owner);
    const auto peer = hiptest::hit(9);
    const auto asker = JipR1Asker::address(boost::asio::ip::make_address("198.51.100.9"));
    for (auto _ : state) {
        auto r1 = caches->getDefaultR1Pkt(peer, asker, 0);
        r1->setOutbRcvrHIT(peer);
        benchmark::DoNotOptimize(r1.get());
    }
}
BENCHMARK(BM_R1CopyPreparation)->Unit(benchmark::kMicrosecond);

// The responder's first look at an I2's SOLUTION: the keyed hash that tells
// whether it issued that puzzle to the I2's source, then (when it did) the
// hash of the solution. Arg 1: a puzzle it issued, solved; arg 0: one made
// up by a sender (refused after the keyed hash alone).
void BM_I2PuzzleCheck(benchmark::State& state) {
    setUp();
    static const auto owner = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "bench.i2");
    static const auto caches = JipR1CacheSet::create(owner);
    const auto peer = hiptest::hit(9);
    const auto asker = JipR1Asker::address(boost::asio::ip::make_address("198.51.100.9"));
    auto r1 = caches->getDefaultR1Pkt(peer, asker, 0);
    r1->setOutbRcvrHIT(peer);
    const auto puzzle = r1->getParam(JtvTypes::PUZZLE);
    JhcPuzzle::Search search(puzzle->getI(), *peer, *owner->refHITPtr(), puzzle->getK());
    while (!search.step(1u << 16)) {
    }
    std::vector<std::uint8_t> i(puzzle->getI(), puzzle->getI() + 8);
    if (state.range(0) == 0) i[0] ^= 1;
    std::int64_t refused = 0;
    for (auto _ : state) {
        auto dh = caches->getR1DH(*peer, 3, puzzle->getK(), i.data(), puzzle->getOpaqueLE(), asker, 0);
        if (dh && !JhcPuzzle::check(i.data(), *peer, *owner->refHITPtr(), search.j(), puzzle->getK())) dh.reset();
        refused += dh ? 0 : 1;
        benchmark::DoNotOptimize(dh.get());
    }
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_I2PuzzleCheck)->Arg(1)->Arg(0)->ArgName("issued")->Unit(benchmark::kMicrosecond);

}  // namespace

JPR_BENCHMARK_MAIN()
