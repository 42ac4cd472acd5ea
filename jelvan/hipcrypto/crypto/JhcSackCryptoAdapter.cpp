// Kept per-direction sack state over libcrypto.
//
// The MAC uses the low-level SHA-1 and MD5 states on purpose: they are plain
// structures, so the keyed inner and outer pads are hashed once and copied
// per sack. OpenSSL 3.0's EVP HMAC and EVP digest copies allocate on every
// use (two allocations per HMAC), which the per-packet path must not do.
// These functions are deprecated in 3.0 but present; the suppression is
// limited to this unit.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "crypto/JhcSackCryptoAdapter.h"

#include "crypto/JhcAesLanesCryptoAdapter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace jelvan {
namespace jhccrypto {

namespace {

constexpr std::size_t kHmacBlockBytes = 64;  // SHA-1 and MD5 both work on 64-byte blocks

const char* cipherName(SackDir::Cipher c) {
    switch (c) {
        case SackDir::Cipher::Aes128Cbc:
            return "AES-128-CBC";
        case SackDir::Cipher::DesEde3Cbc:
            return "DES-EDE3-CBC";
        case SackDir::Cipher::BlowfishCbc:
            return "BF-CBC";
        case SackDir::Cipher::None:
            break;
    }
    return nullptr;
}

// HMAC (RFC 2104) over a hash whose state is a plain structure.
template <class Ctx, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, std::size_t),
          int (*Final)(unsigned char*, Ctx*), std::size_t DigestBytes>
struct Hmac {
    Ctx inner{};
    Ctx outer{};

    bool key(const std::uint8_t* k, std::size_t len) {
        std::uint8_t block[kHmacBlockBytes] = {};
        if (len > kHmacBlockBytes) {
            Ctx c;
            if (Init(&c) != 1 || Update(&c, k, len) != 1 || Final(block, &c) != 1) return false;
        } else if (len) {
            std::memcpy(block, k, len);
        }
        std::uint8_t pad[kHmacBlockBytes];
        for (std::size_t i = 0; i < kHmacBlockBytes; ++i) pad[i] = block[i] ^ 0x36;
        bool ok = Init(&inner) == 1 && Update(&inner, pad, sizeof pad) == 1;
        for (std::size_t i = 0; i < kHmacBlockBytes; ++i) pad[i] = block[i] ^ 0x5c;
        ok = ok && Init(&outer) == 1 && Update(&outer, pad, sizeof pad) == 1;
        OPENSSL_cleanse(block, sizeof block);
        OPENSSL_cleanse(pad, sizeof pad);
        return ok;
    }
    std::size_t mac(const std::uint8_t* data, std::size_t len, std::uint8_t* out) const {
        Ctx c = inner;
        std::uint8_t h[DigestBytes];
        bool ok = Update(&c, data, len) == 1 && Final(h, &c) == 1;
        c = outer;
        ok = ok && Update(&c, h, sizeof h) == 1 && Final(out, &c) == 1;
        OPENSSL_cleanse(&c, sizeof c);
        return ok ? DigestBytes : 0;
    }
    void wipe() {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
};

using HmacSha1 = Hmac<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 20>;
using HmacMd5 = Hmac<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, 16>;

}  // namespace

// Setting the IV through the library (EVP_CipherInit_ex2) walks its
// parameter tables by name on every sack. Instead the context's CBC chain
// runs on from one sack to the next and the sack's IV is folded into its
// first block: encrypting P0 ^ IV ^ chain under the chain gives E(P0 ^ IV),
// and decrypting under the chain then XORing chain ^ IV gives D(C0) ^ IV.
// The chain is the last ciphertext block the context saw. Only whole blocks
// reach the context, so that block is always known; a part that ends inside
// a block waits in `stage`. After a failed call the context is set up again
// with the next IV, as before.
constexpr std::size_t kMaxBlockBytes = 16;

struct SackDir::Impl {
    Cipher cipher = Cipher::None;
    bool encrypt = true;
    EVP_CIPHER_CTX* ctx = nullptr;
    // Several bodies' chains side by side (encryptMany), where the CPU can.
    std::unique_ptr<AesCbcLanes> lanes;
    MacKind macKind = MacKind::Sha1;
    HmacSha1 sha1;
    HmacMd5 md5;
    std::size_t block = 0;
    std::uint8_t chain[kMaxBlockBytes] = {};
    std::uint8_t mask[kMaxBlockBytes] = {};  // IV ^ chain, owed to the run's first block
    bool firstOwed = false;
    bool resync = false;
    std::uint8_t stage[kMaxBlockBytes] = {};
    std::size_t staged = 0;

    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        sha1.wipe();
        md5.wipe();
        OPENSSL_cleanse(chain, sizeof chain);
        OPENSSL_cleanse(mask, sizeof mask);
        OPENSSL_cleanse(stage, sizeof stage);
    }

    bool cipherUpdate(const std::uint8_t* in, std::size_t len, std::uint8_t* out) {
        int n = 0;
        if (len > 0x7fffffff || EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) != 1 ||
            static_cast<std::size_t>(n) != len) {
            resync = true;
            return false;
        }
        return true;
    }

    // Whole blocks (len a multiple of block, not 0) from in to out, which may be in.
    bool feed(const std::uint8_t* in, std::size_t len, std::uint8_t* out) {
        if (encrypt) {
            if (firstOwed) {
                std::uint8_t first[kMaxBlockBytes];
                for (std::size_t i = 0; i < block; ++i) first[i] = in[i] ^ mask[i];
                const bool ok = cipherUpdate(first, block, out);
                OPENSSL_cleanse(first, sizeof first);
                if (!ok) return false;
                firstOwed = false;
                in += block, out += block, len -= block;
            }
            if (len != 0 && !cipherUpdate(in, len, out)) return false;
            std::memcpy(chain, out + len - block, block);
            return true;
        }
        std::uint8_t last[kMaxBlockBytes];
        std::memcpy(last, in + len - block, block);  // before an in-place run overwrites it
        if (!cipherUpdate(in, len, out)) return false;
        if (firstOwed) {
            for (std::size_t i = 0; i < block; ++i) out[i] ^= mask[i];
            firstOwed = false;
        }
        std::memcpy(chain, last, block);
        return true;
    }
};

SackDir::SackDir(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
SackDir::~SackDir() = default;

std::unique_ptr<SackDir> SackDir::create(Cipher cipher, bool encrypt, const std::uint8_t* cipherKey, MacKind mac,
                                         const std::uint8_t* macKey, std::size_t macKeyLen) {
    if (macKey == nullptr || macKeyLen == 0) return {};
    auto impl = std::make_unique<Impl>();
    impl->cipher = cipher;
    impl->encrypt = encrypt;
    impl->macKind = mac;
    if (cipher != Cipher::None) {
        if (cipherKey == nullptr) return {};
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipherName(cipher), nullptr);
        if (c == nullptr) return {};
        impl->ctx = EVP_CIPHER_CTX_new();
        // The key schedule runs here, once; a sack only sets the IV.
        const std::uint8_t zeroIv[16] = {};
        const bool ok = impl->ctx != nullptr &&
                        EVP_CipherInit_ex2(impl->ctx, c, cipherKey, zeroIv, encrypt ? 1 : 0, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_padding(impl->ctx, 0) == 1;
        EVP_CIPHER_free(c);
        if (!ok) return {};
        const int block = EVP_CIPHER_CTX_get_block_size(impl->ctx);
        if (block <= 1 || static_cast<std::size_t>(block) > kMaxBlockBytes ||
            EVP_CIPHER_CTX_get_iv_length(impl->ctx) != block) {
            return {};
        }
        impl->block = static_cast<std::size_t>(block);
        if (cipher == Cipher::Aes128Cbc && encrypt) impl->lanes = AesCbcLanes::create(cipherKey);
    }
    const bool keyed =
        mac == MacKind::Sha1 ? impl->sha1.key(macKey, macKeyLen) : impl->md5.key(macKey, macKeyLen);
    if (!keyed) return {};
    return std::unique_ptr<SackDir>(new SackDir(std::move(impl)));
}

bool SackDir::begin(const std::uint8_t* iv) {
    Impl& m = *mImpl;
    if (m.cipher == Cipher::None) return true;
    m.staged = 0;
    if (m.resync) {
        if (EVP_CipherInit_ex2(m.ctx, nullptr, nullptr, iv, m.encrypt ? 1 : 0, nullptr) != 1) return false;
        std::memcpy(m.chain, iv, m.block);
        m.resync = false;
    }
    for (std::size_t i = 0; i < m.block; ++i) m.mask[i] = iv[i] ^ m.chain[i];
    m.firstOwed = true;
    return true;
}

bool SackDir::update(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t& written) {
    Impl& m = *mImpl;
    written = 0;
    if (len == 0) return true;
    if (m.cipher == Cipher::None) {
        if (out != in) std::memmove(out, in, len);
        written = len;
        return true;
    }
    if (m.staged != 0) {
        const std::size_t take = std::min(m.block - m.staged, len);
        std::memcpy(m.stage + m.staged, in, take);
        m.staged += take;
        in += take, len -= take;
        if (m.staged < m.block) return true;
        if (!m.feed(m.stage, m.block, out)) return false;
        m.staged = 0;
        out += m.block, written += m.block;
    }
    const std::size_t whole = len - len % m.block;
    if (whole != 0) {
        if (!m.feed(in, whole, out)) return false;
        written += whole;
    }
    m.staged = len - whole;
    if (m.staged != 0) std::memcpy(m.stage, in + whole, m.staged);
    return true;
}

bool SackDir::end() {
    Impl& m = *mImpl;
    if (m.cipher == Cipher::None) return true;
    const bool whole = m.staged == 0;
    m.staged = 0;
    OPENSSL_cleanse(m.stage, sizeof m.stage);
    // A run that began but fed nothing leaves the chain as it was.
    m.firstOwed = false;
    return whole;
}

bool SackDir::encryptMany(const Run* runs, std::size_t n) {
    if (!mImpl->encrypt) return false;
    if (mImpl->lanes && n > 1) {
        // Each run has its own IV, so the kept chain is neither used nor moved.
        constexpr std::size_t kJobs = 32;
        AesCbcLanes::Job jobs[kJobs];
        for (std::size_t done = 0; done < n;) {
            const std::size_t m = std::min(kJobs, n - done);
            for (std::size_t i = 0; i < m; ++i) {
                const Run& r = runs[done + i];
                if (r.len % AesCbcLanes::kBlockBytes != 0 || (r.len != 0 && (r.iv == nullptr || r.data == nullptr))) {
                    return false;
                }
                jobs[i] = AesCbcLanes::Job{r.iv, r.data, r.len / AesCbcLanes::kBlockBytes};
            }
            mImpl->lanes->encrypt(jobs, m);
            done += m;
        }
        return true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t written = 0;
        if (!begin(runs[i].iv) || !update(runs[i].data, runs[i].len, runs[i].data, written) || !end() ||
            written != runs[i].len) {
            return false;
        }
    }
    return true;
}

std::size_t SackDir::mac(const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
    return mImpl->macKind == MacKind::Sha1 ? mImpl->sha1.mac(data, len, out) : mImpl->md5.mac(data, len, out);
}

std::size_t SackDir::macLen() const { return mImpl->macKind == MacKind::Sha1 ? 20 : 16; }

}  // namespace jhccrypto
}  // namespace jelvan
