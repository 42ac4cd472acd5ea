#pragma once
// Shared pieces of the registry tests: a peer node of the registry's
// interface, HITs from XM keys, and brute-force XOR orderings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "JdhPeerNode.h"
#include "JdhXMKey.h"
#include "JipHIT.h"

namespace jelvan {
namespace dhttest {

// A node as the registry sees one: a HIT and whether it is directly connected.
class TNode : public JdhPeerNode {
public:
    explicit TNode(const JipHIT::ConstPtr& hit, bool dc = true) : mHIT(hit), mDC(dc) {}
    const JipHIT::ConstPtr& refHITPtr() const override { return mHIT; }
    bool isDCNode() const override { return mDC; }
    void setDC(bool dc) { mDC = dc; }

private:
    JipHIT::ConstPtr mHIT;
    bool mDC;
};

inline JdhPeerNode::Ptr node(const JipHIT::ConstPtr& hit, bool dc = true) { return std::make_shared<TNode>(hit, dc); }

using Bytes = std::array<std::uint8_t, 16>;

inline JipHIT::ConstPtr hitOf(const Bytes& b) { return JipHIT::create(b.data()); }

// The HIT whose XM key against own is x.
inline JipHIT::ConstPtr hitAtXM(const JipHIT& own, const JdhXMKey& x) {
    return JipHIT::ConstPtr((JdhXMKey::of(own) ^ x).toHIT());
}

// An XM key with its first 1 bit at w and low bits from tail.
inline JdhXMKey xmAtWing(unsigned w, std::uint64_t tail = 0) {
    JdhXMKey k;
    if (w < 64) {
        k.hi = (std::uint64_t(1) << (63 - w)) | (tail & ((std::uint64_t(1) << (63 - w)) - 1));
        k.lo = tail * 0x9E3779B97F4A7C15ull;
    } else {
        k.lo = (std::uint64_t(1) << (127 - w)) | (w == 127 ? 0 : (tail & ((std::uint64_t(1) << (127 - w)) - 1)));
    }
    return k;
}

// Random HITs that share long prefixes now and then, so tries grow deep.
class HitGen {
public:
    explicit HitGen(std::uint64_t seed) : mRng(seed) {}
    Bytes next() {
        Bytes b;
        if (!mPool.empty() && mRng() % 3 != 0) {
            b = mPool[mRng() % mPool.size()];
            const unsigned flips = 1 + mRng() % 3;
            for (unsigned i = 0; i < flips; ++i) {
                const unsigned bit = mRng() % 128;
                b[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
            }
        } else {
            for (auto& x : b) x = static_cast<std::uint8_t>(mRng());
        }
        mPool.push_back(b);
        return b;
    }
    std::mt19937_64& rng() { return mRng; }

private:
    std::mt19937_64 mRng;
    std::vector<Bytes> mPool;
};

inline JdhXMKey xorKey(const JipHIT& a, const JipHIT& b) { return JdhXMKey::xorOf(a, b); }

// Sorts HITs by XOR distance to target.
inline void sortByDistance(std::vector<JipHIT::ConstPtr>& hits, const JipHIT& target) {
    std::sort(hits.begin(), hits.end(), [&](const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) {
        return xorKey(*a, target) < xorKey(*b, target);
    });
}

}  // namespace dhttest
}  // namespace jelvan
