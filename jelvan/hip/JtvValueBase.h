#pragma once
// The base of every parameter value class: the type object, the state of the
// value's bytes, a pointer to its first byte (the type field) and the bytes it
// occupies (4 + value length, rounded up to 8). A received value is a view
// into the packet's buffer; an outbound value owns its vector.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "JtvTypeBase.h"

namespace jelvan {

class JtvValueBase {
public:
    using TypeID = JtvTypeBase::TypeID;
    using Ptr = std::shared_ptr<JtvValueBase>;
    using ConstPtr = std::shared_ptr<const JtvValueBase>;
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;

    // States of 7 and below are failures and never come out of a factory.
    enum BuffStatus : int {
        INB_REFUSED = 1,          // received bytes refused by the class's check
        OUTB_FAILED = 3,          // an outbound value that could not be completed
        INB_OK_MIN = 8,           // exclusive lower bound of the usable inbound states
        INB_RECEIVED = 9,         // received bytes taken as they are
        INB_PARSED = 10,          // received bytes whose size or content was checked
        INB_OK_MAX = 11,          // exclusive upper bound of the usable inbound states
        OUTB_EXTBUF_ALLOCED = 12, // outbound, in another object's buffer, incomplete
        OUTB_INTBUF_ALLOCED = 13, // outbound, in the own buffer, incomplete
        OUTB_EXTBUF_READY = 14,   // outbound, in another object's buffer, complete
        OUTB_INTBUF_READY = 15,   // outbound, in the own buffer, complete
    };

    static constexpr std::size_t kHeaderBytes = 4;  // type and length fields

    // Outbound: a zeroed own vector of size bytes.
    JtvValueBase(const JtvTypeBase& type, std::size_t size);
    // Received bytes in a vector that the value co-owns.
    JtvValueBase(const JtvTypeBase& type, const BytesPtr& bytes);
    // Received bytes owned by someone else (the packet's buffer).
    JtvValueBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvValueBase(const JtvValueBase&) = delete;
    JtvValueBase& operator=(const JtvValueBase&) = delete;

    virtual TypeID getTypeId() const;
    virtual const std::string& getName() const = 0;
    // "...TLV:<name, 16 wide>(<number>)  start=0X... size=<n>.\n"
    virtual void toStream(std::ostream& os) const;
    virtual ~JtvValueBase();

    BuffStatus bufStatus() const { return mBufStatus; }
    void setBufStatus(BuffStatus s) { mBufStatus = s; }
    const std::uint8_t* buf() const { return mBuf; }
    std::uint8_t* buf() { return mBuf; }
    std::uint32_t bufLen() const { return mBufLen; }
    const JtvTypeBase& typeObj() const { return mType; }
    const BytesPtr& intBuf() const { return mqIntBuf; }

    // The length field (the value bytes, without header and padding); 0 when
    // fewer than 4 bytes are held.
    std::uint16_t tlvLength() const;
    // The bytes a parameter of that value length occupies.
    static std::uint32_t sizeFor(std::uint32_t valueLen) { return (valueLen + kHeaderBytes + 7) & ~7u; }

    // Cuts an outbound value to the length written in its own length field.
    void resizeIntBuf();

protected:
    // The size passed in is the one its own length field gives.
    bool isConsistent() const;
    // Sets pass when ok, INB_REFUSED otherwise.
    void settle(bool ok, BuffStatus pass) { mBufStatus = ok ? pass : INB_REFUSED; }
    // Writes type (from the type object) and length into the own buffer.
    void writeHeader(std::uint16_t valueLen);
    // An outbound value made of these value bytes: header, bytes, zero
    // padding; the own buffer must be sizeFor(value.size()) long.
    void fillOutbound(const std::string& value);
    // Big-endian stores into the own buffer of an outbound value.
    static void putU16(std::uint8_t* p, std::uint16_t v) {
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    }
    static void putU32(std::uint8_t* p, std::uint32_t v) {
        putU16(p, static_cast<std::uint16_t>(v >> 16));
        putU16(p + 2, static_cast<std::uint16_t>(v));
    }
    static void putU64(std::uint8_t* p, std::uint64_t v) {
        putU32(p, static_cast<std::uint32_t>(v >> 32));
        putU32(p + 4, static_cast<std::uint32_t>(v));
    }

    const JtvTypeBase& mType;
    BuffStatus mBufStatus;
    std::uint8_t* mBuf;
    std::uint32_t mBufLen;
    BytesPtr mqIntBuf;
};

std::ostream& operator<<(std::ostream& os, const JtvValueBase& v);

}  // namespace jelvan
