#pragma once
// Stream buffers over bytes we hold, for the archives of the management
// connection: a message is written straight behind the place of its frame
// header, and a received payload is read where it lies, without a copy.
#include <cstddef>
#include <streambuf>
#include <string>

namespace jich {

// Appends everything written to a string.
class JchStringSink : public std::streambuf {
public:
    explicit JchStringSink(std::string& out) : mOut(out) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) mOut.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        mOut.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string& mOut;
};

// Reads bytes that stay where they are (and must outlive the buffer).
class JchBytesSource : public std::streambuf {
public:
    JchBytesSource(const char* data, std::size_t n) {
        // Never written through: there is no put area.
        char* p = const_cast<char*>(data);
        setg(p, p, p + n);
    }
};

}  // namespace jich
