#pragma once
// The frame of the management connection, as pure logic:
//
//   offset 0, 8 bytes  the payload length N in lower-case hexadecimal,
//                      right-aligned, padded on the left with spaces
//   offset 8, N bytes  one binary archive
//
// A valid header is leading spaces followed by 1 to 8 hexadecimal digits
// (either case, leading zeros allowed) up to its last byte, announcing at
// most kJchMaxFrameBytes. Anything else cannot be resynchronised: the
// connection that sent it is closed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "JchConstants.h"

namespace jich {

// The header of a payload of len bytes; empty when len is above maxLen (or
// cannot be written in eight characters).
std::string jchMakeFrameHeader(std::uint64_t len, std::uint32_t maxLen = kJchMaxFrameBytes);

enum class JchHeaderParse {
    OK,
    NOT_HEX,    // not spaces then hexadecimal digits to the end
    TOO_LARGE,  // a valid number above the bound
};

// Parses exactly kJchFrameHeaderBytes bytes. len gets the number read (also
// for TOO_LARGE; 0 for NOT_HEX).
JchHeaderParse jchParseFrameHeader(std::string_view header, std::uint64_t& len,
                                   std::uint32_t maxLen = kJchMaxFrameBytes);

// The header as printable text for a log line (other bytes become '.').
std::string jchPrintableHeader(std::string_view header);

// Cuts a byte stream into frame payloads. Holds at most one partial frame and
// what arrived behind it.
class JprMgmtFrameParser {
public:
    enum Result {
        NEED_MORE,  // no complete frame yet
        FRAME,      // payload holds the next frame's payload
        BAD_HEADER, // the next header is invalid; the stream is lost
    };

    explicit JprMgmtFrameParser(std::uint32_t maxLen = kJchMaxFrameBytes,
                                std::size_t keepBytes = kJchKeepBufferBytes)
        : mMaxLen(maxLen), mKeepBytes(keepBytes) {}

    void append(const char* data, std::size_t n);
    // The next complete frame, as a view of the bytes where they lie: valid
    // until the next call of append or next (which gives back the buffer of
    // a big frame). After BAD_HEADER the parser stays failed and
    // badHeader()/badLength() tell what was found.
    Result next(std::string_view& payload);

    // Bytes of an unfinished frame are held (the stall timer runs).
    bool hasPartial() const { return !mFailed && buffered() > 0; }
    // The unfinished frame's header is complete (its payload is awaited).
    bool inPayload() const { return !mFailed && buffered() >= kJchFrameHeaderBytes; }
    bool failed() const { return mFailed; }
    const std::string& badHeader() const { return mBadHeader; }
    std::uint64_t badLength() const { return mBadLength; }
    JchHeaderParse badKind() const { return mBadKind; }
    std::size_t buffered() const { return mBuf.size() - mPos; }
    // Memory the buffer holds (for tests of its release).
    std::size_t capacity() const { return mBuf.capacity(); }

private:
    // Empties the buffer, giving back memory above mKeepBytes.
    void resetBuffer();
    // Drops what was consumed, once nobody looks at it any more.
    void dropConsumed();

    std::uint32_t mMaxLen;
    std::size_t mKeepBytes;
    std::string mBuf;
    std::size_t mPos = 0;
    bool mFailed = false;
    std::string mBadHeader;
    std::uint64_t mBadLength = 0;
    JchHeaderParse mBadKind = JchHeaderParse::OK;
};

}  // namespace jich
