#pragma once
// Fixed-size fields of a binary message, read from an input stream and
// written to an output stream. A field that finds its input short puts back
// what it took and leaves the stream at end-of-input, so that a later call
// can read it whole (see JppParser).
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "JprLog.h"

namespace jelvan {

class JppFieldBase {
public:
    using Ptr = std::shared_ptr<JppFieldBase>;

    JppFieldBase() = default;
    JppFieldBase(const JppFieldBase&) = delete;
    JppFieldBase& operator=(const JppFieldBase&) = delete;
    virtual ~JppFieldBase() = default;

    virtual bool isParsed() const = 0;
    virtual std::size_t pktSize() const = 0;
    virtual void fromStream(std::istream& is) = 0;
    // Puts the field's bytes back into is, last first, and empties the field;
    // the number of bytes put back.
    virtual std::size_t rewindStream(std::istream& is) = 0;
    virtual void toStream(std::ostream& os) const = 0;

protected:
    // Puts bytes[0..n) back, last first; false when the stream refused one.
    static bool putBack(std::istream& is, const std::uint8_t* bytes, std::size_t n) {
        std::streambuf* sb = is.rdbuf();
        for (std::size_t i = n; i-- > 0;) {
            if (!sb || sb->sputbackc(static_cast<char>(bytes[i])) == std::char_traits<char>::eof()) return false;
        }
        return true;
    }
};

// An unsigned integer of 1 or 2 bytes, kept in network byte order.
template <class T>
class JppFieldPOD : public JppFieldBase {
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>, "1- or 2-byte fields");

public:
    using Ptr = std::shared_ptr<JppFieldPOD>;

    static Ptr create() { return Ptr(new JppFieldPOD()); }
    // From a host-order value.
    static Ptr create(T value) {
        Ptr p(new JppFieldPOD());
        if constexpr (sizeof(T) == 2) {
            p->mBytes[0] = static_cast<std::uint8_t>(value >> 8);
            p->mBytes[1] = static_cast<std::uint8_t>(value);
        } else {
            p->mBytes[0] = value;
        }
        return p;
    }

    // The value in host order.
    T hostValue() const {
        if constexpr (sizeof(T) == 2) {
            return static_cast<T>(mBytes[0] << 8 | mBytes[1]);
        } else {
            return mBytes[0];
        }
    }
    const std::array<std::uint8_t, sizeof(T)>& netBytes() const { return mBytes; }

    bool isParsed() const override { return mParsed; }
    std::size_t pktSize() const override { return sizeof(T); }
    void fromStream(std::istream& is) override {
        std::streambuf* sb = is.rdbuf();
        std::array<std::uint8_t, sizeof(T)> got{};
        const std::streamsize n = sb ? sb->sgetn(reinterpret_cast<char*>(got.data()), sizeof(T)) : 0;
        if (n < static_cast<std::streamsize>(sizeof(T))) {
            if (n > 0 && !putBack(is, got.data(), static_cast<std::size_t>(n))) {
                is.setstate(std::ios::badbit);
                return;
            }
            is.setstate(std::ios::eofbit | std::ios::failbit);
            return;
        }
        mBytes = got;
        mParsed = true;
    }
    std::size_t rewindStream(std::istream& is) override {
        putBack(is, mBytes.data(), mBytes.size());
        mBytes.fill(0);
        mParsed = false;
        return sizeof(T);
    }
    void toStream(std::ostream& os) const override {
        std::streambuf* sb = os.rdbuf();
        if (!sb || sb->sputn(reinterpret_cast<const char*>(mBytes.data()), sizeof(T)) !=
                       static_cast<std::streamsize>(sizeof(T))) {
            os.setstate(std::ios::failbit);
        }
    }

private:
    JppFieldPOD() = default;
    std::array<std::uint8_t, sizeof(T)> mBytes{};
    bool mParsed = false;
};

// N bytes; a shorter text is padded with zero bytes, a longer one cut.
template <std::size_t N>
class JppFieldSTR : public JppFieldBase {
public:
    using Ptr = std::shared_ptr<JppFieldSTR>;

    static Ptr create() { return Ptr(new JppFieldSTR()); }
    static Ptr create(const std::string& s) {
        Ptr p(new JppFieldSTR());
        p->mBytes.assign(N, 0);
        for (std::size_t i = 0; i < s.size() && i < N; ++i) p->mBytes[i] = static_cast<std::uint8_t>(s[i]);
        return p;
    }
    static Ptr create(const std::uint8_t* bytes) {
        Ptr p(new JppFieldSTR());
        p->mBytes.assign(bytes, bytes + N);
        return p;
    }

    const std::vector<std::uint8_t>& bytes() const { return mBytes; }
    std::size_t maxSize() const { return N; }

    bool isParsed() const override { return mBytes.size() == N; }
    std::size_t pktSize() const override { return N; }
    void fromStream(std::istream& is) override {
        while (mBytes.size() < N) {
            const int c = is.rdbuf() ? is.rdbuf()->sbumpc() : std::char_traits<char>::eof();
            if (c == std::char_traits<char>::eof()) {
                is.setstate(std::ios::eofbit | std::ios::failbit);
                JLOG_WARNING("error reading STR from istream : %d", static_cast<int>(is.rdstate()));
                if (!putBack(is, mBytes.data(), mBytes.size())) is.setstate(std::ios::badbit);
                mBytes.clear();
                return;
            }
            mBytes.push_back(static_cast<std::uint8_t>(c));
        }
    }
    std::size_t rewindStream(std::istream& is) override {
        const std::size_t n = mBytes.size();
        putBack(is, mBytes.data(), n);
        mBytes.clear();
        return n;
    }
    void toStream(std::ostream& os) const override {
        for (std::uint8_t b : mBytes) {
            if (!os.rdbuf() || os.rdbuf()->sputc(static_cast<char>(b)) == std::char_traits<char>::eof()) {
                os.setstate(std::ios::failbit);
                JLOG_WARNING("error writing STR to ostream : %d", static_cast<int>(os.rdstate()));
                return;
            }
        }
    }

private:
    JppFieldSTR() = default;
    std::vector<std::uint8_t> mBytes;
};

}  // namespace jelvan
