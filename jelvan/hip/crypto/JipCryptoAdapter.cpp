/*
 * Turns key operations into EVP calls and keeps OpenSSL's objects and error queue out of the
 * callers' sight. Keys arrive from components, from generation or from PEM text, and all pass
 * through wrap(), which hands the EVP_PKEY to a shared JipPKey. Encoders and size queries read
 * single components back with bnParam() and write them at fixed widths. Signing and verifying go
 * through withCtx(), which reuses a prepared context kept in the key, while RSA encryption and
 * decryption make a new context for each call.
 */
#include "JipCryptoAdapter.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <map>
#include <mutex>

#include "JprCrypto.h"
#include "JprLog.h"

namespace jelvan {

// Owns one reference to the EVP_PKEY, released when the last shared pointer goes, along with the
// contexts made for it.
struct JipPKey {
    explicit JipPKey(EVP_PKEY* p) : pkey(p) {}
    ~JipPKey() {
        // A slot that was never used still holds null, which the free function ignores.
        for (Kept& k : kept) EVP_PKEY_CTX_free(k.ctx);
        EVP_PKEY_free(pkey);
    }
    // A copy would release the same key and contexts a second time.
    JipPKey(const JipPKey&) = delete;
    JipPKey& operator=(const JipPKey&) = delete;
    EVP_PKEY* pkey;

    // The signing and the verifying context, made and configured on first
    // use and kept: making one costs as much as a 1024-bit RSA verification.
    // Identities are shared by threads, so each is used under its lock; a
    // thread that finds it busy takes a fresh context instead of waiting.
    enum Op { kSign, kVerify, kOps };
    // The lock guards ctx and also its use: a context carries state and must not serve two threads
    // at once. The pointer stays null until the first operation of its kind.
    struct Kept {
        std::mutex lock;
        EVP_PKEY_CTX* ctx = nullptr;
    };
    // Mutable because signing with a const key may still have to fill a slot. The array is indexed
    // by Op, and kOps is its length, not an operation.
    mutable Kept kept[kOps];
};

namespace jipcrypto {

namespace {

// The four deleters let unique_ptr release OpenSSL objects on every early return below.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The seed of every generated DSA identity's domain parameters (FIPS 186-2
// generation, SHA-1 by default for a 160-bit Q); it yields a prime Q, so P
// and G follow from it for each key size. No digest name is set: OpenSSL 3.0
// keeps a pointer to it in the parameters, which dangles once the generation
// context is freed and breaks the later key generation.
const unsigned char kDsaParamSeed[20] = {0xf9, 0x7b, 0xe6, 0xe7, 0x21, 0x8a, 0x94, 0xc4, 0xb3, 0xb4,
                                         0x5d, 0xa9, 0x27, 0xf3, 0x17, 0xec, 0x0b, 0xcb, 0xf8, 0x1d};
constexpr std::size_t kDsaQBits = 160;  // Q travels in a 20-byte field (RFC 2536)

// Returns a copy that the caller owns, or null when the key has no such component. A missing
// component is an ordinary answer, as when hasPrivate() asks a public key, so the error it queues
// is dropped.
BnPtr bnParam(const JipPKey& key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key.pkey, name, &bn) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return BnPtr(bn);
}

// Appends the number big-endian, padded with leading zeros to len bytes: a 127-byte value in a
// 128-byte field gets one zero in front. A value too long for the field gives false, but out has
// already grown by then, so callers must discard it on failure.
bool appendFixed(const BIGNUM* bn, std::size_t len, std::vector<std::uint8_t>& out) {
    if (bn == nullptr || len > INT_MAX) return false;
    const std::size_t at = out.size();
    out.resize(at + len);
    return BN_bn2binpad(bn, out.data() + at, static_cast<int>(len)) == static_cast<int>(len);
}

// Takes over the caller's reference; null becomes an empty pointer.
JipPKeyPtr wrap(EVP_PKEY* p) {
    if (p == nullptr) return {};
    return std::make_shared<JipPKey>(p);
}

// Builds a public key from the collected parameters. The builder stays with the caller, while the
// parameter array made from it is freed here whether or not the import succeeds.
JipPKeyPtr fromData(const char* alg, OSSL_PARAM_BLD* bld) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, alg, nullptr));
    EVP_PKEY* p = nullptr;
    const bool ok = params != nullptr && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &p, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    if (!ok) {
        ERR_clear_error();
        EVP_PKEY_free(p);
        return {};
    }
    return wrap(p);
}

// Copies the text, because the buffer belongs to the BIO and goes with it. An empty buffer counts
// as a failure.
std::shared_ptr<std::string> memText(BIO* bio) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    if (mem == nullptr || mem->data == nullptr || mem->length == 0) return {};
    return std::make_shared<std::string>(mem->data, mem->length);
}

// Domain parameters per size, made once from the fixed seed.
PkeyPtr dsaParams(unsigned bits) {
    static std::mutex lock;
    // Kept for the whole process (never destroyed, so never unreachable).
    static auto& made = *new std::map<unsigned, EVP_PKEY*>();
    // Held during generation too, so a second thread asking for the same size waits and finds the
    // result instead of repeating the slow work.
    std::lock_guard<std::mutex> g(lock);
    auto it = made.find(bits);
    if (it == made.end()) {
        CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
        // The parameter array stores pointers to these two, so they must stay alive until the
        // parameters have been set.
        std::size_t pbits = bits, qbits = kDsaQBits;
        OSSL_PARAM ps[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, const_cast<char*>("fips186_2"), 0),
            OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &pbits),
            OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_QBITS, &qbits),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_FFC_SEED, const_cast<unsigned char*>(kDsaParamSeed),
                                              sizeof(kDsaParamSeed)),
            OSSL_PARAM_construct_end()};
        EVP_PKEY* p = nullptr;
        if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), ps) != 1 ||
            EVP_PKEY_paramgen(ctx.get(), &p) != 1) {
            JPR_LOG_SSL(JLL_ERROR, "DSA parameter generation for %d bits failed", bits);
            JPR_FA(0, "unable to generate DSA key parameter.\n");
        }
        it = made.emplace(bits, p).first;
    }
    // The map keeps its own reference and the caller gets another. Without this, the first caller
    // to finish would free the cached parameters.
    EVP_PKEY_up_ref(it->second);
    return PkeyPtr(it->second);
}

// A context ready for op: initialised, and for RSA set to PKCS #1 v1.5 over
// a SHA-1 DigestInfo. Null when the library refuses.
EVP_PKEY_CTX* preparedCtx(const JipPKey& key, JipPKey::Op op) {
    // Initialisation comes first, since padding and digest can only be set on a context that has
    // its operation. On any failure the unique_ptr frees the half-prepared context.
    CtxPtr ctx(EVP_PKEY_CTX_new(key.pkey, nullptr));
    if (!ctx) return nullptr;
    if ((op == JipPKey::kSign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1) {
        return nullptr;
    }
    if (EVP_PKEY_is_a(key.pkey, "RSA") && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
                                           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1)) {
        return nullptr;
    }
    // Ownership passes to withCtx(), which stores the context in the key or frees it after one
    // use.
    return ctx.release();
}

// Runs run(ctx) with the key's kept context for op, or with a fresh one when
// another thread holds the kept one; false when no context can be made.
template <class Run>
bool withCtx(const JipPKey& key, JipPKey::Op op, Run&& run) {
    // Signing and verifying have separate slots, so a thread that signs never makes one that
    // verifies take a fresh context.
    JipPKey::Kept& kept = key.kept[op];
    std::unique_lock<std::mutex> held(kept.lock, std::try_to_lock);
    if (held.owns_lock()) {
        // If preparation fails, the slot stays null and the next call tries again.
        if (kept.ctx == nullptr) kept.ctx = preparedCtx(key, op);
        // The lock is released only on return, after run has finished with the context.
        return kept.ctx != nullptr && run(kept.ctx);
    }
    // If two threads sign with one key at once, the second comes here and pays for a context of
    // its own, freed on return.
    CtxPtr fresh(preparedCtx(key, op));
    return fresh && run(fresh.get());
}

}  // namespace

// Other is possible because the PEM readers accept whatever key type the library knows.
KeyKind kindOf(const JipPKey& key) {
    if (EVP_PKEY_is_a(key.pkey, "RSA")) return KeyKind::Rsa;
    if (EVP_PKEY_is_a(key.pkey, "DSA")) return KeyKind::Dsa;
    return KeyKind::Other;
}

int pkeyId(const JipPKey& key) { return EVP_PKEY_get_base_id(key.pkey); }

// RSA stores its private exponent under a name of its own; other kinds are asked for the general
// private key parameter.
bool hasPrivate(const JipPKey& key) {
    return bnParam(key, kindOf(key) == KeyKind::Rsa ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY) != nullptr;
}

// A 1024-bit modulus gives 128; a key without a modulus gives 0.
std::uint32_t rsaModulusBytes(const JipPKey& key) {
    const BnPtr n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    return n ? static_cast<std::uint32_t>(BN_num_bytes(n.get())) : 0;
}

std::uint32_t dsaPBytes(const JipPKey& key) {
    const BnPtr p = bnParam(key, OSSL_PKEY_PARAM_FFC_P);
    return p ? static_cast<std::uint32_t>(BN_num_bytes(p.get())) : 0;
}

// Appends to out without clearing it, so a header already there is kept. For exponent 65537 and a
// 1024-bit modulus it adds 03, then 01 00 01, then 128 bytes: 132 in all.
bool encodeRsa(const JipPKey& key, std::vector<std::uint8_t>& out) {
    const BnPtr e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    const BnPtr n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    if (!e || !n) return false;
    const std::size_t eLen = static_cast<std::size_t>(BN_num_bytes(e.get()));
    // The long form has only two bytes for the length.
    if (eLen > 0xFFFF) return false;
    if (eLen < 256) {
        out.push_back(static_cast<std::uint8_t>(eLen));
    } else {
        // The leading zero tells a reader that a two-byte length follows: 256 is written as 00 01
        // 00.
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(eLen >> 8));
        out.push_back(static_cast<std::uint8_t>(eLen & 0xff));
    }
    return appendFixed(e.get(), eLen, out) &&
           appendFixed(n.get(), static_cast<std::size_t>(BN_num_bytes(n.get())), out);
}

// L is the field width in bytes for P, G and Y. With L = 128, T is (128 - 64) / 8 = 8 and the
// whole is 1 + 20 + 3 * 128 = 405 bytes. An L below 64 is refused because the unsigned subtraction
// would wrap.
bool encodeDsa(const JipPKey& key, std::uint32_t L, std::vector<std::uint8_t>& out) {
    const BnPtr q = bnParam(key, OSSL_PKEY_PARAM_FFC_Q);
    const BnPtr p = bnParam(key, OSSL_PKEY_PARAM_FFC_P);
    const BnPtr g = bnParam(key, OSSL_PKEY_PARAM_FFC_G);
    const BnPtr y = bnParam(key, OSSL_PKEY_PARAM_PUB_KEY);
    if (!q || !p || !g || !y || L < 64) return false;
    out.push_back(static_cast<std::uint8_t>((L - 64) / 8));
    return appendFixed(q.get(), 20, out) && appendFixed(p.get(), L, out) && appendFixed(g.get(), L, out) &&
           appendFixed(y.get(), L, out);
}

// The lengths are checked first because BN_bin2bn takes an int.
JipPKeyPtr rsaFromComponents(const std::uint8_t* e, std::size_t eLen, const std::uint8_t* n, std::size_t nLen) {
    if (eLen > INT_MAX || nLen > INT_MAX) return {};
    BnPtr be(BN_bin2bn(e, static_cast<int>(eLen), nullptr));
    BnPtr bn(BN_bin2bn(n, static_cast<int>(nLen), nullptr));
    if (!be || !bn || BN_is_zero(be.get()) || BN_is_zero(bn.get())) return {};
    // The builder only refers to the numbers pushed into it, so both must live until fromData()
    // has turned them into parameters.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    JipPKeyPtr key;
    if (bld != nullptr && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get()) == 1) {
        key = fromData("RSA", bld);
    }
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// Only Q has a length of its own; P, G and Y are each read as L bytes, matching the padded fields
// that encodeDsa() writes.
JipPKeyPtr dsaFromComponents(const std::uint8_t* q, std::size_t qLen, const std::uint8_t* p, const std::uint8_t* g,
                             const std::uint8_t* y, std::size_t L) {
    if (qLen > INT_MAX || L > INT_MAX) return {};
    BnPtr bq(BN_bin2bn(q, static_cast<int>(qLen), nullptr));
    BnPtr bp(BN_bin2bn(p, static_cast<int>(L), nullptr));
    BnPtr bg(BN_bin2bn(g, static_cast<int>(L), nullptr));
    BnPtr by(BN_bin2bn(y, static_cast<int>(L), nullptr));
    if (!bq || !bp || !bg || !by || BN_is_zero(bq.get()) || BN_is_zero(bp.get()) || BN_is_zero(bg.get()) ||
        BN_is_zero(by.get())) {
        return {};
    }
    // Any failed push skips fromData() and leaves key empty, and the builder is freed on both
    // paths.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    JipPKeyPtr key;
    if (bld != nullptr && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, bp.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, bq.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, bg.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, by.get()) == 1) {
        key = fromData("DSA", bld);
    }
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// The public exponent is fixed at RSA_F4, which is 65537. The set1 call copies it, so e is still
// freed here.
JipPKeyPtr generateRsa(unsigned bits) {
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr e(BN_new());
    EVP_PKEY* p = nullptr;
    if (!ctx || !e || BN_set_word(e.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_generate(ctx.get(), &p) != 1) {
        JPR_LOG_SSL(JLL_DEBUG, "RSA key generation of %d bits failed", bits);
        return {};
    }
    return wrap(p);
}

// The shared domain parameters act as the template, and only the private and public values are
// drawn anew for each key. The first call for a size also pays for generating the parameters.
JipPKeyPtr generateDsa(unsigned bits) {
    const PkeyPtr params = dsaParams(bits);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
    EVP_PKEY* p = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &p) != 1) {
        JPR_LOG_SSL(JLL_DEBUG, "DSA key generation of %d bits failed", bits);
        return {};
    }
    return wrap(p);
}

// Adds to the generator's state and does not replace it. Empty or oversized input is ignored
// without a report.
void seedRandom(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) return;
    RAND_seed(bytes.data(), static_cast<int>(bytes.size()));
}

std::shared_ptr<std::string> publicPem(const JipPKey& key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        JLOG_NOTICE("error creating BIO.\n");
        return {};
    }
    if (PEM_write_bio_PUBKEY(bio.get(), key.pkey) != 1) {
        JPR_LOG_SSL(JLL_WARNING, "error serializing private key.\n");
        return {};
    }
    auto text = memText(bio.get());
    if (!text) JLOG_WARNING("unable to get internal buffer pointer.\n");
    return text;
}

// The BIO reads pem in place, which is fine because the string outlives it.
JipPKeyPtr readPublicPem(const std::string& pem, const std::string& domainId) {
    if (pem.size() > INT_MAX) return {};
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        JLOG_WARNING("unable to create BIO for key deserialization.\n");
        return {};
    }
    EVP_PKEY* p = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (p == nullptr) {
        JPR_LOG_SSL(JLL_WARNING, "error rading pubkey for %s", domainId);
        JLOG_DEBUG("error parsing public key.\n");
        return {};
    }
    return wrap(p);
}

// An empty passphrase still gives an encrypted PEM, unlike in traditionalPem(), because the cipher
// is always passed.
std::shared_ptr<std::string> pkcs8Pem(const JipPKey& key, const std::string& passphrase) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        JLOG_NOTICE("error creating BIO.\n");
        return {};
    }
    if (passphrase.size() > INT_MAX ||
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key.pkey, EVP_des_ede3_cbc(), passphrase.data(),
                                      static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
        JPR_LOG_SSL(JLL_WARNING, "error serializing private key.\n");
        return {};
    }
    auto text = memText(bio.get());
    if (!text) JLOG_WARNING("unable to get internal buffer pointer.\n");
    return text;
}

std::shared_ptr<std::string> traditionalPem(const JipPKey& key, const std::string& passphrase) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        JLOG_NOTICE("error creating BIO.\n");
        return {};
    }
    // Cipher and passphrase are null together, which writes the key unencrypted. A cipher without
    // a passphrase would make the library's default callback ask for one at the terminal.
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_128_cbc();
    unsigned char* pass = passphrase.empty()
                              ? nullptr
                              : reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
    if (passphrase.size() > INT_MAX ||
        PEM_write_bio_PrivateKey_traditional(bio.get(), key.pkey, cipher, pass, static_cast<int>(passphrase.size()),
                                             nullptr, nullptr) != 1) {
        JPR_LOG_SSL(JLL_WARNING, "error writing private key.");
        return {};
    }
    char* data = nullptr;
    // data points into the BIO's own storage, so the text is copied out before the BIO is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || data == nullptr) {
        JLOG_WARNING("error accessing buffer. (%d,%p)", len, static_cast<const void*>(data));
        return {};
    }
    return std::make_shared<std::string>(data, static_cast<std::size_t>(len));
}

// The passphrase pointer is passed even when the string is empty: a null there would let the
// default callback prompt at the terminal for an encrypted key.
JipPKeyPtr readPrivatePem(const std::string& pem, const std::string& passphrase, const std::string& domainId) {
    if (pem.size() > INT_MAX) return {};
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        JLOG_WARNING("unable to create BIO for key deserialization.\n");
        return {};
    }
    // No password callback: the library takes the passphrase's characters.
    EVP_PKEY* p = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str()));
    if (p == nullptr) {
        JPR_LOG_SSL(JLL_WARNING, "error reading privkey for %s: password error", domainId);
        return {};
    }
    return wrap(p);
}

// EVP yields a DER sequence of r and s, which is decoded again and written as two fixed 20-byte
// fields. The outputs are meaningful only when the result is true.
bool dsaSign(const JipPKey& key, const std::uint8_t* digest, std::uint8_t* r20, std::uint8_t* s20) {
    // Room for the DER form of two integers as long as a 256-bit Q; only a
    // 160-bit Q fits the 20-byte fields, checked below.
    unsigned char der[80];
    std::size_t derLen = sizeof der;
    if (!withCtx(key, JipPKey::kSign, [&](EVP_PKEY_CTX* ctx) {
            return EVP_PKEY_sign(ctx, der, &derLen, digest, JprCrypto::kSha1DigestBytes) == 1;
        })) {
        JPR_LOG_SSL(JLL_NOTICE, "DSA signing failed");
        return false;
    }
    // The decoder advances the pointer it is given, so it gets a copy of the start.
    const unsigned char* pp = der;
    DSA_SIG* sig = d2i_DSA_SIG(nullptr, &pp, static_cast<long>(derLen));
    if (sig == nullptr) {
        ERR_clear_error();
        return false;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to sig, so they are written out before it is freed.
    DSA_SIG_get0(sig, &r, &s);
    // A 19-byte r gets one leading zero; a value over 20 bytes makes the call return -1, and so
    // the whole result false.
    const bool ok = BN_bn2binpad(r, r20, 20) == 20 && BN_bn2binpad(s, s20, 20) == 20;
    DSA_SIG_free(sig);
    return ok;
}

// The reverse of dsaSign(): the two fixed fields are packed into DER, the form EVP verifies.
bool dsaVerify(const JipPKey& key, const std::uint8_t* digest, const std::uint8_t* r20, const std::uint8_t* s20) {
    DSA_SIG* sig = DSA_SIG_new();
    BIGNUM* r = BN_bin2bn(r20, 20, nullptr);
    BIGNUM* s = BN_bin2bn(s20, 20, nullptr);
    // Once set0 succeeds, sig owns r and s and frees them with itself. On failure all three are
    // released separately, and those that are null are ignored.
    if (sig == nullptr || r == nullptr || s == nullptr || DSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        DSA_SIG_free(sig);
        return false;
    }
    unsigned char der[64];
    // The encoder moves end past what it wrote, so der remains usable as the start. The bound
    // below comes to 48 bytes, within the 64.
    unsigned char* end = der;
    // i2d writes at most 2 + 2 * (2 + 21) bytes for two 20-byte integers.
    const int derLen = i2d_DSA_SIG(sig, &end);
    DSA_SIG_free(sig);
    if (derLen <= 0) return false;
    const bool ok = withCtx(key, JipPKey::kVerify, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_verify(ctx, der, static_cast<std::size_t>(derLen), digest, JprCrypto::kSha1DigestBytes) == 1;
    });
    // A rejected signature leaves entries in the thread's error queue, which would otherwise turn
    // up in a later, unrelated log message.
    ERR_clear_error();
    return ok;
}

// sigLen goes in as the room in out and comes back as the length written. For RSA-1024 that is
// 128, and a smaller outLen ends in 0.
std::size_t rsaSignSha1(const JipPKey& key, const std::uint8_t* digest, std::uint8_t* out, std::size_t outLen) {
    std::size_t sigLen = outLen;
    if (!withCtx(key, JipPKey::kSign, [&](EVP_PKEY_CTX* ctx) {
            return EVP_PKEY_sign(ctx, out, &sigLen, digest, JprCrypto::kSha1DigestBytes) == 1;
        })) {
        ERR_clear_error();
        return 0;
    }
    return sigLen;
}

// A wrong signature and a library failure both give false; the caller cannot tell them apart.
bool rsaVerifySha1(const JipPKey& key, const std::uint8_t* digest, const std::uint8_t* sig, std::size_t sigLen) {
    const bool ok = withCtx(key, JipPKey::kVerify, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_verify(ctx, sig, sigLen, digest, JprCrypto::kSha1DigestBytes) == 1;
    });
    ERR_clear_error();
    return ok;
}

namespace {

// Serves both directions, as the encrypt and decrypt calls have the same shape. It makes its own
// context because the kept ones are initialised for signing or verifying.
std::shared_ptr<std::vector<std::uint8_t>> rsaCrypt(const JipPKey& key, const std::uint8_t* in, std::size_t inLen,
                                                    bool decrypt) {
    CtxPtr ctx(EVP_PKEY_CTX_new(key.pkey, nullptr));
    std::size_t outLen = 0;
    const auto init = decrypt ? EVP_PKEY_decrypt_init : EVP_PKEY_encrypt_init;
    const auto run = decrypt ? EVP_PKEY_decrypt : EVP_PKEY_encrypt;
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        run(ctx.get(), nullptr, &outLen, in, inLen) != 1) {
        ERR_clear_error();
        return {};
    }
    // The first run only reported an upper bound for the output, and the second sets the real
    // length. Decrypting a 20-byte secret with RSA-1024 may allocate 128 bytes here and cut them
    // to 20 below.
    auto out = std::make_shared<std::vector<std::uint8_t>>(outLen);
    if (run(ctx.get(), out->data(), &outLen, in, inLen) != 1) {
        ERR_clear_error();
        return {};
    }
    out->resize(outLen);
    return out;
}

}  // namespace

std::shared_ptr<std::vector<std::uint8_t>> rsaPrivateDecrypt(const JipPKey& key, const std::uint8_t* in,
                                                             std::size_t inLen) {
    return rsaCrypt(key, in, inLen, true);
}

// The padding takes at least 11 bytes, so RSA-1024 accepts up to 128 - 11 = 117 bytes of input;
// more gives an empty result.
std::shared_ptr<std::vector<std::uint8_t>> rsaPublicEncrypt(const JipPKey& key, const std::uint8_t* in,
                                                            std::size_t inLen) {
    return rsaCrypt(key, in, inLen, false);
}

}  // namespace jipcrypto
}  // namespace jelvan
