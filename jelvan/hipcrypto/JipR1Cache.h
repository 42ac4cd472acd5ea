#pragma once
// Pre-signed R1 packets (RFC 5201 section 4.1.1: the responder keeps no
// state per initiator until a valid I2).
//
// A JipR1Cache holds one stock R1 for one puzzle difficulty K and DH group,
// signed once with HIP_SIGNATURE_2, and up to two 16-bit secrets, each tied to
// the DH key pair that the R1 carried when the secret was made. Each answer to
// an I1 is a copy whose PUZZLE gets a random I and
//   opaque = hash(HIT A, HIT B, I) XOR newest secret (written low byte first),
// so the I2's SOLUTION leads back to the key pair without any stored state.
// JipR1CacheSet holds the caches of one own identity (one per K and group).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "JipDH.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JipR1GenCounter.h"
#include "JtvVal_PUZZLE.h"

namespace jelvan {

class JipR1Cache {
public:
    using Ptr = std::shared_ptr<JipR1Cache>;
    using ConstPtr = std::shared_ptr<const JipR1Cache>;
    using SuiteSet = std::set<std::uint16_t>;

    struct JipR1CacheSecret {
        std::uint16_t secret;
        std::shared_ptr<JipDH> dh;
    };

    // Builds the stock R1 at once. Empty when the group has no key pair, the
    // random source fails (no R1 from unrandom bytes) or a parameter of the
    // R1 cannot be made; a signature of illegal length is a broken invariant.
    static Ptr create(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group,
                      const JipR1GenCounter& counter, const SuiteSet& hipSuites, const SuiteSet& espSuites);
    JipR1Cache(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group);
    JipR1Cache(const JipR1Cache&) = delete;
    JipR1Cache& operator=(const JipR1Cache&) = delete;
    virtual ~JipR1Cache();

    // A copy of the stock R1 in its own buffer (PUZZLE OUTB_EXTBUF_ALLOCED,
    // the rest OUTB_EXTBUF_READY), or empty.
    JipPacket::Ptr copyStockR1() const;
    // Writes a random I and the opaque for the two HITs (in either order) into
    // a copy's PUZZLE and marks it complete. False, with the PUZZLE left
    // incomplete, when the random source fails. A PUZZLE in another state
    // than OUTB_(INT|EXT)BUF_ALLOCED is a broken invariant.
    bool setPuzzle4HITs(const JipHIT::ConstPtr& hitA, const JipHIT::ConstPtr& hitB,
                        const JtvVal_PUZZLE::Ptr& puzzle) const;
    // The key pair of the secret that explains the opaque (as read low byte
    // first), newest first; empty when none does.
    std::shared_ptr<JipDH> getDH4Opaque(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8,
                                        std::uint16_t opaque) const;
    // XOR of the ten little-endian 32-bit words of A | B | I, folded to 16 bits.
    static std::uint16_t calcOpaqueHash(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8);

    std::uint8_t getK() const { return mK; }
    const JipDhGroupIf& group() const { return mGroup; }
    std::size_t secretCount() const;

private:
    bool renewStockR1(const JipR1GenCounter& counter, const SuiteSet& hipSuites, const SuiteSet& espSuites);

    const JipMyHostID& mOwner;
    const std::uint8_t mK;
    const JipDhGroupIf& mGroup;
    mutable std::mutex mMutex;
    JipPacket::Ptr mqStockR1;
    std::deque<JipR1CacheSecret> mSecrets;
};

class JipR1CacheSet {
public:
    using Ptr = std::shared_ptr<JipR1CacheSet>;
    using ConstPtr = std::shared_ptr<const JipR1CacheSet>;
    using SuiteSet = JipR1Cache::SuiteSet;

    // One cache per K of the identity's K set (and of extraKs, the harder
    // puzzles a responder may offer under load) and DH group (1..6) of its
    // group set, keyed K * 256 + group; the suites default to all six. Empty
    // when the identity offers no usable group or a cache cannot be built.
    static Ptr create(const JipMyHostID::ConstPtr& owner, const SuiteSet& hipSuites = {1, 2, 3, 4, 5, 6},
                      const SuiteSet& espSuites = {1, 2, 3, 4, 5, 6}, const std::set<std::uint8_t>& extraKs = {});

    // The answer to an I1 from peer: a copy of the stock R1 of the cache with
    // the lowest key, its puzzle filled for peer and the own HIT; the caller
    // sets the receiver HIT. Empty when that fails.
    JipPacket::Ptr getDefaultR1Pkt(const JipHIT::ConstPtr& peerHIT) const;
    // The same from the first cache of difficulty k (its lowest group); the
    // default one when k is 0 or no cache has it.
    JipPacket::Ptr getR1Pkt(const JipHIT::ConstPtr& peerHIT, std::uint8_t k) const;
    // The DH key pair behind an I2's puzzle values; empty when no cache of
    // that K and group issued them.
    std::shared_ptr<JipDH> getR1DH(const JipHIT& peerHIT, std::uint8_t groupId, std::uint8_t k,
                                   const std::uint8_t* i8, std::uint16_t opaque) const;

    const JipMyHostID::ConstPtr& owner() const { return mqOwner; }
    JipR1Cache::Ptr find(std::uint8_t k, std::uint8_t groupId) const;

private:
    JipMyHostID::ConstPtr mqOwner;
    std::map<std::uint16_t, JipR1Cache::Ptr> mCaches;
};

}  // namespace jelvan
