/*
 * Holds the common part of parameter values: where the bytes live, how the header is read and
 * written, and how the size is checked. A received value starts as INB_RECEIVED, and a derived
 * constructor may then settle it by isConsistent(). An outbound value starts with a zeroed buffer,
 * gets header and content, and becomes ready only at the end. JtvVal_Unknown reads its type number
 * from the bytes instead of the type object.
 */
#include "JtvValueBase.h"

#include <algorithm>
#include <iomanip>

#include "JprBytes.h"
#include "JprLog.h"
#include "JtvVal_Unknown.h"

namespace jelvan {

JtvTypeBase::~JtvTypeBase() = default;

bool JtvTypeBase::operator==(const JtvTypeBase& rhs) const {
    const bool sameObj = this == &rhs;
    const bool sameId = getTypeId() == rhs.getTypeId();
    // Each type number is expected to have one type object, so a disagreement between identity and
    // number is logged. The number still decides the result.
    if (sameObj != sameId) {
        JLOG_ERROR("this(0x%08X).getTypeId()=%d, rhs(0x%08X).getTypeId()=%d\n",
                   reinterpret_cast<std::uintptr_t>(this), static_cast<int>(getTypeId()),
                   reinterpret_cast<std::uintptr_t>(&rhs), static_cast<int>(rhs.getTypeId()));
    }
    return sameId;
}

JtvValueBase::JtvValueBase(const JtvTypeBase& type, std::size_t size)
    : mType(type),
      mBufStatus(OUTB_INTBUF_ALLOCED),
      mBuf(nullptr),
      mBufLen(static_cast<std::uint32_t>(size)),
      mqIntBuf(std::make_shared<Bytes>(size, 0)) {
    // Set in the body because mBuf is initialized before mqIntBuf exists.
    mBuf = mqIntBuf->data();
}

JtvValueBase::JtvValueBase(const JtvTypeBase& type, const BytesPtr& bytes)
    : mType(type),
      mBufStatus(INB_RECEIVED),
      mBuf(bytes ? bytes->data() : nullptr),
      mBufLen(bytes ? static_cast<std::uint32_t>(bytes->size()) : 0),
      mqIntBuf(bytes) {}

JtvValueBase::JtvValueBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : mType(type),
      mBufStatus(INB_RECEIVED),
      mBuf(bytes),
      mBufLen(bytes ? static_cast<std::uint32_t>(size) : 0) {}

JtvValueBase::~JtvValueBase() = default;

JtvValueBase::TypeID JtvValueBase::getTypeId() const { return mType.getTypeId(); }

std::uint16_t JtvValueBase::tlvLength() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(2);
    return r.u16();
}

bool JtvValueBase::isConsistent() const {
    // A length field of 9 requires exactly 16 bytes: 4 header, 9 value and 3 padding.
    return mBufLen >= kHeaderBytes && mBufLen == sizeFor(tlvLength());
}

void JtvValueBase::writeHeader(std::uint16_t valueLen) {
    const std::uint16_t t = static_cast<std::uint16_t>(getTypeId());
    mBuf[0] = static_cast<std::uint8_t>(t >> 8);
    mBuf[1] = static_cast<std::uint8_t>(t & 0xff);
    mBuf[2] = static_cast<std::uint8_t>(valueLen >> 8);
    mBuf[3] = static_cast<std::uint8_t>(valueLen & 0xff);
}

void JtvValueBase::fillOutbound(const std::string& value) {
    JPR_FA((mqIntBuf != 0 && mBufLen == sizeFor(static_cast<std::uint32_t>(value.size())) && value.size() <= 0xFFFF),
           "outbound TLV buffer does not fit its value (%d bytes).\n", static_cast<int>(value.size()));
    writeHeader(static_cast<std::uint16_t>(value.size()));
    std::copy(value.begin(), value.end(), mBuf + kHeaderBytes);
    mBufStatus = OUTB_INTBUF_READY;
}

void JtvValueBase::toStream(std::ostream& os) const {
    // The hex, base and case flags stick to a stream, so the caller's are put back at the end.
    const std::ios_base::fmtflags saved = os.flags();
    os << "...TLV:" << std::left << std::setw(16) << mType.name() << std::right << "("
       << std::dec << static_cast<unsigned>(getTypeId()) << ") " << std::showbase << std::uppercase
       << std::hex << " start=" << reinterpret_cast<std::uintptr_t>(mBuf) << std::dec
       << " size=" << mBufLen << ".\n";
    os.flags(saved);
}

std::ostream& operator<<(std::ostream& os, const JtvValueBase& v) {
    v.toStream(os);
    return os;
}

void JtvValueBase::resizeIntBuf() {
    JPR_FA((mBufStatus==OUTB_INTBUF_ALLOCED),
           "resizeIntBuf() can be called for *outbound* TLV BEFORE it's in READY state. (i.e. resizeIntBuf() "
           "is for those outbound TLV objects that doesn't know exact TLV lengths before its instantiation.\n");
    // The length field must be written before this call. A length of 20 in a 40-byte buffer cuts
    // mBufLen to 24, while the vector keeps its size.
    const std::uint32_t newLen = sizeFor(tlvLength());
    JPR_FA((newLen<=mBufLen), "TLV buffer overflow. !!!!\n");
    JPR_FA((mqIntBuf != 0), "resizeIntBuf() cannot be applied to TLV with EXTERNAL buffer.\n");
    if (newLen < mBufLen) mBufLen = newLen;
}

JtvVal_Unknown::JtvVal_Unknown(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {}

JtvValueBase::TypeID JtvVal_Unknown::getTypeId() const {
    JprByteReader r(mBuf, mBufLen);
    const std::uint16_t t = r.u16();
    // With fewer than 2 bytes there is no type field to report.
    return r.ok() ? static_cast<TypeID>(t) : JtvTypeBase::n_UNKNOWN;
}

const std::string& JtvVal_Unknown::getName() const {
    static const std::string name("JtvVal_Unknown");
    return name;
}

}  // namespace jelvan
