// FRAGGED_PKT: building the fragments of a message and reading one fragment.
#include "JtvVal_FRAGGED_PKT.h"

#include <cstring>

#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// A fragment's offset travels in 16 bits with its three low bits used as flags.
constexpr std::size_t kMaxPayloadBytes = 0xFFF8;

}  // namespace

// Writes everything but the fragment bytes, so the status stays OUTB_INTBUF_ALLOCED until
// createAll has copied them in.
JtvVal_FRAGGED_PKT::JtvVal_FRAGGED_PKT(std::uint64_t pktId, std::uint16_t offsetField, std::uint8_t tunnelType,
                                       std::size_t fragmentLen)
    : JtvValueBase(JtvTypes::FRAGGED_PKT, sizeFor(static_cast<std::uint32_t>(kFixedBytes + fragmentLen))) {
    writeHeader(static_cast<std::uint16_t>(kFixedBytes + fragmentLen));
    putU64(mBuf + kHeaderBytes, pktId);
    putU16(mBuf + kHeaderBytes + 8, offsetField);
    mBuf[kHeaderBytes + 10] = tunnelType;
    mBuf[kHeaderBytes + 11] = 0;
    mBufStatus = OUTB_INTBUF_ALLOCED;
}

JtvVal_FRAGGED_PKT::QListPtr JtvVal_FRAGGED_PKT::createAll(std::uint64_t pktId, std::uint8_t tunnelType,
                                                           const BufList& bufs, std::size_t fragmentSize) {
    std::size_t total = 0;
    for (const auto& b : bufs) total += b.size();
    // Rounds down to a multiple of 8, for instance 1100 to 1096, so that each offset leaves its
    // three low bits free for flags.
    const std::size_t step = fragmentSize & ~std::size_t{7};
    auto list = std::make_shared<QList>();
    // Tested before the step, so an empty payload gives an empty list even when fragmentSize is
    // below 8.
    if (total == 0) return list;
    // A step of 0 would never advance the offset, and the loop below would not end.
    if (step == 0 || total > kMaxPayloadBytes) {
        JLOG_RETURN_ERROR("error allocating fragmentation buffer (%d/%d)", 0, static_cast<int>(total));
        return {};
    }
    // The iterator and inBuf carry over from one fragment to the next, so a fragment can start
    // inside a buffer and span several.
    auto it = bufs.begin();
    std::size_t inBuf = 0;  // position in the current buffer
    std::size_t offset = 0;
    while (offset < total) {
        const std::size_t len = std::min(step, total - offset);
        const bool more = offset + len < total;
        // With 2500 bytes and a step of 1096 the offsets are 0, 1096 and 2192, and the fields
        // 0x0003, 0x044B and 0x0892; the last fragment has 308 bytes.
        const auto offsetField = static_cast<std::uint16_t>(offset | kAlwaysSet | (more ? kMoreFollows : 0));
        auto fragment = std::make_shared<JtvVal_FRAGGED_PKT>(pktId, offsetField, tunnelType, len);
        std::uint8_t* out = fragment->mBuf + kHeaderBytes + kFixedBytes;
        std::size_t want = len;
        while (want > 0 && it != bufs.end()) {
            const std::size_t take = std::min(want, it->size() - inBuf);
            if (take) std::memcpy(out, static_cast<const std::uint8_t*>(it->data()) + inBuf, take);
            out += take;
            want -= take;
            inBuf += take;
            // Also steps over empty buffers, where take is 0; without this the inner loop would
            // spin on them.
            if (inBuf == it->size()) {
                ++it;
                inBuf = 0;
            }
        }
        // The buffers ran out before the summed size was reached; the fragments already made are
        // dropped with the list.
        if (want != 0) {
            JLOG_RETURN_ERROR("error allocating fragmentation buffer (%d/%d)", static_cast<int>(inBuf),
                              static_cast<int>(offset));
            return {};
        }
        // Set only now that every byte of the fragment is in place.
        fragment->mBufStatus = OUTB_INTBUF_READY;
        list->push_back(fragment);
        offset += len;
    }
    return list;
}

std::uint64_t JtvVal_FRAGGED_PKT::getPktId() const {
    // The test keeps the unsigned subtraction from wrapping to a huge size when the buffer is
    // shorter than a header.
    JprByteReader r(mBuf + kHeaderBytes, mBufLen > kHeaderBytes ? mBufLen - kHeaderBytes : 0);
    return r.u64();
}

std::uint16_t JtvVal_FRAGGED_PKT::getOffsetField() const {
    JprByteReader r(mBuf + kHeaderBytes, mBufLen > kHeaderBytes ? mBufLen - kHeaderBytes : 0);
    // Skips the packet id; the flags are still in the result, and getOffset masks them off.
    r.skip(8);
    return r.u16();
}

std::uint8_t JtvVal_FRAGGED_PKT::getTunnelType() const {
    JprByteReader r(mBuf + kHeaderBytes, mBufLen > kHeaderBytes ? mBufLen - kHeaderBytes : 0);
    r.skip(10);
    return r.u8();
}

// A length field of 320 gives 308 fragment bytes; one below 12 gives 0 instead of wrapping.
std::size_t JtvVal_FRAGGED_PKT::fragmentLen() const {
    const std::uint16_t len = tlvLength();
    // The length field never exceeds the held bytes (checked on receipt).
    return len >= kFixedBytes ? len - kFixedBytes : 0;
}

}  // namespace jelvan
