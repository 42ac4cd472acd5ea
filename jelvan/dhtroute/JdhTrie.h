#pragma once
// The XOR radix trie of one own HIT: elements (peer nodes) keyed by the XOR
// of their HIT with the own HIT, so that walking the keys in order walks the
// peers in ascending Kademlia distance from this host (the XOR metric of the
// Kademlia paper, section 2.1). The own position is LEAF_ZERO, an element-less
// leaf with the all-zero key that is always present and always leftmost.
//
// Map:
//   get_MPL_nodePtr          longest matching prefix: where a key is or would go
//   rxInsert / rxErase       one leaf and one stem in or out; counts and ring kept
//   refXClosestElemPtr       the XOR-closest element (the next hop)
//   refMatchedXClosestElemPtr  the XOR-closest element that a predicate accepts
//   listXClosestElmKeyQsPtr4Rec  the n closest to a HIT, this host included
//   listNextXClosestElmKeyQsPtr4Rec  n elements taken whole-subtree-first
//                            around the own HIT (replica candidates)
//   listElmKeyQsPtr          the first n along the ring (the leaf set)
//
// Element type E provides refHITPtr() (shared const JipHIT, fixed for its
// life). Every call comes from the registry's thread; there are no locks.
// Every search touches one root-to-leaf path (at most 129 nodes); the lists
// cost in proportion to their length.
#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "JdhNode.h"
#include "JipHIT.h"
#include "JprText.h"

namespace jelvan {

template <class E>
class JdhTrie {
public:
    using Node = JdhNode<E>;
    using NodePtr = typename Node::Ptr;
    using ElemPtr = typename Node::ElemPtr;
    using HITPtr = JipHIT::ConstPtr;
    using HITQList = std::list<HITPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;
    using HITSet = std::set<HITPtr, less4TPtr<const JipHIT>>;
    using HITSetPtr = std::shared_ptr<HITSet>;

    explicit JdhTrie(const HITPtr& myHIT) : mRoot(Node::createLeafZERO()), mMyHIT(myHIT), mMyKey(JdhXMKey::of(*myHIT)) {
        JPR_FA(mRoot!=0, "unable to create MdTrie");
        mLeafZero = mRoot.get();
    }
    JdhTrie(const JdhTrie&) = delete;
    JdhTrie& operator=(const JdhTrie&) = delete;
    virtual ~JdhTrie() = default;

    // h XOR the own HIT.
    JipHIT::Ptr ElmKey2XMKey(const JipHIT& h) const { return h.XOR(*mMyHIT); }
    JdhXMKey xmKeyOf(const JipHIT& h) const { return JdhXMKey::of(h) ^ mMyKey; }

    // Where x is (len 128) or where it would branch off (len = the first bit
    // in which x differs from that node's prefix).
    const Node* get_MPL_nodePtr(const JdhXMKey& x, std::uint32_t& len) const {
        const Node* n = mRoot.get();
        std::uint16_t start = 0;
        for (;;) {
            const std::uint16_t o = n->offset();
            const std::uint16_t l = JdhXMKey::firstDiff(x, n->mKey, start, o);
            if (l < o) {
                len = l;
                return n;
            }
            if (!n->mIsStem) {
                len = kJdhLeafOffset;
                return n;
            }
            n = x.bit(o) ? n->mRight.get() : n->mLeft.get();
            start = static_cast<std::uint16_t>(o + 1);
        }
    }

    // The element's leaf; inserted tells whether it is new. A key already
    // present (the own HIT included) gives the leaf there and inserted false.
    NodePtr rxInsert(const ElemPtr& elem, bool& inserted) {
        inserted = false;
        if (!elem || !elem->refHITPtr()) return NodePtr();
        const JipHIT& hit = *elem->refHITPtr();
        const JdhXMKey x = xmKeyOf(hit);
        std::uint32_t len = 0;
        const Node* at = get_MPL_nodePtr(x, len);
        JPR_FA(at!=0, "internal error : %s", to_string(hit));
        Node* node = const_cast<Node*>(at);
        if (len == kJdhLeafOffset) {
            JLOG_WARNING("duplicated element with same key.\n");
            return node->shared_from_this();
        }
        NodePtr stem;
        NodePtr leaf = Node::create(elem, x, static_cast<std::uint16_t>(len), node->shared_from_this(), stem);
        if (!leaf) {
            JLOG_WARNING("unable to create RadixNode.\n");
            return NodePtr();
        }
        if (!stem->mParent) mRoot = stem;
        inserted = true;
        return leaf;
    }

    // The erased leaf, or empty when h is not in the trie. The own HIT is
    // never erased: LEAF_ZERO stays (its erasure is refused, empty result).
    NodePtr rxErase(const JipHIT& h) {
        const JdhXMKey x = xmKeyOf(h);
        if (x.isZero()) return NodePtr();
        std::uint32_t len = 0;
        const Node* at = get_MPL_nodePtr(x, len);
        JPR_FA(at!=0, "internal error: %s", to_string(h));
        if (len != kJdhLeafOffset) return NodePtr();
        const NodePtr leaf = const_cast<Node*>(at)->shared_from_this();
        rxErase_prelude(*leaf);
        const NodePtr r = leaf->deleteAsLeaf();
        JPR_FA(r!=0, "internal error: %s", to_string(h));
        if (!r->mParent) mRoot = r;
        return leaf;
    }

    // The XOR-closest element to h; empty when this host itself is closest
    // (unless skipOwn) or when the trie holds no element.
    const ElemPtr& refXClosestElemPtr(const JipHIT& h, bool skipOwn) const {
        if (!mRoot->mIsStem) return Node::srefNullElem();
        const JdhXMKey x = xmKeyOf(h);
        const Node* leaf = mRoot->getXClosestLeafPtr(x);
        if (skipOwn && leaf == mLeafZero) {
            const Node* s = mLeafZero->mParent->mRight.get();
            return s->mIsStem ? s->getXClosestLeafPtr(x)->mElem : s->mElem;
        }
        return leaf->mElem;
    }

    // The XOR-closest element to h for which pred holds (h's own element only
    // with includeExact). ownMet is set when the own position lies nearer to
    // h than the answer, or when nothing matched; callers clear it first.
    template <class Pred>
    const ElemPtr& refMatchedXClosestElemPtr(const JipHIT& h, bool includeExact, const Pred& pred,
                                             bool& ownMet) const {
        return mRoot->refXClosestElemPtr4FuncMatch(xmKeyOf(h), includeExact, pred, ownMet);
    }

    // Up to n HITs nearest to h, nearest first, the own HIT among them where
    // it falls; empty when the trie holds no element or n is 0.
    HITQListPtr listXClosestElmKeyQsPtr4Rec(const JipHIT& h, std::uint32_t n) const {
        if (!mRoot->mIsStem || n == 0) return HITQListPtr();
        typename Node::LeafList leaves;
        leaves.reserve(n < 64 ? n : 64);
        mRoot->listLeavesXClosest2(xmKeyOf(h), n, leaves);
        auto out = std::make_shared<HITQList>();
        for (const Node* l : leaves) out->push_back(l == mLeafZero ? mMyHIT : l->mElem->refHITPtr());
        return out;
    }

    // Up to n element HITs around the own HIT: whole subtrees nearest to the
    // own HIT first, the last one taken in part by closeness to h. A set in
    // HIT order; empty when the trie holds no element or n is 0.
    HITSetPtr listNextXClosestElmKeyQsPtr4Rec(const JipHIT& h, std::uint32_t n) const {
        if (!mRoot->mIsStem || n == 0) return HITSetPtr();
        const JdhXMKey x = xmKeyOf(h);
        auto out = std::make_shared<HITSet>();
        std::uint32_t m = n < mRoot->mCount ? n : mRoot->mCount;
        const Node* c = mLeafZero->mNext;
        const Node* a = mLeafZero->mParent;
        while (m > 0 && a) {
            const Node* r = a->mRight.get();
            const std::uint32_t cnt = r->count();
            if (m < cnt) {
                typename Node::LeafList leaves;
                r->listLeavesXClosest2(x, m, leaves);
                for (const Node* l : leaves) out->insert(l->mElem->refHITPtr());
                break;
            }
            for (std::uint32_t i = 0; i < cnt; ++i, c = c->mNext) out->insert(c->mElem->refHITPtr());
            m -= cnt;
            a = a->mParent;
        }
        return out;
    }

    // The first n element HITs along the ring (0: all), nearest to the own
    // HIT first; empty when the trie holds no element.
    HITQListPtr listElmKeyQsPtr(std::uint32_t n) const {
        if (!mRoot->mIsStem) return HITQListPtr();
        auto out = std::make_shared<HITQList>();
        std::uint32_t k = 0;
        for (const Node* l = mLeafZero->mNext; l != mLeafZero && (n == 0 || k < n); l = l->mNext, ++k)
            out->push_back(l->mElem->refHITPtr());
        return out;
    }

    // Whether this trie's own HIT is strictly XOR-closer to target than other's.
    bool isMyKeyXCloserTo(const JipHIT& target, const JdhTrie& other) const {
        const JdhXMKey t = JdhXMKey::of(target);
        return (mMyKey ^ t) < (other.mMyKey ^ t);
    }

    // The root stem of the wing of x (the stem on LEAF_ZERO's path whose
    // offset is x's wing offset), or null when that wing holds nothing.
    const Node* get_KxWing_RootPtr(const JdhXMKey& x) const {
        const std::uint16_t w = x.leadingZeros();
        if (!mRoot->mIsStem || w == kJdhLeafOffset) return nullptr;
        const Node* n = mRoot.get();
        while (n->mIsStem && n->mOffset < w) n = n->mLeft.get();
        return (n->mIsStem && n->mOffset == w) ? n : nullptr;
    }
    static std::uint16_t offset_of_KxWingRoot(const Node& n) { return n.mKey.leadingZeros(); }

    const NodePtr& refRootPtr() const { return mRoot; }
    const Node* refLeafZero() const { return mLeafZero; }
    const HITPtr& refMyHITPtr() const { return mMyHIT; }
    // The number of elements.
    std::uint32_t size() const { return mRoot->count(); }
    bool empty() const { return !mRoot->mIsStem; }

protected:
    // Called with the leaf that is about to be erased.
    virtual void rxErase_prelude(const Node& leaf) = 0;

    NodePtr mRoot;
    const Node* mLeafZero;
    HITPtr mMyHIT;
    JdhXMKey mMyKey;
};

}  // namespace jelvan
