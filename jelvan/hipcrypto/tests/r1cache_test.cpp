// The R1 cache: the stock R1, copies with their own puzzles, the signature
// that survives them, and the way back from an I2's SOLUTION to the DH key
// pair, only for a puzzle as it was issued.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "HcTestEnv.h"
#include "JhcPuzzle.h"
#include "JhcRandom.h"
#include "JioEndpoint.h"
#include "JipR1Cache.h"
#include "JpcException.h"
#include "JprHostileR1.h"
#include "JprLogCapture.h"
#include "JtvVal_HIP_SIGNATURE.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HIP_TRANSFORM.h"
#include "JtvValues.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::publicOpaqueFold;

namespace {

// Whom the R1s of these tests answer, and when (the caches' first use).
const JipR1Asker kAsker = JipR1Asker::address(boost::asio::ip::make_address("198.51.100.7"));
constexpr std::int64_t kT0 = 5000000;

bool failingR1Source(std::uint8_t*, std::size_t) { return false; }

const JipR1CacheSet::Ptr& cacheSet(const JipMyHostID::ConstPtr& owner) {
    static JipR1CacheSet::Ptr rsaSet, dsaSet;
    JipR1CacheSet::Ptr& s = owner == Env::rsa ? rsaSet : dsaSet;
    if (!s) s = JipR1CacheSet::create(owner);
    return s;
}

// What the initiator receives: the copy with its puzzle and receiver HIT set.
JipPacket::Ptr answerI1(const JipMyHostID::ConstPtr& owner, const JipHIT::ConstPtr& initiator) {
    auto copy = cacheSet(owner)->getDefaultR1Pkt(initiator, kAsker, kT0);
    if (!copy) return {};
    copy->setOutbRcvrHIT(initiator);
    return wire(*copy);
}

// A packet as the router gets it: from ip:port over UDP, or (ip empty) out
// of an association's sack, with no address.
JipPacket::Ptr received(const JipPacket& p, const std::string& ip, std::uint16_t port) {
    auto buf = std::make_shared<Bytes>(p.toBytes());
    const JioAddr::Ptr from =
        ip.empty() ? JioAddr::Ptr() : JioUdpEndpoint::create(port, boost::asio::ip::make_address_v4(ip));
    return JipPacket::parseIntBuf(buf, from, nullptr, 0);
}

// A J for I that solves `bits` bits, and not `notBits` (when above bits).
Bytes solveFor(const std::uint8_t* i8, const JipHIT& initiator, const JipHIT& responder, unsigned bits,
               unsigned notBits) {
    for (;;) {
        JhcPuzzle::Search search(i8, initiator, responder, bits);
        EXPECT_TRUE(search.usable());
        while (!search.step(1u << 16)) {
        }
        if (notBits <= bits || !JhcPuzzle::check(i8, initiator, responder, search.j(), notBits)) {
            return Bytes(search.j(), search.j() + 8);
        }
    }
}

}  // namespace

TEST(JipR1Cache, StockR1Layout) {
    const auto set = cacheSet(Env::rsa);
    ASSERT_TRUE(set);
    const auto cache = set->find(5, 3);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->secretCount(), 1u);
    const auto copy = cache->copyStockR1();
    ASSERT_TRUE(copy);
    std::vector<std::uint16_t> types;
    for (const auto& v : copy->paramsByType()) types.push_back(v->getTypeId());
    EXPECT_EQ(types, (std::vector<std::uint16_t>{128, 257, 513, 577, 705, 4095, 61633}));
    EXPECT_EQ(copy->getPktType(), JipPacket::pktype_R1);
    EXPECT_TRUE(JipHIT::isSameAsKeyZero(copy->hdr() + 24));
    const auto puzzle = copy->getParam(JtvTypes::PUZZLE);
    EXPECT_EQ(puzzle->getK(), 5);
    EXPECT_EQ(puzzle->getLifetime(), 34);
    EXPECT_EQ(puzzle->bufStatus(), JtvValueBase::OUTB_EXTBUF_ALLOCED);
    EXPECT_EQ(copy->getParam(JtvTypes::HIP_TRANSFORM)->bufLen(), 16u);
    EXPECT_EQ(copy->getParam(JtvTypes::DIFFIE_HELLMAN)->getGroupId(), 3);
    const auto counter = copy->getParam(JtvTypes::R1_COUNTER)->getCounter();
    EXPECT_EQ(counter.counter(), 168u);
    EXPECT_EQ(counter.reserved(), 0u);
}

TEST(JipR1Cache, CopiesVerifyAndLeaveTheStockR1Untouched) {
    for (const auto& owner : {Env::rsa, Env::dsa}) {
        const auto rx = answerI1(owner, hit(9));
        ASSERT_TRUE(rx);
        EXPECT_EQ(*rx->refRcvrHITPtr(), *hit(9));
        const auto sig = rx->getParam(JtvTypes::HIP_SIGNATURE_2);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(JtvVal_HIP_SIGNATURE::verify(JtvTypes::HIP_SIGNATURE_2, *sig, *rx, *owner));
        // The initiator reads the responder's identity from the R1 itself.
        const auto hostId = rx->getParam(JtvTypes::HOST_ID);
        ASSERT_TRUE(hostId && hostId->refParse());
        EXPECT_EQ(*hostId->refParse()->refHITPtr(), *owner->refHITPtr());
        // The stock R1 still has opaque 0, I 0 and no receiver.
        const auto again = cacheSet(owner)->find(5, 3)->copyStockR1();
        const auto stockPuzzle = again->getParam(JtvTypes::PUZZLE);
        EXPECT_EQ(stockPuzzle->getOpaqueLE(), 0);
        EXPECT_EQ(Bytes(stockPuzzle->getI(), stockPuzzle->getI() + 8), Bytes(8, 0));
        EXPECT_TRUE(JipHIT::isSameAsKeyZero(again->hdr() + 24));
    }
}

TEST(JipR1Cache, OpaqueLeadsBackToTheKeyPair) {
    const auto set = cacheSet(Env::rsa);
    const auto cache = set->find(5, 3);
    const auto peer = hit(20);
    const auto a = answerI1(Env::rsa, peer), b = answerI1(Env::rsa, peer);
    ASSERT_TRUE(a && b);
    const auto pa = a->getParam(JtvTypes::PUZZLE), pb = b->getParam(JtvTypes::PUZZLE);
    EXPECT_NE(Bytes(pa->getI(), pa->getI() + 8), Bytes(pb->getI(), pb->getI() + 8));
    const auto dhA = set->getR1DH(*peer, 3, 5, pa->getI(), pa->getOpaqueLE(), kAsker, kT0);
    const auto dhB = set->getR1DH(*peer, 3, 5, pb->getI(), pb->getOpaqueLE(), kAsker, kT0);
    ASSERT_TRUE(dhA);
    EXPECT_EQ(dhA, dhB);
    EXPECT_EQ(dhA, JipDhGroups::refById(3).getLatestDH());
    // The check does not care which HIT comes first.
    EXPECT_EQ(cache->getDH4Opaque(*Env::rsa->refHITPtr(), *peer, pa->getI(), pa->getOpaqueLE(), kAsker, kT0), dhA);
    // One changed bit of I or opaque, another peer, K or group: nothing.
    for (int bit = 0; bit < 64; bit += 3) {
        Bytes i(pa->getI(), pa->getI() + 8);
        i[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_FALSE(set->getR1DH(*peer, 3, 5, i.data(), pa->getOpaqueLE(), kAsker, kT0)) << bit;
    }
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_FALSE(set->getR1DH(*peer, 3, 5, pa->getI(), static_cast<std::uint16_t>(pa->getOpaqueLE() ^ (1 << bit)),
                                  kAsker, kT0));
    }
    EXPECT_FALSE(set->getR1DH(*hit(21), 3, 5, pa->getI(), pa->getOpaqueLE(), kAsker, kT0));
    EXPECT_FALSE(set->getR1DH(*peer, 3, 6, pa->getI(), pa->getOpaqueLE(), kAsker, kT0));
    EXPECT_FALSE(set->getR1DH(*peer, 2, 5, pa->getI(), pa->getOpaqueLE(), kAsker, kT0));
}

TEST(JipR1Cache, BaseExchangeFromR1ToTheSharedSecret) {
    const auto initiatorHIT = hit(40);
    const auto r1 = answerI1(Env::rsa, initiatorHIT);
    ASSERT_TRUE(r1);
    // Initiator: solve, then its own key pair of the R1's group and Kij.
    const auto sol = JhcPuzzle::solve(*r1, *r1->getParam(JtvTypes::PUZZLE));
    ASSERT_TRUE(sol);
    const auto rdh = r1->getParam(JtvTypes::DIFFIE_HELLMAN);
    const auto mine = JipDH::create(JipDhGroups::refById(rdh->getGroupId()));
    const auto kijI = mine->computeKij(*rdh);
    // Responder: the I2's SOLUTION leads to its key pair.
    auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, initiatorHIT, Env::rsa->refHITPtr());
    ASSERT_TRUE(i2->appendParam(sol));
    ASSERT_TRUE(i2->appendParam(mine->createParam()));
    const auto rx = wire(*i2);
    const auto rsol = rx->getParam(JtvTypes::SOLUTION);
    const auto theirs = JhcPuzzle::validate_and_getDH(*rsol, *cacheSet(Env::rsa), *initiatorHIT, 3, kAsker, kT0);
    ASSERT_TRUE(theirs);
    const auto kijR = theirs->computeKij(*rx->getParam(JtvTypes::DIFFIE_HELLMAN));
    ASSERT_TRUE(kijI && kijR);
    EXPECT_EQ(*kijI, *kijR);
    // Both build the same key material from it.
    const auto vI = JipKeyVault::create(initiatorHIT, Env::rsa->refHITPtr(), *kijI, sol.get(), 1, 1);
    const auto vR = JipKeyVault::create(Env::rsa->refHITPtr(), initiatorHIT, *kijR, rsol.get(), 1, 1);
    ASSERT_TRUE(vI && vR);
    EXPECT_EQ(vI->keymat(), vR->keymat());
    // A wrong J gives nothing. With K = 5 one J in 32 solves the puzzle, so
    // a changed bit may well give another solution: change J's last byte
    // until it no longer solves it.
    Bytes bytes = i2->toBytes();
    JipPacket::Ptr bad;
    for (unsigned flip = 1; flip < 256; ++flip) {
        Bytes changed = bytes;
        changed[40 + 16 + 7] ^= static_cast<std::uint8_t>(flip);
        bad = parseBytes(changed);
        const auto s = bad->getParam(JtvTypes::SOLUTION);
        if (!JhcPuzzle::check(s->getI(), *initiatorHIT, *Env::rsa->refHITPtr(), s->getJ(), s->getK())) break;
    }
    const auto badSol = bad->getParam(JtvTypes::SOLUTION);
    ASSERT_FALSE(JhcPuzzle::check(badSol->getI(), *initiatorHIT, *Env::rsa->refHITPtr(), badSol->getJ(), badSol->getK()));
    ASSERT_NE(Bytes(badSol->getJ(), badSol->getJ() + 8), Bytes(sol->getJ(), sol->getJ() + 8));
    EXPECT_FALSE(JhcPuzzle::validate_and_getDH(*badSol, *cacheSet(Env::rsa), *initiatorHIT, 3, kAsker, kT0));
}

TEST(JipR1Cache, NoR1FromUnrandomBytes) {
    ASSERT_TRUE(cacheSet(Env::rsa));  // made while the source still works
    const JhcRandom::Source saved = JhcRandom::setSource(failingR1Source);
    JprLogCapture log;
    EXPECT_FALSE(JipR1Cache::create(*Env::rsa, 5, JipDhGroups::refById(3), JipR1GenCounter(0, 168),
                                    {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(log.contains("random source failed; no R1 secret"));
    // A copy's puzzle is not completed either.
    const auto cache = cacheSet(Env::rsa)->find(5, 3);
    const auto copy = cache->copyStockR1();
    const auto puzzle = copy->getParam(JtvTypes::PUZZLE);
    EXPECT_FALSE(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle, kAsker, kT0));
    EXPECT_EQ(puzzle->bufStatus(), JtvValueBase::OUTB_EXTBUF_ALLOCED);
    EXPECT_FALSE(cacheSet(Env::rsa)->getDefaultR1Pkt(hit(1), kAsker, kT0));
    JhcRandom::setSource(saved);
    EXPECT_TRUE(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle, kAsker, kT0));
    EXPECT_EQ(puzzle->bufStatus(), JtvValueBase::OUTB_EXTBUF_READY);
    // Filling a completed puzzle again is a broken invariant, and leaves it as it was.
    const Bytes filled(puzzle->buf(), puzzle->buf() + puzzle->bufLen());
    EXPECT_THROW(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle, kAsker, kT0), JpcException);
    EXPECT_EQ(Bytes(puzzle->buf(), puzzle->buf() + puzzle->bufLen()), filled);
}

TEST(JipR1Cache, NoCacheForThePlaceholderGroupOrMissingOwner) {
    EXPECT_FALSE(JipR1CacheSet::create(JipMyHostID::ConstPtr()));
    EXPECT_FALSE(JipR1Cache::create(*Env::rsa, 5, JipDhGroups::refById(0), JipR1GenCounter(0, 168), {1}, {1}));
    // An empty suite set makes no transform parameter, so no R1.
    EXPECT_FALSE(JipR1Cache::create(*Env::rsa, 5, JipDhGroups::refById(1), JipR1GenCounter(0, 168), {}, {1}));
    const auto one = JipR1Cache::create(*Env::rsa, 5, JipDhGroups::refById(1), JipR1GenCounter(0, 168), {1}, {2});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->copyStockR1()->getParam(JtvTypes::HIP_TRANSFORM)->bufLen(), 8u);
}

// An I2's puzzle leads to the key pair only as it was issued: where the R1
// went (the I1's address, any port, or the overlay), for that pair of HITs,
// at that K and solved at it, with a secret still kept; and nothing on the
// wire lets a sender make up another.
TEST(JipR1Cache, APuzzleCountsOnlyAsIssued) {
    constexpr std::int64_t kRenewUs = kR1SecretRenewUs;
    struct Case {
        const char* name;
        std::uint8_t issuedK;   // the R1's K (16: the harder one offered under load)
        const char* issuedTo;   // the I1's address ("": out of an association's sack)
        const char* i2From;     // the I2's address ("": likewise)
        std::uint16_t i2Port;   // the I1 came from port 40000
        bool otherInitiator;    // the I2 claims another HIT than the I1
        std::uint8_t claimedK;  // the SOLUTION's K
        unsigned solvedBits;    // the bits J solves (and not claimedK's, when fewer)
        std::int64_t afterUs;   // when the I2 comes, after the R1
        bool madeUp;            // I and opaque made up from the R1's, as the old fold allowed
        bool accepted;
    };
    const Case cases[] = {
        {"as issued", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, 0, false, true},
        {"NATed: same address, another port", 5, "203.0.113.9", "203.0.113.9", 61001, false, 5, 5, 0, false, true},
        {"relayed: both through the overlay", 5, "", "", 0, false, 5, 5, 0, false, true},
        {"from another address", 5, "198.51.100.7", "198.51.100.8", 40000, false, 5, 5, 0, false, false},
        {"issued to an address, I2 through the overlay", 5, "198.51.100.7", "", 0, false, 5, 5, 0, false, false},
        {"issued through the overlay, I2 from an address", 5, "", "198.51.100.7", 40000, false, 5, 5, 0, false,
         false},
        {"for another pair of HITs", 5, "198.51.100.7", "198.51.100.7", 40000, true, 5, 5, 0, false, false},
        {"K 16 as issued", 16, "198.51.100.7", "198.51.100.7", 40000, false, 16, 16, 0, false, true},
        {"K 16's puzzle claimed at K 5", 16, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, 0, false, false},
        {"K 16's puzzle solved for 5 bits", 16, "198.51.100.7", "198.51.100.7", 40000, false, 16, 5, 0, false, false},
        {"just before the renewal", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, kRenewUs - 1, false, true},
        {"the secret before the newest", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, kRenewUs, false,
         true},
        {"just before the second renewal", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, 2 * kRenewUs - 1,
         false, true},
        {"a secret two renewals old", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, 2 * kRenewUs, false,
         false},
        {"made up from what an R1 shows", 5, "198.51.100.7", "198.51.100.7", 40000, false, 5, 5, 0, true, false},
        {"made up, from a forged address", 5, "198.51.100.7", "198.51.100.99", 40000, true, 5, 5, 0, true, false},
    };
    const JipHIT::ConstPtr me = Env::rsa->refHITPtr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh caches: their secrets' periods count from this R1.
        const auto set = JipR1CacheSet::create(Env::rsa, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {16});
        ASSERT_TRUE(set);
        const auto initiator = hit(60), other = hit(61);
        const auto i1 = received(*JipPacket::createBlank(JipPacket::pktype_I1, initiator, me), c.issuedTo, 40000);
        ASSERT_TRUE(i1);
        auto r1 = set->getR1Pkt(initiator, c.issuedK, JipR1Asker::of(*i1), kT0);
        ASSERT_TRUE(r1);
        r1->setOutbRcvrHIT(initiator);
        r1 = wire(*r1);
        const auto puzzle = r1->getParam(JtvTypes::PUZZLE);
        ASSERT_EQ(puzzle->getK(), c.issuedK);
        const JipHIT::ConstPtr claimant = c.otherInitiator ? other : initiator;
        Bytes i(puzzle->getI(), puzzle->getI() + 8);
        std::uint16_t opaque = puzzle->getOpaqueLE();
        if (c.madeUp) {
            const std::uint16_t secret =
                static_cast<std::uint16_t>(opaque ^ publicOpaqueFold(*initiator, *me, i.data()));
            for (std::size_t b = 0; b < i.size(); ++b) i[b] = static_cast<std::uint8_t>(0xA5 ^ (b * 29));
            opaque = static_cast<std::uint16_t>(publicOpaqueFold(*claimant, *me, i.data()) ^ secret);
        }
        const Bytes j = solveFor(i.data(), *claimant, *me, c.solvedBits, c.claimedK);
        auto claimed = JtvVal_PUZZLE::create(c.claimedK, 34);
        std::memcpy(claimed->buf() + JtvVal_PUZZLE::kIOffset, i.data(), 8);
        claimed->buf()[JtvVal_PUZZLE::kOpaqueOffset] = static_cast<std::uint8_t>(opaque);
        claimed->buf()[JtvVal_PUZZLE::kOpaqueOffset + 1] = static_cast<std::uint8_t>(opaque >> 8);
        auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, claimant, me);
        ASSERT_TRUE(i2->appendParam(JtvVal_SOLUTION::create(*claimed, j.data())));
        const auto got = received(*i2, c.i2From, c.i2Port);
        ASSERT_TRUE(got);
        const auto dh = JhcPuzzle::validate_and_getDH(*got->getParam(JtvTypes::SOLUTION), *set, *claimant, 3,
                                                      JipR1Asker::of(*got), kT0 + c.afterUs);
        EXPECT_EQ(static_cast<bool>(dh), c.accepted);
        if (dh) {
            EXPECT_EQ(dh, JipDhGroups::refById(3).getLatestDH());
        }
    }
}

// The secrets go on being renewed as time passes, one kept before the
// newest, whether R1s are asked for or not; a clock read late never brings
// an old one back.
TEST(JipR1Cache, SecretsAreRenewedAndTheOneBeforeTheNewestKept) {
    const auto cache = JipR1Cache::create(*Env::rsa, 5, JipDhGroups::refById(3), JipR1GenCounter(0, 168),
                                          {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->secretCount(), 1u);
    const auto peer = hit(70);
    const auto issue = [&](std::int64_t atUs) {
        auto copy = cache->copyStockR1();
        const auto puzzle = copy->getParam(JtvTypes::PUZZLE);
        EXPECT_TRUE(cache->setPuzzle4HITs(peer, Env::rsa->refHITPtr(), puzzle, kAsker, atUs));
        return std::make_pair(Bytes(puzzle->getI(), puzzle->getI() + 8), puzzle->getOpaqueLE());
    };
    const auto good = [&](const std::pair<Bytes, std::uint16_t>& p, std::int64_t atUs) {
        return static_cast<bool>(
            cache->getDH4Opaque(*peer, *Env::rsa->refHITPtr(), p.first.data(), p.second, kAsker, atUs));
    };
    const auto first = issue(kT0);
    EXPECT_EQ(first.second & 1, 0);  // the first period's parity
    const auto second = issue(kT0 + kR1SecretRenewUs);
    EXPECT_EQ(second.second & 1, 1);
    EXPECT_EQ(cache->secretCount(), 2u);
    EXPECT_TRUE(good(first, kT0 + kR1SecretRenewUs + 1));
    // A reading from before the newest period counts as that period.
    EXPECT_TRUE(good(second, kT0));
    EXPECT_TRUE(good(second, kT0 + 2 * kR1SecretRenewUs));
    EXPECT_FALSE(good(first, kT0 + 2 * kR1SecretRenewUs));
    EXPECT_FALSE(good(first, kT0 + kR1SecretRenewUs));  // gone for good once renewed past
    EXPECT_EQ(cache->secretCount(), 2u);
    // A long silence: both kept secrets are stale, a fresh one is drawn.
    EXPECT_FALSE(good(second, kT0 + 10 * kR1SecretRenewUs));
    EXPECT_EQ(cache->secretCount(), 1u);
    const auto later = issue(kT0 + 10 * kR1SecretRenewUs);
    EXPECT_TRUE(good(later, kT0 + 11 * kR1SecretRenewUs));
}
