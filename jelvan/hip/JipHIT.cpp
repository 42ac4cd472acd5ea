/*
 * Converts 128-bit tags between raw bytes and hexadecimal text, and measures where two of them
 * first differ. The text constructor fills the zeroed byte array from its end, and toStream is the
 * one formatter behind the other text forms. For bit comparison the bytes are read as two
 * big-endian 64-bit halves, whose difference goes through a lookup table of bit positions. The
 * shared zero, maximum and null values are built on first use.
 */
#include "JipHIT.h"

#include <cstring>
#include <sstream>

#include "JprHex.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// 2^k mod 67 is distinct for k = 0..63: the position of an isolated bit
// without a loop. Entry 0 stands for "no bit" (64); unreachable entries -1.
const int lsMod67BitPos[67] = {
    64, 0,  1,  39, 2,  15, 40, 23, 3,  12, 16, 59, 41, 19, 24, 54, 4,  -1, 13, 10, 17, 62, 60,
    28, 42, 30, 20, 51, 25, 44, 55, 47, 5,  32, -1, 38, 14, 22, 11, 58, 18, 53, 63, 9,  61, 27,
    29, 50, 43, 46, 31, 37, 21, 57, 52, 8,  26, 49, 45, 36, 56, 7,  48, 35, 6,  34, 33};

// The index of the last bit of each 64-bit half.
const std::uint16_t cellMaxPos[2] = {63, 127};

bool isSeparator(char c) { return c == '-' || c == '.' || c == ',' || c == ':'; }

// The shifts copy the top set bit into every lower place, and the last mask leaves that bit alone,
// as the table needs a power of two. For 0x50 the steps give 0x7F, then 0x40; 64 % 67 is 64, and
// entry 64 is 6. Zero stays zero and gives 64.
int highestBitPos(std::uint64_t v) {
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    v |= v >> 32;
    v &= ~(v >> 1);
    return lsMod67BitPos[v % 67];
}

}  // namespace

JipHIT::JipHIT() = default;

JipHIT::JipHIT(const std::uint8_t* bytes) {
    if (bytes) std::memcpy(mBytes.data(), bytes, kBytes);
}

JipHIT::JipHIT(const std::string& text) {
    // Consumed from the last character towards the first, filling byte 15
    // first: a short text is a number right-aligned in the 128 bits.
    int byteIndex = static_cast<int>(kBytes) - 1;
    int shift = 0;
    std::size_t pos = text.size();
    // Separators use up no digit place. "1:2F" puts F and then 2 into byte 15 (0x2F), skips the
    // colon, and puts 1 into the low half of byte 14.
    while (pos > 0 && byteIndex >= 0) {
        const char c = text[pos - 1];
        if (isSeparator(c)) {
            --pos;
            continue;
        }
        const int v = hexValue(c);
        if (v < 0) {
            JPR_NA(0, "Bad charactor '%c' in HIT string '%s' (at %d/%d)", std::string(1, c), text,
                   static_cast<int>(pos), static_cast<int>(text.size()));
        }
        mBytes[byteIndex] = static_cast<std::uint8_t>(mBytes[byteIndex] | (v << shift));
        --pos;
        if (shift == 0) {
            shift = 4;
        } else {
            shift = 0;
            --byteIndex;
        }
    }
    // Characters remain once 32 digits have been stored; a leading separator left over here counts
    // as overflow too.
    if (pos > 0) {
        JPR_NA(0, "HIT string '%s' is too long for HIT of %d-bit binary. (first %d of %d overflowed)\n", text,
               static_cast<int>(kBits), static_cast<int>(pos), static_cast<int>(text.size()));
    }
}

JipHIT::~JipHIT() = default;

JipHIT::Ptr JipHIT::create(const std::uint8_t* bytes) { return std::make_shared<JipHIT>(bytes); }

JipHIT::Ptr JipHIT::create(const std::string& text) { return std::make_shared<JipHIT>(text); }

void JipHIT::toStream(std::ostream& os) const {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[kBytes * 2];
    for (std::size_t i = 0; i < kBytes; ++i) {
        text[2 * i] = kDigits[mBytes[i] >> 4];
        text[2 * i + 1] = kDigits[mBytes[i] & 0x0f];
    }
    // Written as raw characters: no flag of the stream changes them.
    os.write(text, sizeof text);
}

// Leading zeros stay and no run of zeros is shortened, so the length is fixed: 32 digits plus 7
// colons.
std::string JipHIT::toIPv6String() const {
    std::ostringstream os;
    toStream(os);
    const std::string hex = os.str();
    std::string out;
    out.reserve(39);
    for (std::size_t g = 0; g < 8; ++g) {
        if (g) out += ':';
        out.append(hex, g * 4, 4);
    }
    return out;
}

JipHIT::Ptr JipHIT::XOR(const JipHIT& other) const {
    Ptr out = std::make_shared<JipHIT>();
    for (std::size_t i = 0; i < kBytes; ++i) out->mBytes[i] = mBytes[i] ^ other.mBytes[i];
    return out;
}

// Byte 0 of the half ends up most significant, so tag bit i of the first half is value bit 63 - i.
std::uint64_t JipHIT::half(int index) const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | mBytes[index * 8 + i];
    return v;
}

// The exclusive-or of a half has ones where the tags differ, and its highest one is the earliest
// difference. If they first differ in bit 0x10 of byte 1, that is value bit 52, so the index is 63
// - 52 = 11; with to = 10 the result is 10. Equal ranges return to.
std::uint16_t JipHIT::compareBits(const JipHIT& other, std::uint16_t from, std::uint16_t to) const {
    if (from >= to) return to;
    int cell = from <= 63 ? 0 : 1;
    std::uint64_t v = half(cell) ^ other.half(cell);
    // Keep the low (M - from + 1) bits: those at or after bit from.
    const unsigned keep = cellMaxPos[cell] - from + 1;
    // From 0 or 64 the whole half counts and keep is 64, a shift that would be undefined on a
    // 64-bit value.
    if (keep < 64) v &= (std::uint64_t(1) << keep) - 1;
    if (v == 0) {
        if (cell == 1) return to;
        // The second half needs no mask, since all its bits come after from.
        cell = 1;
        v = half(1) ^ other.half(1);
        if (v == 0) return to;
    }
    const int p = highestBitPos(v);
    const int index = cellMaxPos[cell] - p;
    return static_cast<std::uint16_t>(index < to ? index : to);
}

// Valid for zero or a single set bit: 8 gives 3, but 3 gives 39, which is no bit count.
int JipHIT::tailZEROCountFor2Power_64b(std::uint64_t v) { return lsMod67BitPos[v % 67]; }

bool JipHIT::isSameAsKeyZero(const std::uint8_t* bytes) {
    for (std::size_t i = 0; i < kBytes; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

const JipHIT::ConstPtr& JipHIT::srefKeyZeroPtr() {
    // The holder is never deleted, so the returned reference stays valid even while static objects
    // are being destroyed at exit.
    static const ConstPtr* const plsqHitZero = new ConstPtr(std::make_shared<const JipHIT>());
    JPR_FA(plsqHitZero!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqHitZero;
}

const JipHIT::ConstPtr& JipHIT::srefKeyMAXPtr() {
    static const ConstPtr* const plsqHitMAX = [] {
        std::uint8_t ff[kBytes];
        std::memset(ff, 0xff, sizeof ff);
        return new ConstPtr(std::make_shared<const JipHIT>(ff));
    }();
    JPR_FA(plsqHitMAX!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqHitMAX;
}

const JipHIT::Ptr& JipHIT::srefNullPtr() {
    static const Ptr* const plsqNull = new Ptr();
    JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqNull;
}

const JipHIT::ConstPtr& JipHIT::srefNullPtr2Const() {
    static const ConstPtr* const plsqNull = new ConstPtr();
    JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqNull;
}

std::string to_string(const JipHIT& hit) {
    std::ostringstream os;
    hit.toStream(os);
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const JipHIT& hit) {
    // toStream writes raw characters, which ignore a field width. Collecting them first lets os
    // pad the finished string as one item.
    std::ostringstream scratch;
    scratch.copyfmt(os);
    scratch.width(0);
    hit.toStream(scratch);
    return os << scratch.str();
}

}  // namespace jelvan
