#pragma once
// The module's one adapter over libcrypto (OpenSSL 3): random bytes, SHA-1,
// HMAC, the CBC ciphers and the big-number arithmetic of Diffie-Hellman.
// Private to the module. Failures are reported as false or empty results;
// the callers log them with the system's texts (the crypto category, which
// appends the library's error queue).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace jelvan {
namespace jhccrypto {

// Cryptographically random bytes; false when the generator fails.
bool randomBytes(std::uint8_t* out, std::size_t n);

// Overwrites n bytes with zeros in a way the compiler keeps.
void cleanse(void* p, std::size_t n);

// The 20-byte SHA-1 digest; false on failure.
bool sha1(const std::uint8_t* data, std::size_t len, std::uint8_t* out20);

enum class MacKind { Sha1, Md5, Sha256 };
// The whole HMAC output written to out (20, 16 or 32 bytes); 0 on failure or
// when it would not fit outCap.
std::size_t hmac(MacKind kind, const std::uint8_t* key, std::size_t keyLen, const std::uint8_t* data,
                 std::size_t len, std::uint8_t* out, std::size_t outCap);
// Constant-time equality of n bytes.
bool equalConstTime(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

enum class CipherKind { Aes128Cbc, DesEde3Cbc, BlowfishCbc };
// CBC without padding over len bytes (a multiple of the block); out may be in.
// False on failure (also when the cipher is not available, e.g. Blowfish
// without the legacy provider).
bool cbc(CipherKind kind, bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in,
         std::size_t len, std::uint8_t* out);

// Diffie-Hellman over BIGNUM: OpenSSL 3's DH objects refuse the small
// groups (384 and 768 bits), so the arithmetic is done here directly.
struct DhKey;
using DhKeyPtr = std::shared_ptr<DhKey>;
// Which step failed (0 none): 1 object, 2 prime, 3 generator, 4 generation.
struct DhGenResult {
    DhKeyPtr key;
    int failedStep = 0;
};
// A private value x of privateBits random bits (x >= 2; privateBits must be
// below the prime's length) and g^x mod p. The key keeps the prime's
// Montgomery form, so each secret costs one exponentiation and no set-up.
DhGenResult dhGenerate(const std::vector<std::uint8_t>& prime, unsigned generator, unsigned privateBits);
// The bit length of the private value (for tests of the exponent policy).
unsigned dhPrivateBits(const DhKey& key);
// The public value as its minimal big-endian bytes.
std::vector<std::uint8_t> dhPublic(const DhKey& key);
// peer^x mod p written minimal big-endian at out (which holds outCap bytes);
// the secret's length, or 0 when the peer value is outside [2, p-2] or the
// arithmetic fails.
std::size_t dhCompute(const DhKey& key, const std::uint8_t* peerPub, std::size_t peerLen, std::uint8_t* out,
                      std::size_t outCap);

}  // namespace jhccrypto
}  // namespace jelvan
