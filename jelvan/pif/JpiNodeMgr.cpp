#include "JpiNodeMgr.h"

#include <vector>

#include "JioSackInb.h"
#include "JpiConstants.h"
#include "JpiHost.h"
#include "JpiLink.h"
#include "JprLog.h"
#include "JscResponder.h"
#include "detail/JpiText.h"

namespace jelvan {

JpiNodeMgr::Ptr JpiNodeMgr::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JpiHost>& host,
                                   const JpiServices& services) {
    if (!thread || !host) {
        JLOG_RETURN_ERROR("error creating JpiNodeMgr");
        return Ptr();
    }
    return std::make_shared<JpiNodeMgr>(Key(), thread, host, services);
}

JpiNodeMgr::JpiNodeMgr(Key, const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JpiHost>& host,
                       const JpiServices& services)
    : mqWorkThread(thread),
      mqHost(host),
      mServices(services),
      mqRelay(std::make_shared<JpiNoRelay>()),
      mqJcmp(std::make_shared<JpiNoJcmp>()) {}

JpiNodeMgr::~JpiNodeMgr() {
    // Links go first, while the rest of the manager still stands; their
    // nodes then find the manager gone.
    SPIList links;
    links.swap(mSPIList);
    links.clear();
}

JioLinkIf::ConstPtr JpiNodeMgr::findLinkBySpiIn(std::uint32_t spi) const {
    const auto it = mSPIList.find(spi);
    return it == mSPIList.end() ? JioLinkIf::ConstPtr() : JioLinkIf::ConstPtr(it->second);
}

template <class T>
std::shared_ptr<const T> JpiNodeMgr::decryptAndCreateInbSack(const JioAddr::Ptr& addr, const JioBytesPtr& buffer,
                                                             std::uint8_t* start, std::size_t length,
                                                             JioInbMemo* memo) const {
    return JioSackInb::decryptAndCreateInbSack<T>(*this, addr, buffer, start, length, memo);
}

template std::shared_ptr<const JioData> JpiNodeMgr::decryptAndCreateInbSack<JioData>(const JioAddr::Ptr&,
                                                                                     const JioBytesPtr&,
                                                                                     std::uint8_t*, std::size_t,
                                                                                     JioInbMemo*) const;
template std::shared_ptr<const JioMeta> JpiNodeMgr::decryptAndCreateInbSack<JioMeta>(const JioAddr::Ptr&,
                                                                                     const JioBytesPtr&,
                                                                                     std::uint8_t*, std::size_t,
                                                                                     JioInbMemo*) const;

// ---- nodes ------------------------------------------------------------------------------

bool JpiNodeMgr::hasNode(const JipHIT& hit) const {
    const auto& idx = mNodes.get<PEERHIT>();
    return idx.find(hit) != idx.end();
}

const JpiNodeMgr::NodePtr& JpiNodeMgr::ref_NodePtr_Used4MGR(const JipHIT& hit) const {
    const auto& idx = mNodes.get<PEERHIT>();
    const auto it = idx.find(hit);
    return it == idx.end() ? JpiNode::srefNullPtr() : *it;
}

JpiNodeMgr::NodePtr JpiNodeMgr::createNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                           std::uint16_t flags, const JipPacket::ConstPtr& packet,
                                           const JpiNode::AddrList& addrs) {
    if (!peerHIT || !myHostID) return NodePtr();
    if (const NodePtr& known = ref_NodePtr_Used4MGR(*peerHIT)) {
        for (const JioAddr::Ptr& a : addrs) known->refreshAddr(a, kNodeAddrLifetimeMs);
        return known->usagePtr(JpiNode::ACTIVE);
    }
    JPR_FA(JipMyHostID::find(peerHIT)==0, "illegal to create Node of Myself: %s", hitText(peerHIT));
    const bool peerMade = (flags & (kNodeFlagSeed | kNodeFlagBuddy)) == 0;
    if (peerMade && mNodes.size() >= kMaxPeerMadeNodes) {
        if (!mNodeBoundLogged) {
            JLOG_WARNING("node table is full (%d nodes): no node for %s", static_cast<int>(mNodes.size()),
                         hitText(peerHIT));
            mNodeBoundLogged = true;
        }
        return NodePtr();
    }
    mNodeBoundLogged = false;
    const JipHIT::ConstPtr proxy = mqDHT ? mqDHT->refMyProxyDCHITPtr4Peer(*peerHIT) : JipHIT::ConstPtr();
    const NodePtr node =
        JpiNode::create4APPS(peerHIT, myHostID, addrs, proxy, shared_from_this(), flags, packet);
    JPR_FA(node!=0, "unable to create JpiNode/Link object.\n");
    return node;
}

bool JpiNodeMgr::insertNode2Lists(const NodePtr& node) {
    if (!(node->getUsageFlags() & kNodeFlagBuddy)) {
        if (!mSysHskList.insert(node).second) {
            JLOG_ERROR("failed insert: %s.", hitText(node->refHITPtr()));
            return false;
        }
    }
    if (!node->refMyDCProxyHITPtr()) ++mNumNullProxyNodes;
    return mNodes.insert(node->usagePtr(JpiNode::PASSIVE)).second;
}

bool JpiNodeMgr::promoteOrCreateBuddyNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID) {
    if (!peerHIT || !myHostID) return false;
    NodePtr node;
    if (const NodePtr& known = ref_NodePtr_Used4MGR(*peerHIT)) {
        node = known->usagePtr(JpiNode::ACTIVE);
    } else {
        node = createNode(peerHIT, myHostID, kNodeFlagBuddy, JipPacket::ConstPtr(), JpiNode::AddrList());
    }
    JPR_FA(node!=0, "unable to create/convert Static Node.\n");
    mUserOpenList.insert(node);
    return node->enactBuddyLink(myHostID, node);
}

int JpiNodeMgr::demoteOrDeleteBuddyNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID) {
    const NodePtr node = peerHIT ? ref_NodePtr_Used4MGR(*peerHIT) : NodePtr();
    if (!node || !myHostID) {
        JLOG_NOTICE("Buddy Node %s not found (%s); maybe already deleted", hitText(peerHIT),
                    hitText(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr()));
        return -1;
    }
    node->deactBuddyLink(myHostID);
    const auto it = mUserOpenList.find(node);
    if (it == mUserOpenList.end()) {
        JLOG_NOTICE("Node %s (%s) not in UserOpen List. (already deleted)", hitText(node->refHITPtr()),
                    hitText(myHostID->refHITPtr()));
    } else {
        mUserOpenList.erase(it);
    }
    return 0;
}

// ---- routing ---------------------------------------------------------------------------

int JpiNodeMgr::routeInputHipPacket(const JipPacket::ConstPtr& packet) {
    const JipHIT::ConstPtr& sender = packet->refSndrHITPtr();
    if (!sender) return -1;
    if (const NodePtr node = ref_NodePtr_Used4MGR(*sender)) {
        const int r = node->recvHipPacket(packet);
        return r < 0 ? r : 1;
    }
    if (packet->getPktType() != JipPacket::pktype_I2) return -1;
    const JipMyHostID::ConstPtr me = JipMyHostID::find(packet->refRcvrHITPtr());
    if (!me) {
        JLOG_ERROR("caller is responsible for filter out non-ME case");
        return -3;
    }
    // Another host can forge an I2 "from" one of our own HITs: never a node of ourselves.
    if (!JscResponder::screenUnsolicitedI2(*packet, *me)) {
        JLOG_DROP(JLL_DEBUG, packet->dropSource(), "unable to create Node for unsolicited I2 request.\n");
        return -2;
    }
    // Nor for an I2 that answers no puzzle we sent where it came from (the
    // address of a forger, a HIT made up per packet): a keyed hash and a
    // hash, before any node, link or public-key work (logged, bounded).
    const JipR1CacheSet::ConstPtr caches = mqHost->refR1CacheSet(*me);
    if (!caches || !JscResponder::checkI2Puzzle(*caches, *packet, mqHost->monoUs())) {
        mqHost->countRefusedPuzzle(*packet);
        return -2;
    }
    const NodePtr node = createNode(sender, me, kNodeFlagUnsolicited, packet, JpiNode::AddrList());
    if (!node) {
        JLOG_DROP(JLL_DEBUG, packet->dropSource(), "unable to create Node for unsolicited I2 request.\n");
        return -2;
    }
    return 0;
}

int JpiNodeMgr::routeOutbSack(const JioSack::ConstPtr& sack) {
    const JipHIT::ConstPtr& rcvr = sack->refRcvrHITPtr();
    const NodePtr node = rcvr ? ref_NodePtr_Used4MGR(*rcvr) : NodePtr();
    if (!node) return -1;
    const int r = node->xmitSack(sack);
    if (r < 0) {
        JLOG_DEBUG("send error (%d) from '%s' to '%s'.\n", r, hitText(sack->refSndrHITPtr()), hitText(rcvr));
    }
    return r;
}

int JpiNodeMgr::postNodeFsmEvent(const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& myHIT,
                                 const boost::statechart::event_base& event) const {
    const NodePtr node = peerHIT ? ref_NodePtr_Used4MGR(*peerHIT) : NodePtr();
    return node ? node->postLinkFsmEvent(event, myHIT) : -1;
}

// ---- up nodes and DC proxies ---------------------------------------------------------------

bool JpiNodeMgr::nodeUp(const NodePtr& node) {
    if (mqDHT && mqDHT->addUpNode(node)) node->setInRegistry(true);
    const bool wasHsk = mSysHskList.erase(node) > 0;
    if (mNumNullProxyNodes > 0 && node->isDCNode()) update_Nodes_with_MyDCProxy(JipHIT::ConstPtr());
    return wasHsk;
}

std::size_t JpiNodeMgr::update_Nodes_with_MyDCProxy(const JipHIT::ConstPtr& proxyHIT) {
    auto& idx = mNodes.get<MYPROXY>();
    const auto range = idx.equal_range(proxyHIT);
    std::vector<NodePtr> taken(range.first, range.second);
    idx.erase(range.first, range.second);
    if (!proxyHIT && taken.size() != mNumNullProxyNodes) {
        JLOG_ERROR("inconsistent count: %d vs %d, (%d)", mNumNullProxyNodes, static_cast<int>(taken.size()),
                   static_cast<int>(mNodes.size()));
    }
    for (const NodePtr& node : taken) {
        const JipHIT::ConstPtr r = mqDHT ? mqDHT->refMyProxyDCHITPtr4Peer(*node->refHITPtr()) : JipHIT::ConstPtr();
        if (r && proxyHIT && *r == *proxyHIT) {
            JLOG_ERROR("existing Node with PeerHIT of rqOldMyDCproxy (%s) should have already been removed from "
                       "JdhDHT.",
                       hitText(proxyHIT));
        } else if (r && !proxyHIT) {
            --mNumNullProxyNodes;
        } else if (!r && proxyHIT) {
            ++mNumNullProxyNodes;
        }
        node->setMyDCProxyHIT(r);
        mNodes.insert(node);
    }
    return taken.size();
}

// ---- the SPI list -------------------------------------------------------------------------

bool JpiNodeMgr::insertOrUpdate2SPIList(const std::shared_ptr<JpiLink>& link, std::uint32_t oldSPI) {
    const std::uint32_t spi = link->getSPIin();
    if (spi == 0) {
        JLOG_ERROR("Only add LINK in NodeMgr's List with valid SPIin.\n");
        return false;
    }
    if (oldSPI != 0) {
        if (mSPIList.erase(oldSPI) == 0) JLOG_ERROR("LINK missing in NodeMgr's List (SPI=%d not found.\n", oldSPI);
        link->setSpiFiled(false);
    } else if (mSPIList.count(spi) > 0) {
        JLOG_ERROR("LINK w/ conflicting SPI (%d) in NodeMgr's List.\n", spi);
    }
    if (mSPIList.size() >= kMaxSpiEntries) {
        if (!mSpiBoundLogged) {
            JLOG_WARNING("SPI list is full (%d links): SPI 0x%08x of [%s] refused", static_cast<int>(mSPIList.size()),
                         spi, link->hitsText());
            mSpiBoundLogged = true;
        }
        return false;
    }
    mSpiBoundLogged = false;
    if (mSPIList.empty()) {
        JLOG_DEBUG("First link is connected (%s)", hitText(link->refMyHITPtr()));
        if (mServices.setPifState) mServices.setPifState(2);
    }
    const bool inserted = mSPIList.emplace(spi, link).second;
    if (!inserted) JLOG_ERROR("unable to insert LINK into NodeMgr's List.\n");
    link->setSpiFiled(inserted);
    return inserted;
}

bool JpiNodeMgr::deleteLinkFromList(std::uint32_t spiIn) {
    const std::size_t numErased = mSPIList.erase(spiIn);
    JPR_FA((spiIn==0 || numErased==1), "inconsistency betw NodeMgr & Link: 0x%08x/%d.\n", spiIn,
           static_cast<int>(numErased));
    return numErased > 0;
}

// ---- dying nodes (posted; the manager may be gone) -------------------------------------------

bool JpiNodeMgr::removeDyingNodeFromSysHskList(const std::weak_ptr<JpiNodeMgr>& weakMgr, const NodePtr& node) {
    const Ptr mgr = weakMgr.lock();
    if (!mgr) return false;
    // The list is keyed by HIT: a new node of the same peer, made while this
    // one was dying (a seed linked again), must stay; it is not this one.
    const auto it = mgr->mSysHskList.find(node);
    if (it != mgr->mSysHskList.end() && it->get() != node.get()) {
        JLOG_DEBUG("node %s leaves housekeeping; its successor stays", hitText(node->refHITPtr()));
        return true;
    }
    if (it != mgr->mSysHskList.end()) mgr->mSysHskList.erase(it);
    JLOG_DEBUG("node %s leaves housekeeping", hitText(node->refHITPtr()));
    return true;
}

bool JpiNodeMgr::removeDyingNodeFromMgr(const std::weak_ptr<JpiNodeMgr>& weakMgr, const NodePtr& node) {
    const Ptr mgr = weakMgr.lock();
    if (!mgr) return false;
    // A node that found new holders meanwhile stays; it comes back here
    // when they are gone.
    if (node->useCount(JpiNode::VITAL) > 0 || node->useCount(JpiNode::ACTIVE) > 0) return true;
    mgr->update_Nodes_with_MyDCProxy(node->refHITPtr());
    auto& idx = mgr->mNodes.get<PEERHIT>();
    const auto it = idx.find(*node->refHITPtr());
    if (it != idx.end() && it->get() == node.get()) {
        idx.erase(it);
        if (!node->refMyDCProxyHITPtr() && mgr->mNumNullProxyNodes > 0) --mgr->mNumNullProxyNodes;
        JLOG_DEBUG("node %s leaves the table", hitText(node->refHITPtr()));
        mgr->linkDeferredSeed(node->refHITPtr());
    }
    return true;
}

void JpiNodeMgr::deferSeedLink(const JipHIT::ConstPtr& seedHIT, const JipMyHostID::ConstPtr& myHostID,
                               const JpiNode::AddrList& addrs) {
    if (!seedHIT || !myHostID) return;
    mDeferredSeeds[seedHIT] = DeferredSeed{myHostID, addrs};
}

void JpiNodeMgr::dropDeferredSeed(const JipHIT& seedHIT) {
    const auto it = mDeferredSeeds.find(seedHIT);
    if (it != mDeferredSeeds.end()) mDeferredSeeds.erase(it);
}

void JpiNodeMgr::linkDeferredSeed(const JipHIT::ConstPtr& seedHIT) {
    const auto it = mDeferredSeeds.find(*seedHIT);
    if (it == mDeferredSeeds.end()) return;
    const DeferredSeed seed = it->second;
    mDeferredSeeds.erase(it);
    JLOG_DEBUG("seed %s linked anew", hitText(seedHIT));
    // A new node: its link starts the base exchange; the housekeeping list holds it.
    createNode(seedHIT, seed.myHostID, kNodeFlagSeed, JipPacket::ConstPtr(), seed.addrs);
}

void JpiNodeMgr::closeAllNodes() {
    std::vector<NodePtr> nodes(mNodes.begin(), mNodes.end());
    for (const NodePtr& node : nodes) JpiNode::shutDown(node);
    SPIList links;
    links.swap(mSPIList);
    links.clear();
}

std::size_t JpiNodeMgr::closeAssociations4Leave() {
    std::vector<std::shared_ptr<JpiLink>> links;
    for (const NodePtr& node : mNodes) {
        for (const auto& e : node->refLinks()) {
            const int st = e.second->getFsmState();
            if (st == JscLinkFSM::FSM_STATE_JstI2Sent || st == JscLinkFSM::FSM_STATE_JstR2Sent ||
                st == JscLinkFSM::FSM_STATE_JstEstablished) {
                links.push_back(e.second);
            }
        }
    }
    // Collected first: a close may drop a link and its node from the tables.
    for (const auto& link : links) {
        link->setGenusBit(JscLinkIf::LINK_STATIC, false);
        link->closeFSM();
    }
    return links.size();
}

std::size_t JpiNodeMgr::countClosingLinks() const {
    std::size_t n = 0;
    for (const NodePtr& node : mNodes) {
        for (const auto& e : node->refLinks()) n += e.second->getFsmState() == JscLinkFSM::FSM_STATE_JstClosing ? 1 : 0;
    }
    return n;
}

void JpiNodeMgr::toStream(std::ostream& os) const {
    os << "NodeMgr: " << mNodes.size() << " nodes, " << mSysHskList.size() << " housekeeping, "
       << mUserOpenList.size() << " user-open, " << mSPIList.size() << " SPIs, " << mNumNullProxyNodes
       << " without DC proxy\n";
    for (const NodePtr& n : mNodes) os << n->toString();
}

}  // namespace jelvan
