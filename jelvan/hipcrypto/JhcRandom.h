#pragma once
// The cryptographic random source of the module (OpenSSL's RAND_bytes).
// Every caller checks the result: nothing is built from unrandom bytes.
// Tests may put a failing source in place to prove that.
#include <cstddef>
#include <cstdint>

namespace jelvan {

class JhcRandom {
public:
    using Source = bool (*)(std::uint8_t* out, std::size_t n);

    // n random bytes at out; false when the source fails.
    static bool fill(std::uint8_t* out, std::size_t n);
    // Replaces the source (null restores the library's) and returns the previous one.
    static Source setSource(Source source);
};

}  // namespace jelvan
