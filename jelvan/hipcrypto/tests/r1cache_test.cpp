// The R1 cache: the stock R1, copies with their own puzzles, the signature
// that survives them, and the way back from an I2's SOLUTION to the DH key pair.
#include <gtest/gtest.h>

#include "HcTestEnv.h"
#include "JhcPuzzle.h"
#include "JhcRandom.h"
#include "JipR1Cache.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvVal_HIP_SIGNATURE.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HIP_TRANSFORM.h"
#include "JtvValues.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprLogCapture;

namespace {

bool failingR1Source(std::uint8_t*, std::size_t) { return false; }

const JipR1CacheSet::Ptr& cacheSet(const JipMyHostID::ConstPtr& owner) {
    static JipR1CacheSet::Ptr rsaSet, dsaSet;
    JipR1CacheSet::Ptr& s = owner == Env::rsa ? rsaSet : dsaSet;
    if (!s) s = JipR1CacheSet::create(owner);
    return s;
}

// What the initiator receives: the copy with its puzzle and receiver HIT set.
JipPacket::Ptr answerI1(const JipMyHostID::ConstPtr& owner, const JipHIT::ConstPtr& initiator) {
    auto copy = cacheSet(owner)->getDefaultR1Pkt(initiator);
    if (!copy) return {};
    copy->setOutbRcvrHIT(initiator);
    return wire(*copy);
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
    const auto dhA = set->getR1DH(*peer, 3, 5, pa->getI(), pa->getOpaqueLE());
    const auto dhB = set->getR1DH(*peer, 3, 5, pb->getI(), pb->getOpaqueLE());
    ASSERT_TRUE(dhA);
    EXPECT_EQ(dhA, dhB);
    EXPECT_EQ(dhA, JipDhGroups::refById(3).getLatestDH());
    // The hash does not care which HIT comes first.
    EXPECT_EQ(JipR1Cache::calcOpaqueHash(*peer, *Env::rsa->refHITPtr(), pa->getI()),
              JipR1Cache::calcOpaqueHash(*Env::rsa->refHITPtr(), *peer, pa->getI()));
    // One changed bit of I or opaque, another peer, K or group: nothing.
    for (int bit = 0; bit < 64; bit += 9) {
        Bytes i(pa->getI(), pa->getI() + 8);
        i[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_FALSE(set->getR1DH(*peer, 3, 5, i.data(), pa->getOpaqueLE())) << bit;
    }
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_FALSE(set->getR1DH(*peer, 3, 5, pa->getI(), static_cast<std::uint16_t>(pa->getOpaqueLE() ^ (1 << bit))));
    }
    EXPECT_FALSE(set->getR1DH(*hit(21), 3, 5, pa->getI(), pa->getOpaqueLE()));
    EXPECT_FALSE(set->getR1DH(*peer, 3, 6, pa->getI(), pa->getOpaqueLE()));
    EXPECT_FALSE(set->getR1DH(*peer, 2, 5, pa->getI(), pa->getOpaqueLE()));
    (void)cache;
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
    const auto theirs = JhcPuzzle::validate_and_getDH(*rsol, *cacheSet(Env::rsa), *initiatorHIT, 3);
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
    EXPECT_FALSE(JhcPuzzle::validate_and_getDH(*badSol, *cacheSet(Env::rsa), *initiatorHIT, 3));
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
    EXPECT_FALSE(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle));
    EXPECT_EQ(puzzle->bufStatus(), JtvValueBase::OUTB_EXTBUF_ALLOCED);
    EXPECT_FALSE(cacheSet(Env::rsa)->getDefaultR1Pkt(hit(1)));
    JhcRandom::setSource(saved);
    EXPECT_TRUE(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle));
    EXPECT_EQ(puzzle->bufStatus(), JtvValueBase::OUTB_EXTBUF_READY);
    // Filling a completed puzzle again is a broken invariant.
    EXPECT_THROW(cache->setPuzzle4HITs(hit(1), Env::rsa->refHITPtr(), puzzle), JpcException);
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
