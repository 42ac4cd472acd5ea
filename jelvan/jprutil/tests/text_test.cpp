/*
 * Pins down the byte-order, hex, error-text, list-formatting and pointer-ordering helpers with
 * small fixed values, one independent test for each group.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "JprText.h"

using namespace jelvan;

TEST(Text, Hton64bReversesOnLittleEndianAndIsItsOwnInverse) {
    const std::uint64_t v = 0x0102030405060708ull;
    // The expected value holds only on a little-endian host, where all eight bytes are reversed.
    EXPECT_EQ(hton64b(v), 0x0807060504030201ull);
    EXPECT_EQ(hton64b(hton64b(v)), v);
}

TEST(Text, BinToHex) {
    const unsigned char bytes[] = {10, 255, 0};
    // Two digits per byte keep the leading zero of 10 (0a), and the length argument limits what is
    // read: the third byte shows only with length 3.
    EXPECT_EQ(binUChar2hexStr(bytes, 2), "0aff");
    EXPECT_EQ(binUChar2hexStr(bytes, 3), "0aff00");
    EXPECT_EQ(binUChar2hexStr(bytes, 0), "");
}

TEST(Text, StrErrorAlwaysGivesText) {
    EXPECT_EQ(getStrError(ENOENT), "No such file or directory");
    EXPECT_FALSE(getStrError(99999).empty());
}

TEST(Text, ListOfStringsToString) {
    EXPECT_EQ(to_string(std::list<std::string>{"a", "b", "c"}), "{a},{b},{c}");
    EXPECT_EQ(to_string(std::list<std::string>{}), "");
}

TEST(Text, Less4TPtrOrdersByValueWithEmptyLast) {
    std::set<std::shared_ptr<int>, less4TPtr<int>> s;
    s.insert(std::make_shared<int>(3));
    s.insert(std::shared_ptr<int>());
    s.insert(std::make_shared<int>(1));
    s.insert(std::make_shared<int>(3));  // equal value: not inserted
    ASSERT_EQ(s.size(), 3u);
    auto it = s.begin();
    EXPECT_EQ(**it++, 1);
    EXPECT_EQ(**it++, 3);
    EXPECT_FALSE(*it);
    less4TPtr<int> less;
    auto p = std::make_shared<int>(5);
    // A strict ordering must answer false for equal arguments, or std::set could not recognise
    // duplicates.
    EXPECT_FALSE(less(p, p));
    EXPECT_FALSE(less(nullptr, nullptr));
}
