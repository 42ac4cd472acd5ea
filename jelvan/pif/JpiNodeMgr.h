#pragma once
// The node manager: the table of nodes by peer HIT (and by the DC proxy this
// host uses toward each), the housekeeping list (nodes not up yet), the
// user-open list (buddy nodes) and the list of links by inbound SPI. It
// routes received HIP packets and outbound sacks to the node and link they
// belong to, opens received sacks by SPI (JioSpiLookup), and keeps the
// registry (JdhNodeMgrI).
//
// Tables keyed by what peers send are bounded: nodes that peers make us
// create (PEERS, unsolicited I2) stop at kMaxPeerMadeNodes, SPIs at
// kMaxSpiEntries, each with a log line when the bound is reached.
//
// Runs on the "PIF Facade" thread; no locks. Dying nodes reach it through
// posted calls that hold it weakly.
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "JdhDHT.h"
#include "JioData.h"
#include "JioInbSink.h"
#include "JioLinkIf.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JpiNode.h"
#include "JpiSeams.h"
#include "JpsThread.h"

namespace jelvan {

class JpiHost;
class JpiLink;

class JpiNodeMgr : public JdhNodeMgrI, public JioSpiLookup, public std::enable_shared_from_this<JpiNodeMgr> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JpiNodeMgr>;
    using NodePtr = JpiNode::Ptr;
    struct PEERHIT {};
    struct MYPROXY {};
    using NodeTable = boost::multi_index_container<
        NodePtr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<PEERHIT>,
                boost::multi_index::const_mem_fun<JpiNode, const JipHIT::ConstPtr&, &JpiNode::refHITPtr>,
                JdhHITPtrLess>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<MYPROXY>,
                boost::multi_index::const_mem_fun<JpiNode, const JipHIT::ConstPtr&, &JpiNode::refMyDCProxyHITPtr>,
                less4TPtr<const JipHIT>>>>;
    using NodeSet = std::set<NodePtr, JpiNodeLess>;
    using SPIList = std::map<std::uint32_t, std::shared_ptr<JpiLink>>;

    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JpiHost>& host,
                      const JpiServices& services);
    JpiNodeMgr(Key, const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JpiHost>& host,
               const JpiServices& services);
    ~JpiNodeMgr() override;

    // ---- JdhNodeMgrI ----
    // The old registry is let go only once the new one is in place: its end
    // releases nodes whose reactions read this pointer.
    void setDHT(const std::shared_ptr<JdhDHT>& dht) override {
        std::shared_ptr<JdhDHT> old = dht;
        old.swap(mqDHT);
    }
    // ---- JioSpiLookup ----
    JioLinkIf::ConstPtr findLinkBySpiIn(std::uint32_t spi) const override;

    const std::shared_ptr<JdhDHT>& refDHT() const { return mqDHT; }
    const std::shared_ptr<JpsThread>& refWorkThread() const { return mqWorkThread; }
    const std::shared_ptr<JpiHost>& refHost() const { return mqHost; }
    const JpiServices& refServices() const { return mServices; }
    void setRelay(const std::shared_ptr<JpiRelayIf>& relay) { mqRelay = relay; }
    void setJcmp(const std::shared_ptr<JpiJcmpIf>& jcmp) { mqJcmp = jcmp; }
    JpiRelayIf& refRelay() const { return *mqRelay; }
    JpiJcmpIf& refJcmp() const { return *mqJcmp; }
    // Where links hand reassembled messages (the router).
    void setInbSink(const std::weak_ptr<JioInbSink>& sink) { mwSink = sink; }
    const std::weak_ptr<JioInbSink>& refInbSink() const { return mwSink; }

    // ---- nodes ----
    // The node of peerHIT (addresses refreshed), or a new one; empty when a
    // peer-made node would pass the bound.
    NodePtr createNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID, std::uint16_t flags,
                       const JipPacket::ConstPtr& packet, const JpiNode::AddrList& addrs);
    bool hasNode(const JipHIT& hit) const;
    const NodePtr& ref_NodePtr_Used4MGR(const JipHIT& hit) const;
    std::size_t nodeCount() const { return mNodes.size(); }
    const NodeTable& refNodes() const { return mNodes; }
    const NodeSet& refSysHskList() const { return mSysHskList; }
    const NodeSet& refUserOpenList() const { return mUserOpenList; }
    const SPIList& refSPIList() const { return mSPIList; }
    std::uint32_t getNumNullProxyNodes() const { return mNumNullProxyNodes; }

    bool promoteOrCreateBuddyNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID);
    int demoteOrDeleteBuddyNode(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID);

    // 1 delivered to a known node, 0 node made for an unsolicited I2, -1 no
    // node and not an I2, -2 no node made, -3 not for an own identity, or
    // the node's negative result.
    int routeInputHipPacket(const JipPacket::ConstPtr& packet);
    int routeOutbSack(const JioSack::ConstPtr& sack);
    int postNodeFsmEvent(const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& myHIT,
                         const boost::statechart::event_base& event) const;

    bool nodeUp(const NodePtr& node);
    std::size_t update_Nodes_with_MyDCProxy(const JipHIT::ConstPtr& proxyHIT);
    bool insertNode2Lists(const NodePtr& node);
    bool insertOrUpdate2SPIList(const std::shared_ptr<JpiLink>& link, std::uint32_t oldSPI);
    bool deleteLinkFromList(std::uint32_t spiIn);
    static bool removeDyingNodeFromSysHskList(const std::weak_ptr<JpiNodeMgr>& weakMgr, const NodePtr& node);
    static bool removeDyingNodeFromMgr(const std::weak_ptr<JpiNodeMgr>& weakMgr, const NodePtr& node);
    // A seed whose node is on its way out (its last link dropped, its
    // removal queued): the node is made anew, and its base exchange
    // started, the moment the old one leaves the table. One entry per seed,
    // the latest call's.
    void deferSeedLink(const JipHIT::ConstPtr& seedHIT, const JipMyHostID::ConstPtr& myHostID,
                       const JpiNode::AddrList& addrs);
    void dropDeferredSeed(const JipHIT& seedHIT);
    std::size_t deferredSeedCount() const { return mDeferredSeeds.size(); }
    void closeAllNodes();
    // Leaving: every link whose peer holds the association or is about to
    // (I2 sent, R2 sent, established) closes it with CLOSE; sticky links
    // lose STATIC first. The number of links told to close.
    std::size_t closeAssociations4Leave();
    // Links still waiting for the peer's CLOSE_ACK.
    std::size_t countClosingLinks() const;

    // The sack of a received message, opened with the keys of the link its
    // SPI names (the link's node learns the address); empty when not. The
    // memo: JioSackInb's.
    template <class T>
    std::shared_ptr<const T> decryptAndCreateInbSack(const JioAddr::Ptr& addr, const JioBytesPtr& buffer,
                                                     std::uint8_t* start, std::size_t length,
                                                     JioInbMemo* memo = nullptr) const;

    void toStream(std::ostream& os) const;

private:
    struct DeferredSeed {
        JipMyHostID::ConstPtr myHostID;
        JpiNode::AddrList addrs;
    };
    void linkDeferredSeed(const JipHIT::ConstPtr& seedHIT);

    std::shared_ptr<JpsThread> mqWorkThread;
    std::shared_ptr<JdhDHT> mqDHT;
    std::uint32_t mNumNullProxyNodes = 0;
    NodeTable mNodes;
    NodeSet mSysHskList;
    NodeSet mUserOpenList;
    SPIList mSPIList;
    // Bounded by the seeds the join hands over (this host chooses them).
    std::map<JipHIT::ConstPtr, DeferredSeed, JdhHITPtrLess> mDeferredSeeds;
    std::shared_ptr<JpiHost> mqHost;
    JpiServices mServices;
    std::shared_ptr<JpiRelayIf> mqRelay;
    std::shared_ptr<JpiJcmpIf> mqJcmp;
    std::weak_ptr<JioInbSink> mwSink;
    bool mNodeBoundLogged = false;
    bool mSpiBoundLogged = false;
};

extern template std::shared_ptr<const JioData> JpiNodeMgr::decryptAndCreateInbSack<JioData>(
    const JioAddr::Ptr&, const JioBytesPtr&, std::uint8_t*, std::size_t, JioInbMemo*) const;
extern template std::shared_ptr<const JioMeta> JpiNodeMgr::decryptAndCreateInbSack<JioMeta>(
    const JioAddr::Ptr&, const JioBytesPtr&, std::uint8_t*, std::size_t, JioInbMemo*) const;

}  // namespace jelvan
