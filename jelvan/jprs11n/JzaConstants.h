#pragma once
// The numbers of the binary archive: kind codes, which share one number space
// with the type ids of classes, and the size limits of strings and containers.
#include <cstdint>

namespace jelvan {

// Kind codes of the items that are not objects; the same in both id widths.
enum JzaKindCode : std::uint8_t {
    JZA_KIND_BOOL = 1,
    JZA_KIND_U8 = 3,
    JZA_KIND_S16 = 4,
    JZA_KIND_U16 = 5,
    JZA_KIND_S32 = 8,
    JZA_KIND_U32 = 9,
    JZA_KIND_S64 = 10,
    JZA_KIND_U64 = 11,
    JZA_KIND_ARRAY = 20,
    JZA_KIND_STRING = 32,
    JZA_KIND_VECTOR = 33,
    JZA_KIND_LIST = 34,
};

// Type ids of classes that the library itself knows. A string reached through
// a pointer uses its kind code as its type id, so it looks like a string field.
enum JzaSerableClassIdType_BuiltInType : std::uint8_t {
    JZA_TID_STRING = 32,
    JZA_TID_HIT = 48,
};

// Below the 16-bit maximum of the length field on purpose: lengths from here
// up are refused by the reader, and the writer refuses them too, so that
// nothing is written that cannot be read back.
constexpr std::uint32_t gsJZA_MAX_STRING_SIZE = 65530;
constexpr std::uint32_t gsJZA_MAX_CONTAINER_SIZE = 65530;

}  // namespace jelvan
