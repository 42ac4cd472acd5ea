#pragma once
// The trie of one own identity with its Kademlia character: wings (the
// buckets of the Kademlia paper, section 2.2: all peers whose XOR distance to
// the own HIT has its first 1 bit at one position w) with an admission rule,
// and the leaf-set circle whose boundary is the 7th nearest element.
//
// Departure from the paper: a bucket is not a fixed k = 20 list with LRU
// eviction. Far wings (w < 16) and every 4th wing hold up to 8 peers, other
// wings outside the circle's wing up to 2, and only the boundary's wing grows
// beyond 8, and only with keys inside the circle. The rule is consulted when
// choosing which own identity admits a peer; insertion itself admits anything.
#include <cstdint>
#include <memory>

#include "JdhConstants.h"
#include "JdhTrie.h"

namespace jelvan {

template <class E>
class JdhKxTrie : public JdhTrie<E> {
    using Base = JdhTrie<E>;

public:
    using Node = typename Base::Node;
    using ElemPtr = typename Base::ElemPtr;
    using HITPtr = typename Base::HITPtr;
    using Ptr = std::shared_ptr<JdhKxTrie>;

    // The leaf-set circle: the 7 nearest elements once there are 7.
    struct XLS_info {
        explicit XLS_info(const JdhKxTrie& owner) : mOwner(owner) {}
        XLS_info(const XLS_info&) = delete;
        XLS_info& operator=(const XLS_info&) = delete;
        virtual ~XLS_info() = default;

        // After newLeaf went in (the trie's count includes it).
        void updateAfterInsert(const Node& newLeaf) {
            const std::uint32_t e = mOwner.size();
            if (mBoundary) {
                if (newLeaf.key() < mBoundary->key()) setBoundary(mBoundary->mPrev);
            } else if (e == kJdhLeafSetSize) {
                setBoundary(mOwner.refRootPtr()->getLastLeafPtr());
            }
        }
        // Before leaf goes (the trie's count still includes it).
        void updateBeforeDelete(const Node& leaf) {
            if (!mBoundary) return;
            if (mOwner.size() <= kJdhLeafSetSize) {
                setBoundary(nullptr);
            } else if (leaf.key() <= mBoundary->key()) {
                setBoundary(mBoundary->mNext);
            }
        }

        const Node* boundary() const { return mBoundary; }
        std::int16_t boundaryWingOffset() const { return mBoundaryWingOffset; }

    private:
        void setBoundary(const Node* leaf) {
            mBoundary = leaf;
            mBoundaryWingOffset = leaf ? static_cast<std::int16_t>(leaf->key().leadingZeros()) : std::int16_t(-1);
        }

        const JdhKxTrie& mOwner;
        const Node* mBoundary = nullptr;
        std::int16_t mBoundaryWingOffset = -1;
    };

    static Ptr create(const HITPtr& myHIT) {
        if (!myHIT) return Ptr();
        return std::make_shared<JdhKxTrie>(myHIT);
    }

    explicit JdhKxTrie(const HITPtr& myHIT) : Base(myHIT), mXLS(*this) {}
    ~JdhKxTrie() override = default;

    const HITPtr& refMyTrieKeyPtr() const { return this->mMyHIT; }

    bool kxInsert(const ElemPtr& elem) {
        bool inserted = false;
        const typename Base::NodePtr leaf = this->rxInsert(elem, inserted);
        if (!inserted) return false;
        mXLS.updateAfterInsert(*leaf);
        return true;
    }

    bool kxErase(const JipHIT& h) { return static_cast<bool>(this->rxErase(h)); }

    // Inside the circle: not farther than the boundary, or no boundary yet.
    bool withinXLSCircle(const JipHIT& h) const {
        if (!mXLS.boundary()) return true;
        return this->xmKeyOf(h) <= mXLS.boundary()->key();
    }

    // Whether a peer with HIT h may take a place in this trie (see the header note).
    bool isEligible(const JipHIT& h) const {
        const JdhXMKey x = this->xmKeyOf(h);
        const Node* w = this->get_KxWing_RootPtr(x);
        if (!w) return !x.isZero();
        const int o = w->offset();
        const std::uint32_t a = w->mRight->count();
        const int b = mXLS.boundaryWingOffset();
        if (a > kJdhWingFullSize) return mXLS.boundary() && o == b && x < mXLS.boundary()->key();
        return o < kJdhWingFarOffsets || a <= kJdhWingSparseSize || o % kJdhWingStride == 0 || b <= 0 || o >= b;
    }

    const XLS_info& refXLS() const { return mXLS; }

protected:
    void rxErase_prelude(const Node& leaf) override { mXLS.updateBeforeDelete(leaf); }

private:
    XLS_info mXLS;
};

}  // namespace jelvan
