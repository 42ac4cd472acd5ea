#include "JpiNode.h"

#include <functional>

#include <sstream>
#include <vector>

#include "JevApp.h"
#include "JpiConstants.h"
#include "JpiHost.h"
#include "JpiLink.h"
#include "JpiNodeMgr.h"
#include "JprLog.h"
#include "JscEventFactory.h"
#include "detail/JpiText.h"

namespace jelvan {

JpiNode::JpiNode(const JipHIT::ConstPtr& peerHIT, const AddrList& addrs, const JipHIT::ConstPtr& myDCProxyHIT,
                 const std::shared_ptr<JpiNodeMgr>& nodeMgr, std::uint16_t flags)
    : mqHIT(peerHIT),
      mqMyDCProxyHIT(myDCProxyHIT),
      mwNodeMgr(nodeMgr),
      mqWorkThread(nodeMgr ? nodeMgr->refWorkThread() : std::shared_ptr<JpsThread>()),
      mUsageFlags(flags) {
    JPR_FA(mqWorkThread!=0, "Null Work Thread pointer");
    for (const JioAddr::Ptr& a : addrs) mMRUAddrs.update(a, kNodeAddrLifetimeMs);
}

JpiNode::~JpiNode() { JLOG_DEBUG("node %s is freed", hitText(mqHIT)); }

const JpiNode::Ptr& JpiNode::srefNullPtr() {
    static const Ptr* const plsqNull = new Ptr();
    JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqNull;
}

JpiNode::Ptr JpiNode::create4APPS(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                  const AddrList& addrs, const JipHIT::ConstPtr& myDCProxyHIT,
                                  const std::shared_ptr<JpiNodeMgr>& nodeMgr, std::uint16_t flags,
                                  const JipPacket::ConstPtr& packet) {
    JPR_FA(nodeMgr!=0, "null Node Manager pointer");
    const Ptr node = createDerived(peerHIT, addrs, myDCProxyHIT, nodeMgr, flags);
    JPR_FA(node!=0, "unable to allocate JpiNode object.\n");
    const bool filed = nodeMgr->insertNode2Lists(node);
    JPR_FA(filed, "unable to insert NODE int NodeMgr.\n");
    const std::uint32_t genus =
        (flags & kNodeFlagBuddy) ? static_cast<std::uint32_t>(JscLinkIf::LINK_STATIC) : (flags & kNodeFlagSeed);
    const LinkPtr link = node->addLink(myHostID, genus);
    JPR_FA(link!=0, "unable to allocate JpiLink object.\n");
    const JscLinkFSM::EventPtr event =
        packet ? JscEventFactory::createRecvEvent(packet) : JscLinkFSM::EventPtr(JevAppOPEN::create());
    JPR_FA(event!=0, "unable to create FSM Event.\n");
    link->postFsmEvent(event);
    return node;
}

bool JpiNode::isDCNode() const { return !mMRUAddrs.isEmpty_NonExpired(); }

std::shared_ptr<JdhDHT> JpiNode::refDhtPtr() const {
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    return mgr ? mgr->refDHT() : std::shared_ptr<JdhDHT>();
}

void JpiNode::setMyDCProxyHIT(const JipHIT::ConstPtr& proxyHIT) {
    if (proxyHIT) {
        JPR_FA(*proxyHIT != *refHITPtr(), "internal error: Self Proxy (%s)", hitText(proxyHIT));
        const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
        JPR_FA(!mgr || mgr->ref_NodePtr_Used4MGR(*mqHIT).get() != this, "internal error: Node Management: %s.",
               hitText(mqHIT));
    }
    const bool changed = static_cast<bool>(proxyHIT) != static_cast<bool>(mqMyDCProxyHIT) ||
                         (proxyHIT && *proxyHIT != *mqMyDCProxyHIT);
    mqMyDCProxyHIT = proxyHIT;
    // An unchanged proxy is not announced again: the peer has it from the
    // base exchange, and an UPDATE for nothing would end its R2-SENT wait.
    if (!changed) return;
    std::vector<LinkPtr> links;
    for (const auto& e : mLinks) links.push_back(e.second);
    for (const LinkPtr& l : links) l->updateMyDcProxy();
}

int JpiNode::updateVerNos(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
    const std::array<std::uint8_t, 3> next{{major, minor, patch}};
    const bool known = mVerNos[0] != 0 || mVerNos[1] != 0 || mVerNos[2] != 0;
    if (known && next != mVerNos) {
        JLOG_DEBUG("change version numbers of Node (%s) from v%d.%d.%d to v%d.%d.%d", hitText(mqHIT), mVerNos[0],
                   mVerNos[1], mVerNos[2], major, minor, patch);
    }
    mVerNos = next;
    return 0;
}

void JpiNode::refreshAddr(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs) {
    if (!addr) return;
    mMRUAddrs.update(addr, lifetimeMs);
    // The address heard last is the one sacks go to next: a link that sends
    // from another thread to another one must take this thread again.
    for (const auto& entry : mLinks) entry.second->peerHeardAt(*addr);
}

JioAddr::Ptr JpiNode::latestAddr() {
    JioAddr::Ptr first;
    mMRUAddrs.sendVia_Latest([&first](const JioAddr::Ptr& a) {
        first = a;
        return MRUA_SENT;
    });
    return first;
}

// ---- links ---------------------------------------------------------------------

JpiNode::LinkPtr JpiNode::findLink(const JipHIT& myHIT) const {
    const auto it = mLinks.find(myHIT);
    return it == mLinks.end() ? LinkPtr() : it->second;
}

JpiNode::LinkPtr JpiNode::addLink(const JipMyHostID::ConstPtr& myHostID, std::uint32_t genus) {
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if (!mgr || !myHostID || findLink(*myHostID->refHITPtr())) return LinkPtr();
    const LinkPtr link = JpiLink::create(myHostID, usagePtr(VITAL), genus, mgr->refHost());
    const bool inserted = mLinks.emplace(myHostID->refHITPtr(), link).second;
    JPR_FA(inserted, "unable to insert JpiLink");
    link->startFSM();
    return link;
}

int JpiNode::recvHipPacket(const JipPacket::ConstPtr& packet) const {
    const JipHIT::ConstPtr& rcvr = packet->refRcvrHITPtr();
    const LinkPtr link = rcvr ? findLink(*rcvr) : LinkPtr();
    if (!link) {
        JLOG_DROP(JLL_DEBUG, packet->dropSource(), "no matching Link is found for (L:%s,R:%s); pktype: %d.\n", hitText(rcvr),
                   hitText(packet->refSndrHITPtr()), static_cast<int>(packet->getPktType()));
        return -1;
    }
    return link->recvInbHipPacket(packet);
}

int JpiNode::postLinkFsmEvent(const boost::statechart::event_base& event, const JipHIT::ConstPtr& myHIT) const {
    if (myHIT) {
        const LinkPtr link = findLink(*myHIT);
        if (!link) {
            JLOG_NOTICE("no matching Link is found for FSM event of (L:%s,R:%s).\n", hitText(myHIT), hitText(mqHIT));
            return -1;
        }
        link->postFsmEvent(event);
        return 1;
    }
    std::vector<LinkPtr> links;
    for (const auto& e : mLinks) links.push_back(e.second);
    for (const LinkPtr& l : links) l->postFsmEvent(event);
    return static_cast<int>(links.size());
}

int JpiNode::xmitSack(const JioSack::ConstPtr& sack) const {
    const JipHIT::ConstPtr& sndr = sack->refSndrHITPtr();
    const LinkPtr link = sndr ? findLink(*sndr) : LinkPtr();
    return link ? link->xmitOutbSack(sack) : -1;
}

int JpiNode::asyncSendMsg(const JioMsg::ConstPtr& msg) { return asyncSendMsg(msg, {}); }

int JpiNode::asyncSendMsg(const JioMsg::ConstPtr& msg, const std::vector<JioAddr::Ptr>& sentTo) {
    JioAddr::Ptr unused;
    return sendVia(msg, sentTo, unused);
}

int JpiNode::asyncSendSack(const JioSack::ConstPtr& sack, JioAddr::Ptr& usedAddr) {
    return sendVia(sack, {}, usedAddr);
}

int JpiNode::sendVia(const JioMsg::ConstPtr& msg, const std::vector<JioAddr::Ptr>& sentTo, JioAddr::Ptr& usedAddr) {
    usedAddr.reset();
    JPR_FA(msg!=0, "NULL outbound MsgPtr detected (Node: %s).\n", hitText(mqHIT));
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if (mgr && mgr->refServices().xmit) {
        const auto& xmit = mgr->refServices().xmit;
        const auto already = [&sentTo](const JioAddr& a) {
            for (const JioAddr::Ptr& s : sentTo) {
                if (s && !(*s < a) && !(a < *s)) return true;
            }
            return false;
        };
        const auto send = [&](const JioAddr::Ptr& a) {
            if (already(*a)) return MRUA_SENT;
            const MruaFuncRetType r = xmit(a, msg);
            if (r == MRUA_SENT) usedAddr = a;
            return r;
        };
        // A sack travels on an established association, whose peer was
        // heard from: it goes once, to the address refreshed last (the
        // next only when that send fails). A HIP packet may still be
        // finding its way, and goes to every address.
        // By reference: no copy of the closure on the heap per message.
        const int sent = msg->getSubType() == kJioSubTypeHipPacket ? mMRUAddrs.foreach_NonExpired(std::cref(send))
                                                                   : mMRUAddrs.sendVia_Latest(std::cref(send));
        if (sent > 0) return sent;
    }
    if (!mgr || !mgr->refDHT()) {
        JLOG_DEBUG("failed sending async msg");
        return -1;
    }
    if (msg->getSubType() == kJioSubTypeHipPacket) {
        return mgr->refRelay().routeLocalOutbHIPP(std::static_pointer_cast<const JipPacket>(msg));
    }
    if (mqPeerDCProxyHIT) {
        return mgr->refRelay().relayLocalOutbMsgViaPeerDCProxy(std::static_pointer_cast<const JioSack>(msg),
                                                                mqPeerDCProxyHIT);
    }
    JLOG_WARNING("*UP* IC Node %s MUST published NON-NULL DC Proxy to it:", hitText(mqHIT));
    return 0;
}

bool JpiNode::linkUp(const JpiLink& link) {
    if (const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock()) {
        mgr->nodeUp(usagePtr(ACTIVE));
    } else {
        JLOG_DEBUG("Node Manager is released....");
    }
    if (!(mUsageFlags & kNodeFlagBuddy)) return false;
    if (const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock()) {
        if (mgr->refServices().buddyLinkStatus) mgr->refServices().buddyLinkStatus(mqHIT, link.refMyHostIDPtr(), 1);
    }
    return true;
}

bool JpiNode::linkDown(const JpiLink& link) {
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if ((mUsageFlags & kNodeFlagBuddy) && mgr && mgr->refServices().buddyLinkStatus) {
        mgr->refServices().buddyLinkStatus(mqHIT, link.refMyHostIDPtr(), 2);
    }
    for (const auto& e : mLinks) {
        if (e.second->getStatus() == LINK_STATUS_UP) return false;
    }
    if (mgr && mgr->refDHT() && mInRegistry) {
        mInRegistry = false;
        mgr->refDHT()->removeDownNode(usagePtr(ACTIVE));
    }
    return true;
}

void JpiNode::removeLink(const JpiLink& link) {
    const JipHIT::ConstPtr& myHIT = link.refMyHITPtr();
    const auto it = myHIT ? mLinks.find(*myHIT) : mLinks.end();
    if (it == mLinks.end() || it->second.get() != &link) {
        JLOG_ERROR("inconsistency betw NODE and LINK ???\n");
        return;
    }
    mLinks.erase(it);
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if (mgr && link.isSpiFiled()) mgr->deleteLinkFromList(link.getSPIin());
}

bool JpiNode::add2SPIinList(const JpiLink& link) {
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if (!mgr) {
        JLOG_WARNING("Node Manager is freed");
        return false;
    }
    const LinkPtr held = findLink(*link.refMyHITPtr());
    return held && mgr->insertOrUpdate2SPIList(held, 0);
}

bool JpiNode::refreshSPIinList(const JpiLink& link, std::uint32_t oldSPI) {
    const LinkPtr held = findLink(*link.refMyHITPtr());
    if (!held) return false;
    const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock();
    if (!mgr) {
        JLOG_WARNING("Node Manager is freed.");
        return false;
    }
    return mgr->insertOrUpdate2SPIList(held, oldSPI);
}

// ---- buddies ---------------------------------------------------------------------

bool JpiNode::enactBuddyLink(const JipMyHostID::ConstPtr& myHostID, const Ptr& node) {
    mUsageFlags |= kNodeFlagBuddy;
    LinkPtr link = findLink(*myHostID->refHITPtr());
    if (!link) {
        link = node->addLink(myHostID, JscLinkIf::LINK_STATIC);
        JPR_FA(link!=0, "unable to allocate BuddyLink object.\n");
    } else {
        link->setGenusBit(JscLinkIf::LINK_STATIC, true);
    }
    if (const std::shared_ptr<JpiNodeMgr> mgr = mwNodeMgr.lock()) {
        if (mgr->refServices().buddyLinkStatus) {
            mgr->refServices().buddyLinkStatus(mqHIT, myHostID, static_cast<int>(link->getStatus()));
        }
    }
    return true;
}

bool JpiNode::deactBuddyLink(const JipMyHostID::ConstPtr& myHostID) {
    mUsageFlags &= static_cast<std::uint16_t>(~kNodeFlagBuddy);
    const LinkPtr link = findLink(*myHostID->refHITPtr());
    if (!link) return false;
    link->setGenusBit(JscLinkIf::LINK_STATIC, false);
    return true;
}

// ---- shutting down ------------------------------------------------------------------

void JpiNode::close_all_Links(bool clearSticky) {
    std::vector<LinkPtr> links;
    for (const auto& e : mLinks) links.push_back(e.second);
    for (const LinkPtr& l : links) {
        if (clearSticky) l->setGenusBit(JscLinkIf::LINK_STATIC, false);
        l->closeFSM();
    }
}

void JpiNode::sclose_all_Links(const std::weak_ptr<JpiNode>& weakNode) {
    if (const Ptr node = weakNode.lock()) node->close_all_Links(false);
}

void JpiNode::shutDown(const Ptr& node) {
    if (!node) return;
    const std::weak_ptr<JpiNode> weak = node;
    node->mqWorkThread->post([weak] { sclose_all_Links(weak); });
    // Moved out first: the links' ends reach back into the node.
    Links gone;
    gone.swap(node->mLinks);
    gone.clear();
}

// ---- usage reactions (any thread: they only post) ---------------------------------------

void JpiNode::expiresAllStrictUsage(const Ptr& vital) {
    if (!refDhtPtr()) return;
    const std::weak_ptr<JpiNode> weak = vital;
    mqWorkThread->post([weak] { sclose_all_Links(weak); });
}

void JpiNode::expiresAllLooseUsage(const Ptr& active) {
    const std::shared_ptr<JdhDHT> dht = refDhtPtr();
    if (!dht) return;
    const std::weak_ptr<JdhDHT> weakDht = dht;
    if (const std::shared_ptr<JpsThread>& t = dht->refWorkThreadPtr()) {
        t->post([weakDht, active] {
            if (const std::shared_ptr<JdhDHT> d = weakDht.lock()) {
                d->removeDyingNodeFromDHT(active);
                JLOG_DEBUG("node %s leaves the registry", hitText(active->refHITPtr()));
            }
        });
    }
    const std::weak_ptr<JpiNodeMgr> mgr = mwNodeMgr;
    mqWorkThread->post([mgr, active] { JpiNodeMgr::removeDyingNodeFromSysHskList(mgr, active); });
}

void JpiNode::expiresAllMgrUsage(const Ptr& passive) {
    const std::weak_ptr<JpiNodeMgr> mgr = mwNodeMgr;
    mqWorkThread->post([mgr, passive] { JpiNodeMgr::removeDyingNodeFromMgr(mgr, passive); });
}

std::string JpiNode::toString() const {
    std::ostringstream os;
    os << "Node " << hitText(mqHIT) << " flags " << mUsageFlags << " v" << int(mVerNos[0]) << "." << int(mVerNos[1])
       << "." << int(mVerNos[2]) << " proxy(my/peer) " << hitText(mqMyDCProxyHIT) << "/" << hitText(mqPeerDCProxyHIT)
       << " addrs";
    mMRUAddrs.toStream(os);
    os << "\n";
    for (const auto& e : mLinks) e.second->toStream(os);
    return os.str();
}

}  // namespace jelvan
