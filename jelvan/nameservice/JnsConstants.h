#pragma once
// Constants of the DNS client, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// The answer buffer handed to the resolver: room for a full UDP answer with
// EDNS0 margin; nothing past the bytes actually received is ever read.
constexpr std::size_t kJnsAnswerBufBytes = 3200;
// The fixed DNS header (RFC 1035 section 4.1.1): id, flags, four counts.
constexpr std::size_t kJnsHeaderBytes = 12;
constexpr std::size_t kJnsAnCountOffset = 6;
constexpr std::size_t kJnsNsCountOffset = 8;
constexpr std::size_t kJnsArCountOffset = 10;
// A resource record after its owner name: type, class, TTL, data length.
constexpr std::size_t kJnsRRFixedBytes = 10;
// The question after its name: type and class.
constexpr std::size_t kJnsQuestionTail = 4;
// Longest name on the wire (RFC 1035 section 3.1) and longest expanded text
// (the 256-byte buffer of the resolver library, with its terminating NUL).
constexpr std::size_t kJnsMaxWireName = 255;
constexpr std::size_t kJnsMaxNameText = 255;
// Label lengths are 6 bits; the two top bits 11 mark a compression pointer.
constexpr std::uint8_t kJnsPointerMask = 0xC0;
constexpr std::uint8_t kJnsMaxLabel = 63;

constexpr int kJnsClassIN = 1;

// Record types the client builds (RFC 1035, 2535, 3596, 2874, 2782).
constexpr int kJnsTypeA = 1;
constexpr int kJnsTypeNS = 2;
constexpr int kJnsTypeCNAME = 5;
constexpr int kJnsTypeSOA = 6;
constexpr int kJnsTypePTR = 12;
constexpr int kJnsTypeMX = 15;
constexpr int kJnsTypeTXT = 16;
constexpr int kJnsTypeKEY = 25;
constexpr int kJnsTypeAAAA = 28;
constexpr int kJnsTypeSRV = 33;
constexpr int kJnsTypeA6 = 38;

// Exact data lengths and minimum lengths that a record must have to be built.
constexpr std::size_t kJnsARDataBytes = 4;
constexpr std::size_t kJnsA6RDataBytes = 16;
constexpr std::size_t kJnsKEYMinRData = 4;
constexpr std::size_t kJnsMXPrefBytes = 2;
constexpr std::size_t kJnsSRVFixedBytes = 6;

}  // namespace jelvan
