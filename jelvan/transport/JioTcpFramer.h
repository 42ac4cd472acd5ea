#pragma once
// The message framing of an overlay TCP stream: a two-byte big-endian length
// that counts itself, then the body. The framer owns the receive buffer:
// reads land at prepare()'s pointer, next() cuts whole messages out of what
// was read. A length of 0 or 1 cannot frame anything: it is reported, and
// the connection must close, since the stream can never resynchronise.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jelvan {

class JioTcpFramer {
public:
    enum Status { NEED_MORE, FRAME, BAD_LENGTH };

    // Room for at least n more bytes (more when a started message needs
    // it); the pointer stays valid until the next call of any member.
    std::uint8_t* prepare(std::size_t n);
    std::size_t prepared() const { return mBuf.size() - mEnd; }
    void commit(std::size_t n);
    // The next message: FRAME with its body (valid until the next prepare),
    // BAD_LENGTH with the length field, or NEED_MORE.
    Status next(const std::uint8_t*& body, std::size_t& bodyLen, std::uint16_t& lengthField);
    // Bytes read but not yet cut out.
    std::size_t buffered() const { return mEnd - mStart; }

private:
    std::vector<std::uint8_t> mBuf;
    std::size_t mStart = 0;
    std::size_t mEnd = 0;
};

}  // namespace jelvan
