#pragma once
// The 128-bit Host Identity Tag: the name of every host, DHT position and
// datum key. Held in network order (byte 0 most significant; bit 0 is the top
// bit of byte 0). Immutable after construction and shared as a constant.
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JzaTypeInfo.h"

namespace jelvan {

class JipHIT {
public:
    static constexpr std::size_t kBytes = 16;
    static constexpr std::uint16_t kBits = 128;
    using Ptr = std::shared_ptr<JipHIT>;
    using ConstPtr = std::shared_ptr<const JipHIT>;

    // All zero, as the archive reader makes it before reading the bytes.
    JipHIT();
    // A copy of the 16 bytes at bytes.
    explicit JipHIT(const std::uint8_t* bytes);
    // Parses the text form; a bad text throws JpcException (broken invariant).
    explicit JipHIT(const std::string& text);
    JipHIT(const JipHIT&) = delete;
    JipHIT& operator=(const JipHIT&) = delete;
    virtual ~JipHIT();

    static Ptr create(const std::uint8_t* bytes);
    static Ptr create(const std::string& text);

    const std::uint8_t* data() const { return mBytes.data(); }
    const std::array<std::uint8_t, kBytes>& bytes() const { return mBytes; }
    // The archive reader fills a default HIT in place.
    std::array<std::uint8_t, kBytes>& mutableBytes() { return mBytes; }

    // 32 upper-case hexadecimal digits, byte 0 first; the stream's flags are restored.
    void toStream(std::ostream& os) const;
    // Eight groups of four upper-case digits joined by ':' (39 characters).
    std::string toIPv6String() const;

    // The bytewise exclusive-or: the Kademlia distance.
    Ptr XOR(const JipHIT& other) const;
    // The index of the first bit at or after from in which the two differ,
    // capped at to.
    std::uint16_t compareBits(const JipHIT& other, std::uint16_t from, std::uint16_t to) const;

    // For v = 2^k returns k; for 0 returns 64.
    static int tailZEROCountFor2Power_64b(std::uint64_t v);
    static bool isSameAsKeyZero(const std::uint8_t* bytes);
    bool isZero() const { return isSameAsKeyZero(mBytes.data()); }

    static const ConstPtr& srefKeyZeroPtr();
    static const ConstPtr& srefKeyMAXPtr();
    static const Ptr& srefNullPtr();
    static const ConstPtr& srefNullPtr2Const();

    bool operator<(const JipHIT& o) const { return mBytes < o.mBytes; }
    bool operator==(const JipHIT& o) const { return mBytes == o.mBytes; }
    bool operator!=(const JipHIT& o) const { return mBytes != o.mBytes; }

    // In archives: the class header 48, then the 16 bytes as a fixed array
    // (38 bytes with one-byte ids, 164 with eight-byte ids).
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mBytes;
    }

private:
    std::uint64_t half(int index) const;

    std::array<std::uint8_t, kBytes> mBytes{};
};

// Registered under its run-time type name with type id 48 in both id widths.
template <class IdT>
struct JzaTTraits<JipHIT, IdT> : JzaPlainTraits<JipHIT, IdT, JZA_TID_HIT> {};

std::string to_string(const JipHIT& hit);
// Formats the whole text at once, so a field width applies to all 32 digits.
std::ostream& operator<<(std::ostream& os, const JipHIT& hit);

}  // namespace jelvan
