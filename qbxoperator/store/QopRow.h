#pragma once
// One stored datum as the store keeps it: what the datum store saves and
// loads, and what the change feed hands on. A row is the DHT_DATUM
// parameter exactly as received, its creator's HOST_ID parameter (kept once
// per creator HIT), and the fields the storing-peer logic selects by.
#include <cstdint>
#include <string>

namespace qbxop {

struct QopRow {
    std::int64_t id = 0;          // the store's own row id; later rows have larger ids
    std::string key;              // the datum key
    std::string fingerprint;      // 20 bytes
    std::uint32_t pnvk = 0;       // PNVK hash (of the removed datum for a removal)
    std::string putter;           // 16 bytes: the putter HIT
    std::int32_t nonce = 0;       // negative: a removal
    std::int64_t ctimeUs = 0;
    std::int32_t ttl = 0;         // seconds, 0 never expires
    std::int64_t expiryUs = 0;    // ctime + |ttl| s, INT64_MAX when ttl is 0
    bool hidden = false;          // a put that a checked removal withdrew; kept for its nonce
    std::string datum;            // the whole DHT_DATUM parameter
    std::string creator;          // the whole HOST_ID parameter of the putter
    // The node that works out the row's pushes (16 bytes): the node that
    // saved it, from memory once it is committed, so the row goes to no
    // change feed. Empty: the change feed's, which every node reads (rules
    // of pushes, and saves of programs that are not nodes). Written with
    // the row; reads leave it empty, apart from rowsOfNode.
    std::string node{};

    bool isRemoval() const { return nonce < 0; }
};

}  // namespace qbxop
