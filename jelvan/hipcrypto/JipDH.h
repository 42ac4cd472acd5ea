#pragma once
// Diffie-Hellman groups and key pairs of the base exchange.
//
// One process-wide object per group id (JipDhGroup<N>, built on first use)
// owns the group's latest key pair, made once because key generation for the
// large groups is slow; every association and R1 of that group shares it.
// Group 0 is the placeholder "no group" (prime DE AD BE EF, generator 0) and
// holds no key pair. Private exponents are short (twice the group's security
// strength, as OpenSSL uses for these published groups): the public value and
// Kij keep their form, and a peer with exponents as long as the prime agrees
// with us as before, while an agreement costs a tenth of a full-length one in
// the larger groups. Kij is the minimal big-endian secret followed by zero
// bytes up to the prime's length: both ends build it so, and the padding is
// part of the KEYMAT input (RFC 5201 section 6.5 leaves the form open).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "JpcSingleton.h"
#include "JtvVal_DIFFIE_HELLMAN.h"

namespace jelvan {

namespace jhccrypto {
struct DhKey;
}

class JipDH;

class JipDhGroupIf {
public:
    using IdType = unsigned;
    using Bytes = std::vector<std::uint8_t>;

    virtual IdType id() const = 0;
    // The prime as big-endian bytes (its length is the prime's byte length).
    virtual const Bytes& getP() const = 0;
    virtual unsigned getG() const = 0;
    // The current key pair, copied under the group's lock (empty for group 0).
    virtual std::shared_ptr<JipDH> getLatestDH() const = 0;
    virtual void setLatestDH(const std::shared_ptr<JipDH>& dh) = 0;
    virtual ~JipDhGroupIf();
};

// The group singletons; ids above 6 give the placeholder group 0.
class JipDhGroups {
public:
    static JipDhGroupIf& refById(JipDhGroupIf::IdType id);
};

class JipDH {
public:
    using Ptr = std::shared_ptr<JipDH>;
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;

    // A key pair in the group. A library failure is logged and leaves a key
    // pair without key material (hasKey false), which builds no parameter and
    // computes no secret.
    static Ptr create(const JipDhGroupIf& group);
    explicit JipDH(const JipDhGroupIf& group);
    JipDH(const JipDH&) = delete;
    JipDH& operator=(const JipDH&) = delete;
    virtual ~JipDH();

    const JipDhGroupIf& group() const { return mGroup; }
    bool hasKey() const { return static_cast<bool>(mqKey); }
    // The public value's minimal big-endian bytes (empty without key material).
    Bytes publicValue() const;

    // The DIFFIE_HELLMAN parameter of this key pair; empty without key material.
    JtvVal_DIFFIE_HELLMAN::Ptr createParam() const;

    // Kij from the peer's public value: exactly as long as the prime, the
    // minimal secret first, zero bytes behind. Empty when the peer's value is
    // empty or outside [2, p-2], the group ids differ, or this pair has no key.
    BytesPtr computeKij(const std::uint8_t* peerPub, std::size_t peerLen) const;
    BytesPtr computeKij(const JtvVal_DIFFIE_HELLMAN& peer) const;

private:
    const JipDhGroupIf& mGroup;
    std::shared_ptr<jhccrypto::DhKey> mqKey;
};

template <unsigned N>
class JipDhGroup : public JipDhGroupIf {
public:
    JipDhGroup();
    IdType id() const override { return N; }
    const Bytes& getP() const override { return mPrime; }
    unsigned getG() const override { return mGenerator; }
    std::shared_ptr<JipDH> getLatestDH() const override {
        std::lock_guard<std::mutex> g(mLock);
        return mqLatest;
    }
    void setLatestDH(const std::shared_ptr<JipDH>& dh) override {
        std::lock_guard<std::mutex> g(mLock);
        mqLatest = dh;
    }

private:
    Bytes mPrime;
    unsigned mGenerator;
    mutable std::mutex mLock;
    std::shared_ptr<JipDH> mqLatest;
};

}  // namespace jelvan
