#pragma once
// The removal token of a datum: the PNVK hash of the datum to remove (4 bytes,
// big-endian) and the putter's signature over its NVK digest, SHA-1(nonce |
// value | key). A removal datum (negative nonce) carries it as its value.
#include <cstdint>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JdbUtils {
public:
    // The PNVK hash from a putter HIT and an NVK digest (20 bytes); 0xFFFFFFFF
    // when the digest is not 20 bytes.
    static std::uint32_t createHash4PNVK(const JipHIT& putter, const std::string& nvkDigest);
    // The token for my own datum (nonce, value, key); empty (warned) on failure.
    static std::shared_ptr<std::string> createRemLicStr(const JipMyHostID& me, std::uint32_t nonce,
                                                        const std::string& value, const std::string& key);
    // Whether a removal token removes the put target: its first four bytes
    // are target's PNVK hash and the rest is a signature over target's NVK
    // digest that target's creator verifies. A token shorter than five bytes,
    // or a target that is itself a removal, never does.
    static bool isRemLicValid(const std::string& token, const JtvVal_DHT_DATUM& target,
                              const JipHostID& targetCreator);
    // The PNVK hash a token names (its first four bytes, big-endian);
    // 0xFFFFFFFF when it is shorter than four bytes.
    static std::uint32_t remLicHash4PNVK(const std::string& token);
};

}  // namespace jelvan
