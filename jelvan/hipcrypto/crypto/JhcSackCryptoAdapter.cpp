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

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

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

struct SackDir::Impl {
    Cipher cipher = Cipher::None;
    bool encrypt = true;
    EVP_CIPHER_CTX* ctx = nullptr;
    MacKind macKind = MacKind::Sha1;
    HmacSha1 sha1;
    HmacMd5 md5;

    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        sha1.wipe();
        md5.wipe();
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
    }
    const bool keyed =
        mac == MacKind::Sha1 ? impl->sha1.key(macKey, macKeyLen) : impl->md5.key(macKey, macKeyLen);
    if (!keyed) return {};
    return std::unique_ptr<SackDir>(new SackDir(std::move(impl)));
}

bool SackDir::begin(const std::uint8_t* iv) {
    if (mImpl->cipher == Cipher::None) return true;
    return EVP_CipherInit_ex2(mImpl->ctx, nullptr, nullptr, iv, mImpl->encrypt ? 1 : 0, nullptr) == 1;
}

bool SackDir::update(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t& written) {
    written = 0;
    if (len == 0) return true;
    if (mImpl->cipher == Cipher::None) {
        if (out != in) std::memmove(out, in, len);
        written = len;
        return true;
    }
    if (len > 0x7fffffff) return false;
    int n = 0;
    if (EVP_CipherUpdate(mImpl->ctx, out, &n, in, static_cast<int>(len)) != 1 || n < 0) return false;
    written = static_cast<std::size_t>(n);
    return true;
}

bool SackDir::end() {
    if (mImpl->cipher == Cipher::None) return true;
    std::uint8_t rest[32];
    int n = 0;
    return EVP_CipherFinal_ex(mImpl->ctx, rest, &n) == 1 && n == 0;
}

std::size_t SackDir::mac(const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
    return mImpl->macKind == MacKind::Sha1 ? mImpl->sha1.mac(data, len, out) : mImpl->md5.mac(data, len, out);
}

std::size_t SackDir::macLen() const { return mImpl->macKind == MacKind::Sha1 ? 20 : 16; }

}  // namespace jhccrypto
}  // namespace jelvan
