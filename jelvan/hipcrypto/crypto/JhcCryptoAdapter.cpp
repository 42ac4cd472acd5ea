/*
 * Produces random bytes, digests, HMACs, CBC output and Diffie-Hellman secrets through libcrypto,
 * reporting failure by return value alone. Fetched algorithms sit in process-wide atomic slots,
 * while the contexts that work on data belong to the calling thread, so concurrent calls share no
 * changing context. For Diffie-Hellman, dhGenerate builds a key that holds the prime, its
 * Montgomery form and both values; dhPublic and dhCompute then only read it.
 */
#include "crypto/JhcCryptoAdapter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>

namespace jelvan {
namespace jhccrypto {

namespace {

// Algorithms are fetched once and kept for the life of the process; a fetch
// that fails (providers not loaded yet) is tried again on the next call.
template <class T, T* (*Fetch)(OSSL_LIB_CTX*, const char*, const char*)>
T* fetchOnce(std::atomic<T*>& slot, const char* name) {
    // Acquire pairs with the release half of the exchange below, so a thread that sees the pointer
    // also sees the finished object behind it.
    T* have = slot.load(std::memory_order_acquire);
    if (have != nullptr) return have;
    T* fresh = Fetch(nullptr, name, nullptr);
    if (fresh == nullptr) return nullptr;
    T* expected = nullptr;
    // Several threads may fetch at once; the first to fill the slot wins, and a later one gets the
    // winner's pointer back through expected.
    if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return expected;
    return fresh;
}

std::atomic<EVP_MD*> sSha1{nullptr};
std::atomic<EVP_MAC*> sHmac{nullptr};
// Indexed by the CipherKind value, so a further kind needs a slot here as well as a name in
// cipherName.
std::atomic<EVP_CIPHER*> sCiphers[3] = {{nullptr}, {nullptr}, {nullptr}};

const char* cipherName(CipherKind k) {
    switch (k) {
        case CipherKind::Aes128Cbc:
            return "AES-128-CBC";
        case CipherKind::DesEde3Cbc:
            return "DES-EDE3-CBC";
        case CipherKind::BlowfishCbc:
            return "BF-CBC";
    }
    return "";
}

// One MAC context per digest and thread: re-keyed per call, never re-made.
struct MacCtxs {
    // Slot 0 is SHA-1, 1 is MD5 and 2 is SHA-256, as macCtx numbers them. Slots never used stay
    // null, which the free call accepts when the thread ends.
    EVP_MAC_CTX* ctx[3] = {nullptr, nullptr, nullptr};
    ~MacCtxs() {
        for (EVP_MAC_CTX* c : ctx) EVP_MAC_CTX_free(c);
    }
};

EVP_MAC_CTX* macCtx(MacKind kind) {
    thread_local MacCtxs tl;
    const int i = kind == MacKind::Sha1 ? 0 : kind == MacKind::Md5 ? 1 : 2;
    if (tl.ctx[i] != nullptr) return tl.ctx[i];
    EVP_MAC* mac = fetchOnce<EVP_MAC, EVP_MAC_fetch>(sHmac, "HMAC");
    if (mac == nullptr) return nullptr;
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    if (c == nullptr) return nullptr;
    // The parameter constructor takes a non-const char pointer, hence the local copy; the longest
    // name, SHA256, needs 7 of the 8 bytes with its terminator.
    char digest[8];
    std::snprintf(digest, sizeof digest, "%s", i == 0 ? "SHA1" : i == 1 ? "MD5" : "SHA256");
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(c, params) != 1) {
        EVP_MAC_CTX_free(c);
        return nullptr;
    }
    // Stored only once the digest is set, so a failure above leaves the slot null and the next
    // call starts afresh.
    tl.ctx[i] = c;
    return c;
}

// One context per thread serves all ciphers and both directions. If its allocation fails the
// pointer stays null, which cbc tests on each call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

struct BnCtx {
    BN_CTX* ctx = BN_CTX_secure_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

// Scratch numbers of the calling thread, kept between exponentiations.
BN_CTX* bnCtx() {
    thread_local BnCtx tl;
    return tl.ctx;
}

}  // namespace

bool randomBytes(std::uint8_t* out, std::size_t n) {
    if (n == 0) return true;
    // RAND_bytes takes an int length, so a larger request is refused rather than cut short by the
    // cast.
    if (out == nullptr || n > 0x7fffffff) return false;
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

void cleanse(void* p, std::size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

bool sha1(const std::uint8_t* data, std::size_t len, std::uint8_t* out20) {
    EVP_MD* md = fetchOnce<EVP_MD, EVP_MD_fetch>(sSha1, "SHA1");
    if (md == nullptr || (data == nullptr && len > 0)) return false;
    unsigned int outLen = 0;
    return EVP_Digest(data, len, out20, &outLen, md, nullptr) == 1 && outLen == 20;
}

std::size_t hmac(MacKind kind, const std::uint8_t* key, std::size_t keyLen, const std::uint8_t* data,
                 std::size_t len, std::uint8_t* out, std::size_t outCap) {
    EVP_MAC_CTX* c = macCtx(kind);
    // A null key must stop here: EVP_MAC_init would take it as a wish to keep the key left in this
    // thread's context by an earlier call.
    if (c == nullptr || key == nullptr || keyLen == 0 || (data == nullptr && len > 0)) return 0;
    std::size_t outLen = 0;
    if (EVP_MAC_init(c, key, keyLen, nullptr) != 1) return 0;
    if (EVP_MAC_update(c, data, len) != 1) return 0;
    // With a null output this call only reports the size. A SHA-256 request with outCap 20 sees 32
    // and returns 0 with out untouched.
    if (EVP_MAC_final(c, nullptr, &outLen, 0) != 1 || outLen > outCap) return 0;
    if (EVP_MAC_final(c, out, &outLen, outCap) != 1) return 0;
    return outLen;
}

// The time taken depends on n and not on where the first difference lies, which is what comparing
// a MAC needs.
bool equalConstTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

bool cbc(CipherKind kind, bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in,
         std::size_t len, std::uint8_t* out) {
    EVP_CIPHER* cipher = fetchOnce<EVP_CIPHER, EVP_CIPHER_fetch>(sCiphers[static_cast<int>(kind)], cipherName(kind));
    if (cipher == nullptr || len > 0x7fffffff) return false;
    thread_local CipherCtx tl;
    if (tl.ctx == nullptr) return false;
    // Cipher, key, IV and direction are all set anew, because the previous call on this thread may
    // have used others.
    if (EVP_CipherInit_ex2(tl.ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1) return false;
    // Padding is on by default and would add a block when encrypting: 1408 bytes under AES would
    // become 1424 and overrun an out sized for len.
    if (EVP_CIPHER_CTX_set_padding(tl.ctx, 0) != 1) return false;
    int outLen = 0, finLen = 0;
    if (EVP_CipherUpdate(tl.ctx, out, &outLen, in, static_cast<int>(len)) != 1) return false;
    // Without padding this fails on a partial block. For 20 bytes under AES the update writes 16
    // and the 4 left over make it return false, so out can be partly written on failure.
    if (EVP_CipherFinal_ex(tl.ctx, out + outLen, &finLen) != 1) return false;
    return static_cast<std::size_t>(outLen + finLen) == len;
}

// ---- Diffie-Hellman ----------------------------------------------------------

struct DhKey {
    BIGNUM* p = nullptr;
    // Kept so that dhCompute can test the upper bound of a peer value without computing it each
    // time.
    BIGNUM* pMinus1 = nullptr;
    BIGNUM* g = nullptr;
    BIGNUM* x = nullptr;  // private
    BIGNUM* y = nullptr;  // public
    BN_MONT_CTX* mont = nullptr;  // of p; read-only once made, so shared by threads
    // Also runs for a half-built key when dhGenerate returns early, as the free calls accept null.
    // Only x is secret, so only x is wiped.
    ~DhKey() {
        BN_free(p);
        BN_free(pMinus1);
        BN_free(g);
        BN_clear_free(x);
        BN_free(y);
        BN_MONT_CTX_free(mont);
    }
};

// Each failure sets failedStep and returns with a null key; res.key is filled only after the
// public value has been computed.
DhGenResult dhGenerate(const std::vector<std::uint8_t>& prime, unsigned generator, unsigned privateBits) {
    DhGenResult res;
    auto key = std::make_shared<DhKey>();
    key->x = BN_secure_new();
    key->y = BN_new();
    key->mont = BN_MONT_CTX_new();
    if (!key->x || !key->y || !key->mont) return res.failedStep = 1, res;
    key->p = BN_bin2bn(prime.data(), static_cast<int>(prime.size()), nullptr);
    // An empty vector converts to the number 0 without an error, so it needs its own test.
    if (!key->p || prime.empty()) return res.failedStep = 2, res;
    key->pMinus1 = BN_dup(key->p);
    if (!key->pMinus1 || BN_sub_word(key->pMinus1, 1) != 1) return res.failedStep = 2, res;
    key->g = BN_new();
    if (!key->g || BN_set_word(key->g, generator) != 1) return res.failedStep = 3, res;
    // For a 384-bit prime the largest privateBits accepted is 382: q then has 383 bits and is at
    // least 2^382, above any x drawn.
    BN_CTX* ctx = bnCtx();
    // 2^privateBits must stay below the group's order q = (p-1)/2.
    if (!ctx || privateBits < 2 || static_cast<int>(privateBits) >= BN_num_bits(key->p) - 1 ||
        BN_MONT_CTX_set(key->mont, key->p, ctx) != 1) {
        return res.failedStep = 4, res;
    }
    BN_set_flags(key->x, BN_FLG_CONSTTIME);
    // A private value below 2 would give a public value of 1 or g.
    do {
        // The top bit is left to chance, so x may be shorter than privateBits. With privateBits 2
        // the loop redraws 0 and 1 and leaves 2 or 3.
        if (BN_priv_rand(key->x, static_cast<int>(privateBits), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
            return res.failedStep = 4, res;
        }
    } while (BN_cmp(key->x, BN_value_one()) <= 0);
    if (BN_mod_exp_mont_consttime(key->y, key->g, key->x, key->p, ctx, key->mont) != 1) return res.failedStep = 4, res;
    res.key = key;
    return res;
}

// Measures the x actually drawn, which can be shorter than the length asked for: an x of 5 gives
// 3.
unsigned dhPrivateBits(const DhKey& key) { return static_cast<unsigned>(BN_num_bits(key.x)); }

// Leading zero bytes are dropped, so the result can be shorter than the prime; a user of
// fixed-width values must pad it on the left.
std::vector<std::uint8_t> dhPublic(const DhKey& key) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(key.y)));
    if (!out.empty()) BN_bn2bin(key.y, out.data());
    return out;
}

std::size_t dhCompute(const DhKey& key, const std::uint8_t* peerPub, std::size_t peerLen, std::uint8_t* out,
                      std::size_t outCap) {
    if (peerPub == nullptr || peerLen == 0 || peerLen > 0x7fffffff) return 0;
    BN_CTX* ctx = bnCtx();
    BIGNUM* peer = BN_bin2bn(peerPub, static_cast<int>(peerLen), nullptr);
    BIGNUM* s = BN_secure_new();
    // Stays 0 on every refusal, and both numbers are released below whichever test failed. With p
    // = 23, peers 2 to 21 pass, while 22 equals pMinus1 and is refused.
    std::size_t n = 0;
    // The peer's value must lie in [2, p-2]: 0, 1 and p-1 force a known secret.
    if (ctx && peer && s && BN_cmp(peer, BN_value_one()) > 0 && BN_cmp(peer, key.pMinus1) < 0 &&
        BN_mod_exp_mont_consttime(s, peer, key.x, key.p, ctx, key.mont) == 1) {
        const std::size_t len = static_cast<std::size_t>(BN_num_bytes(s));
        // BN_bn2bin is given no capacity, so the length has to be checked before it writes.
        if (len > 0 && len <= outCap) n = static_cast<std::size_t>(BN_bn2bin(s, out));
    }
    BN_free(peer);
    // The shared secret is wiped as it is freed, whereas the peer's value is public.
    BN_clear_free(s);
    return n;
}

}  // namespace jhccrypto
}  // namespace jelvan
