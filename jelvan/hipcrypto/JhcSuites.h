#pragma once
// The six transform suites (RFC 5201 section 5.2.7 numbers), their key,
// block and ICV sizes, and the choice of a suite from a peer's offer.
//
// Departure from RFC 5202 section 5.1.2 / RFC 2404 section 2: the ICV of a
// sack is the whole HMAC output (20 bytes SHA-1, 16 MD5), not cut to 96 bits.
#include <cstddef>
#include <cstdint>
#include <set>

namespace jelvan {

enum class JhcCipher { None, Aes128, Des3, Blowfish };
enum class JhcMac { Sha1, Md5 };

struct JhcSuiteInfo {
    int id;
    JhcCipher cipher;
    std::size_t cipherKeyBytes;
    std::size_t ivBytes;     // also the block size; 0 without a cipher
    std::size_t blockBytes;  // what the padding aligns to: the block, or 4 without a cipher
    JhcMac mac;
    std::size_t integrityKeyBytes;
    std::size_t icvBytes;
};

class JhcSuites {
public:
    using SuiteSet = std::set<std::uint16_t>;
    // No suite (a vault's suite before the choice).
    static constexpr std::int32_t kNone = -1;

    // The row of suite id 1..6, or null.
    static const JhcSuiteInfo* find(std::int32_t id);
    // The cipher and integrity key lengths (0 for an unknown suite).
    static std::size_t cipherKeyLen(std::int32_t id);
    static std::size_t integrityKeyLen(std::int32_t id);

    // Bit n set for each suite n of the set (n < 32).
    static std::uint32_t maskOf(const SuiteSet& suites);
    // The lowest id 1..6 set in peerMask & supportedMask, or kNone.
    static std::int32_t choose(std::uint32_t peerMask, std::uint32_t supportedMask);
    // What the responder additionally requires of an I2: its offer is exactly the chosen suite.
    static bool isExactly(std::uint32_t peerMask, std::int32_t chosen);

    // A triple-DES key of 24 bytes made ready: odd parity set on each of the
    // three DES keys, then each tested; false when one is weak or semi-weak.
    static bool prepareDes3Key(const std::uint8_t* key24, std::uint8_t* out24);
};

}  // namespace jelvan
