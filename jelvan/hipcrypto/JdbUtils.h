#pragma once
// The removal token of a datum: the PNVK hash of the datum to remove (4 bytes,
// big-endian) and the putter's signature over its NVK digest, SHA-1(nonce |
// value | key). A removal datum (negative nonce) carries it as its value.
#include <cstdint>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JipMyHostID.h"

namespace jelvan {

class JdbUtils {
public:
    // The PNVK hash from a putter HIT and an NVK digest (20 bytes); 0xFFFFFFFF
    // when the digest is not 20 bytes.
    static std::uint32_t createHash4PNVK(const JipHIT& putter, const std::string& nvkDigest);
    // The token for my own datum (nonce, value, key); empty (warned) on failure.
    static std::shared_ptr<std::string> createRemLicStr(const JipMyHostID& me, std::uint32_t nonce,
                                                        const std::string& value, const std::string& key);
};

}  // namespace jelvan
