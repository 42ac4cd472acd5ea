// Stored credentials: Blowfish-CBC over the EVP interface (the cipher comes
// from OpenSSL 3's "legacy" provider, loaded by setupOpenSSL) and one-line
// Base64. The only unit that calls the cipher.
#include <openssl/evp.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "JprCrypto.h"
#include "JprCryptoConstants.h"

namespace jelvan {

namespace {

std::mutex sCredLock;

std::string& credKey() {
    static std::string key(reinterpret_cast<const char*>(kDefaultCredKey), sizeof kDefaultCredKey);
    return key;
}

std::string& credIV() {
    static std::string iv(reinterpret_cast<const char*>(kDefaultCredIV), sizeof kDefaultCredIV);
    return iv;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

constexpr int kBlockBytes = 8;

// One whole pass of the cipher into a buffer of its own, so that OpenSSL's
// room for a spare block never meets the caller's buffer. The result is
// copied out only when it fits. Failure lines go to standard output.
int runCipher(bool enc, const unsigned char* src, int srcLen, unsigned char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return 0;
    std::memset(out, 0, static_cast<std::size_t>(outSize));
    if (src == nullptr || srcLen < 0) return 0;
    // Encryption adds one to eight bytes; decryption never grows.
    const long long most = enc ? (static_cast<long long>(srcLen) / kBlockBytes + 1) * kBlockBytes : srcLen;
    if (most > outSize) return 0;

    const std::string key = JprCrypto::get_EVP_KEY();
    const std::string iv = JprCrypto::get_EVP_IV();
    const char* const what = enc ? "encrypt" : "decrypt";
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // The key length is set before the key: Blowfish keys vary in length.
    if (!cipher || !ctx || EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr, enc ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), enc ? 1 : 0) != 1) {
        std::cout << "error in " << what << " init" << std::endl;
        return 0;
    }
    std::vector<unsigned char> work(static_cast<std::size_t>(srcLen) + 2 * kBlockBytes, 0);
    int n = 0;
    static const unsigned char kNothing = 0;
    if (EVP_CipherUpdate(ctx.get(), work.data(), &n, srcLen > 0 ? src : &kNothing, srcLen) != 1) {
        std::cout << "error in " << what << " update" << std::endl;
        return 0;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), work.data() + n, &tail) != 1) {
        std::cout << "error in " << what << " final" << std::endl;
        return 0;
    }
    const int total = n + tail;
    if (total > outSize) return 0;
    std::memcpy(out, work.data(), static_cast<std::size_t>(total));
    return total;
}

// The same test as the Base64 decoder's own, so that text it would refuse
// (and report with its content) never reaches it: a stored password must
// not appear in the log.
bool looksLikeBase64(const std::string& text) {
    const std::size_t n = text.size();
    if (n == 0 || n % 4 != 0) return false;
    std::size_t pad = 0;
    if (text[n - 1] == '=') pad = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    for (std::size_t i = 0; i < n - pad; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int JprCrypto::encrypt(const unsigned char* src, int srcLen, unsigned char* out, int outSize) {
    return runCipher(true, src, srcLen, out, outSize);
}

int JprCrypto::decrypt(const unsigned char* src, int srcLen, unsigned char* out, int outSize) {
    return runCipher(false, src, srcLen, out, outSize);
}

std::string JprCrypto::encryptB64(const std::string& text) {
    if (text.size() >= kCredWorkBytes) return std::string();
    std::vector<unsigned char> buf(kCredWorkBytes, 0);
    const int n = encrypt(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                          buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return std::string();
    const std::shared_ptr<std::string> b64 =
        Bin2B64StrPtr(std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)));
    return b64 ? *b64 : std::string();
}

std::string JprCrypto::decryptB64(const std::string& stored) {
    if (!looksLikeBase64(stored)) return std::string();
    std::shared_ptr<std::string> bytes;
    try {
        bytes = B642BinStrPtr(stored);
    } catch (const std::exception&) {
        return std::string();
    }
    if (!bytes || bytes->empty() || bytes->size() > kCredWorkBytes) return std::string();
    std::vector<unsigned char> buf(kCredWorkBytes, 0);
    const int n = decrypt(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                          buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

std::string JprCrypto::get_EVP_KEY() {
    std::lock_guard<std::mutex> g(sCredLock);
    return credKey();
}

std::string JprCrypto::get_EVP_IV() {
    std::lock_guard<std::mutex> g(sCredLock);
    return credIV();
}

bool JprCrypto::set_EVP_KEY(const std::string& key) {
    if (key.size() != kCredKeyBytes) return false;
    std::lock_guard<std::mutex> g(sCredLock);
    credKey() = key;
    return true;
}

bool JprCrypto::set_EVP_IV(const std::string& iv) {
    if (iv.size() != kCredIVBytes) return false;
    std::lock_guard<std::mutex> g(sCredLock);
    credIV() = iv;
    return true;
}

}  // namespace jelvan
