#pragma once
// A peer, by its HIT: its recently used transport addresses, its links (one
// HIP association per own identity), the DC proxy it announced and the one
// this host uses toward it, its protocol version, and why it exists (flags).
//
// A node lives under three usage classes (JpiCoOpObj): its links hold it
// VITAL, lists, the registry and callers ACTIVE, the manager's table
// PASSIVE. When its last link is dropped it takes itself out of the
// registry and the housekeeping list, then out of the table, then it is
// freed; when its last ACTIVE holder goes while links remain, its links are
// closed. Everything runs on the node's work thread ("PIF Facade"); the
// reactions only post to it, since a last release may happen anywhere.
#include <array>
#include <boost/statechart/event_base.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "JdhDHT.h"
#include "JdhPeerNode.h"
#include "JioMRUAddrs.h"
#include "JioMsg.h"
#include "JioSack.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JpiCoOpObj.h"
#include "JpsThread.h"

namespace jelvan {

class JpiLink;
class JpiNodeMgr;

class JpiNode : public JpiCoOpObj<JpiNode>, public JdhPeerNode {
    friend class JpiCoOpObj<JpiNode>;

public:
    using Ptr = std::shared_ptr<JpiNode>;
    using LinkPtr = std::shared_ptr<JpiLink>;
    using Links = std::map<JipHIT::ConstPtr, LinkPtr, JdhHITPtrLess>;
    using AddrList = std::list<JioAddr::Ptr>;

    ~JpiNode() override;

    // Makes the node, files it with the manager, makes its first link (genus
    // from the flags) and hands that link its first event: the packet's, or
    // an application open. Returns the node's ACTIVE pointer.
    static Ptr create4APPS(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                           const AddrList& addrs, const JipHIT::ConstPtr& myDCProxyHIT,
                           const std::shared_ptr<JpiNodeMgr>& nodeMgr, std::uint16_t flags,
                           const JipPacket::ConstPtr& packet);
    static const Ptr& srefNullPtr();

    // ---- JdhPeerNode ----
    const JipHIT::ConstPtr& refHITPtr() const override { return mqHIT; }
    // An unexpired address: the peer is directly reachable.
    bool isDCNode() const override;

    const JipHIT::ConstPtr& refMyDCProxyHITPtr() const { return mqMyDCProxyHIT; }
    const JipHIT::ConstPtr& refPeerDCProxyHITPtr() const { return mqPeerDCProxyHIT; }
    void setPeerDCProxyHIT(const JipHIT::ConstPtr& hit) { mqPeerDCProxyHIT = hit; }
    // Only while the node is out of the manager's table (it is keyed on it).
    void setMyDCProxyHIT(const JipHIT::ConstPtr& proxyHIT);
    std::shared_ptr<JdhDHT> refDhtPtr() const;
    std::shared_ptr<JpiNodeMgr> refNodeMgr() const { return mwNodeMgr.lock(); }
    const std::shared_ptr<JpsThread>& refWorkThread() const { return mqWorkThread; }

    std::uint16_t getUsageFlags() const { return mUsageFlags; }
    // Whether the registry took the node as up (it refuses a node it cannot
    // place; only a node it took is reported down).
    bool isInRegistry() const { return mInRegistry; }
    void setInRegistry(bool in) { mInRegistry = in; }
    int updateVerNos(std::uint8_t major, std::uint8_t minor, std::uint8_t patch);
    const std::array<std::uint8_t, 3>& refVerNos() const { return mVerNos; }
    void refreshAddr(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs);
    const JioMRUAddrs& refMRUAddrs() const { return mMRUAddrs; }
    // The address a sack would go to first (expired ones dropped); empty: none.
    JioAddr::Ptr latestAddr();

    // ---- links ----
    const Links& refLinks() const { return mLinks; }
    LinkPtr findLink(const JipHIT& myHIT) const;
    // Makes a link for the identity (none may exist yet), files and starts it.
    LinkPtr addLink(const JipMyHostID::ConstPtr& myHostID, std::uint32_t genus);

    // 1 handed to the link of the receiver HIT, -1 when there is none.
    int recvHipPacket(const JipPacket::ConstPtr& packet) const;
    int postLinkFsmEvent(const boost::statechart::event_base& event, const JipHIT::ConstPtr& myHIT) const;
    int xmitSack(const JioSack::ConstPtr& sack) const;
    // To every unexpired address; else through the overlay (relaying).
    int asyncSendMsg(const JioMsg::ConstPtr& msg);
    // The same, but the addresses in sentTo already got this message (the
    // link sent it to the association's trial addresses): they count as
    // sent and get no second copy.
    int asyncSendMsg(const JioMsg::ConstPtr& msg, const std::vector<JioAddr::Ptr>& sentTo);
    // The same for a sack of a link: usedAddr gets the address that took it
    // (empty when it was relayed or not sent).
    int asyncSendSack(const JioSack::ConstPtr& sack, JioAddr::Ptr& usedAddr);

    bool linkUp(const JpiLink& link);
    bool linkDown(const JpiLink& link);
    void removeLink(const JpiLink& link);
    bool add2SPIinList(const JpiLink& link);
    bool refreshSPIinList(const JpiLink& link, std::uint32_t oldSPI);

    bool enactBuddyLink(const JipMyHostID::ConstPtr& myHostID, const Ptr& node);
    bool deactBuddyLink(const JipMyHostID::ConstPtr& myHostID);

    void close_all_Links(bool clearSticky);
    static void sclose_all_Links(const std::weak_ptr<JpiNode>& weakNode);
    static void shutDown(const Ptr& node);

    // ---- the usage reactions ----
    void expiresAllStrictUsage(const Ptr& vital) override;
    void expiresAllLooseUsage(const Ptr& active) override;
    void expiresAllMgrUsage(const Ptr& passive) override;

    std::string toString() const;

private:
    int sendVia(const JioMsg::ConstPtr& msg, const std::vector<JioAddr::Ptr>& sentTo, JioAddr::Ptr& usedAddr);

    JpiNode(const JipHIT::ConstPtr& peerHIT, const AddrList& addrs, const JipHIT::ConstPtr& myDCProxyHIT,
            const std::shared_ptr<JpiNodeMgr>& nodeMgr, std::uint16_t flags);

    JipHIT::ConstPtr mqHIT;
    JipHIT::ConstPtr mqPeerDCProxyHIT;
    JipHIT::ConstPtr mqMyDCProxyHIT;
    std::weak_ptr<JpiNodeMgr> mwNodeMgr;
    std::shared_ptr<JpsThread> mqWorkThread;
    std::uint16_t mUsageFlags;
    bool mInRegistry = false;
    std::array<std::uint8_t, 3> mVerNos{{0, 0, 0}};
    Links mLinks;
    JioMRUAddrs mMRUAddrs;
};

// Orders nodes by HIT value.
struct JpiNodeLess {
    bool operator()(const JpiNode::Ptr& a, const JpiNode::Ptr& b) const {
        if (!a) return false;
        if (!b) return true;
        return *a->refHITPtr() < *b->refHITPtr();
    }
};

}  // namespace jelvan
