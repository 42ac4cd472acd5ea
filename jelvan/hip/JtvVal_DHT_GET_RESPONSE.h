#pragma once
// DHT_GET_RESPONSE: datums returned for a load. Value: the 4-byte task id,
// a one-byte entry count, then the entries without alignment:
//   type 1, a full datum: algorithm (1), value length v (2), annex length a
//     (2), signature length s (2), creation time (8), TTL (4), putter HIT
//     (16), nonce (4), value, annex, signature (40 + v + a + s bytes; the
//     key is the requested one and is not repeated);
//   type 2, a fingerprint only (21 bytes): a datum version that the peer
//     reports as removed or gone without sending it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_DATUM;

class JtvVal_DHT_GET_RESPONSE : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_GET_RESPONSE>;
    static constexpr std::size_t kTaskIdBytes = 4;
    static constexpr std::size_t kFullEntryHeadBytes = 40;
    static constexpr std::size_t kFingerprintEntryBytes = 21;
    static constexpr std::size_t kMaxEntries = 255;
    static constexpr std::uint8_t kEntryDatum = 1;
    static constexpr std::uint8_t kEntryFingerprint = 2;

    // One entry as read from (or to be written into) a response.
    struct Entry {
        std::uint8_t type = 0;
        std::uint8_t algorithm = 0;
        std::int64_t ctimeUs = 0;
        std::int32_t ttl = 0;
        std::string putterHit;  // 16 bytes
        std::int32_t nonce = 0;
        std::string value;
        std::string annex;
        std::string signature;
        std::string fingerprint;  // type 2 only
    };

    JtvVal_DHT_GET_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_DHT_GET_RESPONSE(const std::string& value);

    // The full-datum entry of a datum (its key is left out) and a
    // fingerprint entry, as bytes.
    static std::string datumEntry(const JtvVal_DHT_DATUM& datum);
    static std::string fingerprintEntry(const std::string& fingerprint20);
    // A response of ready entries (at most 255); empty when the task id is
    // not 4 bytes or the value would exceed the 16-bit length.
    static Ptr create(const std::string& taskId, const std::vector<std::string>& entries);

    // The task id; false when the value is shorter than 5 bytes.
    bool readHead(std::string& taskId, std::uint8_t& count) const;
    // Walks the entries as many as the count says, bounded by the value's
    // length: each entry goes to onEntry; the walk stops at an unknown entry
    // type or an entry that would run past the end. Returns the entries
    // walked, or -1 when the head cannot be read.
    int walk(const std::function<void(const Entry&)>& onEntry) const;

    const std::string& getName() const override;
};

}  // namespace jelvan
