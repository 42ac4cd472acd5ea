/*
 * Follows each node through its life and answers closeness queries from the tables that result. A
 * node enters through addUpNode, leaves the look-up tables in removeDownNode, which parks it, and
 * is let go in removeDyingNodeFromDHT. When members come or go, get_RJI grades the tries again and
 * the grade decides whether a join signal is posted. Queries toward a HIT first pick the own trie
 * nearest to it, whereas the leaf set and replica calls name their trie by own HIT.
 */
#include "JdhKadstry.h"

#include <algorithm>
#include <new>

#include "JprConfig.h"

namespace jelvan {

namespace {

const JdhPeerNode::Ptr& nullNode() { return JdhPeerNode::srefNullPtr(); }
const JipHIT::ConstPtr& nullHIT() { return JipHIT::srefNullPtr2Const(); }

bool isDC(const JdhPeerNode& n) { return n.isDCNode(); }

}  // namespace

JdhKadstry::Ptr JdhKadstry::create(const std::shared_ptr<JpsThread>& thread,
                                   const std::shared_ptr<JdhNodeMgrI>& nodeMgr,
                                   const std::shared_ptr<JdhSignals>& signals) {
    return create(thread, nodeMgr, signals, JprConfig::getMyHIQList());
}

JdhKadstry::Ptr JdhKadstry::create(const std::shared_ptr<JpsThread>& thread,
                                   const std::shared_ptr<JdhNodeMgrI>& nodeMgr,
                                   const std::shared_ptr<JdhSignals>& signals,
                                   const std::vector<JipMyHostID::ConstPtr>& myIdentities) {
    // addUpNode and both remove methods post through the receiver without testing it, so creation
    // stops here when there is none.
    if (!signals) {
        JLOG_RETURN_ERROR("no signal receiver for the DHT object.\n");
        return Ptr();
    }
    Ptr made;
    try {
        made = std::make_shared<JdhKadstry>(thread, signals, myIdentities);
    } catch (const std::bad_alloc&) {
        JLOG_RETURN_ERROR("unable to allocate DHT object.\n");
        return Ptr();
    }
    // Handing over comes last: after a failed allocation the node manager's reference has not been
    // touched.
    if (nodeMgr) nodeMgr->setDHT(made);
    return made;
}

JdhKadstry::JdhKadstry(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdhSignals>& signals,
                       const std::vector<JipMyHostID::ConstPtr>& myIdentities)
    : mqWorkThread(thread), mqSignals(signals) {
    // The set of tries is settled here; no later method adds or drops one. Identities without a
    // HIT get no trie, and emplace keeps the first trie if a HIT is listed twice.
    for (const JipMyHostID::ConstPtr& id : myIdentities) {
        if (!id || !id->refHITPtr()) continue;
        const KxTriePtr trie = KxTrie::create(id->refHITPtr());
        if (trie) mTries.emplace(trie->refMyTrieKeyPtr(), trie);
    }
}

JdhKadstry::~JdhKadstry() {
    // The join facade learns that the overlay is gone before the tables go.
    if (mqSignals) mqSignals->post4DhtSignal(JOIN_SIG_END);
}

bool JdhKadstry::isMemberHIT(const JipHIT& h) { return (h.data()[1] & kJdhMemberBitMask) != 0; }

// An empty trie grades 1 and one with 1 to 7 members grades 2. From 8 on, isEligible tries the
// dummy server HIT without inserting it and so decides between 3 and 4.
int JdhKadstry::get_RJI(const KxTrie& trie) {
    const std::uint32_t e = trie.size();
    if (e == 0) return kJdhJoinLevelEmpty;
    if (e < kJdhJoinedMinMembers) return kJdhJoinLevelFew;
    return trie.isEligible(*JipHostID::refDummyServerHITPtr()) ? kJdhJoinLevelOpen : kJdhJoinLevelFull;
}

// Compares the own HITs pairwise by XOR distance to h. In four bits, with h 0110, own HITs 0100
// and 1110 lie at 0010 and 1000, so the first wins. Different HITs never tie, so table order does
// not affect the result.
const JdhKadstry::KxTriePtr& JdhKadstry::ref_XClosest_KTriePtr(const JipHIT& h) const {
    // Static because the result is a reference, which must stay valid after the return.
    static const KxTriePtr kNone;
    const KxTriePtr* best = nullptr;
    for (const auto& entry : mTries) {
        if (!best || entry.second->isMyKeyXCloserTo(h, **best)) best = &entry.second;
    }
    return best ? *best : kNone;
}

// myHIT must be one of the own HITs that has a trie, since the iterator is dereferenced right
// after the check.
const JdhKadstry::KxTrie& JdhKadstry::refTrieOf(const JipHIT& myHIT) const {
    const auto it = mTries.find(myHIT);
    JPR_FA(it!=mTries.end(), "cannot find KxTrie of MyHIT=%s.\n", to_string(myHIT));
    return *it->second;
}

// Tries are asked in order of their own HIT, so the answer is the first that admits h, not
// necessarily the closest.
const JipHIT::ConstPtr& JdhKadstry::refNominator(const JipHIT& h) const {
    for (const auto& entry : mTries) {
        if (entry.second->isEligible(h)) return entry.second->refMyTrieKeyPtr();
    }
    return nullHIT();
}

bool JdhKadstry::addUpNode(const JdhPeerNode::Ptr& node) {
    if (!node || !node->refHITPtr()) return false;
    const JipHIT::ConstPtr& hit = node->refHITPtr();
    // emplace does not replace: a client whose HIT is already listed yields false and the older
    // node stays.
    if (!isMemberHIT(*hit)) return mClients.emplace(hit, node).second;

    // Must be taken before the inserts, which would hide that this is the first member.
    const bool allEmpty =
        std::all_of(mTries.begin(), mTries.end(), [](const TrieTable::value_type& e) { return e.second->empty(); });
    int highest = 0;
    for (const auto& entry : mTries) {
        if (!entry.second->kxInsert(node)) return false;
        highest = std::max(highest, get_RJI(*entry.second));
    }
    if (allEmpty) {
        JLOG_DEBUG("got peer: %s", to_string(*hit));
        mqSignals->post2setPifState(kJdhPifStatePeered);
    }
    // One joined trie is enough, and the signal is repeated for each member added while that
    // holds, not just for the eighth.
    if (highest > kJdhJoinLevelFew) mqSignals->post4DhtSignal(JOIN_SIG_JOINED);
    return true;
}

int JdhKadstry::removeDownNode(const JdhPeerNode::Ptr& node) {
    if (!node || !node->refHITPtr()) return 1;
    const JipHIT& hit = *node->refHITPtr();
    // An older node of the peer still held here (its death not yet
    // reported) makes way: the table is keyed by HIT.
    const auto held = mDownNodes.find(node);
    if (held != mDownNodes.end() && held->get() != node.get()) mDownNodes.erase(held);
    // insert would keep an equal entry already present, hence the erase above. The parked pointer
    // also keeps the node alive after the tries or the client table drop theirs.
    mDownNodes.insert(node);
    if (!isMemberHIT(hit)) {
        const auto it = mClients.find(hit);
        if (it == mClients.end()) JLOG_ERROR("why missing? %s", to_string(hit));
        else mClients.erase(it);
        return 1;
    }
    int lowest = kJdhJoinLevelFull;
    for (const auto& entry : mTries) {
        const bool erased = entry.second->kxErase(hit);
        JPR_FA(erased, "incosistent Node Up/Down.\n");
        lowest = std::min(lowest, get_RJI(*entry.second));
    }
    // The weakest trie decides: if one falls from 8 members to 7, its level becomes 2 and the loss
    // is posted even though others are still joined.
    if (lowest < kJdhJoinLevelOpen) mqSignals->post4DhtSignal(JOIN_SIG_LOST);
    return 1;
}

int JdhKadstry::removeDyingNodeFromDHT(const JdhPeerNode::Ptr& node) {
    if (!node || !node->refHITPtr()) return 1;
    const JipHIT& hit = *node->refHITPtr();
    // Every table here is keyed by HIT: a node of the same peer made after
    // this one began to die (a seed linked anew) is another object, and stays.
    const auto down = mDownNodes.find(node);
    if (down != mDownNodes.end() && down->get() == node.get()) mDownNodes.erase(down);
    if (!isMemberHIT(hit)) {
        const auto it = mClients.find(hit);
        if (it != mClients.end() && it->second.get() == node.get()) mClients.erase(it);
        return 1;
    }
    int lowest = kJdhJoinLevelFull;
    for (const auto& entry : mTries) {
        // If the HIT is no longer in the trie, the closest element is some other node, so the
        // pointer comparison both confirms presence and spares a newer node of the same peer.
        const JdhPeerNode::Ptr& there = entry.second->refXClosestElemPtr(hit, true);
        if (there.get() == node.get() && entry.second->kxErase(hit)) {
            JLOG_ERROR("all was-UP-and-now-dying Nodes should have already been erased via "
                       "goDOWN/linkDown/removeDownNode().\n");
        }
        // Graded whether or not something was erased, so the death of a member that went down
        // earlier can post the loss again.
        lowest = std::min(lowest, get_RJI(*entry.second));
    }
    if (lowest <= kJdhJoinLevelFew) mqSignals->post4DhtSignal(JOIN_SIG_LOST);
    return 0;
}

const JipHIT::ConstPtr& JdhKadstry::refMyProxyDCHITPtr4Peer(const JipHIT& p) const {
    const KxTriePtr& trie = ref_XClosest_KTriePtr(p);
    if (!trie) return nullHIT();
    // The server form of p: servers and peers share byte 0 and differ in
    // byte 1, so DC servers near p are found before DC peers.
    std::uint8_t probe[JipHIT::kBytes];
    std::copy(p.data(), p.data() + JipHIT::kBytes, probe);
    // Against this probe a server differs by 0 in byte 1 and a peer by 0xA1 XOR 0x81 = 0x20, so
    // with byte 0 equal any such server is closer than any peer. The remaining bytes still rank
    // servers by nearness to p.
    probe[0] = kJdhServerHitByte0;
    probe[1] = kJdhServerHitByte1;
    const JipHIT q(probe);
    bool ownMet = false;
    const JdhPeerNode::Ptr& c = trie->refMatchedXClosestElemPtr(q, false, isDC, ownMet);
    if (!c) return nullHIT();
    JPR_NA(JipMyHostID::find(c->refHITPtr())==0, "NOT to use (other) ME (%d) as My DC Proxy for Peer (%s).\n",
           to_string(*c->refHITPtr()), to_string(p));
    // The false argument leaves out just the exact HIT searched for. When p is a peer, the probe
    // differs from it, so p itself can come back; searching again from p then excludes it.
    if (*c->refHITPtr() != p) return c->refHITPtr();
    const JdhPeerNode::Ptr& next = trie->refMatchedXClosestElemPtr(p, false, isDC, ownMet);
    if (next) {
        if (*next->refHITPtr() != p) return next->refHITPtr();
        JLOG_ERROR("false' param of refMatchedXClosestElemPtr() not working???");
    }
    return nullHIT();
}

JdhHITQListPtr JdhKadstry::getPeerLeafSet(const JipHIT& peer, const JipHIT& myHIT) const {
    return refTrieOf(myHIT).listXClosestElmKeyQsPtr4Rec(peer, kJdhLeafSetSize);
}

// The result is a null pointer, not an empty set, when this host is not the root, so callers must
// test it.
JdhHITSetPtr JdhKadstry::getReplicaHITQs4Datum(const JipHIT& key, const JipHIT& myHIT) const {
    if (!isMERoot4KHIT(key)) return JdhHITSetPtr();
    return refTrieOf(myHIT).listNextXClosestElmKeyQsPtr4Rec(key, kJdhReplicaCount);
}

const JipHIT::ConstPtr& JdhKadstry::refXClosestMyHITPtr(const JipHIT& h) const {
    const KxTriePtr& trie = ref_XClosest_KTriePtr(h);
    return trie ? trie->refMyTrieKeyPtr() : nullHIT();
}

JipMyHostID::ConstPtr JdhKadstry::isMERoot4KHIT(const JipHIT& key) const {
    const KxTriePtr& trie = ref_XClosest_KTriePtr(key);
    if (!trie) return JipMyHostID::ConstPtr();
    // Own position takes part in this search, so a node coming back means some member is closer to
    // key than this host.
    if (trie->refXClosestElemPtr(key, false)) return JipMyHostID::ConstPtr();
    return JipMyHostID::find(trie->refMyTrieKeyPtr());
}

const JdhPeerNode::Ptr& JdhKadstry::ref_XClosest_NodePtr(const JipHIT& h, bool skipOwn,
                                                         JipHIT::ConstPtr& myHIT) const {
    // Clients are in no trie, so they are looked up by exact HIT. That path leaves myHIT as the
    // caller set it. Other non-member HITs, such as datum keys, go on to the closest trie.
    if (!isMemberHIT(h)) {
        const auto it = mClients.find(h);
        if (it != mClients.end()) return it->second;
    }
    const KxTriePtr& trie = ref_XClosest_KTriePtr(h);
    if (!trie) return nullNode();
    myHIT = trie->refMyTrieKeyPtr();
    return trie->refXClosestElemPtr(h, skipOwn);
}

const JdhPeerNode::Ptr& JdhKadstry::ref_XClosest_DCNodePtr(const JipHIT& h, JipHIT::ConstPtr& myHIT,
                                                           bool& ownMet) const {
    if (!isMemberHIT(h)) {
        const auto it = mClients.find(h);
        // A client that is not a DC node falls through to the trie. When a client does answer,
        // neither myHIT nor ownMet is written, so callers should set both beforehand.
        if (it != mClients.end() && it->second->isDCNode()) return it->second;
    }
    const KxTriePtr& trie = ref_XClosest_KTriePtr(h);
    if (!trie) return nullNode();
    myHIT = trie->refMyTrieKeyPtr();
    return trie->refMatchedXClosestElemPtr(h, true, isDC, ownMet);
}

JdhHITQListPtr JdhKadstry::get_MyLeafSet(const JipHIT& myHIT) const {
    return refTrieOf(myHIT).listElmKeyQsPtr(kJdhLeafSetSize);
}

// Being inside the circle of a single own identity is enough.
bool JdhKadstry::in_XLS_circle(const JipHIT& h) const {
    for (const auto& entry : mTries) {
        if (entry.second->withinXLSCircle(h)) return true;
    }
    return false;
}

}  // namespace jelvan
