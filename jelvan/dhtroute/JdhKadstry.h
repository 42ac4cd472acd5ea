#pragma once
// The overlay registry: which peer nodes are up, and every answer about XOR
// closeness the daemon asks of it. One JdhKxTrie per own identity holds the
// DHT members (HIT byte 1 with bit 0 set); other nodes (clients) sit in a
// table by HIT; nodes that went down are held until they are reported dying.
//
// It reports to the join facade (signal 0 when some trie holds 8 or more
// members after a member came up, 1 when some trie falls to 7 or fewer after
// one left, 2 when the registry ends) and to the packet-interface facade
// (state 3 when the first member comes up while every trie is empty).
//
// Runs on its work thread ("PIF Facade"); no locks. Look-ups that find
// nothing answer with the null node or the null HIT, never with an exception.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "JdhDHT.h"
#include "JdhKxTrie.h"

namespace jelvan {

class JdhKadstry : public JdhDHT, public JdhRelayImpl, public std::enable_shared_from_this<JdhKadstry> {
public:
    using Ptr = std::shared_ptr<JdhKadstry>;
    using KxTrie = JdhKxTrie<JdhPeerNode>;
    using KxTriePtr = KxTrie::Ptr;
    using TrieTable = std::map<JipHIT::ConstPtr, KxTriePtr, JdhHITPtrLess>;
    using ClientTable = std::map<JipHIT::ConstPtr, JdhPeerNode::Ptr, JdhHITPtrLess>;
    using NodeSet = std::set<JdhPeerNode::Ptr, JdhPeerNodeLess>;

    // One trie per own identity of the configuration; on success the node
    // manager's DHT reference is set to the new registry.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdhNodeMgrI>& nodeMgr,
                      const std::shared_ptr<JdhSignals>& signals);
    // The same for the given own identities.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdhNodeMgrI>& nodeMgr,
                      const std::shared_ptr<JdhSignals>& signals,
                      const std::vector<JipMyHostID::ConstPtr>& myIdentities);

    JdhKadstry(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdhSignals>& signals,
               const std::vector<JipMyHostID::ConstPtr>& myIdentities);
    ~JdhKadstry() override;

    // ---- JdhDHT ----
    const JipHIT::ConstPtr& refNominator(const JipHIT& h) const override;
    bool addUpNode(const JdhPeerNode::Ptr& node) override;
    int removeDownNode(const JdhPeerNode::Ptr& node) override;
    int removeDyingNodeFromDHT(const JdhPeerNode::Ptr& node) override;
    const JipHIT::ConstPtr& refMyProxyDCHITPtr4Peer(const JipHIT& p) const override;
    const std::shared_ptr<JpsThread>& refWorkThreadPtr() const override { return mqWorkThread; }
    JdhHITQListPtr getMyLeafSet(const JipHIT& myHIT) const override { return get_MyLeafSet(myHIT); }
    JdhHITQListPtr getPeerLeafSet(const JipHIT& peer, const JipHIT& myHIT) const override;
    JdhHITSetPtr getReplicaHITQs4Datum(const JipHIT& key, const JipHIT& myHIT) const override;
    const JipHIT::ConstPtr& refXClosestMyHITPtr(const JipHIT& h) const override;
    JipMyHostID::ConstPtr isMERoot4KHIT(const JipHIT& key) const override;

    // ---- JdhRelayImpl ----
    const JdhPeerNode::Ptr& ref_XClosest_NodePtr(const JipHIT& h, bool skipOwn,
                                                 JipHIT::ConstPtr& myHIT) const override;
    const JdhPeerNode::Ptr& ref_XClosest_DCNodePtr(const JipHIT& h, JipHIT::ConstPtr& myHIT,
                                                   bool& ownMet) const override;
    JdhHITQListPtr get_MyLeafSet(const JipHIT& myHIT) const override;
    bool in_XLS_circle(const JipHIT& h) const override;

    // Join level of a trie: 1 empty, 2 fewer than 8 members, 3 while the
    // dummy server HIT would still be admitted, else 4. 3 and 4 are joined.
    static int get_RJI(const KxTrie& trie);
    // The own trie whose HIT is XOR-closest to h (null without any trie).
    const KxTriePtr& ref_XClosest_KTriePtr(const JipHIT& h) const;

    static bool isMemberHIT(const JipHIT& h);
    const TrieTable& refTries() const { return mTries; }
    const ClientTable& refClients() const { return mClients; }
    const NodeSet& refDownNodes() const { return mDownNodes; }

private:
    const KxTrie& refTrieOf(const JipHIT& myHIT) const;

    std::shared_ptr<JpsThread> mqWorkThread;
    std::shared_ptr<JdhSignals> mqSignals;
    TrieTable mTries;
    ClientTable mClients;
    NodeSet mDownNodes;
};

}  // namespace jelvan
