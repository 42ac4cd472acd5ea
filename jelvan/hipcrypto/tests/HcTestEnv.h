#pragma once
// Shared test fixtures: identities and DH groups are made once per program
// (key generation is slow), and small builders for packets, solutions and
// pairs of key vaults as both ends of one association would make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JipDH.h"
#include "JipKeyVault.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JipTestKit.h"
#include "JprCrypto.h"
#include "JtvTypes.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"
#include "JtvValueBase.h"

namespace hctest {

using Bytes = std::vector<std::uint8_t>;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        jelvan::JprCrypto::setupOpenSSL();
        rsa = jelvan::JipMyHostID::createRandom(128, jelvan::ALG_RSA, 2, "", "rsa.hcry.example");
        dsa = jelvan::JipMyHostID::createRandom(128, jelvan::ALG_DSA, 3, "", "dsa.hcry.example");
    }
    void TearDown() override {
        rsa.reset();
        dsa.reset();
    }
    static inline jelvan::JipMyHostID::ConstPtr rsa, dsa;
};

using hiptest::hit;
using hiptest::RawValue;

// A type object for numbers the registry does not know (for dump tests).
template <std::uint16_t N>
class AnyType : public jelvan::JtvTypeBase {
public:
    AnyType() : JtvTypeBase("ANY") {}
    std::shared_ptr<jelvan::JtvValueBase> newValueObj(std::uint8_t*, std::size_t) const override { return {}; }
    TypeID getTypeId() const override { return static_cast<TypeID>(N); }
};

inline jelvan::JtvValueBase::Ptr raw(const jelvan::JtvTypeBase& type, std::size_t len, std::uint8_t fill = 0x5A) {
    return std::make_shared<RawValue>(type, Bytes(len, fill));
}

inline jelvan::JipPacket::Ptr parseBytes(const Bytes& bytes) {
    auto buf = std::make_shared<Bytes>(bytes);
    return jelvan::JipPacket::parseIntBuf(buf, jelvan::JioAddr::Ptr(), nullptr, 0);
}

// What the receiver sees of a packet the sender built.
inline jelvan::JipPacket::Ptr wire(const jelvan::JipPacket& p) { return parseBytes(p.toBytes()); }

inline jelvan::JtvVal_SOLUTION::Ptr solution(std::uint8_t seedI, std::uint8_t seedJ) {
    auto puzzle = jelvan::JtvVal_PUZZLE::create(5, 34);
    std::uint8_t j[8];
    for (int i = 0; i < 8; ++i) {
        puzzle->buf()[8 + i] = static_cast<std::uint8_t>(seedI + i);
        j[i] = static_cast<std::uint8_t>(seedJ + 3 * i);
    }
    return jelvan::JtvVal_SOLUTION::create(*puzzle, j);
}

inline Bytes kijOf(std::size_t n, std::uint8_t seed) {
    Bytes k(n);
    for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<std::uint8_t>(seed + 13 * i);
    return k;
}

// Both ends of one association: the initiator (HIT a) and the responder
// (HIT b), from the same Kij, I and J, each knowing the other's SPI.
struct VaultPair {
    jelvan::JipKeyVault::Ptr a, b;
};

inline VaultPair vaultPair(std::int32_t hipSuite, std::int32_t espSuite, std::uint8_t seed = 1) {
    const auto ha = hit(static_cast<std::uint8_t>(seed + 1)), hb = hit(static_cast<std::uint8_t>(seed + 99));
    const Bytes kij = kijOf(192, seed);
    const auto sol = solution(seed, static_cast<std::uint8_t>(seed + 50));
    VaultPair p;
    p.a = jelvan::JipKeyVault::create(ha, hb, kij, sol.get(), hipSuite, espSuite);
    p.b = jelvan::JipKeyVault::create(hb, ha, kij, sol.get(), hipSuite, espSuite);
    if (p.a && p.b) {
        p.a->setPeerSpi(p.b->newSpi());
        p.b->setPeerSpi(p.a->newSpi());
    }
    return p;
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

}  // namespace hctest
