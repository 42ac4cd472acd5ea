#pragma once
// The module's one adapter over libcrypto (OpenSSL 3, EVP interfaces): key
// objects, the HOST_ID key encoding, PEM forms, signatures and decryption.
// Private to the module; everything else sees only JipPKey as an opaque type.
// Failures are logged here with the system's texts and reported as empty results.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jelvan {

// A public or private key (RSA or DSA).
struct JipPKey;
using JipPKeyPtr = std::shared_ptr<JipPKey>;

namespace jipcrypto {

enum class KeyKind { Rsa, Dsa, Other };

KeyKind kindOf(const JipPKey& key);
int pkeyId(const JipPKey& key);  // the library's key type number, for reports
bool hasPrivate(const JipPKey& key);

// Byte lengths: the RSA modulus, the DSA prime P.
std::uint32_t rsaModulusBytes(const JipPKey& key);
std::uint32_t dsaPBytes(const JipPKey& key);

// RFC 3110 without the 4-byte header: exponent length (1 byte, or 0 and 2
// bytes), exponent, modulus. False when the key has no such components.
bool encodeRsa(const JipPKey& key, std::vector<std::uint8_t>& out);
// RFC 2536 without the header: T = (L-64)/8, Q (20), P, G, Y (L each).
// False when a component does not fit its field.
bool encodeDsa(const JipPKey& key, std::uint32_t L, std::vector<std::uint8_t>& out);

// Public keys from received components (big-endian); empty when the library
// refuses them or a component is zero.
JipPKeyPtr rsaFromComponents(const std::uint8_t* e, std::size_t eLen, const std::uint8_t* n, std::size_t nLen);
JipPKeyPtr dsaFromComponents(const std::uint8_t* q, std::size_t qLen, const std::uint8_t* p, const std::uint8_t* g,
                             const std::uint8_t* y, std::size_t L);

// Key generation. DSA domain parameters come from a fixed seed, so every DSA
// identity of one size shares them; a failure there is a broken invariant.
JipPKeyPtr generateRsa(unsigned bits);
JipPKeyPtr generateDsa(unsigned bits);
// Mixes bytes into the library's random generator.
void seedRandom(const std::string& bytes);

// "PUBLIC KEY" PEM text, or empty (logged).
std::shared_ptr<std::string> publicPem(const JipPKey& key);
// The key of a "PUBLIC KEY" PEM text, or empty (logged with domainId).
JipPKeyPtr readPublicPem(const std::string& pem, const std::string& domainId);
// PKCS #8 "ENCRYPTED PRIVATE KEY" PEM under DES-EDE3-CBC, or empty (logged).
std::shared_ptr<std::string> pkcs8Pem(const JipPKey& key, const std::string& passphrase);
// Traditional "RSA/DSA PRIVATE KEY" PEM, AES-128-CBC unless the passphrase is empty.
std::shared_ptr<std::string> traditionalPem(const JipPKey& key, const std::string& passphrase);
// A private key from any PEM the library reads, or empty (logged with domainId).
JipPKeyPtr readPrivatePem(const std::string& pem, const std::string& passphrase, const std::string& domainId);

// DSA: r and s of a signature over a 20-byte digest, each left-padded to 20 bytes.
bool dsaSign(const JipPKey& key, const std::uint8_t* digest, std::uint8_t* r20, std::uint8_t* s20);
bool dsaVerify(const JipPKey& key, const std::uint8_t* digest, const std::uint8_t* r20, const std::uint8_t* s20);
// RSA PKCS #1 v1.5 over a SHA-1 DigestInfo: the signature length, 0 on failure.
std::size_t rsaSignSha1(const JipPKey& key, const std::uint8_t* digest, std::uint8_t* out, std::size_t outLen);
bool rsaVerifySha1(const JipPKey& key, const std::uint8_t* digest, const std::uint8_t* sig, std::size_t sigLen);
// RSA private decryption with PKCS #1 v1.5 padding; empty on failure.
std::shared_ptr<std::vector<std::uint8_t>> rsaPrivateDecrypt(const JipPKey& key, const std::uint8_t* in,
                                                             std::size_t inLen);
// RSA public encryption with PKCS #1 v1.5 padding (the sealing side, for tests and peers).
std::shared_ptr<std::vector<std::uint8_t>> rsaPublicEncrypt(const JipPKey& key, const std::uint8_t* in,
                                                            std::size_t inLen);

}  // namespace jipcrypto
}  // namespace jelvan
