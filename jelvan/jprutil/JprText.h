#pragma once
// Small text helpers shared by every program: system error texts, byte order,
// hexadecimal bytes, stream output of objects, ordering of shared pointers by
// value.
#include <cstdint>
#include <list>
#include <memory>
#include <sstream>
#include <string>

namespace jelvan {

// The system's text for an error number; always returns a text.
std::string getStrError(int errnum);

// The value in network (big-endian) byte order.
std::uint64_t hton64b(std::uint64_t value);

// Two lower-case hexadecimal digits per byte, no separators.
std::string binUChar2hexStr(const unsigned char* bytes, std::size_t length);

// The text that value.toStream writes.
template <class T>
std::string to_string(const T& value) {
    std::ostringstream os;
    value.toStream(os);
    return os.str();
}
// A list of strings as {a},{b},{c}.
std::string to_string(const std::list<std::string>& values);

// Orders shared pointers by the values they point to; empty pointers last.
template <class T>
struct less4TPtr {
    bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const {
        if (!a) return false;
        if (!b) return true;
        if (a.get() == b.get()) return false;
        return *a < *b;
    }
};

}  // namespace jelvan
