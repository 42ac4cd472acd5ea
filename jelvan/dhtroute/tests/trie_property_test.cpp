// Randomised property tests of the XOR trie against brute force: thousands
// of random HIT sets (many sharing long prefixes), random insertions and
// erasures, and after each step the structure (offsets, parents, counts,
// the leaf ring, the circle's boundary) and every look-up checked against a
// plain sort by XOR distance.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DhtTestSupport.h"
#include "JdhKxTrie.h"
#include "JprLog.h"

using namespace jelvan;
using namespace jelvan::dhttest;

namespace {

using Trie = JdhKxTrie<JdhPeerNode>;
using Node = JdhNode<JdhPeerNode>;

// The reference the trie is compared with: a plain map keyed by HIT bytes, from which the expected
// answers are recomputed by sorting. The own HIT is kept apart and must not enter elems, since the
// trie does not count it as an element.
struct Model {
    JipHIT::ConstPtr own;
    std::map<Bytes, JdhPeerNode::Ptr> elems;

    std::vector<JipHIT::ConstPtr> hits() const {
        std::vector<JipHIT::ConstPtr> v;
        for (const auto& e : elems) v.push_back(e.second->refHITPtr());
        return v;
    }
    // Distances from the own HIT in ascending order. This is the expected order of the leaf ring,
    // and index 6 is the expected circle boundary.
    std::vector<JdhXMKey> sortedKeys() const {
        std::vector<JdhXMKey> v;
        for (const auto& e : elems) v.push_back(xorKey(*e.second->refHITPtr(), *own));
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Comparing text lets a null result be checked against an expected HIT without dereferencing it,
// and makes a failure readable.
std::string hex(const JipHIT::ConstPtr& h) { return h ? to_string(*h) : std::string("null"); }

// Walks the subtree: offsets grow downward, parents point back, counts add
// up, and every key below a stem agrees with it on the bits before its offset
// and lies on the side its bit says. Returns the element leaves below.
std::uint32_t checkSubtree(const Node* n, const Node* parent, int minOffset, std::vector<const Node*>& leaves) {
    // The root is checked with a null parent and a minOffset of -1, so that a stem at offset 0
    // still passes the strict comparison below.
    EXPECT_EQ(n->parent(), parent);
    if (n->isLeaf()) {
        leaves.push_back(n);
        // An element leaf counts 1 and LEAF_ZERO counts 0, which is why the root's count equals
        // the number of elements and not the number of leaves.
        return n->count();
    }
    EXPECT_GT(static_cast<int>(n->offset()), minOffset);
    const Node* l = n->refLeftPtr().get();
    const Node* r = n->refRightPtr().get();
    std::vector<const Node*> below;
    // C++ leaves open which operand of + runs first, so the order of below is not fixed. The code
    // after it must rely on the contents only.
    const std::uint32_t c = checkSubtree(l, n, n->offset(), below) + checkSubtree(r, n, n->offset(), below);
    EXPECT_EQ(n->count(), c);
    for (const Node* leaf : below) {
        // firstDiff is limited to the bits before the stem's offset and gives back that limit when
        // it finds no difference.
        EXPECT_EQ(JdhXMKey::firstDiff(leaf->key(), n->key(), 0, n->offset()), n->offset());
    }
    for (const Node* leaf : below) leaves.push_back(leaf);
    // One leaf per side is enough. A child stem has a larger offset, and its own check has shown
    // that the leaves under it agree on the bits before that, this one included.
    EXPECT_FALSE(l->getFirstLeafPtr()->key().bit(n->offset()));
    EXPECT_TRUE(r->getFirstLeafPtr()->key().bit(n->offset()));
    return c;
}

void checkStructure(const Trie& t, const Model& m) {
    std::vector<const Node*> leaves;
    const std::uint32_t c = checkSubtree(t.refRootPtr().get(), nullptr, -1, leaves);
    // An ASSERT leaves only this function, so the caller has to ask for fatal failures itself.
    ASSERT_EQ(c, m.elems.size());
    ASSERT_EQ(t.size(), m.elems.size());
    // One more than the elements, for LEAF_ZERO.
    ASSERT_EQ(leaves.size(), m.elems.size() + 1);

    // The ring: LEAF_ZERO, then the elements in ascending XM key, and back.
    const std::vector<JdhXMKey> keys = m.sortedKeys();
    const Node* z = t.refLeafZero();
    EXPECT_TRUE(z->isLeafZero());
    EXPECT_EQ(z->refTags(), kJdhTagLeafZero);
    const Node* at = z->refNextPtr();
    for (const JdhXMKey& k : keys) {
        // Meeting LEAF_ZERO here means the ring closed too early; stopping avoids walking round it
        // again.
        ASSERT_NE(at, z);
        EXPECT_EQ(at->key(), k);
        EXPECT_EQ(at->refNextPtr()->refPrevPtr(), at);
        at = at->refNextPtr();
    }
    // After the last expected key the ring must be back at its start, so a surplus leaf shows up
    // here.
    EXPECT_EQ(at, z);
    EXPECT_EQ(z->refPrevPtr()->refNextPtr(), z);

    // The circle's boundary is the 7th nearest element.
    const auto& xls = t.refXLS();
    if (keys.size() < kJdhLeafSetSize) {
        // With too few elements the circle must have forgotten its boundary, which matters after
        // erasures as well as at the start.
        EXPECT_EQ(xls.boundary(), nullptr);
        EXPECT_EQ(xls.boundaryWingOffset(), -1);
    } else {
        ASSERT_NE(xls.boundary(), nullptr);
        EXPECT_EQ(xls.boundary()->key(), keys[kJdhLeafSetSize - 1]);
        EXPECT_EQ(xls.boundaryWingOffset(), keys[kJdhLeafSetSize - 1].leadingZeros());
    }
}

// Algorithm of the next-closest set, told by wings: the nearest wings whole,
// the first one that does not fit chosen by closeness to h.
std::set<Bytes> bruteNext(const Model& m, const JipHIT& h, std::uint32_t n) {
    // More leading zeros mean a nearer wing, so the descending order of the map walks from the own
    // HIT outward.
    std::map<int, std::vector<JipHIT::ConstPtr>, std::greater<int>> wings;
    for (const auto& e : m.elems) wings[xorKey(*e.second->refHITPtr(), *m.own).leadingZeros()].push_back(e.second->refHITPtr());
    // A request larger than the trie is cut to the number of elements, so left cannot stay above
    // zero once the wings are used up.
    std::uint32_t left = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(m.elems.size()));
    std::set<Bytes> out;
    for (auto& w : wings) {
        if (left == 0) break;
        // Strictly less: a wing that fits exactly is taken whole. With 3 wanted and wings of 2 and
        // 4, the first gives both, then left is 1 and the second gives its element closest to h.
        if (left < w.second.size()) {
            sortByDistance(w.second, h);
            for (std::uint32_t i = 0; i < left; ++i) out.insert(w.second[i]->bytes());
            break;
        }
        for (const auto& x : w.second) out.insert(x->bytes());
        left -= static_cast<std::uint32_t>(w.second.size());
    }
    return out;
}

// States the admission rule directly from the element list, for comparison with the trie's
// isEligible. The own HIT is refused, and an empty wing admits regardless of the boundary.
bool bruteEligible(const Model& m, const JipHIT& h) {
    const JdhXMKey x = xorKey(h, *m.own);
    if (x.isZero()) return false;
    const int w = x.leadingZeros();
    std::uint32_t a = 0;
    // Adds 1 for each element in the wing of h, so a is how full that wing is.
    for (const auto& e : m.elems) a += xorKey(*e.second->refHITPtr(), *m.own).leadingZeros() == w;
    if (a == 0) return true;
    const std::vector<JdhXMKey> keys = m.sortedKeys();
    const bool hasB = keys.size() >= kJdhLeafSetSize;
    const int b = hasB ? keys[kJdhLeafSetSize - 1].leadingZeros() : -1;
    // A wing of eight or more admits only if it contains the boundary and the key is strictly
    // nearer than the boundary element.
    if (a > 7) return hasB && w == b && x < keys[kJdhLeafSetSize - 1];
    // For two to seven elements one of the exceptions must hold. With the boundary in wing 20 and
    // two elements in each wing, wing 17 is refused, wing 16 passes as a multiple of 4 and wing 22
    // as lying inside. The test b <= 0 also covers a missing boundary, which is -1.
    return w <= 15 || a <= 1 || w % 4 == 0 || b <= 0 || w >= b;
}

// Runs the look-ups for one target h, which may be the own HIT, an element or neither. The trie is
// only read, but rng advances, so adding or removing a draw changes what later probes see.
void checkQueries(const Trie& t, const Model& m, const JipHIT& h, std::mt19937_64& rng) {
    SCOPED_TRACE("target " + to_string(h));
    std::vector<JipHIT::ConstPtr> all = m.hits();
    // The own HIT takes part as a position here, while elemsOnly leaves it out. The two lists give
    // the expected answers for the two modes of the nearest search.
    all.push_back(m.own);
    sortByDistance(all, h);
    const std::vector<JipHIT::ConstPtr> elemsOnly = [&] {
        std::vector<JipHIT::ConstPtr> v = m.hits();
        sortByDistance(v, h);
        return v;
    }();

    // Nearest element, with and without the own position.
    const JdhPeerNode::Ptr& c = t.refXClosestElemPtr(h, false);
    // No element is returned when the own HIT is the nearest position: null then means that this
    // host is closest, not that the trie is empty.
    if (m.elems.empty() || *all.front() == *m.own) EXPECT_FALSE(c) << hex(c ? c->refHITPtr() : nullptr);
    else EXPECT_EQ(hex(c ? c->refHITPtr() : nullptr), hex(all.front()));
    const JdhPeerNode::Ptr& cs = t.refXClosestElemPtr(h, true);
    if (m.elems.empty()) EXPECT_FALSE(cs);
    else EXPECT_EQ(hex(cs ? cs->refHITPtr() : nullptr), hex(elemsOnly.front()));

    // The k nearest, this host included.
    const std::uint32_t size = static_cast<std::uint32_t>(m.elems.size());
    // The last count is random from 0 to size + 2, so it also covers asking for nothing and asking
    // for more than the size + 1 positions there are.
    for (std::uint32_t n : {1u, 3u, 7u, static_cast<std::uint32_t>(rng() % (size + 3))}) {
        const auto got = t.listXClosestElmKeyQsPtr4Rec(h, n);
        if (m.elems.empty() || n == 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), std::min<std::size_t>(n, all.size()));
        std::size_t i = 0;
        for (const auto& x : *got) EXPECT_EQ(hex(x), hex(all[i++]));
    }

    // The next-closest set (replica candidates).
    for (std::uint32_t n : {1u, 2u, 3u, 7u, static_cast<std::uint32_t>(rng() % (size + 3))}) {
        const auto got = t.listNextXClosestElmKeyQsPtr4Rec(h, n);
        if (m.elems.empty() || n == 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // The result comes in HIT order rather than by nearness, so membership is compared as sets
        // and the ordering is checked separately.
        std::set<Bytes> gotBytes;
        for (const auto& x : *got) gotBytes.insert(x->bytes());
        EXPECT_EQ(gotBytes, bruteNext(m, h, n)) << "n=" << n;
        EXPECT_TRUE(std::is_sorted(got->begin(), got->end(), less4TPtr<const JipHIT>()));
    }

    // The nearest that a predicate accepts, and whether the own position came first.
    for (bool includeExact : {false, true}) {
        bool ownMet = false;
        const auto pred = [](const JdhPeerNode& n) { return n.isDCNode(); };
        const JdhPeerNode::Ptr& got = t.refMatchedXClosestElemPtr(h, includeExact, pred, ownMet);
        JipHIT::ConstPtr want;
        bool wantOwnMet = false;
        // Walks outward from h as the search should. The own position is noted and passed over,
        // never returned; an element counts if it is directly connected and, unless includeExact
        // is set, is not h itself.
        for (const auto& x : all) {
            if (*x == *m.own) {
                wantOwnMet = true;
                continue;
            }
            const auto& e = m.elems.at(x->bytes());
            if (e->isDCNode() && (includeExact || *x != h)) {
                want = x;
                break;
            }
        }
        // A search without a match has gone through all positions, the own one included.
        if (!want) wantOwnMet = true;
        EXPECT_EQ(hex(got ? got->refHITPtr() : nullptr), hex(want)) << "includeExact=" << includeExact;
        EXPECT_EQ(ownMet, wantOwnMet);
    }

    EXPECT_EQ(t.isEligible(h), bruteEligible(m, h));
    const std::vector<JdhXMKey> keys = m.sortedKeys();
    // The circle includes its boundary, hence <= here where admission to a full wing uses <. With
    // fewer than seven elements everything is inside.
    EXPECT_EQ(t.withinXLSCircle(h), keys.size() < 7 || xorKey(h, *m.own) <= keys[6]);
    const JdhXMKey x = xorKey(h, *m.own);
    bool wingUsed = false;
    for (const JdhXMKey& k : keys) wingUsed = wingUsed || k.leadingZeros() == x.leadingZeros();
    // A wing has a root only while it holds an element. The zero key has no 1 bit and so belongs
    // to no wing.
    EXPECT_EQ(t.get_KxWing_RootPtr(x) != nullptr, wingUsed && !x.isZero());
}

void checkRing(const Trie& t, const Model& m) {
    std::vector<JipHIT::ConstPtr> byOwn = m.hits();
    sortByDistance(byOwn, *m.own);
    // A count of 0 asks for the whole ring, unlike the two searches by target, where 0 gives null.
    for (std::uint32_t n : {0u, 1u, 7u}) {
        const auto got = t.listElmKeyQsPtr(n);
        if (m.elems.empty()) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        const std::size_t want = n == 0 ? byOwn.size() : std::min<std::size_t>(n, byOwn.size());
        ASSERT_EQ(got->size(), want);
        std::size_t i = 0;
        for (const auto& x : *got) EXPECT_EQ(hex(x), hex(byOwn[i++]));
    }
}

class TrieProperty : public ::testing::Test {
protected:
    // The random runs insert many duplicates, and refusing one writes a log line. The level sits
    // in a shared instance, so TearDown has to lower it for the tests that follow in the same
    // process.
    void SetUp() override { JprLog::instance().setLogLevel(JLL_ERROR); }
    void TearDown() override { JprLog::instance().setLogLevel(JLL_DEBUG); }
};

}  // namespace

TEST_F(TrieProperty, RandomSetsAgainstBruteForce) {
    // The seed is fixed, so one build repeats the same sets and a set number from a failure trace
    // can be run again.
    HitGen gen(20240611);
    // This is the generator's own engine, not a copy: HITs and test decisions come from one
    // stream, and an extra draw anywhere shifts what follows.
    std::mt19937_64& rng = gen.rng();
    constexpr int kSets = 2500;
    for (int set = 0; set < kSets; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        Model m;
        m.own = hitOf(gen.next());
        Trie t(m.own);
        // Every 50th set aims at 150 to 299 elements, the others at 0 to 39. A target of 0 skips
        // the loop and tests the untouched trie.
        const std::uint32_t target = (set % 50 == 0) ? 150 + rng() % 150 : rng() % 40;
        const bool heavyChecks = target <= 40 || set % 5 == 0;
        // Half of the sets also fill a few chosen wings, so that crowded
        // wings near the own HIT and a boundary deep inside occur often.
        std::vector<unsigned> favWings;
        if (set % 2 == 1)
            for (int k = 0; k < 5; ++k) favWings.push_back(static_cast<unsigned>(8 + rng() % 56));
        std::uint32_t ops = 0;
        // Erasures and refused insertions can keep the size below target, so the number of
        // operations is capped too: a target of 20 allows at most 70.
        while (m.elems.size() < target && ops < 3 * target + 10) {
            ++ops;
            const unsigned op = rng() % 10;
            // Out of ten draws about seven insert, two erase and one tries HITs that are not
            // there. An empty model forces an insertion, so the erase branch has an element to
            // pick.
            if (op < 7 || m.elems.empty()) {
                const Bytes b = (!favWings.empty() && rng() % 2)
                                    ? hitAtXM(*m.own, xmAtWing(favWings[rng() % favWings.size()], rng()))->bytes()
                                    : gen.next();
                const auto n = node(hitOf(b), rng() % 3 != 0);
                // The generator's pool outlives a set and also holds the own HIT, and two flips of
                // the same bit cancel out. Repeats and the own HIT can therefore come up, and the
                // trie must refuse both.
                const bool fresh = !m.elems.count(b) && hitOf(b)->bytes() != m.own->bytes();
                EXPECT_EQ(t.kxInsert(n), fresh);
                if (fresh) m.elems.emplace(b, n);
            } else if (op < 9) {
                auto it = m.elems.begin();
                std::advance(it, rng() % m.elems.size());
                const auto leaf = t.rxErase(*it->second->refHITPtr());
                ASSERT_TRUE(leaf);
                // The erased leaf still carries its element but is cut off from parent and ring,
                // so holding it does not lead back into the trie.
                EXPECT_EQ(leaf->refElemPtr(), it->second);
                EXPECT_EQ(leaf->parent(), nullptr);
                EXPECT_EQ(leaf->refNextPtr(), nullptr);
                // Only now, since the checks above still read the element through it.
                m.elems.erase(it);
            } else {
                // A HIT that is not there, and the own HIT: nothing changes.
                const Bytes b = gen.next();
                // The generator may hit on an element by chance; erasing it would then rightly
                // succeed, so that case is left out.
                if (!m.elems.count(b)) { EXPECT_FALSE(t.kxErase(*hitOf(b))); }
                EXPECT_FALSE(t.kxErase(*m.own));
            }
            if (heavyChecks || ops % 25 == 0) {
                checkStructure(t, m);
                // Stops before further operations run on a trie whose structure is already known
                // to be broken.
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
        checkStructure(t, m);
        checkRing(t, m);
        const int probes = heavyChecks ? 6 : 2;
        for (int p = 0; p < probes; ++p) {
            JipHIT::ConstPtr h;
            // The first probe is the own HIT, at distance zero from LEAF_ZERO, and the second a
            // present element, its own nearest match. The rest are generated and often differ in a
            // few bits from earlier HITs.
            if (p == 0) h = m.own;
            else if (p == 1 && !m.elems.empty()) h = std::next(m.elems.begin(), rng() % m.elems.size())->second->refHITPtr();
            else h = hitOf(gen.next());
            checkQueries(t, m, *h, rng);
        }
        // Admission and circle probes in every wing that holds elements, and
        // in some that do not.
        std::set<int> wings;
        for (const auto& e : m.elems) wings.insert(xorKey(*e.second->refHITPtr(), *m.own).leadingZeros());
        for (int k = 0; k < 3; ++k) wings.insert(static_cast<int>(rng() % 128));
        for (int w : wings) {
            const JipHIT::ConstPtr probe = hitAtXM(*m.own, xmAtWing(static_cast<unsigned>(w), rng()));
            // Generated HITs seldom land in a crowded or deep wing, so the admission rule gets a
            // probe aimed at each wing collected above.
            EXPECT_EQ(t.isEligible(*probe), bruteEligible(m, *probe)) << "wing " << w;
            const std::vector<JdhXMKey> keys = m.sortedKeys();
            EXPECT_EQ(t.withinXLSCircle(*probe), keys.size() < 7 || xorKey(*probe, *m.own) <= keys[6]);
        }
        // One broken set would repeat its failures in those after it, so the first one ends the
        // test.
        if (::testing::Test::HasFailure()) return;

        // Empty it again: LEAF_ZERO alone remains, linked to itself.
        while (!m.elems.empty()) {
            // Goes by HIT bytes, not by distance, so elements inside and outside the circle leave
            // in mixed order. The trie is served first because the HIT passed to it belongs to the
            // model's entry.
            ASSERT_TRUE(t.kxErase(*m.elems.begin()->second->refHITPtr()));
            m.elems.erase(m.elems.begin());
        }
        checkStructure(t, m);
        EXPECT_EQ(t.refRootPtr().get(), t.refLeafZero());
        EXPECT_EQ(t.refLeafZero()->refNextPtr(), t.refLeafZero());
    }
}
