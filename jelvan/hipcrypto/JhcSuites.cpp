/*
 * Holds the table of suites and the stateless helpers that read it or work on suite ids. Peer and
 * local suite sets become bit masks, choose() picks from their overlap, and isExactly() can then
 * test the peer's mask against that choice. Key lengths come from the same table rows, so table
 * and key derivation cannot disagree. The triple-DES preparation stands apart and has to run
 * before such a key reaches the cipher.
 */
#include "JhcSuites.h"

#include <cstring>


namespace jelvan {

namespace {

// Rows are filled by position and must follow the field order of JhcSuiteInfo.
// JhcEncrypted::create holds its IV in 16 bytes, so a suite with a larger one needs a larger
// buffer there.
const JhcSuiteInfo kSuites[] = {
    {1, JhcCipher::Aes128, 16, 16, 16, JhcMac::Sha1, 20, 20},
    {2, JhcCipher::Des3, 24, 8, 8, JhcMac::Sha1, 20, 20},
    {3, JhcCipher::Des3, 24, 8, 8, JhcMac::Md5, 16, 16},
    {4, JhcCipher::Blowfish, 16, 8, 8, JhcMac::Sha1, 20, 20},
    {5, JhcCipher::None, 0, 0, 4, JhcMac::Sha1, 20, 20},
    {6, JhcCipher::None, 0, 0, 4, JhcMac::Md5, 16, 16},
};

// The weak and semi-weak DES keys (FIPS 74), with odd parity.
const std::uint8_t kWeakDesKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Replaces the lowest bit so that the byte has an odd number of ones: 0x03 keeps one upper bit and
// becomes 0x02, 0x06 keeps two and becomes 0x07.
std::uint8_t oddParity(std::uint8_t b) {
    std::uint8_t high = b & 0xFE;
    int ones = 0;
    // Each round clears the lowest set bit, so the loop runs once per one bit.
    for (std::uint8_t v = high; v; v &= static_cast<std::uint8_t>(v - 1)) ++ones;
    return static_cast<std::uint8_t>(high | ((ones % 2 == 0) ? 1 : 0));
}

}  // namespace

// ---- suites --------------------------------------------------------------------------

const JhcSuiteInfo* JhcSuites::find(std::int32_t id) {
    // The pointer returned refers to the static table, so callers may keep it and must not free
    // it.
    for (const JhcSuiteInfo& s : kSuites) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

std::size_t JhcSuites::cipherKeyLen(std::int32_t id) {
    const JhcSuiteInfo* s = find(id);
    return s ? s->cipherKeyBytes : 0;
}

std::size_t JhcSuites::integrityKeyLen(std::int32_t id) {
    const JhcSuiteInfo* s = find(id);
    return s ? s->integrityKeyBytes : 0;
}

std::uint32_t JhcSuites::maskOf(const SuiteSet& suites) {
    std::uint32_t m = 0;
    for (std::uint16_t id : suites) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the limit. Ids from 7 to 31
        // keep their bits, so an offer of 1 and 9 gives 0x202 and isExactly() refuses it for suite
        // 1.
        if (id < 32) m |= 1u << id;
    }
    return m;
}

// The lowest number wins, whatever order the peer listed: 2 and 4 (0x14) against 1 and 4 (0x12)
// leaves 0x10, so suite 4.
std::int32_t JhcSuites::choose(std::uint32_t peerMask, std::uint32_t supportedMask) {
    const std::uint32_t both = peerMask & supportedMask;
    for (std::int32_t id = 1; id <= 6; ++id) {
        if (both & (1u << id)) return id;
    }
    return kNone;
}

bool JhcSuites::isExactly(std::uint32_t peerMask, std::int32_t chosen) {
    // The range test comes before the shift because kNone is -1, and a negative shift is
    // undefined.
    return chosen >= 1 && chosen <= 6 && peerMask == (1u << chosen);
}

bool JhcSuites::prepareDes3Key(const std::uint8_t* key24, std::uint8_t* out24) {
    for (int k = 0; k < 3; ++k) {
        std::uint8_t* d = out24 + 8 * k;
        // Parity is set before the comparison because the table holds odd-parity keys; a weak key
        // with other parity bits would otherwise slip past memcmp.
        for (int i = 0; i < 8; ++i) d[i] = oddParity(key24[8 * k + i]);
        for (const auto& weak : kWeakDesKeys) {
            // out24 already holds key bytes at this point, so the caller must wipe it after a
            // refusal as well.
            if (std::memcmp(d, weak, 8) == 0) return false;
        }
    }
    return true;
}

}  // namespace jelvan
