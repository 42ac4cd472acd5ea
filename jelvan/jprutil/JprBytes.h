#pragma once
// Bounds-checked big-endian byte reader and writer for every parser of
// outside bytes. The reader never reads past its end: a read that does not
// fit sets a sticky failure flag, yields zero (or an empty view) and leaves
// the position where it was. Length checks are written as len > avail - off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jelvan {

class JprByteReader {
public:
    JprByteReader() = default;
    JprByteReader(const void* data, std::size_t size)
        : mData(static_cast<const std::uint8_t*>(data)), mSize(data ? size : 0) {}
    explicit JprByteReader(std::string_view bytes)
        : JprByteReader(bytes.data(), bytes.size()) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

    // The next n bytes, or an empty view (and the failure flag) when fewer remain.
    std::string_view bytes(std::size_t n) {
        if (!has(n)) return fail(), std::string_view();
        std::string_view v(reinterpret_cast<const char*>(mData + mOff), n);
        mOff += n;
        return v;
    }
    // Copies n bytes into dst; false (and the failure flag) when fewer remain.
    bool copy(void* dst, std::size_t n);
    bool skip(std::size_t n) {
        if (!has(n)) return fail(), false;
        mOff += n;
        return true;
    }
    // A reader over the next n bytes, which this reader skips.
    JprByteReader sub(std::size_t n) {
        if (!has(n)) return fail(), JprByteReader();
        JprByteReader r(mData + mOff, n);
        mOff += n;
        return r;
    }

    bool has(std::size_t n) const { return !mFailed && n <= mSize - mOff; }
    std::size_t offset() const { return mOff; }
    std::size_t size() const { return mSize; }
    std::size_t remaining() const { return mSize - mOff; }
    bool atEnd() const { return mOff == mSize; }
    bool ok() const { return !mFailed; }
    bool failed() const { return mFailed; }
    void fail() { mFailed = true; }
    const std::uint8_t* current() const { return mData + mOff; }

private:
    std::uint64_t take(std::size_t n) {
        if (!has(n)) return fail(), 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | mData[mOff + i];
        mOff += n;
        return v;
    }

    const std::uint8_t* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mOff = 0;
    bool mFailed = false;
};

class JprByteWriter {
public:
    JprByteWriter() = default;

    void u8(std::uint8_t v) { mBuf.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void bytes(std::string_view b) { mBuf.append(b.data(), b.size()); }
    void bytes(const void* p, std::size_t n) { mBuf.append(static_cast<const char*>(p), n); }
    void zeros(std::size_t n) { mBuf.append(n, '\0'); }

    // Overwrites an earlier 16- or 32-bit field (a length filled in later).
    // False when the field does not lie inside what was written.
    bool patchU16(std::size_t offset, std::uint16_t v);
    bool patchU32(std::size_t offset, std::uint32_t v);

    std::size_t size() const { return mBuf.size(); }
    const std::string& str() const { return mBuf; }
    std::string take() { return std::move(mBuf); }

private:
    void put(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) mBuf.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string mBuf;
};

}  // namespace jelvan
