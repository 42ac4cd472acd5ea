/*
 * Checks the big-endian reader and writer on small hand-written buffers. The reader cases cover
 * values and signs, then the ways a read can run past the end, and a sub-reader whose failure must
 * not reach its parent. The writer case builds one buffer, patches a length in it and reads the
 * start back.
 */
#include <gtest/gtest.h>

#include <string>

#include "JprBytes.h"

using namespace jelvan;

TEST(ByteReader, BigEndianFixedWidthGetters) {
    const std::string in("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 15);
    JprByteReader r(in);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x04050607u);
    EXPECT_EQ(r.u64(), 0x08090a0b0c0d0e0full);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteReader, SignedGettersKeepTheSign) {
    // In two's complement ff fe is -2 in 16 bits and ff ff ff fd is -3 in 32.
    const std::string in("\xff\xfe\xff\xff\xff\xfd", 6);
    JprByteReader r(in);
    EXPECT_EQ(r.i16(), -2);
    EXPECT_EQ(r.i32(), -3);
}

// Each case reads past the end in another way: the failure is sticky, the
// position stays, and later reads yield nothing even when they would fit.
TEST(ByteReader, ReadsPastTheEndFailStickily) {
    struct Case {
        const char* name;
        std::size_t size;
        int op;  // 0 u16, 1 u32, 2 u64, 3 bytes(5), 4 skip(9), 5 sub(4)
        std::size_t posAfter;
    } cases[] = {
        {"u16 on 1", 1, 0, 0}, {"u32 on 3", 3, 1, 0}, {"u64 on 7", 7, 2, 0},
        {"bytes 5 on 4", 4, 3, 0}, {"skip 9 on 8", 8, 4, 0}, {"sub 4 on 3", 3, 5, 0},
    };
    for (const Case& c : cases) {
        // The filler is not zero, so a getter that returned part of a short value would not pass
        // for one that returned nothing.
        const std::string buf(c.size, '\x7f');
        JprByteReader r(buf);
        switch (c.op) {
            case 0: EXPECT_EQ(r.u16(), 0); break;
            case 1: EXPECT_EQ(r.u32(), 0u); break;
            case 2: EXPECT_EQ(r.u64(), 0u); break;
            case 3: EXPECT_TRUE(r.bytes(5).empty()); break;
            case 4: EXPECT_FALSE(r.skip(9)); break;
            case 5: EXPECT_EQ(r.sub(4).size(), 0u); break;
        }
        EXPECT_TRUE(r.failed()) << c.name;
        EXPECT_EQ(r.offset(), c.posAfter) << c.name;
        EXPECT_EQ(r.u8(), 0) << c.name;  // would fit, but the failure is sticky
        EXPECT_EQ(r.offset(), c.posAfter) << c.name;
    }
}

TEST(ByteReader, HugeLengthDoesNotWrapTheCheck) {
    const std::string buf(16, 'a');
    JprByteReader r(buf);
    r.skip(8);
    // The length is 4 below the wrap of size_t: added to offset 8 it gives 4, which a check of the
    // sum against 16 would let through.
    EXPECT_TRUE(r.bytes(static_cast<std::size_t>(-4)).empty());
    EXPECT_TRUE(r.failed());
}

TEST(ByteReader, SubReaderIsBoundedAndAdvancesParent) {
    // The explicit size is needed because the first byte is zero, where a C string would end.
    const std::string buf("\x00\x02\xaa\xbb\xcc", 5);
    JprByteReader r(buf);
    const std::uint16_t len = r.u16();
    // The length 2 bounds the sub-reader to aa bb; the parent already stands behind them at cc.
    JprByteReader body = r.sub(len);
    EXPECT_EQ(body.u16(), 0xaabb);
    EXPECT_EQ(body.u8(), 0);
    EXPECT_TRUE(body.failed());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 0xcc);
}

TEST(ByteReader, EmptyAndNullInput) {
    // A null pointer counts as empty input, whatever size comes with it.
    JprByteReader r(nullptr, 10);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.u8(), 0);
    EXPECT_TRUE(r.failed());
}

TEST(ByteWriter, WritesBigEndianAndPatchesLengths) {
    JprByteWriter w;
    w.u8(1);
    w.u16(0);
    w.u32(0x01020304);
    w.u64(0x0102030405060708ull);
    w.i16(-2);
    w.bytes("ab");
    EXPECT_TRUE(w.patchU16(1, 0xbeef));
    // Only one byte is left at this offset and none at the next, so both patches must be refused;
    // the comparison below shows that they changed nothing.
    EXPECT_FALSE(w.patchU16(w.size() - 1, 1));
    EXPECT_FALSE(w.patchU32(w.size(), 1));
    // The literal is split before "ab" because a hex escape would take those letters as further
    // digits.
    EXPECT_EQ(w.str(), std::string("\x01\xbe\xef\x01\x02\x03\x04\x01\x02\x03\x04\x05\x06\x07\x08\xff\xfe"
                                   "ab",
                                   19));
    JprByteReader r(w.str());
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0xbeef);
}
