#include "JprMgmtFrame.h"

#include <cstdio>
#include <new>

#include "JprHex.h"

namespace jich {

std::string jchMakeFrameHeader(std::uint64_t len, std::uint32_t maxLen) {
    if (len > maxLen || len > 0xFFFFFFFFull) return std::string();
    char text[kJchFrameHeaderBytes + 1];
    const int n = std::snprintf(text, sizeof(text), "%8llx", static_cast<unsigned long long>(len));
    if (n != static_cast<int>(kJchFrameHeaderBytes)) return std::string();
    return std::string(text, kJchFrameHeaderBytes);
}

JchHeaderParse jchParseFrameHeader(std::string_view header, std::uint64_t& len, std::uint32_t maxLen) {
    len = 0;
    if (header.size() != kJchFrameHeaderBytes) return JchHeaderParse::NOT_HEX;
    std::size_t i = 0;
    while (i < header.size() && header[i] == ' ') ++i;
    if (i == header.size()) return JchHeaderParse::NOT_HEX;
    std::uint64_t value = 0;
    for (; i < header.size(); ++i) {
        const int digit = jelvan::hexValue(header[i]);
        if (digit < 0) return JchHeaderParse::NOT_HEX;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    len = value;
    return value > maxLen ? JchHeaderParse::TOO_LARGE : JchHeaderParse::OK;
}

std::string jchPrintableHeader(std::string_view header) {
    std::string text(header);
    for (char& c : text) {
        if (c < 0x20 || c > 0x7e) c = '.';
    }
    return text;
}

void JprMgmtFrameParser::resetBuffer() {
    if (mBuf.capacity() > mKeepBytes) {
        std::string().swap(mBuf);
    } else {
        mBuf.clear();
    }
    mPos = 0;
}

void JprMgmtFrameParser::dropConsumed() {
    if (mPos > 0 && mPos == mBuf.size()) {
        resetBuffer();
    } else if (mPos >= 65536 && mPos * 2 >= mBuf.size()) {
        mBuf.erase(0, mPos);
        mPos = 0;
    }
}

void JprMgmtFrameParser::append(const char* data, std::size_t n) {
    if (mFailed || n == 0) return;
    // Drop what was consumed before growing, so the buffer holds one frame.
    dropConsumed();
    mBuf.append(data, n);
}

JprMgmtFrameParser::Result JprMgmtFrameParser::next(std::string_view& payload) {
    if (mFailed) return BAD_HEADER;
    dropConsumed();
    const std::size_t avail = buffered();
    if (avail < kJchFrameHeaderBytes) return NEED_MORE;
    const std::string_view header(mBuf.data() + mPos, kJchFrameHeaderBytes);
    std::uint64_t len = 0;
    const JchHeaderParse parsed = jchParseFrameHeader(header, len, mMaxLen);
    if (parsed != JchHeaderParse::OK) {
        mFailed = true;
        mBadHeader.assign(header);
        mBadLength = len;
        mBadKind = parsed;
        resetBuffer();
        return BAD_HEADER;
    }
    if (len > avail - kJchFrameHeaderBytes) {
        // The frame's whole size at once: growing by doubling would copy it
        // again and again and hold twice its bytes for a moment. Memory that
        // is reserved but not yet written is not resident.
        const std::size_t whole = mPos + kJchFrameHeaderBytes + static_cast<std::size_t>(len);
        if (mBuf.capacity() < whole) {
            try {
                mBuf.reserve(whole);
            } catch (const std::bad_alloc&) {
                // Without the address space for it the frame grows as it comes.
            }
        }
        return NEED_MORE;
    }
    // The caller reads it in place; it is dropped on the next call.
    payload = std::string_view(mBuf.data() + mPos + kJchFrameHeaderBytes, static_cast<std::size_t>(len));
    mPos += kJchFrameHeaderBytes + static_cast<std::size_t>(len);
    return FRAME;
}

}  // namespace jich
