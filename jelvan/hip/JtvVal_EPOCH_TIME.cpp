/*
 * Carries a 64-bit microsecond time behind a flag byte and turns it into a signed difference from
 * a clock reading. The overloads without an argument read the wall clock and pass it to those that
 * take a time.
 */
#include "JtvVal_EPOCH_TIME.h"

#include "JprClock.h"


#include "JprBytes.h"
#include "JtvTypes.h"

namespace jelvan {

JtvVal_EPOCH_TIME::JtvVal_EPOCH_TIME(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // A longer value is accepted too; only the first 12 bytes are read.
    settle(isConsistent() && tlvLength() >= kValueBytes, INB_PARSED);
}

JtvVal_EPOCH_TIME::JtvVal_EPOCH_TIME(std::uint64_t usSinceEpoch)
    : JtvValueBase(JtvTypes::EPOCH_TIME, sizeFor(kValueBytes)) {
    mBuf[7] = 1;  // a time follows
    putU64(mBuf + 8, usSinceEpoch);
    writeHeader(kValueBytes);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_EPOCH_TIME::Ptr JtvVal_EPOCH_TIME::create(std::uint64_t usSinceEpoch) {
    return std::make_shared<JtvVal_EPOCH_TIME>(usSinceEpoch);
}

JtvVal_EPOCH_TIME::Ptr JtvVal_EPOCH_TIME::create() { return create(static_cast<std::uint64_t>(jprWallUs())); }

const std::string& JtvVal_EPOCH_TIME::getName() const {
    static const std::string name("JtvVal_EPOCH_TIME");
    return name;
}

std::int64_t JtvVal_EPOCH_TIME::getEpochDeltaInUSec(std::uint64_t nowUsSinceEpoch) const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(7);
    const std::uint8_t flag = r.u8();
    const std::uint64_t t = r.u64();
    // Too few bytes also give 0, which a caller cannot tell from equal clocks.
    if (r.failed() || flag == 0) return 0;
    // The unsigned difference wraps and the cast restores its sign: 100 - 250 becomes -150.
    return static_cast<std::int64_t>(t - nowUsSinceEpoch);
}

std::int64_t JtvVal_EPOCH_TIME::getEpochDeltaInUSec() const { return getEpochDeltaInUSec(static_cast<std::uint64_t>(jprWallUs())); }

}  // namespace jelvan
