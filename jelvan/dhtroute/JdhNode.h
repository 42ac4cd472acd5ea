#pragma once
// A node of the XOR radix trie (JdhTrie): either a stem with two children, a
// bit offset and the number of element leaves below it, or a leaf holding one
// element (or none: LEAF_ZERO, the trie's own position) and its links in the
// ring of all leaves in ascending key order.
//
// Ownership: a stem owns its children; the trie owns its root. Parent and
// ring links are plain pointers into the same trie, cleared when a leaf is
// erased, so an erased leaf handed to a caller dangles nowhere and is freed
// with its stem once the caller lets go.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "JdhConstants.h"
#include "JdhXMKey.h"
#include "JprLog.h"

namespace jelvan {

template <class E>
class JdhTrie;
template <class E>
class JdhKxTrie;

template <class E>
class JdhNode : public std::enable_shared_from_this<JdhNode<E>> {
    struct Private {};

public:
    using Ptr = std::shared_ptr<JdhNode>;
    using ElemPtr = std::shared_ptr<E>;
    using TagType = std::uint8_t;
    using LeafList = std::vector<const JdhNode*>;

    JdhNode(Private, bool isStem) : mIsStem(isStem) {}
    JdhNode(const JdhNode&) = delete;
    JdhNode& operator=(const JdhNode&) = delete;
    virtual ~JdhNode() = default;

    // A new LEAF_ZERO linked to itself, or empty when it cannot be allocated.
    static Ptr createLeafZERO() {
        Ptr z;
        try {
            z = std::make_shared<JdhNode>(Private{}, false);
        } catch (const std::bad_alloc&) {
            return Ptr();
        }
        z->mTag = kJdhTagLeafZero;
        z->mPrev = z->mNext = z.get();
        return z;
    }

    // Makes the leaf of elem (key x) and its stem at offset o above sibling,
    // links the leaf into the ring after its in-order predecessor and
    // refreshes the counts up to the root. Returns the leaf, or empty; stem
    // holds the new stem, which the caller keeps as the root when it has no parent.
    static Ptr create(const ElemPtr& elem, const JdhXMKey& x, std::uint16_t o, const Ptr& sibling, Ptr& stemOut) {
        Ptr leaf;
        try {
            leaf = std::make_shared<JdhNode>(Private{}, false);
        } catch (const std::bad_alloc&) {
            JLOG_WARNING("unable to create LEAF object.\n");
            return Ptr();
        }
        leaf->mKey = x;
        leaf->mElem = elem;
        leaf->mTag = kJdhTagElement;
        JdhNode* g = sibling->mParent;
        Ptr stem;
        try {
            stem = std::make_shared<JdhNode>(Private{}, true);
        } catch (const std::bad_alloc&) {
            JLOG_WARNING("unable to create STEM object.\n");
            return Ptr();
        }
        stem->mParent = g;
        stem->mOffset = o;
        if (x.bit(o)) {
            stem->mLeft = sibling;
            stem->mRight = leaf;
        } else {
            stem->mLeft = leaf;
            stem->mRight = sibling;
        }
        stem->mKey = stem->mRight->mKey;
        stem->mCount = stem->mLeft->count() + stem->mRight->count();
        if (g) (x.bit(g->mOffset) ? g->mRight : g->mLeft) = stem;
        sibling->mParent = stem.get();
        leaf->mParent = stem.get();

        JdhNode* p = const_cast<JdhNode*>(leaf->getLastLeafPtr_of_nonME_LhsBranch());
        leaf->mPrev = p;
        leaf->mNext = p->mNext;
        p->mNext->mPrev = leaf.get();
        p->mNext = leaf.get();

        stem->refreshElmCnts(nullptr);
        stemOut = stem;
        return leaf;
    }

    // Takes this leaf and its parent stem out of the trie and the ring.
    // Returns the grandparent (whose subtree changed), or the sibling when it
    // became the root; empty (and nothing changed) for the trie's only leaf.
    Ptr deleteAsLeaf() {
        if (!mParent) {
            JLOG_ERROR("never delete SOLO Trie; %s", to_string(*mKey.toHIT()));
            return Ptr();
        }
        const Ptr self = this->shared_from_this();
        JdhNode* p = mParent;
        const Ptr keepStem = p->shared_from_this();
        JdhNode* g = p->mParent;
        const bool isRight = mKey.bit(p->mOffset);
        Ptr sibling = isRight ? p->mLeft : p->mRight;

        p->mLeft.reset();
        p->mRight.reset();
        p->mParent = nullptr;
        mParent = nullptr;
        sibling->mParent = nullptr;

        mPrev->mNext = mNext;
        mNext->mPrev = mPrev;
        mPrev = mNext = nullptr;

        if (g) {
            sibling->mParent = g;
            (mKey.bit(g->mOffset) ? g->mRight : g->mLeft) = sibling;
            const JdhXMKey survivorKey = sibling->mKey;
            g->refreshElmCnts(&survivorKey);
            return g->shared_from_this();
        }
        return sibling;
    }

    // Recomputes this node's count and every ancestor's; with key, each of
    // them also takes it as its representative key. Returns this node's count.
    std::uint32_t refreshElmCnts(const JdhXMKey* key) {
        for (JdhNode* n = this; n; n = n->mParent) {
            if (key) n->mKey = *key;
            if (n->mIsStem) n->mCount = n->mLeft->count() + n->mRight->count();
        }
        return count();
    }

    const JdhNode* getFirstLeafPtr() const {
        const JdhNode* n = this;
        while (n->mIsStem) n = n->mLeft.get();
        return n;
    }
    const JdhNode* getLastLeafPtr() const {
        const JdhNode* n = this;
        while (n->mIsStem) n = n->mRight.get();
        return n;
    }

    // The in-order predecessor leaf. Only LEAF_ZERO has none: a broken invariant.
    const JdhNode* getLastLeafPtr_of_nonME_LhsBranch() const {
        for (const JdhNode* a = mParent; a; a = a->mParent) {
            if (mKey.bit(a->mOffset)) return a->mLeft->getLastLeafPtr();
        }
        JPR_NA(0, "caller should not hold reference to LEAF_ZERO...\n");
        return nullptr;
    }

    // The leaf below this node sharing the longest prefix with x: the least
    // XOR distance to x.
    const JdhNode* getXClosestLeafPtr(const JdhXMKey& x) const {
        const JdhNode* n = this;
        while (n->mIsStem) n = x.bit(n->mOffset) ? n->mRight.get() : n->mLeft.get();
        return n;
    }

    // Appends up to n leaves below this node in ascending XOR distance from x;
    // returns how many were appended.
    std::uint32_t listLeavesXClosest2(const JdhXMKey& x, std::uint32_t n, LeafList& out) const {
        if (n == 0) return 0;
        if (!mIsStem) {
            out.push_back(this);
            return 1;
        }
        const bool right = x.bit(mOffset);
        const JdhNode* near = right ? mRight.get() : mLeft.get();
        const JdhNode* far = right ? mLeft.get() : mRight.get();
        const std::uint32_t c = near->listLeavesXClosest2(x, n, out);
        if (c >= n) return c;
        return c + far->listLeavesXClosest2(x, n - c, out);
    }

    // Depth-first in ascending XOR distance from x: the first element for
    // which pred holds (and whose key is not x unless includeExact). Meeting
    // LEAF_ZERO sets ownMet; the walk never clears it.
    template <class Pred>
    const ElemPtr& refXClosestElemPtr4FuncMatch(const JdhXMKey& x, bool includeExact, const Pred& pred,
                                                bool& ownMet) const {
        if (mIsStem) {
            const bool right = x.bit(mOffset);
            const JdhNode* near = right ? mRight.get() : mLeft.get();
            const JdhNode* far = right ? mLeft.get() : mRight.get();
            const ElemPtr& found = near->refXClosestElemPtr4FuncMatch(x, includeExact, pred, ownMet);
            if (found) return found;
            return far->refXClosestElemPtr4FuncMatch(x, includeExact, pred, ownMet);
        }
        if (mTag == kJdhTagLeafZero) {
            ownMet = true;
            return srefNullElem();
        }
        if (mElem && pred(*mElem) && (includeExact || mKey != x)) return mElem;
        return srefNullElem();
    }

    bool isStem() const { return mIsStem; }
    bool isLeaf() const { return !mIsStem; }
    bool isLeafZero() const { return !mIsStem && mTag == kJdhTagLeafZero; }
    const JdhXMKey& key() const { return mKey; }
    std::uint16_t offset() const { return mIsStem ? mOffset : kJdhLeafOffset; }
    // A stem's element count; a leaf counts as one element unless its tag says none.
    std::uint32_t count() const { return mIsStem ? mCount : ((mTag & kJdhTagNoElementMask) == 0 ? 1u : 0u); }
    const JdhNode* parent() const { return mParent; }

    // Checked accessors: asking a node for a part of the other kind is logged
    // and answered with the empty reference.
    const Ptr& refLeftPtr() const {
        if (!mIsStem) {
            JLOG_ERROR("Leaf does not have LeftPtr");
            return srefNullPtr();
        }
        return mLeft;
    }
    const Ptr& refRightPtr() const {
        if (!mIsStem) {
            JLOG_ERROR("Leaf does not have RightPtr");
            return srefNullPtr();
        }
        return mRight;
    }
    const JdhNode* refPrevPtr() const {
        if (mIsStem) {
            JLOG_ERROR("Stem does not have PrevPtr");
            return nullptr;
        }
        return mPrev;
    }
    const JdhNode* refNextPtr() const {
        if (mIsStem) {
            JLOG_ERROR("Stem does not have NextPtr");
            return nullptr;
        }
        return mNext;
    }
    const ElemPtr& refElemPtr() const {
        if (mIsStem) {
            JLOG_ERROR("Stem does not have ElementPtr");
            return srefNullElem();
        }
        return mElem;
    }
    const TagType& refTags() const {
        static const TagType kNoTag = kJdhTagNoElementMask;
        if (mIsStem) {
            JLOG_ERROR("Stem does not have Tags");
            return kNoTag;
        }
        return mTag;
    }

    static const Ptr& srefNullPtr() {
        static const Ptr* const plsqNull = new Ptr();
        JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
        return *plsqNull;
    }
    static Ptr& srefNonConstNullPtr() {
        static Ptr* const plsqNull = new Ptr();
        JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
        plsqNull->reset();  // a caller may have stored into it
        return *plsqNull;
    }
    static const ElemPtr& srefNullElem() {
        static const ElemPtr* const plsqNull = new ElemPtr();
        JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
        return *plsqNull;
    }

private:
    friend class JdhTrie<E>;
    friend class JdhKxTrie<E>;

    const bool mIsStem;
    JdhNode* mParent = nullptr;
    JdhXMKey mKey;
    // stem
    Ptr mLeft;
    Ptr mRight;
    // Element leaves below; 32 bits, since a registry holds far more than 65535 members.
    std::uint32_t mCount = 0;
    std::uint16_t mOffset = 0;
    // leaf
    JdhNode* mPrev = nullptr;
    JdhNode* mNext = nullptr;
    ElemPtr mElem;
    TagType mTag = kJdhTagElement;
};

}  // namespace jelvan
