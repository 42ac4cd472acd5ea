#include "JprCrypto.h"

#include "JprClock.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace jelvan {

namespace {

std::atomic<bool> sInitialized{false};
// Providers we loaded ourselves; loading any provider explicitly stops
// libcrypto from loading "default" on its own, so both are held here.
OSSL_PROVIDER* sDefaultProvider = nullptr;
OSSL_PROVIDER* sLegacyProvider = nullptr;

struct BioFreeAll {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFreeAll>;

// BIO lengths are int; writes of larger strings go in slices of this size.
constexpr std::size_t kMaxBioChunkBytes = std::size_t(1) << 30;

OSSL_PROVIDER* loadProvider(const char* name) {
    OSSL_PROVIDER* p = OSSL_PROVIDER_load(nullptr, name);
    if (p == nullptr) JPR_LOG_SSL(JLL_WARNING, "error loading OpenSSL provider '%s'", name);
    return p;
}

bool isBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The "=" at the end of the text, at most two.
std::size_t trailingPads(const std::string& text) {
    const std::size_t n = text.size();
    if (n < 1 || text[n - 1] != '=') return 0;
    return (n >= 2 && text[n - 2] == '=') ? 2 : 1;
}

// OpenSSL 3's Base64 filter never fails a read: it stops quietly at a bad
// character ("!!!!" and "abc" give 0 bytes, "QUJD!" gives "ABC"), drops an
// incomplete last group ("QUJDRA" gives "ABC") and decodes padding in the
// middle or a group of "=" into zero bytes ("QQ==QUJD", "===="). So the text
// is checked here, and malformed is anything that is not one line of RFC 4648
// section 4 Base64:
//   - a length that is not a multiple of 4;
//   - a character outside A-Z a-z 0-9 + / and "=" (blanks, line breaks, NUL,
//     the URL-safe "-" and "_");
//   - "=" anywhere but the last one or two characters of the text.
// Unused low bits of the last group ("QR==") are accepted and dropped, as
// section 3.5 permits.
bool isWellFormedBase64(const std::string& text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return false;
    const std::size_t pad = trailingPads(text);
    for (std::size_t i = 0; i < n - pad; ++i) {
        if (!isBase64Char(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::size_t decodedLength(const std::string& text) {
    return text.size() / 4 * 3 - trailingPads(text);
}

bool sha1(const unsigned char* data, std::size_t length, unsigned char* out) {
    if (data == nullptr && length != 0) return false;
    static const unsigned char kNothing = 0;
    unsigned int written = 0;
    const int ok = EVP_Digest(data != nullptr ? data : &kNothing, length, out, &written, EVP_sha1(), nullptr);
    return ok == 1 && written == JprCrypto::kSha1DigestBytes;
}

}  // namespace

void JprCrypto::setupOpenSSL() {
    // Locking and thread-id callbacks are gone since OpenSSL 1.1: the library
    // is thread-safe once initialised, so no lock table is kept.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
    if (sDefaultProvider == nullptr) sDefaultProvider = loadProvider("default");
    if (sLegacyProvider == nullptr) sLegacyProvider = loadProvider("legacy");
    sInitialized.store(true);
}

void JprCrypto::cleanupOpenSSL() {
    // OPENSSL_cleanup is not called: it cannot be undone, and a program (or a
    // test) may set the library up again.
    if (sLegacyProvider != nullptr) OSSL_PROVIDER_unload(sLegacyProvider);
    if (sDefaultProvider != nullptr) OSSL_PROVIDER_unload(sDefaultProvider);
    sLegacyProvider = nullptr;
    sDefaultProvider = nullptr;
    sInitialized.store(false);
}

bool JprCrypto::isInitialized() { return sInitialized.load(); }

std::shared_ptr<std::string> JprCrypto::Bin2B64StrPtr(const std::string& bytes) {
    BioPtr b64(BIO_new(BIO_f_base64()));
    BioPtr sinkOwner(BIO_new(BIO_s_mem()));
    if (!b64 || !sinkOwner) return {};
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO* sink = sinkOwner.release();
    BIO_push(b64.get(), sink);  // the chain now owns the sink

    for (std::size_t off = 0; off < bytes.size();) {
        const std::size_t chunk = std::min(bytes.size() - off, kMaxBioChunkBytes);
        const int w = BIO_write(b64.get(), bytes.data() + off, static_cast<int>(chunk));
        if (w <= 0) return {};
        off += static_cast<std::size_t>(w);
    }
    if (BIO_flush(b64.get()) != 1) return {};

    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(sink, &mem);
    if (mem == nullptr || mem->data == nullptr || mem->length == 0) return {};
    return std::make_shared<std::string>(mem->data, mem->length);
}

std::shared_ptr<std::string> JprCrypto::B642BinStrPtr(const std::string& base64) {
    // The memory source and the read take int lengths.
    if (base64.size() > static_cast<std::size_t>(INT_MAX)) return {};
    if (!isWellFormedBase64(base64)) {
        JPR_FA(0, "error decoding base64 string: '%s'\n", base64);
    }

    BioPtr b64(BIO_new(BIO_f_base64()));
    BioPtr srcOwner(BIO_new_mem_buf(base64.data(), static_cast<int>(base64.size())));
    if (!b64 || !srcOwner) return {};
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64.get(), srcOwner.release());

    // 6 bits per character, plus one byte so that a full buffer shows an overflow.
    std::vector<char> buf(base64.size() * 6 / 8 + 1);
    const int r = BIO_read(b64.get(), buf.data(), static_cast<int>(buf.size()));
    if (r < 0) {
        JPR_FA(0, "error decoding base64 string: '%s'\n", base64);
    }
    if (static_cast<std::size_t>(r) >= buf.size()) {
        JPR_FA(0, "overflow while decoding.\n");
    }
    // A short read means the filter stopped early on text we took for valid.
    if (static_cast<std::size_t>(r) != decodedLength(base64)) {
        JPR_FA(0, "error decoding base64 string: '%s'\n", base64);
    }
    return std::make_shared<std::string>(buf.data(), static_cast<std::size_t>(r));
}

std::shared_ptr<std::vector<unsigned char>> JprCrypto::createSHA1MDBuf(const unsigned char* data,
                                                                       std::size_t length) {
    auto md = std::make_shared<std::vector<unsigned char>>(kSha1DigestBytes);
    if (!sha1(data, length, md->data())) return {};
    return md;
}

std::shared_ptr<std::string> JprCrypto::createSHA1MDStr(const unsigned char* data, std::size_t length) {
    unsigned char md[kSha1DigestBytes];
    if (!sha1(data, length, md)) return {};
    return std::make_shared<std::string>(reinterpret_cast<const char*>(md), sizeof md);
}

bool JprCrypto::randomBytes(unsigned char* out, std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) return false;
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

int getRandomNumber() { return static_cast<int>(jprWallUs() % 1000000); }

void jpr_log(JpcLogLevel level, FormatCategory<2>, const JprFmt& format, const char* sourceFile, int line) {
    std::string text = format.str() + ", OpenSSL Error Stack:\n";
    const char* file = nullptr;
    int errLine = 0;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code;
    while ((code = ERR_get_error_all(&file, &errLine, nullptr, &data, &flags)) != 0) {
        char errBuf[200];
        ERR_error_string_n(code, errBuf, sizeof errBuf);
        text += errBuf;
        text += ":";
        text += file != nullptr ? file : "";
        text += ":";
        text += std::to_string(errLine);
        text += ":";
        text += (data != nullptr && (flags & ERR_TXT_STRING) != 0) ? data : "";
        text += ".\n";
    }
    JprLog::instance().log(level, text, sourceFile, line);
}

}  // namespace jelvan
