#pragma once
// Pre-signed R1 packets (RFC 5201 section 4.1.1: the responder keeps no
// state per initiator until a valid I2).
//
// A JipR1Cache holds one stock R1 for one puzzle difficulty K and DH group,
// signed once with HIP_SIGNATURE_2, and up to two secrets, each tied to the
// DH key pair that the R1 carried when the secret was made. The R1's
// signature covers neither I nor the opaque (RFC 5201 section 5.3.2), so each
// answer to an I1 is a copy whose PUZZLE carries
//   opaque = 15 random bits, then the parity of the secret's period (bit 0),
//            written low byte first;
//   I      = 2 random bytes, then the first 6 bytes of HMAC-SHA-256(secret;
//            K, group, opaque, those 2 bytes, the two HITs in ascending
//            order, whom the R1 was sent to).
// An I2's SOLUTION leads back to the key pair without any stored state, and
// only for the puzzle as issued: to that address (or through the overlay),
// for that pair of HITs, at that K. Nothing on the wire tells the secret.
// A new secret is drawn every kR1SecretRenewUs (on the caller's monotonic
// clock, counted from the cache's first use); the one before it still
// answers, an older one no more.
// JipR1CacheSet holds the caches of one own identity (one per K and group).
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "JhcConstants.h"
#include "JipDH.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JipR1GenCounter.h"
#include "JtvVal_PUZZLE.h"

namespace jelvan {

// Whom an R1 was sent to, as its puzzle is bound to it: the IP address the
// I1 came from, or the overlay for an I1 that came out of one of our
// associations' sacks (its R1 goes back along the overlay, and the I2 comes
// that way too). Not the port or the transport: an address a forger cannot
// receive at is all the binding needs, and an initiator's I2 may leave by
// another of its sockets than its I1.
class JipR1Asker {
public:
    static constexpr std::size_t kBytes = 17;  // kind (0 overlay, 4 or 6), then the address

    static JipR1Asker of(const JipPacket& packet);
    static JipR1Asker overlay() { return JipR1Asker(); }
    static JipR1Asker address(const boost::asio::ip::address& ip);

    bool isOverlay() const { return mBytes[0] == 0; }
    const std::uint8_t* data() const { return mBytes.data(); }
    std::string text() const;
    bool operator==(const JipR1Asker& o) const { return mBytes == o.mBytes; }

private:
    std::array<std::uint8_t, kBytes> mBytes{};
};

class JipR1Cache {
public:
    using Ptr = std::shared_ptr<JipR1Cache>;
    using ConstPtr = std::shared_ptr<const JipR1Cache>;
    using SuiteSet = std::set<std::uint16_t>;

    struct JipR1CacheSecret {
        std::array<std::uint8_t, kR1SecretBytes> secret;
        std::int64_t period;  // the renewal period it was drawn for (0: the first)
        std::shared_ptr<JipDH> dh;
    };

    // Builds the stock R1 and draws the first secret at once. Empty when the
    // group has no key pair, the random source fails (no R1 from unrandom
    // bytes) or a parameter of the R1 cannot be made; a signature of illegal
    // length is a broken invariant.
    static Ptr create(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group,
                      const JipR1GenCounter& counter, const SuiteSet& hipSuites, const SuiteSet& espSuites);
    JipR1Cache(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group);
    JipR1Cache(const JipR1Cache&) = delete;
    JipR1Cache& operator=(const JipR1Cache&) = delete;
    virtual ~JipR1Cache();

    // A copy of the stock R1 in its own buffer (PUZZLE OUTB_EXTBUF_ALLOCED,
    // the rest OUTB_EXTBUF_READY), or empty.
    JipPacket::Ptr copyStockR1() const;
    // Writes I and the opaque of a puzzle for the two HITs (in either order)
    // sent to asker at nowUs (monotonic) into a copy's PUZZLE and marks it
    // complete. False, with the PUZZLE left incomplete, when the random
    // source or the MAC fails (no puzzle from a secret whose period is over).
    // A PUZZLE in another state than OUTB_(INT|EXT)BUF_ALLOCED is a broken
    // invariant.
    bool setPuzzle4HITs(const JipHIT::ConstPtr& hitA, const JipHIT::ConstPtr& hitB, const JtvVal_PUZZLE::Ptr& puzzle,
                        const JipR1Asker& asker, std::int64_t nowUs) const;
    // The key pair of the secret that issued I and the opaque (as read low
    // byte first) for the two HITs to asker, when that secret is still good
    // at nowUs; empty otherwise. One HMAC.
    std::shared_ptr<JipDH> getDH4Opaque(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8,
                                        std::uint16_t opaque, const JipR1Asker& asker, std::int64_t nowUs) const;

    std::uint8_t getK() const { return mK; }
    const JipDhGroupIf& group() const { return mGroup; }
    std::size_t secretCount() const;

private:
    bool renewStockR1(const JipR1GenCounter& counter, const SuiteSet& hipSuites, const SuiteSet& espSuites);
    // Under the mutex: the renewal period of nowUs, the secrets brought to it
    // (one drawn when the newest is older, those older than the one before
    // it forgotten).
    std::int64_t rollTo(std::int64_t nowUs) const;
    // Under the mutex: the oldest secret wiped and let go.
    void dropOldest() const;
    // The keyed part of I (its last kR1ITagBytes) for a secret, the HITs,
    // the opaque, I's random bytes and the asker; false when the MAC fails.
    bool puzzleTag(const std::uint8_t* secret, const JipHIT& hitA, const JipHIT& hitB, std::uint16_t opaque,
                   const std::uint8_t* i8, const JipR1Asker& asker, std::uint8_t* tag) const;

    const JipMyHostID& mOwner;
    const std::uint8_t mK;
    const JipDhGroupIf& mGroup;
    mutable std::mutex mMutex;
    JipPacket::Ptr mqStockR1;
    // The key pair the stock R1 carries; every secret of this cache leads to it.
    std::shared_ptr<JipDH> mqStockDH;
    // Newest first.
    mutable std::deque<JipR1CacheSecret> mSecrets;
    // The periods count from the first use (-1: not used yet).
    mutable std::int64_t mFirstUseUs = -1;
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

    // The answer to an I1 from peer that came from asker, at nowUs: a copy of
    // the stock R1 of the cache with the lowest key, its puzzle filled for
    // peer, the own HIT and asker; the caller sets the receiver HIT. Empty
    // when that fails.
    JipPacket::Ptr getDefaultR1Pkt(const JipHIT::ConstPtr& peerHIT, const JipR1Asker& asker,
                                   std::int64_t nowUs) const;
    // The same from the first cache of difficulty k (its lowest group); the
    // default one when k is 0 or no cache has it.
    JipPacket::Ptr getR1Pkt(const JipHIT::ConstPtr& peerHIT, std::uint8_t k, const JipR1Asker& asker,
                            std::int64_t nowUs) const;
    // The DH key pair behind an I2's puzzle values, from asker at nowUs;
    // empty unless a cache of that K and group issued them to asker for
    // peer and is still good.
    std::shared_ptr<JipDH> getR1DH(const JipHIT& peerHIT, std::uint8_t groupId, std::uint8_t k,
                                   const std::uint8_t* i8, std::uint16_t opaque, const JipR1Asker& asker,
                                   std::int64_t nowUs) const;

    const JipMyHostID::ConstPtr& owner() const { return mqOwner; }
    JipR1Cache::Ptr find(std::uint8_t k, std::uint8_t groupId) const;

private:
    JipMyHostID::ConstPtr mqOwner;
    std::map<std::uint16_t, JipR1Cache::Ptr> mCaches;
};

}  // namespace jelvan
