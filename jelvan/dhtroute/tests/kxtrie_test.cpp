// The trie's and the circle's edge cases, each built from chosen XM keys.
#include <gtest/gtest.h>

#include "DhtTestSupport.h"
#include "JdhKxTrie.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace jelvan::dhttest;
using testsupport::JprLogCapture;

namespace {

using Trie = JdhKxTrie<JdhPeerNode>;
using Node = JdhNode<JdhPeerNode>;

// The XM keys written in these tests are XOR distances from this HIT, so the chosen key alone
// fixes where an element lands in the trie; the HIT's own bits cancel out.
const JipHIT::ConstPtr kOwn = JipHIT::create(std::string("20A1B2C3D4E5F60718293A4B5C6D7E8F"));

// Builds the HIT whose distance from kOwn is x, so inserting the node yields a leaf with exactly
// that XM key. For example, key(0x40) gives a first 1 bit at offset 57.
JdhPeerNode::Ptr at(const JdhXMKey& x, bool dc = true) { return node(hitAtXM(*kOwn, x), dc); }

// Offsets count from the top bit of hi: key(1) has its first 1 bit at 63, and key(0, 3) at 126.
JdhXMKey key(std::uint64_t hi, std::uint64_t lo = 0) { return JdhXMKey{hi, lo}; }

}  // namespace

TEST(JdhTrie, NewTrieHoldsOnlyLeafZero) {
    Trie t(kOwn);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.refRootPtr()->isLeafZero());
    // The leaf ring is circular, so a lone LEAF_ZERO is its own neighbour on both sides.
    EXPECT_EQ(t.refLeafZero()->refNextPtr(), t.refLeafZero());
    EXPECT_EQ(t.refLeafZero()->refPrevPtr(), t.refLeafZero());
    EXPECT_FALSE(t.refXClosestElemPtr(*kOwn, false));
    EXPECT_FALSE(t.refXClosestElemPtr(*kOwn, true));
    // With no elements the list calls return null, not an empty container, so callers must test
    // the pointer before using it.
    EXPECT_FALSE(t.listXClosestElmKeyQsPtr4Rec(*kOwn, 7));
    EXPECT_FALSE(t.listNextXClosestElmKeyQsPtr4Rec(*kOwn, 3));
    EXPECT_FALSE(t.listElmKeyQsPtr(7));
    bool ownMet = false;
    EXPECT_FALSE(t.refMatchedXClosestElemPtr(*kOwn, true, [](const JdhPeerNode&) { return true; }, ownMet));
    // The predicate accepts anything, but there is no element to offer it. The search passes the
    // own position and reports that even though it returns null.
    EXPECT_TRUE(ownMet);
    EXPECT_EQ(*t.ElmKey2XMKey(*kOwn), *JipHIT::srefKeyZeroPtr());
}

TEST(JdhTrie, FirstInsertionMakesAStemAtTheFirstOneBit) {
    Trie t(kOwn);
    // The fifth hex digit is 1, that is 0001 in bits 16 to 19, hence offset 19.
    const auto n = at(key(0x0000100000000000ull));  // first 1 bit at 19
    bool inserted = false;
    const auto leaf = t.rxInsert(n, inserted);
    ASSERT_TRUE(inserted);
    const Node* root = t.refRootPtr().get();
    ASSERT_TRUE(root->isStem());
    EXPECT_EQ(root->offset(), 19);
    // LEAF_ZERO has the zero key, so its bit is 0 at any stem and it goes left; the new leaf has a
    // 1 there and goes right.
    EXPECT_EQ(root->refLeftPtr().get(), t.refLeafZero());
    EXPECT_EQ(root->refRightPtr(), leaf);
    EXPECT_EQ(t.refLeafZero()->refNextPtr(), leaf.get());
    EXPECT_EQ(leaf->refNextPtr(), t.refLeafZero());
    EXPECT_EQ(t.refLeafZero()->refPrevPtr(), leaf.get());
    EXPECT_EQ(Trie::offset_of_KxWingRoot(*root), 19);
    // A wing is found by the first 1 bit alone, so the differing last bit of this key does not
    // matter.
    EXPECT_EQ(t.get_KxWing_RootPtr(key(0x0000100000000001ull)), root);
    // Here the first 1 bit is at 18, a wing without elements.
    EXPECT_EQ(t.get_KxWing_RootPtr(key(0x0000200000000000ull)), nullptr);
}

TEST(JdhTrie, DuplicatesAndTheOwnHITAreRefused) {
    Trie t(kOwn);
    const auto n = at(key(1, 5));
    bool inserted = false;
    const auto leaf = t.rxInsert(n, inserted);
    ASSERT_TRUE(inserted);
    JprLogCapture log;
    // A different node object with the same HIT: identity goes by key, and the caller gets back
    // the leaf already in place.
    const auto again = t.rxInsert(node(n->refHITPtr()), inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(again, leaf);
    EXPECT_TRUE(log.contains("duplicated element with same key."));
    // The own HIT has distance zero from itself, which is the place LEAF_ZERO holds, so the
    // insertion is refused and that leaf is returned.
    const auto own = t.rxInsert(node(kOwn), inserted);
    EXPECT_FALSE(inserted);
    EXPECT_TRUE(own->isLeafZero());
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.kxInsert(node(kOwn)));
}

TEST(JdhTrie, ErasingAbsentAndLastElements) {
    Trie t(kOwn);
    ASSERT_TRUE(t.kxInsert(at(key(0x40))));
    // 0x41 shares the first 1 bit of 0x40 and differs only in bit 63. The one stem, at 57, cannot
    // tell them apart, so erasing has to compare the whole key before it removes a leaf.
    EXPECT_FALSE(t.rxErase(*hitAtXM(*kOwn, key(0x41))));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.rxErase(*kOwn));  // LEAF_ZERO stays
    const auto gone = t.rxErase(*hitAtXM(*kOwn, key(0x40)));
    ASSERT_TRUE(gone);
    // Removing the last element also removes the stem above it: LEAF_ZERO becomes the root again,
    // with no parent and a ring of one.
    EXPECT_TRUE(t.refRootPtr()->isLeafZero());
    EXPECT_EQ(t.refLeafZero()->refNextPtr(), t.refLeafZero());
    EXPECT_EQ(t.refLeafZero()->parent(), nullptr);
    // The only leaf is never deleted on its own.
    JprLogCapture log;
    EXPECT_FALSE(const_cast<Node*>(t.refLeafZero())->deleteAsLeaf());
    EXPECT_TRUE(log.contains("never delete SOLO Trie; 00000000000000000000000000000000"));
}

// Stems and leaves share one node type. Asking for a part that the kind lacks must give null and a
// log line, not a crash.
TEST(JdhTrie, AskingANodeForTheOtherKindsPartIsLogged) {
    Trie t(kOwn);
    ASSERT_TRUE(t.kxInsert(at(key(1))));
    const Node* stem = t.refRootPtr().get();
    const Node* leaf = t.refLeafZero();
    JprLogCapture log;
    EXPECT_FALSE(leaf->refLeftPtr());
    EXPECT_FALSE(leaf->refRightPtr());
    EXPECT_EQ(stem->refPrevPtr(), nullptr);
    EXPECT_EQ(stem->refNextPtr(), nullptr);
    EXPECT_FALSE(stem->refElemPtr());
    EXPECT_NE(stem->refTags(), kJdhTagElement);
    for (const char* line : {"Leaf does not have LeftPtr", "Stem does not have PrevPtr", "Stem does not have NextPtr",
                             "Stem does not have ElementPtr", "Stem does not have Tags"}) {
        // Each line matches one of the calls above, so dropping a call there makes its line fail
        // here.
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(JdhTrie, ClosestWithAndWithoutTheOwnLeaf) {
    Trie t(kOwn);
    const auto a = at(key(0x00F0000000000000ull));
    const auto b = at(key(0x8000000000000000ull));
    ASSERT_TRUE(t.kxInsert(a));
    ASSERT_TRUE(t.kxInsert(b));
    // Distance 3 from kOwn, while a and b first differ from kOwn at bits 8 and 0. The order seen
    // from here is therefore kOwn, a, b.
    const JipHIT::ConstPtr nearOwnPtr = hitAtXM(*kOwn, key(0, 3));
    const JipHIT& nearOwn = *nearOwnPtr;
    EXPECT_FALSE(t.refXClosestElemPtr(nearOwn, false));      // this host is closest
    EXPECT_EQ(t.refXClosestElemPtr(nearOwn, true), a);       // the nearest other
    EXPECT_EQ(t.refXClosestElemPtr(*b->refHITPtr(), false), b);
    const auto list = t.listXClosestElmKeyQsPtr4Rec(nearOwn, 10);
    // Ten were asked for, but there are three positions: the two elements and the own HIT, which
    // this list counts in.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(*list->front(), *kOwn);
    EXPECT_EQ(*list->back(), *b->refHITPtr());
    // The trie's own HIT is at distance 0 from the key, the other trie's at a's distance. The next
    // check swaps the two sides.
    EXPECT_TRUE(t.isMyKeyXCloserTo(*kOwn, Trie(a->refHITPtr())));
    EXPECT_FALSE(Trie(a->refHITPtr()).isMyKeyXCloserTo(*kOwn, t));
    EXPECT_FALSE(t.isMyKeyXCloserTo(*b->refHITPtr(), t));  // equal: not closer
}

TEST(JdhTrie, NextClosestTakesTheNearestSubtreeWhole) {
    // The nearest wing (offset 60) holds 2 elements, the next (offset 40)
    // holds 4: asked for 3 near h, both of the first and the one of the four
    // closest to h.
    Trie t(kOwn);
    // 0x8 and 0xF both have their first 1 bit at 60, so they share a wing although their other
    // bits differ.
    const auto n1 = at(key(0x8, 1)), n2 = at(key(0xF, 2));
    std::vector<JdhPeerNode::Ptr> four;
    for (std::uint64_t tail : {0x1ull, 0x7FFFull, 0x500ull, 0xABCDEFull}) four.push_back(at(key((1ull << 23) | tail)));
    for (const auto& n : {n1, n2}) ASSERT_TRUE(t.kxInsert(n));
    for (const auto& n : four) ASSERT_TRUE(t.kxInsert(n));
    // h lies in the far wing, yet the near wing is still taken first, because wings are ranked by
    // nearness to kOwn. Within the four, the high words of the distances to h are 0x7FF1, 0xF,
    // 0x7AF0 and 0x2BB21F, so four[1] fills the last place.
    const JipHIT::ConstPtr hPtr = hitAtXM(*kOwn, key((1ull << 23) | 0x7FF0ull));
    const JipHIT& h = *hPtr;
    const auto got = t.listNextXClosestElmKeyQsPtr4Rec(h, 3);
    ASSERT_TRUE(got);
    // The result is ordered as a HITSet, not by distance, so the expected HITs go through the same
    // type before the two are compared in step.
    JdhKxTrie<JdhPeerNode>::HITSet want{n1->refHITPtr(), n2->refHITPtr(), four[1]->refHITPtr()};
    ASSERT_EQ(got->size(), 3u);
    EXPECT_TRUE(std::equal(got->begin(), got->end(), want.begin(),
                           [](const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) { return *a == *b; }));
}

TEST(JdhKxTrie, BoundaryFollowsTheSeventhNearest) {
    Trie t(kOwn);
    std::vector<JdhPeerNode::Ptr> n;
    // A later first 1 bit means a smaller key: n[0] in wing 40 is the farthest, n[9] in wing 58
    // the nearest.
    for (unsigned w = 0; w < 10; ++w) n.push_back(at(xmAtWing(40 + 2 * w, w)));  // n[9] nearest
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.kxInsert(n[i]));
    EXPECT_EQ(t.refXLS().boundary(), nullptr);
    // Without a boundary the circle has no edge, so even a key with its high word full of ones is
    // inside.
    EXPECT_TRUE(t.withinXLSCircle(*hitAtXM(*kOwn, key(~0ull))));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(100 + i, 7))));
    EXPECT_FALSE(t.isEligible(*kOwn));

    // The 7th element sets the boundary to the farthest.
    ASSERT_TRUE(t.kxInsert(n[6]));
    ASSERT_NE(t.refXLS().boundary(), nullptr);
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[0]);
    EXPECT_EQ(t.refXLS().boundaryWingOffset(), 40);
    // The boundary element itself counts as inside; a key in wing 39 is farther than anything in
    // wing 40 whatever its tail.
    EXPECT_TRUE(t.withinXLSCircle(*n[0]->refHITPtr()));
    EXPECT_FALSE(t.withinXLSCircle(*hitAtXM(*kOwn, xmAtWing(39))));
    // A nearer one moves the boundary in; a farther one leaves it.
    ASSERT_TRUE(t.kxInsert(n[7]));
    // Now n[0] to n[7] are in. The seven nearest run from n[7] out to n[1], which pushes n[0]
    // outside.
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[1]);
    ASSERT_TRUE(t.kxInsert(at(xmAtWing(3))));
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[1]);
    // Takes the far element out again, so that n[0] is the 8th nearest for the next step.
    ASSERT_TRUE(t.kxErase(*hitAtXM(*kOwn, xmAtWing(3))));
    // With 8: erasing the boundary moves it out to the 8th nearest; a farther one leaves it.
    ASSERT_TRUE(t.kxErase(*n[1]->refHITPtr()));
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[0]);
    ASSERT_TRUE(t.kxInsert(n[1]));
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[1]);
    // n[0] lies outside the circle, so its going leaves the boundary alone and exactly seven
    // elements remain.
    ASSERT_TRUE(t.kxErase(*n[0]->refHITPtr()));
    EXPECT_EQ(t.refXLS().boundary()->refElemPtr(), n[1]);
    // With 7 any erasure clears it.
    ASSERT_TRUE(t.kxErase(*n[7]->refHITPtr()));
    // Six are left, so there is no 7th nearest, and the wing offset falls back to -1.
    EXPECT_EQ(t.refXLS().boundary(), nullptr);
    EXPECT_EQ(t.refXLS().boundaryWingOffset(), -1);
}

TEST(JdhKxTrie, WingAdmission) {
    // Seven near elements put the boundary in wing 20; two elements sit in
    // each of the wings 17, 16 and 12.
    Trie t(kOwn);
    // From the nearest outward these are wings 30, 29, 28, 27, 26, 25 and 20, so the 7th nearest
    // is the one in wing 20. The elements added below are farther out and do not move it.
    for (unsigned w : {30u, 29u, 28u, 27u, 26u, 25u, 20u}) ASSERT_TRUE(t.kxInsert(at(xmAtWing(w, w))));
    ASSERT_EQ(t.refXLS().boundaryWingOffset(), 20);
    for (unsigned w : {17u, 16u, 12u}) {
        ASSERT_TRUE(t.kxInsert(at(xmAtWing(w, 1))));
        ASSERT_TRUE(t.kxInsert(at(xmAtWing(w, 2))));
    }
    // Wing 17 already holds two, is past 15, is not a multiple of 4 and lies outside the
    // boundary's wing, so no exception admits a third. Wing 16 passes as a multiple of 4, wing 12
    // as one of the wings up to 15.
    EXPECT_FALSE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(17, 3))));
    EXPECT_TRUE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(16, 3))));
    EXPECT_TRUE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(12, 3))));
    ASSERT_TRUE(t.kxInsert(at(xmAtWing(20, 1))));  // wing 20 (a multiple of 4) now holds 2
    EXPECT_TRUE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(20, 3))));
    EXPECT_TRUE(t.isEligible(*hitAtXM(*kOwn, xmAtWing(90))));  // an empty wing always admits

    // A wing of 8 that holds the boundary admits only keys inside the circle.
    Trie u(kOwn);
    // Tails 0x100 to 0x800 in one wing: the 7th nearest has tail 0x700. The probe with tail 1 is
    // nearer than that and gets in, the one with 0x900 is farther and does not.
    for (std::uint64_t i = 1; i <= 8; ++i) ASSERT_TRUE(u.kxInsert(at(xmAtWing(50, i << 8))));
    ASSERT_EQ(u.refXLS().boundaryWingOffset(), 50);
    EXPECT_TRUE(u.isEligible(*hitAtXM(*kOwn, xmAtWing(50, 1))));
    EXPECT_FALSE(u.isEligible(*hitAtXM(*kOwn, xmAtWing(50, 9ull << 8))));
    // Any other wing of 8 admits nothing.
    for (std::uint64_t i = 1; i <= 8; ++i) ASSERT_TRUE(u.kxInsert(at(xmAtWing(10, i << 20))));
    // The probe is nearer than the eight already there and its wing is below 16, but a full wing
    // away from the boundary refuses it all the same.
    EXPECT_FALSE(u.isEligible(*hitAtXM(*kOwn, xmAtWing(10, 1))));
}
