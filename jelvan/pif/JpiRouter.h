#pragma once
// The switchboard of the packet interface. Every transport message the UDP
// or TCP endpoint receives enters through handleInbMsg:
//
//   first word 0        -> HIP packet -> handle_input_HipPkt
//   bit 31 clear        -> DATA sack, opened by SPI -> the virtual interface
//   bit 31 set          -> META sack, opened by SPI -> handle_inb_Meta
//
//   handle_input_HipPkt (receiver must be an own identity):
//     70/71, 73/74      -> the operator's storing peer (JDB hook), else JdbTaskMgr;
//                          only from inside an association or the overlay's
//                          relays: bare from the wire they are dropped (logged)
//     67/68             -> JCMP (JpiJcmpIf, by default JpiOverlayRelay)
//     1 (I1)            -> stateless R1 from the identity's R1 cache, within
//                          the budget of answers to unverified addresses
//     any other         -> node manager -> node -> link -> association;
//                          then RELAYED (JpiRelayIf) and PEERS (new nodes)
//   handle_inb_Meta: inner packet for another host -> a save or load the
//     JDB hook takes (this host stores the key), else relaying; an
//     association packet of the link it came on -> that link, as protected;
//     a type-66 packet's RELAYED goes on whoever sent it (the sack verified
//     on its link); else handle_input_HipPkt.
//
// It also sends what this host sends outside an association (stateless
// packets, sacks by receiver), links seeds and buddies, and owns the node
// manager, the registry (JdhKadstry) and the store task manager. Every call
// runs on the "PIF Facade" thread; no locks. The one entry from the wire
// turns any failure into a logged drop.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "JchChannel.h"
#include "JchInputLimits.h"
#include "JdbTaskMgr.h"
#include "JdhDHT.h"
#include "JioData.h"
#include "JioInbSink.h"
#include "JioMeta.h"
#include "JpiConstants.h"
#include "JpiHost.h"
#include "JpiNodeMgr.h"
#include "JpiSeams.h"
#include "JpsThread.h"

namespace jelvan {

class JpiLink;

class JcmAnswerLimiter;

class JpiRouter : public JioInbSink, public std::enable_shared_from_this<JpiRouter> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JpiRouter>;
    using Channel = jich::JchChannel<std::uint8_t>;
    // Takes an inbound packet of type 70, 71, 73 or 74 addressed to an own
    // identity before the task manager does, and a save or load (70, 71) in
    // transit toward a key before relaying does (me: the own identity of the
    // link it came on): true when it consumed it.
    using JdbHook = std::function<bool(const JipPacket::ConstPtr&, const JipMyHostID::ConstPtr&)>;
    using AddrList = std::list<JioAddr::Ptr>;

    // The router with its node manager, registry and task manager; empty
    // (logged) when the registry or the task manager cannot be made. host
    // empty: one on the thread's event loop with the configured suites.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                      const JpiServices& services, const std::shared_ptr<JpiHost>& host = std::shared_ptr<JpiHost>());
    JpiRouter(Key, const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
              const JpiServices& services, const std::shared_ptr<JpiHost>& host);
    // Shuts every node down, then lets go of the task manager, the registry
    // (which tells the join facade that the overlay ended) and the nodes.
    ~JpiRouter() override;

    bool init_DHT();

    // ---- from the wire (JioInbSink) ----
    void handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) override;
    int recvDefraggedData(const std::shared_ptr<const JioData>& data) override;
    void beginInbBatch() override;
    void endInbBatch() override;
    int recvDefraggedMeta(const std::shared_ptr<const JioMeta>& meta) override;
    int recvDefraggedPkt(const JipPacket::ConstPtr& packet) override;

    // ---- posted jobs that carry a peer's bytes ----
    // The facade's jobs for reassembled messages (post2recvDefraggedMsg) and
    // for packets sent statelessly (loop-backs of JCMP errors built from a
    // peer's packet among them): like the wire's entry, they turn whatever
    // the handling throws into a logged drop. A reassembled META sack must
    // name the link whose sacks brought its fragments: reassembly takes
    // fragments only from inside an association.
    void recvReassembledMeta(const JioMeta::ConstPtr& meta);
    void recvReassembledPkt(const JipPacket::ConstPtr& packet);
    void sendPostedStateless(const JipPacket::ConstPtr& packet);

    void handle_input_HipPkt(const JipPacket::ConstPtr& packet);
    // 1 delivered here, 0 forwarded, -1 dropped.
    int handle_inb_Meta(const JioMeta::ConstPtr& meta);
    int check_TLV_LASTHOP_DSTADDR(const JipPacket::ConstPtr& packet);
    int check_TLV_RELAYED(const JipPacket::ConstPtr& packet);
    int check_TLV_PEERS(const JipPacket::ConstPtr& packet);

    // ---- what this host sends ----
    // A packet sent to addr is an answer to an address nobody verified (an
    // R1, a JCMP answer): it goes through JpiServices::xmitAnswer. Without
    // an address it is routed by its receiver.
    int routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr);
    // A JCMP packet as an event for the association of (sender, receiver),
    // or of (peer, own) for an error: the node manager's result, negative
    // when there is no such association.
    int recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr& packet);
    int recvJcmpError4JcmpQuery(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& peerHIT,
                                const JipHIT::ConstPtr& myHIT);
    int handleOutbSack(const JioSack::ConstPtr& sack);
    // 0 node made or found, -1 no own identity, -2 no node. A seed known
    // already whose association went down (its node restarted, say) gets a
    // new base exchange; one whose node is dying gets a new node once the
    // old one has gone.
    int linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT, const AddrList& addrs);
    // Whether the association of myHIT with the seed is up.
    bool isSeedLinked(const JipHIT& seedHIT, const JipHIT& myHIT) const;
    int buddyNodeControl(int type, const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID);

    static std::string addrPtr_to_string(const JioAddr::Ptr& addr);

    // ---- seams ----
    void setRelay(const std::shared_ptr<JpiRelayIf>& relay);
    void setJcmp(const std::shared_ptr<JpiJcmpIf>& jcmp);
    void setJdbHook(const JdbHook& hook) { mJdbHook = hook; }
    const std::shared_ptr<JpiRelayIf>& refRelay() const { return mqRelay; }
    const std::shared_ptr<JpiJcmpIf>& refJcmp() const { return mqJcmp; }

    const JpiNodeMgr::Ptr& refNodeMgr() const { return mqNodeMgr; }
    const std::shared_ptr<JdhDHT>& refDHT() const { return mqDHT; }
    const JdbTaskMgr::Ptr& refTaskMgr() const { return mqTaskMgr; }
    const std::shared_ptr<JpiHost>& refHost() const { return mqHost; }
    const std::shared_ptr<JpsThread>& refThread() const { return mqThread; }
    const JpiServices& refServices() const { return mServices; }

private:
    void handleInbJdb(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me);
    bool offerTransitJdb(const JipPacket::ConstPtr& inner, const std::shared_ptr<const JpiLink>& link);
    void answerI1(const JipPacket::ConstPtr& i1, const JipMyHostID::ConstPtr& me);
    void deliverInbData(const std::shared_ptr<const JioData>& data);
    // Runs the handling of input that came from source (an address or a
    // HIT, as text, made by source() only for the line about a drop); an
    // exception it throws is a logged drop of what.
    template <class S, class F>
    static void dropOnThrow(const S& source, const char* what, F&& handle);

    std::shared_ptr<JpsThread> mqThread;
    std::shared_ptr<Channel> mqChannel;
    JpiServices mServices;
    std::shared_ptr<JpiHost> mqHost;
    JpiNodeMgr::Ptr mqNodeMgr;
    std::shared_ptr<JdhDHT> mqDHT;
    std::shared_ptr<JpiJcmpIf> mqJcmp;
    std::shared_ptr<JpiRelayIf> mqRelay;
    JdbTaskMgr::Ptr mqTaskMgr;
    JdbHook mJdbHook;
    jich::JchLogLimiter mBareJdbLog{kBareJdbLogLines, kBareJdbLogWindowMs};
    // R1s to the source addresses of I1s over UDP, per address and in all.
    std::unique_ptr<JcmAnswerLimiter> mqR1Answers;
    // While a receive batch lasts (with inbFrames): its DATA frames, and the
    // HITs of the run the last one belongs to (held by the run's first frame).
    bool mInBatch = false;
    // While a receive batch lasts: the run of DATA sacks whose link was told (JioSackInb).
    bool mInBatchMemo = false;
    JioInbMemo mInbMemo;
    std::vector<JioInbFrame> mInbFrames;
    const JipHIT* mRunSndr = nullptr;
    const JipHIT* mRunRcvr = nullptr;
};

}  // namespace jelvan
