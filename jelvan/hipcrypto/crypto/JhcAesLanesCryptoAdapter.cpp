/*
 * Encrypts many separate bodies with AES-128-CBC on one thread by moving up to eight chains
 * forward a block at a time. AesCbcLanes::create checks the CPU and expands the key into the
 * object; encrypt then gives each lane a body and refills the lane when that body ends. The round
 * keys are only read after creation, while the chaining values live on the stack of the call. Off
 * x86 create returns null, so a caller must be ready for that.
 */
#include "crypto/JhcAesLanesCryptoAdapter.h"

#include <openssl/crypto.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JHC_AES_LANES 1
#endif

namespace jelvan {
namespace jhccrypto {

#ifdef JHC_AES_LANES
namespace {

// Eight chains keep the AES unit busy across its latency on current cores.
constexpr std::size_t kLanes = 8;

// Lets single functions use AES instructions while the rest of the file keeps the build's
// baseline, so they may run only after the CPU check in create.
#define JHC_AES_TARGET __attribute__((target("aes,sse2")))

// The three shift-and-xor steps turn the words (a, b, c, d) into (a, a^b, a^b^c, a^b^c^d). The
// shuffle copies the assist's top word, which carries the round constant, into all four words for
// the last xor.
JHC_AES_TARGET inline __m128i expandStep(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The AES-128 key schedule (FIPS 197, 5.2); the round constant must be an
// immediate, hence one line per round.
JHC_AES_TARGET void expandKey(const std::uint8_t *key, std::uint8_t *out) {
  __m128i rk[11];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  rk[1] = expandStep(rk[0], _mm_aeskeygenassist_si128(rk[0], 0x01));
  rk[2] = expandStep(rk[1], _mm_aeskeygenassist_si128(rk[1], 0x02));
  rk[3] = expandStep(rk[2], _mm_aeskeygenassist_si128(rk[2], 0x04));
  rk[4] = expandStep(rk[3], _mm_aeskeygenassist_si128(rk[3], 0x08));
  rk[5] = expandStep(rk[4], _mm_aeskeygenassist_si128(rk[4], 0x10));
  rk[6] = expandStep(rk[5], _mm_aeskeygenassist_si128(rk[5], 0x20));
  rk[7] = expandStep(rk[6], _mm_aeskeygenassist_si128(rk[6], 0x40));
  rk[8] = expandStep(rk[7], _mm_aeskeygenassist_si128(rk[7], 0x80));
  rk[9] = expandStep(rk[8], _mm_aeskeygenassist_si128(rk[8], 0x1b));
  rk[10] = expandStep(rk[9], _mm_aeskeygenassist_si128(rk[9], 0x36));
  // The aligned store needs out on a 16-byte boundary with room for 11 * 16 = 176 bytes;
  // mRoundKeys is declared to meet both.
  for (int i = 0; i < 11; ++i)
    _mm_store_si128(reinterpret_cast<__m128i *>(out) + i, rk[i]);
  for (__m128i &k : rk)
    k = _mm_setzero_si128();
}

// Every lane steps one block at a time; a lane whose body is done takes the
// next job, and a lane with none left works on scratch so that the rounds
// stay unrolled over all of them.
JHC_AES_TARGET void encryptLanes(const std::uint8_t *roundKeys,
                                 const AesCbcLanes::Job *jobs, std::size_t n) {
  __m128i rk[11];
  for (int i = 0; i < 11; ++i)
    rk[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(roundKeys) + i);
  alignas(16) std::uint8_t scratch[kLanes][AesCbcLanes::kBlockBytes] = {};
  std::uint8_t *at[kLanes];
  std::size_t left[kLanes];
  __m128i chain[kLanes];
  std::size_t next = 0;
  std::size_t busy = 0;
  auto assign = [&](std::size_t lane) {
    // Empty jobs are passed over here, so a lane counted in busy has at least one block left.
    while (next < n && jobs[next].blocks == 0)
      ++next;
    if (next < n) {
      at[lane] = jobs[next].data;
      left[lane] = jobs[next].blocks;
      chain[lane] =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(jobs[next].iv));
      ++next;
      ++busy;
    } else {
      // Each idle lane gets its own scratch row, so the common load and store below stay valid;
      // left 0 marks it as idle.
      at[lane] = scratch[lane];
      left[lane] = 0;
      chain[lane] = _mm_setzero_si128();
    }
  };
  for (std::size_t l = 0; l < kLanes; ++l)
    assign(l);
  // busy counts lanes with a real body. Jobs of 2, 1 and 0 blocks start with busy 2, which drops
  // to 1 after the first pass and to 0 after the second.
  while (busy != 0) {
    // Unrolled so that the lanes' states stay in registers.
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) {
      x[l] = _mm_xor_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[l])), chain[l]);
      x[l] = _mm_xor_si128(x[l], rk[0]);
    }
#pragma GCC unroll 9
    for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes; ++l)
        x[l] = _mm_aesenc_si128(x[l], rk[r]);
    }
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) {
      // The ciphertext block is both the output and the value xored into this lane's next
      // plaintext block.
      chain[l] = _mm_aesenclast_si128(x[l], rk[10]);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(at[l]), chain[l]);
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (left[l] == 0)
        continue; // scratch
      at[l] += AesCbcLanes::kBlockBytes;
      if (--left[l] == 0) {
        // The count drops before assign, which raises it again if another job is waiting and loads
        // that job's IV before the next pass.
        --busy;
        assign(l);
      }
    }
  }
  for (__m128i &k : rk)
    k = _mm_setzero_si128();
  for (__m128i &c : chain)
    c = _mm_setzero_si128();
  OPENSSL_cleanse(scratch, sizeof scratch);
}

} // namespace
#endif

std::unique_ptr<AesCbcLanes> AesCbcLanes::create(const std::uint8_t *key) {
#ifdef JHC_AES_LANES
  if (key == nullptr || !__builtin_cpu_supports("aes"))
    return {};
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<AesCbcLanes> lanes(new AesCbcLanes());
  expandKey(key, lanes->mRoundKeys);
  return lanes;
#else
  (void)key;
  return {};
#endif
}

AesCbcLanes::~AesCbcLanes() { OPENSSL_cleanse(mRoundKeys, sizeof mRoundKeys); }

void AesCbcLanes::encrypt(const Job *jobs, std::size_t n) const {
#ifdef JHC_AES_LANES
  if (n != 0)
    encryptLanes(mRoundKeys, jobs, n);
#else
  (void)jobs;
  (void)n;
#endif
}

} // namespace jhccrypto
} // namespace jelvan
