#pragma once
// What an association state machine (JscLinkFSM) needs of the link that owns
// it, of that link's peer node and of the node's DHT registry: the link's
// operations by the names the link gives them. The packet interface's
// JpiLink implements it; the machine is a member of the link and keeps a
// reference to it (the link outlives its machine).
//
// Thread: every call comes from the machine on the association's thread
// ("PIF Facade"), synchronously inside the link's own call into the machine
// (postFsmEvent) or inside a timer callback of the association. None may call
// back into the machine synchronously: anything the link wants the machine
// to see later goes through JscLinkFSM::postFsmEvent from a fresh call.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "JioAddr.h"
#include "JioMRUAddrs.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JipPacket.h"

namespace jelvan {

class JscPuzzleJob;

class JscLinkIf {
public:
    // The link's kind (flags given when it is made).
    enum LinkGenus : std::uint32_t {
        LINK_ORDINARY = 0,
        LINK_SEED = 2,    // made by the router's seed linking: the I2 asks for DHT admission
        LINK_STATIC = 8,  // a buddy link: the association keeps retrying instead of giving up
    };
    using HITQList = std::list<JipHIT::ConstPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;

    virtual ~JscLinkIf() = default;

    // ---- the link ----
    virtual const JipMyHostID::ConstPtr& refMyHostIDPtr() const = 0;
    virtual const JipHIT::ConstPtr& refPeerHITPtr() const = 0;
    virtual std::uint32_t getGenus() const = 0;
    // The association's single timer: arm (replacing a pending wait) with
    // the interval and the retry count the JEvTimeout will carry; stop. Each
    // arming or stop advances the link's event number, and an expiry reaches
    // the machine only while its number is current (JscFsmTimer does this).
    virtual int setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount) = 0;
    virtual int stopFSMTimer() = 0;
    // Established: mark up, tell the node, send and drop the send queue.
    virtual void goUP() = 0;
    // Leaving established (the machine is still in state 7 when it calls).
    virtual void goDOWN() = 0;
    // Posts the link's removal to its thread (the machine is then in state 1).
    virtual void post2goDROP() = 0;
    // Empties the outbound send queue (the data of a peer that does not answer).
    virtual int clear_and_init_outbSQ() = 0;
    // Sends a HIP packet of the association: to every unexpired address of
    // trialAddrs, then on its ordinary way (its own address, the reply
    // route, or the node's sending).
    virtual void sendMsg4FSM(const JipPacket::ConstPtr& packet, JioMRUAddrs& trialAddrs) = 0;
    // Sends a HIP packet of the association to addr alone: no trial
    // addresses, no reply route, not the node's way.
    virtual void sendMsg4FSMTo(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) = 0;
    // Wraps an outbound HIP packet (an UPDATE) in a META sack of this
    // association (JioMeta::create(sender, receiver, packet, no link, no
    // address, lastHop)) and sends that sack as sendMsg4FSM does; false when
    // no sack could be made.
    virtual bool sendMetaMsg4FSM(const JipPacket::ConstPtr& packet, bool lastHop, JioMRUAddrs& trialAddrs) = 0;
    // Stores the link's inbound and outbound SPI and re-files the link in its
    // node's SPI list (JpiNode::refreshSPIinList with the previous inbound SPI).
    virtual void updateSPIs(std::uint32_t spiIn, std::uint32_t spiOut) = 0;
    // Runs a puzzle job away from the association's thread and posts
    // JevPuzzleSolved::create(job) back to this link's machine on the
    // association's thread (dropped when the link is gone by then). False
    // when the job cannot be queued.
    virtual bool post2solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job) = 0;

    // ---- the peer node ----
    // The DC proxy the peer announced (MY_DCPROXY); empty HIT pointer: none.
    virtual void setPeerDCProxyHIT(const JipHIT::ConstPtr& proxyHIT) = 0;
    // The own DC proxy HIT the node records for this peer, or empty.
    virtual JipHIT::ConstPtr refMyDCProxyHIT4Peer() const = 0;
    // Refreshes the peer's most-recently-used addresses with addr for lifetimeMs.
    virtual void refreshPeerAddr(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs) = 0;
    // Whether the peer's most-recently-used addresses hold an unexpired entry.
    virtual bool hasLivePeerAddress() const = 0;
    // The peer's protocol version from its DHT_JOIN.
    virtual void updateVerNos(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) = 0;

    // ---- the node's DHT registry (empty pointer: the node has none) ----
    virtual HITQListPtr getMyLeafSet() = 0;
    virtual HITQListPtr getPeerLeafSet(const JipHIT::ConstPtr& hit) = 0;

    // ---- the packet-interface facade ----
    // JfsPIF::post4gotConnError: reports a connection error to whoever registered for it.
    virtual int post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr& peerHIT,
                                  const JipHIT::ConstPtr& myHIT) = 0;
};

}  // namespace jelvan
