/*
 * Copies bytes out of a reader and overwrites fields already written, checking bounds before
 * touching memory.
 */
#include "JprBytes.h"

#include <cstring>

namespace jelvan {

bool JprByteReader::copy(void* dst, std::size_t n) {
    if (!has(n)) return fail(), false;
    // A zero-length copy may come with null pointers, which memcpy does not allow.
    if (n) std::memcpy(dst, mData + mOff, n);
    mOff += n;
    return true;
}

bool JprByteWriter::patchU16(std::size_t offset, std::uint16_t v) {
    // Subtracting after the first test cannot wrap, whereas offset + 2 could.
    if (offset > mBuf.size() || 2 > mBuf.size() - offset) return false;
    mBuf[offset] = static_cast<char>(v >> 8);
    mBuf[offset + 1] = static_cast<char>(v & 0xff);
    return true;
}

bool JprByteWriter::patchU32(std::size_t offset, std::uint32_t v) {
    if (offset > mBuf.size() || 4 > mBuf.size() - offset) return false;
    for (int i = 0; i < 4; ++i) mBuf[offset + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xff);
    return true;
}

}  // namespace jelvan
