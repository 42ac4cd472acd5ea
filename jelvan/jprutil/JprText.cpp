/*
 * Turns error numbers, raw bytes and string lists into text and puts 64-bit integers into wire
 * order, in free functions that do not call one another.
 */
#include "JprText.h"

#include <cstring>

namespace jelvan {

std::string getStrError(int errnum) {
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = ::strerror_r(errnum, buf, sizeof buf);
    if (!text) return "cannot get error message string";
    return text;
#else
    if (::strerror_r(errnum, buf, sizeof buf) != 0) return "cannot get error message string";
    return buf;
#endif
}

std::uint64_t hton64b(std::uint64_t value) {
    static const std::uint32_t one = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&one) == 1;
    if (!littleEndian) return value;
    std::uint64_t out = 0;
    // Takes bytes off the low end of value and pushes them into out, so their order is reversed:
    // 0x0102 becomes 0x0201000000000000, which little-endian memory holds as six zero bytes, then
    // 01, 02.
    for (int i = 0; i < 8; ++i) {
        out = (out << 8) | (value & 0xff);
        value >>= 8;
    }
    return out;
}

std::string binUChar2hexStr(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // A null pointer gives an empty text whatever length says.
    if (!bytes) return out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

// An empty list gives an empty text, a list of one empty string gives {}.
std::string to_string(const std::list<std::string>& values) {
    std::string out;
    bool first = true;
    for (const std::string& v : values) {
        if (!first) out += ',';
        first = false;
        out += '{';
        out += v;
        out += '}';
    }
    return out;
}

}  // namespace jelvan
