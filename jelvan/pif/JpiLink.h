#pragma once
// The one HIP association between an own identity and a peer node. The link
// hosts the association's state machine (JscLinkFSM) and drives it
// synchronously: received packets, decrypted sacks, open and close requests
// and timer expiries become events the machine handles before the call
// returns. For the machine it keeps the single association timer (with
// event numbers, so a stale expiry is dropped), sends packets and sacks,
// and reports up, down and drop to the node. For everyone else it queues the
// outbound sacks that arrive while the association is not up and sends them
// when it comes up, holds both SPIs and the reassembly of fragments.
//
// As the sacks' link (JioLinkIf) it gives the key vault, the HITs, the
// peer's version and learns that the peer is alive. While established and
// sending straight to a UDP address it publishes that route (JpiSendRoutes),
// so that the thread that read a frame seals and sends it itself, and
// withdraws it when its state, keys or the peer's address change.
//
// Runs on the node's work thread ("PIF Facade"); timer handlers, puzzle
// answers and posted drops hold the link weakly.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JioLinkIf.h"
#include "JioSack.h"
#include "JpiConstants.h"
#include "JpiDefragMgr.h"
#include "JpiNode.h"
#include "JscFsmTimer.h"
#include "JscHostIf.h"
#include "JscLinkFSM.h"
#include "JscLinkIf.h"

namespace jelvan {

class JpiHost;

class JpiLink : public JscLinkIf, public JioLinkIf, public std::enable_shared_from_this<JpiLink> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JpiLink>;

    // A link in JstUnassoc-to-be (the node files it, then calls startFSM).
    // node: the node's VITAL pointer.
    static Ptr create(const JipMyHostID::ConstPtr& myHostID, const JpiNode::Ptr& node, std::uint32_t genus,
                      const std::shared_ptr<JpiHost>& host);
    JpiLink(Key, const JipMyHostID::ConstPtr& myHostID, const JpiNode::Ptr& node, std::uint32_t genus,
            const std::shared_ptr<JpiHost>& host);
    // Ends the machine first (its exit actions run), then the rest.
    ~JpiLink() override;

    // Enters JstUnassoc (its timer armed).
    void startFSM();

    const JipHIT::ConstPtr& refMyHITPtr() const override;
    JipKeyVault::ConstPtr refFsmKeyVaultPtr() const override { return mFSM.refKeyVaultPtr(); }
    const JpiNode::Ptr& refNodePtr() const { return mqNode; }
    LinkStatusType getStatus() const { return mStatus; }
    int getFsmState() const { return mFSM.getState(); }
    std::uint32_t getSPIin() const { return mSPIin; }
    std::uint32_t getSPIout() const { return mSPIout; }
    // Whether the manager's SPI list holds this link under its inbound SPI.
    bool isSpiFiled() const { return mSpiFiled; }
    void setSpiFiled(bool filed) { mSpiFiled = filed; }
    void setGenusBit(std::uint32_t bit, bool on);
    // Sacks queued; 0 when the queue is absent.
    std::size_t queuedSacks() const { return mqOutbSQ ? mqOutbSQ->size() : 0; }
    bool hasQueue() const { return static_cast<bool>(mqOutbSQ); }
    std::uint32_t currentTimerEventId() const { return mFSMTimer.currentEventId(); }
    const JpiDefragMgr::Ptr& refDefragMgr() const { return mqDefragMgr; }

    // ---- events ----
    void postFsmEvent(const boost::statechart::event_base& event) const;
    void postFsmEvent(const JscLinkFSM::EventPtr& event) const;
    void closeFSM() const;
    // A bare HIP packet for this association: its event; a fragment it
    // carries is dropped (logged); 1.
    int recvInbHipPacket(const JipPacket::ConstPtr& packet);
    // A HIP packet out of a META sack opened with this link's keys: the
    // machine learns it came protected, any fragment it carries goes to
    // reassembly, then the peer is alive; 1.
    int recvSackedHipPacket(const JipPacket::ConstPtr& packet);
    int check_TLV_FRAGGED_PKT(const JipPacket::ConstPtr& packet);
    // An expiry of the association timer (the asio handler's body).
    void on_FSM_timeout(const JEvTimeout::IPtr& event);

    // ---- sacks ----
    // Queued while the association is not up, else sent on the node's way;
    // a DATA sack sent straight to a UDP address on an established
    // association also publishes the link's route for the frame's thread
    // (JpiSendRoutes).
    int xmitOutbSack(const JioSack::ConstPtr& sack);
    // The peer was heard at addr: a published route elsewhere is withdrawn.
    void peerHeardAt(const JioAddr& addr) const;
    // The published route's lease ran out: renewed when the node still picks
    // its address and the association its keys, else withdrawn.
    void renewSendRoute();
    int send_and_reset_outbSQ();
    int updateMyDcProxy();
    bool check_and_send_per_ReplyRoute(const JipPacket::ConstPtr& packet);

    void toStream(std::ostream& os) const;
    static std::string to_string(const JpiLink& link);
    // "L:<own>,R:<peer>"
    std::string hitsText() const;

    // ---- JscLinkIf ----
    const JipMyHostID::ConstPtr& refMyHostIDPtr() const override { return mqMyHostID; }
    const JipHIT::ConstPtr& refPeerHITPtr() const override;
    std::uint32_t getGenus() const override { return mGenus; }
    int setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount) override;
    int stopFSMTimer() override;
    void goUP() override;
    void goDOWN() override;
    void post2goDROP() override;
    int clear_and_init_outbSQ() override;
    void sendMsg4FSM(const JipPacket::ConstPtr& packet, JioMRUAddrs& trialAddrs) override;
    void sendMsg4FSMTo(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) override;
    bool sendMetaMsg4FSM(const JipPacket::ConstPtr& packet, bool lastHop, JioMRUAddrs& trialAddrs) override;
    void updateSPIs(std::uint32_t spiIn, std::uint32_t spiOut) override;
    bool post2solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job) override;
    void setPeerDCProxyHIT(const JipHIT::ConstPtr& proxyHIT) override;
    JipHIT::ConstPtr refMyDCProxyHIT4Peer() const override;
    void refreshPeerAddr(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs) override;
    bool hasLivePeerAddress() const override;
    void updateVerNos(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) override;
    HITQListPtr getMyLeafSet() override;
    HITQListPtr getPeerLeafSet(const JipHIT::ConstPtr& hit) override;
    int post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr& peerHIT,
                          const JipHIT::ConstPtr& myHIT) override;

    // ---- JioLinkIf ----
    std::uint8_t getPeerVerMinor() const override;
    int recvSackFromPeer() const override;
    void refreshPeerAddr(const JioAddr::Ptr& addr) const override;

    static void go_DROP(const std::weak_ptr<JpiLink>& weakLink);

private:
    void publishSendRoute(const JioAddr& via);
    // After the machine handled an event: a route published under another
    // state or other keys is withdrawn.
    void checkSendRoute() const;
    void withdrawSendRoute() const;

    // Sends a message for the machine: to the trial addresses, to its own
    // address, then on the node's way.
    void sendMsg(const JioMsg::ConstPtr& msg, const JioAddr::Ptr& ownAddr, JioMRUAddrs& trialAddrs);

    JipMyHostID::ConstPtr mqMyHostID;
    JpiNode::Ptr mqNode;  // VITAL
    LinkStatusType mStatus = LINK_STATUS_DOWN;
    std::uint32_t mGenus;
    std::uint32_t mSPIin = 0;
    std::uint32_t mSPIout = 0;
    bool mSpiFiled = false;
    JioSack::QListPtr mqOutbSQ;
    bool mQueueFullLogged = false;
    std::shared_ptr<JpiHost> mqHost;
    JpiDefragMgr::Ptr mqDefragMgr;
    JscFsmTimer mFSMTimer;
    // The keys of the route published for other threads; none when empty.
    mutable const JipKeyVault* mRouteVault = nullptr;
    // Last: made after, and ended before, what it uses. Mutable: the sack
    // path tells a const link that the peer is alive.
    mutable JscLinkFSM mFSM;
};

}  // namespace jelvan
