/*
 * Keeps unread stream bytes between mStart and mEnd of one vector: prepare and commit append at
 * the end, next moves the start past each whole message.
 */
#include "JioTcpFramer.h"

#include <algorithm>
#include <cstring>

#include "JioXportConstants.h"

namespace jelvan {

std::uint8_t* JioTcpFramer::prepare(std::size_t n) {
    // A message that has started needs its whole length contiguous in the buffer.
    if (buffered() >= kJioTcpHeaderBytes) {
        const std::size_t len = std::size_t(mBuf[mStart]) << 8 | mBuf[mStart + 1];
        // With length 100 and 40 bytes buffered, n becomes at least 60.
        if (len > buffered()) n = std::max(n, len - buffered());
    }
    if (mStart == mEnd) mStart = mEnd = 0;
    // Sliding the unread bytes to the front regains consumed space before the vector has to grow.
    if (mBuf.size() - mEnd < n && mStart > 0) {
        std::memmove(mBuf.data(), mBuf.data() + mStart, buffered());
        mEnd -= mStart;
        mStart = 0;
    }
    if (mBuf.size() - mEnd < n) mBuf.resize(mEnd + n);
    return mBuf.data() + mEnd;
}

void JioTcpFramer::commit(std::size_t n) { mEnd += std::min(n, mBuf.size() - mEnd); }

JioTcpFramer::Status JioTcpFramer::next(const std::uint8_t*& body, std::size_t& bodyLen, std::uint16_t& lengthField) {
    if (buffered() < kJioTcpHeaderBytes) return NEED_MORE;
    const std::uint16_t len = static_cast<std::uint16_t>(mBuf[mStart] << 8 | mBuf[mStart + 1]);
    lengthField = len;
    if (len < kJioTcpHeaderBytes) return BAD_LENGTH;
    // Nothing is consumed here, so the same header is read again after more bytes arrive.
    if (buffered() < len) return NEED_MORE;
    body = mBuf.data() + mStart + kJioTcpHeaderBytes;
    bodyLen = len - kJioTcpHeaderBytes;
    mStart += len;
    return FRAME;
}

}  // namespace jelvan
