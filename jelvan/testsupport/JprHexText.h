#pragma once
// Test support: bytes as spaced upper-case hex text ("05 00 08") and back,
// for golden-byte comparisons that read like the wire.
#include <sstream>
#include <string>

namespace jelvan {
namespace testsupport {

inline std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// "05 00 08" -> the three bytes.
inline std::string unhex(const std::string& text) {
    std::string out;
    std::istringstream is(text);
    std::string byte;
    while (is >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
    return out;
}

}  // namespace testsupport
}  // namespace jelvan
