#pragma once
// The interfaces through which the rest of the daemon reaches the overlay
// registry (JdhKadstry), and what the registry needs of its surroundings.
//
//   JdhDHT        node life (up, down, dying), leaf sets, replicas, the root
//                 test, DC proxies, nomination; used by the node manager, the
//                 links, the association and the store tasks
//   JdhRelayImpl  the look-ups that relaying through the overlay builds on
//   JdhNodeMgrI   the node manager that keeps the registry (its DHT reference)
//   JdhSignals    where the registry reports: join signals to the join
//                 facade, the first peer to the packet-interface facade
//
// Every call runs on the registry's work thread ("PIF Facade"); no locks.
#include <list>
#include <memory>
#include <set>

#include "JdhPeerNode.h"
#include "JdhJoinSignal.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JprText.h"
#include "JpsThread.h"

namespace jelvan {

// Orders shared HITs by value and finds them by a plain HIT, without making one.
struct JdhHITPtrLess {
    using is_transparent = void;
    bool operator()(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) const { return less4TPtr<const JipHIT>()(a, b); }
    bool operator()(const JipHIT::ConstPtr& a, const JipHIT& b) const { return a && *a < b; }
    bool operator()(const JipHIT& a, const JipHIT::ConstPtr& b) const { return !b || a < *b; }
};

using JdhHITQList = std::list<JipHIT::ConstPtr>;
using JdhHITQListPtr = std::shared_ptr<JdhHITQList>;
using JdhHITSet = std::set<JipHIT::ConstPtr, less4TPtr<const JipHIT>>;
using JdhHITSetPtr = std::shared_ptr<JdhHITSet>;

class JdhDHT {
public:
    JdhDHT() = default;
    JdhDHT(const JdhDHT&) = delete;
    JdhDHT& operator=(const JdhDHT&) = delete;
    virtual ~JdhDHT();

    // The own HIT of the first trie that would admit h, or the null HIT.
    virtual const JipHIT::ConstPtr& refNominator(const JipHIT& h) const = 0;
    virtual bool addUpNode(const JdhPeerNode::Ptr& node) = 0;
    virtual int removeDownNode(const JdhPeerNode::Ptr& node) = 0;
    virtual int removeDyingNodeFromDHT(const JdhPeerNode::Ptr& node) = 0;
    // The DC node this host uses as its proxy toward peer p, or the null HIT.
    virtual const JipHIT::ConstPtr& refMyProxyDCHITPtr4Peer(const JipHIT& p) const = 0;
    virtual const std::shared_ptr<JpsThread>& refWorkThreadPtr() const = 0;
    virtual JdhHITQListPtr getMyLeafSet(const JipHIT& myHIT) const = 0;
    virtual JdhHITQListPtr getPeerLeafSet(const JipHIT& peer, const JipHIT& myHIT) const = 0;
    // Empty unless this host is the root of key.
    virtual JdhHITSetPtr getReplicaHITQs4Datum(const JipHIT& key, const JipHIT& myHIT) const = 0;
    virtual const JipHIT::ConstPtr& refXClosestMyHITPtr(const JipHIT& h) const = 0;
    // The own identity that is the root of key (no member is closer), or empty.
    virtual JipMyHostID::ConstPtr isMERoot4KHIT(const JipHIT& key) const = 0;
};

class JdhRelayImpl {
public:
    JdhRelayImpl() = default;
    JdhRelayImpl(const JdhRelayImpl&) = delete;
    JdhRelayImpl& operator=(const JdhRelayImpl&) = delete;
    virtual ~JdhRelayImpl();

    // The next node toward h; myHIT is set to the own HIT whose trie answered.
    virtual const JdhPeerNode::Ptr& ref_XClosest_NodePtr(const JipHIT& h, bool skipOwn,
                                                         JipHIT::ConstPtr& myHIT) const = 0;
    // The XOR-closest DC node toward h (h's own node included); ownMet tells
    // whether this host lies nearer to h than that node.
    virtual const JdhPeerNode::Ptr& ref_XClosest_DCNodePtr(const JipHIT& h, JipHIT::ConstPtr& myHIT,
                                                           bool& ownMet) const = 0;
    virtual JdhHITQListPtr get_MyLeafSet(const JipHIT& myHIT) const = 0;
    virtual bool in_XLS_circle(const JipHIT& h) const = 0;
};

class JdhNodeMgrI {
public:
    JdhNodeMgrI() = default;
    JdhNodeMgrI(const JdhNodeMgrI&) = delete;
    JdhNodeMgrI& operator=(const JdhNodeMgrI&) = delete;
    virtual ~JdhNodeMgrI();

    // Keeps the registry as the node manager's DHT reference.
    virtual void setDHT(const std::shared_ptr<JdhDHT>& dht) = 0;
};

class JdhSignals {
public:
    JdhSignals() = default;
    JdhSignals(const JdhSignals&) = delete;
    JdhSignals& operator=(const JdhSignals&) = delete;
    virtual ~JdhSignals();

    // Posts a signal to the join facade (JfsJOIN::post4DhtSignal, wired in
    // by whoever makes the registry: the registry never calls up to it).
    virtual int post4DhtSignal(JoinSignalType signal) = 0;
    // Posts a state to the packet-interface facade (3: the first peer is up).
    virtual int post2setPifState(int state) = 0;
};

}  // namespace jelvan
