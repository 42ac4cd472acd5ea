/*
 * Turns packets, sacks, timer expiries and requests into events for one association's state
 * machine, and carries out what the machine then asks for through the node. The outbound queue
 * doubles as the switch between waiting and sending: while mqOutbSQ exists sacks are stored, and
 * goUP() removes it so that they pass straight on. A DATA sack sent that way may publish a route
 * for other threads. Since an event can change the state or the keys, each path that hands one to
 * the machine after its start checks that route afterwards.
 */
#include "JpiLink.h"

#include <sstream>

#include "JevApp.h"
#include "JioMeta.h"
#include "JioXportConstants.h"
#include "JpiHost.h"
#include "JpiNodeMgr.h"
#include "JpiSendRoutes.h"
#include "JprClock.h"
#include "JprLog.h"
#include "JscEventFactory.h"
#include "JscParams.h"
#include "JtvTypes.h"
#include "detail/JpiText.h"

namespace jelvan {

namespace {

// A received sack's event carries nothing: one event serves every sack of
// every link (held for good, so the machine may also queue it), instead of
// one made on the heap per received sack.
const JevRecvSack& recvSackEvent() {
    // The pointer is itself on the heap and never deleted, so no destructor at program exit can
    // take the event from a machine that still refers to it.
    static const JevRecvSack::IPtr* const event = new JevRecvSack::IPtr(JevRecvSack::create());
    return **event;
}

}  // namespace

JpiLink::Ptr JpiLink::create(const JipMyHostID::ConstPtr& myHostID, const JpiNode::Ptr& node, std::uint32_t genus,
                             const std::shared_ptr<JpiHost>& host) {
    JPR_FA(myHostID && node && host, "unable to create JpiLink Object.\n");
    // Key is private to the class, so outside code cannot name it to call the public constructor
    // that make_shared needs. Links are therefore made here, under the shared ownership that
    // shared_from_this() relies on.
    return std::make_shared<JpiLink>(Key(), myHostID, node, genus, host);
}

// The queue exists from the start, so sacks that arrive before the first goUP() wait in it. No
// shared pointer owns the link yet, so nothing run from here may call shared_from_this(); the
// machine is started later, by startFSM().
JpiLink::JpiLink(Key, const JipMyHostID::ConstPtr& myHostID, const JpiNode::Ptr& node, std::uint32_t genus,
                 const std::shared_ptr<JpiHost>& host)
    : mqMyHostID(myHostID),
      mqNode(node),
      mGenus(genus),
      mqOutbSQ(std::make_shared<JioSack::QList>()),
      mqHost(host),
      mqDefragMgr(JpiDefragMgr::create(node->refWorkThread(), node->refNodeMgr() ? node->refNodeMgr()->refInbSink()
                                                                                  : std::weak_ptr<JioInbSink>())),
      mFSMTimer(
          [wHost = std::weak_ptr<JpiHost>(host)](JasClock::Callback call) {
              // Weak, so the timer's maker does not keep the host alive; once the host is gone it
              // yields no timer.
              const std::shared_ptr<JpiHost> h = wHost.lock();
              return h ? h->makeTimer(std::move(call)) : JasClockTimer::Ptr();
          },
                [this](const JEvTimeout& ev) {
                    // Held across the event: nothing it does may free the link under it.
                    const Ptr keep = weak_from_this().lock();
                    // The lock fails once the link's last owner is gone, and the expiry is then
                    // ignored.
                    if (keep) {
                        mFSM.postFsmEvent(ev);
                        checkSendRoute();
                    }
                },
                myHostID->refHITPtr(), node->refHITPtr()),
      mFSM(*this, *host) {}

// The machine ends while the members its exit actions use still exist. No shared owner is left by
// now, so whatever those actions reach must do without shared_from_this(). The withdrawal after it
// catches a route still published, which would otherwise name a freed link as its owner; it does
// nothing if the route is already gone.
JpiLink::~JpiLink() {
    mFSM.terminateFsm();
    withdrawSendRoute();
}

void JpiLink::startFSM() { mFSM.start(); }

const JipHIT::ConstPtr& JpiLink::refMyHITPtr() const { return mqMyHostID->refHITPtr(); }

const JipHIT::ConstPtr& JpiLink::refPeerHITPtr() const { return mqNode->refHITPtr(); }

std::string JpiLink::hitsText() const { return "L:" + hitText(refMyHITPtr()) + ",R:" + hitText(refPeerHITPtr()); }

// The argument is a mask, not a bit position: with mGenus 5, switching off 4 leaves 1.
void JpiLink::setGenusBit(std::uint32_t bit, bool on) {
    if (on) {
        mGenus |= bit;
    } else {
        mGenus &= ~bit;
    }
}

// ---- events ------------------------------------------------------------------------

void JpiLink::postFsmEvent(const boost::statechart::event_base& event) const {
    // The machine has handled the event when this returns, so the check below sees the new state
    // and keys.
    mFSM.postFsmEvent(event);
    checkSendRoute();
}

void JpiLink::postFsmEvent(const JscLinkFSM::EventPtr& event) const {
    mFSM.postFsmEvent(event);
    checkSendRoute();
}

// The event lives only until the end of this statement, which is enough because it is handled
// within the call.
void JpiLink::closeFSM() const { postFsmEvent(*JevAppCLOSE::create()); }

int JpiLink::recvInbHipPacket(const JipPacket::ConstPtr& packet) {
    // Handling the event may release the last outside reference; this one keeps the link valid for
    // the lines after it.
    const Ptr keep = shared_from_this();
    postFsmEvent(JscEventFactory::createRecvEvent(packet));
    if (packet && packet->getParam(JtvTypes::FRAGGED_PKT)) {
        // Fragments travel in this association's own META sacks. A bare one
        // (from an address, or relayed by another peer) proves no sender: it
        // would let anyone fill this peer's reassembly and have the whole
        // taken as if it had come protected.
        const std::string source = packet->refSrcAddrPtr() ? addrText(packet->refSrcAddrPtr()) : hitText(refPeerHITPtr());
        JLOG_DROP(JLL_NOTICE, source, "drop FRAGGED_PKT for [%s] from %s: not inside the association", hitsText(),
                  source);
    }
    return 1;
}

// The order matters: the machine first learns of the protected packet, then its fragment goes to
// reassembly, and last comes the sign of life. The link is held across all three, as the first
// event may already lead to its release.
int JpiLink::recvSackedHipPacket(const JipPacket::ConstPtr& packet) {
    const Ptr keep = shared_from_this();
    postFsmEvent(*JevRecvSackedHipPkt::create(packet));
    check_TLV_FRAGGED_PKT(packet);
    postFsmEvent(recvSackEvent());
    return 1;
}

int JpiLink::check_TLV_FRAGGED_PKT(const JipPacket::ConstPtr& packet) {
    if (!mqDefragMgr || !packet) return 0;
    return mqDefragMgr->check_TLV_FRAGGED_PKT(packet, shared_from_this(), jprBootUs());
}

// Goes through the timer object rather than straight to the machine, so that an expiry with an
// outdated event number is dropped there.
void JpiLink::on_FSM_timeout(const JEvTimeout::IPtr& event) { mFSMTimer.onExpiry(event); }

// ---- the association timer ---------------------------------------------------------

int JpiLink::setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount) {
    return mFSMTimer.setNextFSMTimeout(ms, retryCount);
}

int JpiLink::stopFSMTimer() { return mFSMTimer.stopFSMTimer(); }

// ---- up, down, drop ------------------------------------------------------------------

void JpiLink::goUP() {
    // Status and node are updated before the queue is flushed, so the waiting sacks leave through
    // a node that already counts this link as up.
    mStatus = LINK_STATUS_UP;
    mqNode->linkUp(*this);
    send_and_reset_outbSQ();
}

void JpiLink::goDOWN() {
    mStatus = LINK_STATUS_DOWN;
    mqNode->linkDown(*this);
    // The machine has to be still in JstEstablished here: this call belongs to leaving that state,
    // not to a later one.
    JPR_FA(mFSM.getState() == JscLinkFSM::FSM_STATE_JstEstablished,
           "FSM should callLinkDOWN() at dtor of JstEstablished(%d).\n", mFSM.getState());
    // Puts a queue back in place, so sacks from now on wait for the next goUP().
    clear_and_init_outbSQ();
}

void JpiLink::post2goDROP() {
    const std::weak_ptr<JpiLink> weak = weak_from_this();
    // Posted rather than done at once: the machine asks for this while handling an event, and
    // removing the link there could destroy the machine under its own call.
    mqNode->refWorkThread()->post([weak] { go_DROP(weak); });
}

void JpiLink::go_DROP(const std::weak_ptr<JpiLink>& weakLink) {
    const Ptr link = weakLink.lock();
    if (!link) {
        JLOG_DEBUG("Link is freed");
        return;
    }
    JPR_FA(link->mFSM.getState() == JscLinkFSM::FSM_STATE_JstDelete,
           "non-sticky FSM do callLinkDROP() only at JstDelete (%d).\n", link->mFSM.getState());
    // Link and node are both held until the return, so neither can vanish inside removeLink().
    const JpiNode::Ptr node = link->mqNode;
    node->removeLink(*link);
}

// ---- the send queue ----------------------------------------------------------------------

int JpiLink::xmitOutbSack(const JioSack::ConstPtr& sack) {
    // Gives -1 for a null sack, 0 for a queued one, and otherwise the node's own result.
    if (!sack) return -1;
    if (mqOutbSQ) {
        // A full queue loses its oldest sack for the new one, so its size stays at
        // kLinkOutbQueueMax. The notice appears once, until the queue is flushed or cleared.
        if (mqOutbSQ->size() >= kLinkOutbQueueMax) {
            mqOutbSQ->pop_front();
            if (!mQueueFullLogged) {
                JLOG_NOTICE("send queue of link [%s] is full (%d): oldest sacks dropped", hitsText(),
                            static_cast<int>(kLinkOutbQueueMax));
                mQueueFullLogged = true;
            }
        }
        mqOutbSQ->push_back(sack);
        return 0;
    }
    sack->rebindLink(shared_from_this());
    // Other subtypes leave a published route as it is; only DATA sacks publish or withdraw one
    // below.
    if (sack->getSubType() != kJioSubTypeData) return mqNode->asyncSendMsg(sack);
    JioAddr::Ptr via;
    const int sent = mqNode->asyncSendSack(sack, via);
    // The node fills in the address when the sack went straight there. Without one, an earlier
    // route no longer matches the way in use and is taken back.
    if (via) {
        publishSendRoute(*via);
    } else {
        withdrawSendRoute();
    }
    return sent;
}

// A route needs all of these at once: no queue, keys, the established state, an open UDP gate and
// an address that converts to a UDP destination. If one is missing, any older route is withdrawn
// instead of being left behind.
void JpiLink::publishSendRoute(const JioAddr& via) {
    const JipKeyVault::Ptr& vault = mFSM.refKeyVaultPtr();
    const std::shared_ptr<JpiNodeMgr> mgr = mqNode->refNodeMgr();
    JpiSendRoutes::Route route;
    route.gate = mgr && mgr->refServices().udpGate ? mgr->refServices().udpGate() : JioUdpGate::Ptr();
    if (mqOutbSQ || !vault || mFSM.getState() != JscLinkFSM::FSM_STATE_JstEstablished || !route.gate ||
        !route.gate->isOpen() || !JpiSendRoutes::udpDestination(via, route.dst)) {
        withdrawSendRoute();
        return;
    }
    route.vault = vault;
    route.peerReassembles = JioSack::peerReassembles(getPeerVerMinor());
    // Boot time is in microseconds and the lease in milliseconds: at 5000000 us the lease ends at
    // 5000 + kSendRouteLeaseMs.
    route.leaseEndMs = jprBootUs() / 1000 + kSendRouteLeaseMs;
    route.owner = this;
    JpiSendRoutes::instance().publish(*refMyHITPtr(), *refPeerHITPtr(), route);
    // Kept only to compare with the machine's current vault, never dereferenced. Being non-null
    // also marks that this link has published a route.
    mRouteVault = vault.get();
}

void JpiLink::renewSendRoute() {
    if (mRouteVault == nullptr) return;
    const JioAddr::Ptr latest = mqNode->latestAddr();
    if (!latest) {
        withdrawSendRoute();
        return;
    }
    // Goes through all the conditions again, so a renewal cannot extend a route whose state or
    // keys have changed.
    publishSendRoute(*latest);
}

void JpiLink::checkSendRoute() const {
    if (mRouteVault == nullptr) return;
    // Comparing the vault pointers catches new keys even when the state is still established.
    if (mqOutbSQ || mFSM.getState() != JscLinkFSM::FSM_STATE_JstEstablished ||
        mFSM.refKeyVaultPtr().get() != mRouteVault) {
        withdrawSendRoute();
    }
}

void JpiLink::withdrawSendRoute() const {
    if (mRouteVault == nullptr) return;
    // Cleared first, which makes a repeated withdrawal a no-op. The owner passed below is the one
    // recorded when publishing.
    mRouteVault = nullptr;
    JpiSendRoutes::instance().withdraw(*refMyHITPtr(), *refPeerHITPtr(), this);
}

void JpiLink::peerHeardAt(const JioAddr& addr) const {
    if (mRouteVault == nullptr) return;
    // mRouteVault stays set even if the route is removed here, so renewSendRoute() can still
    // publish one to the new address.
    JpiSendRoutes::instance().withdrawUnlessTo(*refMyHITPtr(), *refPeerHITPtr(), this, addr);
}

int JpiLink::send_and_reset_outbSQ() {
    JioSack::QListPtr queue;
    // The swap comes before any sending: the loop then walks a list nobody else can change, and a
    // sack handed to xmitOutbSack() meanwhile is sent, not queued. A second call finds no queue
    // and returns 0.
    queue.swap(mqOutbSQ);
    mQueueFullLogged = false;
    if (!queue) return 0;
    int sent = 0;
    const JioLinkIf::ConstPtr self = shared_from_this();
    for (const JioSack::ConstPtr& sack : *queue) {
        sack->rebindLink(self);
        // A sack that fails is not queued again, only left out of the count: of three sacks with
        // one failure the result is 2.
        if (mqNode->asyncSendMsg(sack) >= 0) ++sent;
    }
    return sent;
}

int JpiLink::clear_and_init_outbSQ() {
    // Withdrawn before the queue is back, so other threads stop sending directly while this link's
    // sacks have to wait.
    withdrawSendRoute();
    if (mqOutbSQ) {
        mqOutbSQ->clear();
    } else {
        mqOutbSQ = std::make_shared<JioSack::QList>();
    }
    mQueueFullLogged = false;
    return 0;
}

// ---- sending for the machine -----------------------------------------------------------

void JpiLink::sendMsg(const JioMsg::ConstPtr& msg, const JioAddr::Ptr& ownAddr, JioMRUAddrs& trialAddrs) {
    const std::shared_ptr<JpiNodeMgr> mgr = mqNode->refNodeMgr();
    // Points into the manager's services, so mgr must stay held for as long as xmit is used.
    const auto* xmit = mgr && mgr->refServices().xmit ? &mgr->refServices().xmit : nullptr;
    // Where the trial addresses took it; the node's own way does not send it there again.
    std::vector<JioAddr::Ptr> sentTo;
    if (xmit) {
        trialAddrs.foreach_NonExpired([&](const JioAddr::Ptr& a) {
            const MruaFuncRetType r = (*xmit)(a, msg);
            // Only addresses that really took the message are noted; the result goes back to the
            // list, which sees how each address fared.
            if (r == MRUA_SENT) sentTo.push_back(a);
            return r;
        });
    }
    // A given address is final: whether or not the send works, neither the reply route nor the
    // node's way is tried after it.
    if (ownAddr) {
        const MruaFuncRetType r = xmit ? (*xmit)(ownAddr, msg) : MRUA_NO_ANSWER;
        if (r != MRUA_SENT) {
            JLOG_NOTICE("<S:%s,D:%s,%d> unable to send via hardcoded addr: %s.\n", hitText(msg->refSndrHITPtr()),
                        hitText(msg->refRcvrHITPtr()), msg->getSubType(), addrText(ownAddr));
        }
        return;
    }
    // The subtype check is what makes the cast valid. A META message skips the reply route and
    // goes on to the node.
    if (msg->getSubType() == kJioSubTypeHipPacket &&
        check_and_send_per_ReplyRoute(std::static_pointer_cast<const JipPacket>(msg))) {
        return;
    }
    mqNode->asyncSendMsg(msg, sentTo);
}

void JpiLink::sendMsg4FSM(const JipPacket::ConstPtr& packet, JioMRUAddrs& trialAddrs) {
    if (!packet) return;
    sendMsg(packet, JioAddr::Ptr(), trialAddrs);
}

void JpiLink::sendMsg4FSMTo(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) {
    if (!packet || !addr) return;
    JioMRUAddrs none;
    sendMsg(packet, addr, none);
}

// False means the META message could not be made; true says only that it was handed on, not that
// it was sent.
bool JpiLink::sendMetaMsg4FSM(const JipPacket::ConstPtr& packet, bool lastHop, JioMRUAddrs& trialAddrs) {
    const JioMeta::Ptr meta =
        JioMeta::create(refMyHITPtr(), refPeerHITPtr(), packet, JioLinkIf::ConstPtr(), JioAddr::Ptr(), lastHop);
    if (!meta) return false;
    meta->rebindLink(shared_from_this());
    sendMsg(meta, meta->refPeerAddrPtr(), trialAddrs);
    return true;
}

bool JpiLink::check_and_send_per_ReplyRoute(const JipPacket::ConstPtr& packet) {
    const std::shared_ptr<JpiNodeMgr> mgr = mqNode->refNodeMgr();
    const JscLinkFSM::HITQListPtr& route = mFSM.refReplyRoutePtr();
    // False makes sendMsg() fall back to the node's own way.
    if (!mgr || !route || route->empty()) return false;
    return mgr->refJcmp().sendPerReplyRoute(route, packet);
}

int JpiLink::updateMyDcProxy() {
    const auto params = std::make_shared<JscLinkFSM::TlvQList>();
    const JtvValueBase::Ptr proxy = JscParams::createMY_DCPROXY(mqNode->refMyDCProxyHITPtr());
    if (!proxy) {
        JLOG_WARNING("unable to create MY_DCPROXY TLV object.\n");
        return -1;
    }
    params->push_back(proxy);
    mFSM.handleAddrChange(params);
    // handleAddrChange() does not pass through postFsmEvent(), so the route check is made here.
    checkSendRoute();
    return 1;
}

// ---- what the machine asks of the link and its node ------------------------------------

void JpiLink::updateSPIs(std::uint32_t spiIn, std::uint32_t spiOut) {
    // The previous inbound SPI counts only if the link was filed under it, else 0 is passed. Filed
    // under 7 and changing to 9, the node gets 7 as the old value and reads 9 from the link, which
    // is why the members are set first.
    const std::uint32_t old = mSpiFiled ? mSPIin : 0;
    mSPIin = spiIn;
    mSPIout = spiOut;
    mqNode->refreshSPIinList(*this, old);
}

bool JpiLink::post2solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job) {
    const std::weak_ptr<JpiLink> weak = weak_from_this();
    // Runs on the node's work thread. The captured job keeps the result alive until the event is
    // made, while the link is held weakly so a search does not prolong its life.
    return mqHost->solvePuzzle(job, mqNode->refWorkThread(), [weak, job] {
        // The link may have gone while the search ran.
        if (const Ptr link = weak.lock()) link->postFsmEvent(*JevPuzzleSolved::create(job));
    });
}

void JpiLink::setPeerDCProxyHIT(const JipHIT::ConstPtr& proxyHIT) { mqNode->setPeerDCProxyHIT(proxyHIT); }

JipHIT::ConstPtr JpiLink::refMyDCProxyHIT4Peer() const { return mqNode->refMyDCProxyHITPtr(); }

void JpiLink::refreshPeerAddr(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs) {
    mqNode->refreshAddr(addr, lifetimeMs);
}

bool JpiLink::hasLivePeerAddress() const { return mqNode->isDCNode(); }

void JpiLink::updateVerNos(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
    mqNode->updateVerNos(major, minor, patch);
}

// With a registry the answer is a list, empty while no member is up (a
// node whose peers are all clients); only a missing registry gives none.
JscLinkIf::HITQListPtr JpiLink::getMyLeafSet() {
    const std::shared_ptr<JdhDHT> dht = mqNode->refDhtPtr();
    if (!dht) return HITQListPtr();
    const HITQListPtr leafSet = dht->getMyLeafSet(*refMyHITPtr());
    return leafSet ? leafSet : std::make_shared<HITQListPtr::element_type>();
}

// Here a null HIT gives no list either, while a known registry without an answer gives an empty
// one.
JscLinkIf::HITQListPtr JpiLink::getPeerLeafSet(const JipHIT::ConstPtr& hit) {
    const std::shared_ptr<JdhDHT> dht = mqNode->refDhtPtr();
    if (!dht || !hit) return HITQListPtr();
    const HITQListPtr leafSet = dht->getPeerLeafSet(*hit, *refMyHITPtr());
    return leafSet ? leafSet : std::make_shared<HITQListPtr::element_type>();
}

int JpiLink::post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr& peerHIT,
                               const JipHIT::ConstPtr& myHIT) {
    const std::shared_ptr<JpiNodeMgr> mgr = mqNode->refNodeMgr();
    // Without a manager or a connError service the report is dropped and 0 returned.
    if (!mgr || !mgr->refServices().connError) return 0;
    return mgr->refServices().connError(status, text, peerHIT, myHIT);
}

// ---- the sacks' link -----------------------------------------------------------------

std::uint8_t JpiLink::getPeerVerMinor() const { return mqNode->refVerNos()[1]; }

int JpiLink::recvSackFromPeer() const {
    // The same event that ends recvSackedHipPacket(). The call is const, so it relies on mFSM
    // being mutable.
    postFsmEvent(recvSackEvent());
    return 1;
}

// This overload brings no lifetime of its own and uses the node's default.
void JpiLink::refreshPeerAddr(const JioAddr::Ptr& addr) const { mqNode->refreshAddr(addr, kNodeAddrLifetimeMs); }

// ---- dump ------------------------------------------------------------------------------

void JpiLink::toStream(std::ostream& os) const {
    // The last figure is 0 both for an empty queue and for none; hasQueue() tells them apart.
    os << "\tLink:Me " << hitText(refMyHITPtr()) << " SPI(i/o):" << mSPIin << "/" << mSPIout
       << ",g/M/S/Q:" << mGenus << "/" << mFSM.getState() << "/" << mStatus << "/" << queuedSacks() << "\n";
}

std::string JpiLink::to_string(const JpiLink& link) {
    std::ostringstream os;
    link.toStream(os);
    return os.str();
}

}  // namespace jelvan
