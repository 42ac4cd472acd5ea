#include "JpiRouter.h"

#include <exception>

#include "JcmAnswerLimiter.h"
#include "JdhKadstry.h"
#include "JevApp.h"
#include "JioXportConstants.h"
#include "JpiLink.h"
#include "detail/JpiDhtSignals.h"
#include "detail/JpiOverlayRelay.h"
#include "JprClock.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JscEventFactory.h"
#include "JscResponder.h"
#include "JtvTypes.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "detail/JpiText.h"

namespace jelvan {

namespace {

bool isOwn(const JipHIT::ConstPtr& hit) { return hit && JipMyHostID::find(hit); }

// Whom a line about a dropped packet counts against: the address it came
// from, else its sender.
std::string dropSource(const JipPacket::ConstPtr& p) {
    return p->refSrcAddrPtr() ? addrText(p->refSrcAddrPtr()) : hitText(p->refSndrHITPtr());
}

std::uint32_t firstWord(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The HITs a REPLY_ROUTE names (a 4-byte head, then 16-byte HITs) and its first.
std::size_t replyRouteHITs(const JipPacket& p, JipHIT::ConstPtr& first) {
    const auto route = p.getParam(JtvTypes::REPLY_ROUTE);
    if (!route) return 0;
    const std::size_t len = route->tlvLength();
    if (len < 4 + JipHIT::kBytes) return 0;
    first = JipHIT::create(route->buf() + 4 + 4);
    return (len - 4) / JipHIT::kBytes;
}

}  // namespace

template <class S, class F>
void JpiRouter::dropOnThrow(const S& source, const char* what, F&& handle) {
    try {
        handle();
    } catch (const std::exception& e) {
        // Nothing a peer sends may end the PIF thread.
        const std::string from = source();
        JLOG_DROP(JLL_WARNING, from, "%s from %s dropped: %s", what, from, e.what());
    } catch (...) {
        const std::string from = source();
        JLOG_DROP(JLL_WARNING, from, "%s from %s dropped: unknown exception", what, from);
    }
}

JpiRouter::Ptr JpiRouter::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                                 const JpiServices& services, const std::shared_ptr<JpiHost>& host) {
    JPR_FA(thread!=0, "no work thread for the router");
    std::shared_ptr<JpiHost> h = host ? host : std::make_shared<JpiHost>(thread);
    Ptr router = std::make_shared<JpiRouter>(Key(), thread, channel, services, h);
    router->mqNodeMgr->setInbSink(router);
    if (!router->init_DHT()) {
        JLOG_RETURN_ERROR("error initializing DHT objects");
        return Ptr();
    }
    JpiOverlayRelay::install(router);
    return router;
}

JpiRouter::JpiRouter(Key, const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                     const JpiServices& services, const std::shared_ptr<JpiHost>& host)
    : mqThread(thread),
      mqChannel(channel),
      mServices(services),
      mqHost(host),
      mqNodeMgr(JpiNodeMgr::create(thread, host, services)),
      mqJcmp(std::make_shared<JpiNoJcmp>()),
      mqRelay(std::make_shared<JpiNoRelay>()),
      mqR1Answers(std::make_unique<JcmAnswerLimiter>(JcmAnswerLimiter::Limits{
          kR1AnswerBurst, kR1AnswerEveryUs, kR1AnswerSlots, kR1AnswerAllBurst, kR1AnswerAllEveryUs})) {
    JPR_FA(mqNodeMgr!=0, "unable to create Node Manager");
    mqNodeMgr->setRelay(mqRelay);
    mqNodeMgr->setJcmp(mqJcmp);
}

JpiRouter::~JpiRouter() {
    if (mqNodeMgr) mqNodeMgr->closeAllNodes();
    mqTaskMgr.reset();
    // The registry ends last of the three owners, outside any assignment:
    // the nodes it lets go read the manager's (then empty) pointer to it.
    std::shared_ptr<JdhDHT> dht;
    dht.swap(mqDHT);
    if (mqNodeMgr) mqNodeMgr->setDHT(std::shared_ptr<JdhDHT>());
    dht.reset();
    mqNodeMgr.reset();
    mqChannel.reset();
}

bool JpiRouter::init_DHT() {
    JPR_FA(mqDHT==0, "duplicated init_DHT() calls.");
    const auto signals = std::make_shared<JpiDhtSignals>(mServices.setPifState, mServices.joinSignal);
    mqDHT = JdhKadstry::create(mqThread, mqNodeMgr, signals);
    if (!mqDHT) {
        JLOG_RETURN_ERROR("unable to allocate Kadstry DHT implementation.");
        return false;
    }
    mqTaskMgr = JdbTaskMgr::create(mqDHT, mqChannel, mqThread);
    if (!mqTaskMgr) {
        JLOG_RETURN_ERROR("unable to initialize Jdb TaskMgr subsystem.");
        return false;
    }
    return true;
}

void JpiRouter::setRelay(const std::shared_ptr<JpiRelayIf>& relay) {
    mqRelay = relay ? relay : std::make_shared<JpiNoRelay>();
    mqNodeMgr->setRelay(mqRelay);
}

void JpiRouter::setJcmp(const std::shared_ptr<JpiJcmpIf>& jcmp) {
    mqJcmp = jcmp ? jcmp : std::make_shared<JpiNoJcmp>();
    mqNodeMgr->setJcmp(mqJcmp);
}

std::string JpiRouter::addrPtr_to_string(const JioAddr::Ptr& addr) { return addrText(addr); }

// ---- inbound -----------------------------------------------------------------------------

void JpiRouter::handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) {
    if (!buffer || length < kJioMinMsgBytes || length > kJioMaxMsgBytes || length > buffer->size()) {
        JLOG_DROP(JLL_WARNING, addrText(source), "bad packet size: %d (src=%s)", buffer ? static_cast<int>(length) : -1, addrText(source));
        return;
    }
    // Lines about this message's drop written deeper down (the packet
    // parser, the cipher, the association) name where it came from.
    const JprDropSource scope(
        [](const void* addr) { return addr ? static_cast<const JioAddr*>(addr)->toString() : std::string(); },
        source.get());
    dropOnThrow([&] { return addrText(source); }, "inbound message", [&] {
        std::uint8_t* const data = buffer->data();
        const std::uint32_t w = firstWord(data);
        if (w == kFirstWordHipPacket) {
            mInbMemo.clear();
            const JipPacket::Ptr packet = JipPacket::parseIntBuf(buffer, source, data + 4, length - 4);
            if (!packet) {
                JLOG_DROP(JLL_DEBUG, addrText(source), "malformed inbound packet from %s; drop it!", addrText(source));
                return;
            }
            handle_input_HipPkt(packet);
        } else if ((w & kJioMetaSpiBit) == 0) {
            // Within a receive batch, a run of one link's DATA sacks tells the link once.
            const auto sack = mqNodeMgr->decryptAndCreateInbSack<JioData>(source, buffer, data, length,
                                                                          mInBatchMemo ? &mInbMemo : nullptr);
            if (!sack) {
                // A link that has the SPI said why it refused (ICV, replay, size).
                if (!mqNodeMgr->findLinkBySpiIn(w)) {
                    JLOG_DROP(JLL_DEBUG, addrText(source),
                              "unable to create DATA msg for inbound stream. (Link w/ SPI 0x%08x does not exist, src=%s).",
                              w, addrText(source));
                }
                return;
            }
            deliverInbData(sack);
        } else {
            mInbMemo.clear();
            const auto meta = mqNodeMgr->decryptAndCreateInbSack<JioMeta>(source, buffer, data, length);
            if (!meta) {
                JLOG_DROP(JLL_DEBUG, addrText(source), "drop inbound META msg (SPI:0x%08x)", w);
                return;
            }
            handle_inb_Meta(meta);
        }
    });
}

int JpiRouter::recvDefraggedData(const std::shared_ptr<const JioData>& data) {
    deliverInbData(data);
    return 0;
}

int JpiRouter::recvDefraggedMeta(const std::shared_ptr<const JioMeta>& meta) {
    if (mServices.postDefraggedMeta) return mServices.postDefraggedMeta(meta);
    recvReassembledMeta(meta);
    return 0;
}

int JpiRouter::recvDefraggedPkt(const JipPacket::ConstPtr& packet) {
    if (mServices.postDefraggedPkt) return mServices.postDefraggedPkt(packet);
    recvReassembledPkt(packet);
    return 0;
}

void JpiRouter::recvReassembledMeta(const JioMeta::ConstPtr& meta) {
    if (!meta) {
        JLOG_RETURN_ERROR("NULL inbound meta message detected");
        return;
    }
    const std::string source = hitText(meta->refSndrHITPtr());
    if (!meta->refLinkPtr()) {
        // Its fragments came from no association: nothing vouches for it.
        JLOG_DROP(JLL_NOTICE, source, "reassembled META msg from %s dropped: not inside an association", source);
        return;
    }
    dropOnThrow([&] { return source; }, "reassembled META msg", [&] { handle_inb_Meta(meta); });
}

void JpiRouter::recvReassembledPkt(const JipPacket::ConstPtr& packet) {
    if (!packet) {
        JLOG_RETURN_ERROR("NULL packet detected");
        return;
    }
    dropOnThrow([&] { return dropSource(packet); }, "reassembled packet", [&] { handle_input_HipPkt(packet); });
}

void JpiRouter::sendPostedStateless(const JipPacket::ConstPtr& packet) {
    if (!packet) {
        JLOG_RETURN_ERROR("NULL packet detected");
        return;
    }
    dropOnThrow([&] { return hitText(packet->refRcvrHITPtr()); }, "stateless packet",
                [&] { routeStatelessLocalOutbHipPkt(packet, JioAddr::Ptr()); });
}

void JpiRouter::beginInbBatch() {
    mInBatch = static_cast<bool>(mServices.inbFrames);
    mInBatchMemo = true;
    mInbMemo.clear();
}

void JpiRouter::endInbBatch() {
    mInBatch = false;
    mInBatchMemo = false;
    mInbMemo.clear();
    mRunSndr = mRunRcvr = nullptr;
    if (mInbFrames.empty()) return;
    mServices.inbFrames(mInbFrames);
    // What the callee left is released here; the capacity stays for the next batch.
    mInbFrames.clear();
}

void JpiRouter::deliverInbData(const std::shared_ptr<const JioData>& data) {
    if (!data) return;
    if (mInBatch) {
        // The sack itself ends on this thread; only its frame goes over.
        const JipHIT* const sndr = data->refSndrHITPtr().get();
        const JipHIT* const rcvr = data->refRcvrHITPtr().get();
        const bool runStart = mInbFrames.empty() || sndr != mRunSndr || rcvr != mRunRcvr;
        mRunSndr = sndr;
        mRunRcvr = rcvr;
        mInbFrames.push_back(JioInbFrame::of(*data, runStart));
        return;
    }
    if (mServices.inbData) {
        mServices.inbData(data);
        return;
    }
    JLOG_DROP(JLL_DEBUG, hitText(data->refSndrHITPtr()), "no virtual interface: DATA sack from %s dropped",
              hitText(data->refSndrHITPtr()));
}

void JpiRouter::handle_input_HipPkt(const JipPacket::ConstPtr& packet) {
    const JipMyHostID::ConstPtr me = JipMyHostID::find(packet->refRcvrHITPtr());
    if (!me) {
        JLOG_DROP(JLL_NOTICE, dropSource(packet), "drop orphaned inbound packet (%d, S:%s,D:%s).",
                  static_cast<int>(packet->getPktType()), hitText(packet->refSndrHITPtr()),
                  hitText(packet->refRcvrHITPtr()));
        return;
    }
    switch (packet->getPktType()) {
        case JipPacket::pktype_JDB_EVENT:
        case JipPacket::pktype_JDB_WRITETHRU:
        case JipPacket::pktype_JDB_SAVE:
        case JipPacket::pktype_JDB_LOAD:
            handleInbJdb(packet, me);
            return;
        case JipPacket::pktype_JCMP_QUERY:
            mqJcmp->handleInbJcmpQuery(packet);
            return;
        case JipPacket::pktype_JCMP_ERROR:
            mqJcmp->handleInbJcmpError(packet);
            return;
        case JipPacket::pktype_I1:
            answerI1(packet, me);
            return;
        default:
            break;
    }
    const int r = mqNodeMgr->routeInputHipPacket(packet);
    if (r < 0) {
        JLOG_DROP(JLL_DEBUG, dropSource(packet), "input packet dropped (%d).", r);
        return;
    }
    check_TLV_RELAYED(packet);
    check_TLV_PEERS(packet);
}

void JpiRouter::handleInbJdb(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me) {
    const int type = packet->getPktType();
    if (packet->refSrcAddrPtr()) {
        // Storing peers and their requesters talk inside associations (META
        // sacks, hop by hop through the overlay's relays); a bare packet came
        // from an address that proves nothing, whoever it claims to be.
        std::size_t before = 0;
        if (mBareJdbLog.admit(jprBootUs() / 1000, before)) {
            if (before) JLOG_NOTICE("%d more JDB packets from outside any association dropped", static_cast<int>(before));
            JLOG_NOTICE("drop JDB packet %s from %s: not inside an association", pktText(packet),
                        addrText(packet->refSrcAddrPtr()));
        }
        return;
    }
    try {
        if (mJdbHook && mJdbHook(packet, me)) return;
        if (!mqTaskMgr) return;
        if (type == JipPacket::pktype_JDB_EVENT || type == JipPacket::pktype_JDB_WRITETHRU) {
            mqTaskMgr->handleInbHewPkt(packet, me);
        } else {
            mqTaskMgr->handleInbJdbPkt(packet, me);
        }
    } catch (const std::exception& e) {
        // Reassembled and relayed packets come from posted jobs, outside the
        // wire's entry: no peer's packet may end the thread from there either.
        JLOG_DROP(JLL_WARNING, dropSource(packet), "JDB packet %s dropped: %s", pktText(packet), e.what());
    }
}

void JpiRouter::answerI1(const JipPacket::ConstPtr& i1, const JipMyHostID::ConstPtr& me) {
    if (!i1->refSndrHITPtr() || i1->refSndrHITPtr()->isZero()) return;
    const JioAddr::Ptr& from = i1->refSrcAddrPtr();
    if (from && from->type() == kJioTypeUdp) {
        // Its source proves nothing: the R1 draws on the budget of answers
        // to unverified addresses, before it is made.
        const std::int64_t now = mServices.bootUs ? mServices.bootUs() : static_cast<std::int64_t>(jprBootUs());
        if (!mqR1Answers->allow(from->getAddress(), now)) {
            JLOG_DROP(JLL_DEBUG, addrText(from), "R1 to %s withheld: more I1s than the rate of an unverified address",
                      addrText(from));
            return;
        }
    }
    const JipR1CacheSet::ConstPtr caches = mqHost->refR1CacheSet(*me);
    if (!caches) return;
    // The harder puzzle while full I2 checks are short, or to a source that ran out of its own.
    JipPacket::Ptr r1 = JscResponder::answerI1(*caches, *i1, mqHost->monoUs(), JscResponder::IsOwnHIT(),
                                               mqHost->puzzleKFor(*i1));
    if (!r1) return;
    const JioAddr::Ptr& src = i1->refSrcAddrPtr();
    if (src) {
        // The initiator learns the address under which we saw it (none over TCP).
        const auto lasthop = JtvVal_LASTHOP_DSTADDR::createByJioAddr(src);
        if (!lasthop || !r1->appendParam(lasthop)) return;
    } else {
        JipHIT::ConstPtr first;
        if (replyRouteHITs(*i1, first) > 0) {
            const JipPacket::Ptr wrapped = mqRelay->wrapR1ForReplyRoute(r1, *i1);
            if (!wrapped) {
                JLOG_DROP_RETURN_ERROR(dropSource(i1), "unable to create relayed R1 via %s..etc.", hitText(first));
                return;
            }
            r1 = wrapped;
        }
    }
    routeStatelessLocalOutbHipPkt(r1, src);
}

int JpiRouter::handle_inb_Meta(const JioMeta::ConstPtr& meta) {
    if (!meta) {
        JLOG_RETURN_ERROR("NULL inbound meta message detected");
        return -1;
    }
    const JipPacket::ConstPtr& inner = meta->refHipPktPtr();
    if (!inner) {
        JLOG_DROP(JLL_ERROR, hitText(meta->refSndrHITPtr()), "malformed Hip Packet inside META msg.");
        return -1;
    }
    if (!inner->refRcvrHITPtr()) {
        JLOG_DROP(JLL_ERROR, hitText(meta->refSndrHITPtr()), "malformed Hip Receiver HIT: NULL.");
        return -1;
    }
    const auto link = std::dynamic_pointer_cast<const JpiLink>(meta->refLinkPtr());
    if (!isOwn(inner->refRcvrHITPtr())) {
        if (link) link->recvSackFromPeer();
        if (offerTransitJdb(inner, link)) return 1;
        mqRelay->routeInb2OutbMeta(meta);
        return 0;
    }
    check_TLV_LASTHOP_DSTADDR(inner);
    // A packet of this very association came protected by it: the machine
    // believes it as such (UPDATE is accepted only so).
    const int type = inner->getPktType();
    const bool assocType = type != JipPacket::pktype_I1 && type != JipPacket::pktype_JCMP_QUERY &&
                           type != JipPacket::pktype_JCMP_ERROR && type != JipPacket::pktype_JDB_SAVE &&
                           type != JipPacket::pktype_JDB_LOAD && type != JipPacket::pktype_JDB_EVENT &&
                           type != JipPacket::pktype_JDB_WRITETHRU;
    if (link && assocType && inner->refSndrHITPtr() && *inner->refSndrHITPtr() == *link->refPeerHITPtr() &&
        *inner->refRcvrHITPtr() == *link->refMyHITPtr()) {
        std::const_pointer_cast<JpiLink>(link)->recvSackedHipPacket(inner);
        if (type == JipPacket::pktype_META) check_TLV_RELAYED(inner);
        return 1;
    }
    if (type == JipPacket::pktype_META && link) {
        // Relayed content nested for a route passes hosts that have no
        // association with the layer's sender: the sack that brought it
        // verified on its link, which is what lets it go on.
        if (mqNodeMgr->routeInputHipPacket(inner) < 0) {
            JLOG_DROP(JLL_DEBUG, hitText(meta->refSndrHITPtr()), "no association for relay layer %s", pktText(inner));
        }
        check_TLV_RELAYED(inner);
        link->recvSackFromPeer();
        return 1;
    }
    handle_input_HipPkt(inner);
    // The sack verified on its link: that peer is alive, whoever sent the inner packet.
    if (link) link->recvSackFromPeer();
    return 1;
}

bool JpiRouter::offerTransitJdb(const JipPacket::ConstPtr& inner, const std::shared_ptr<const JpiLink>& link) {
    const int type = inner->getPktType();
    if (!mJdbHook || (type != JipPacket::pktype_JDB_SAVE && type != JipPacket::pktype_JDB_LOAD)) return false;
    // Saves and loads travel toward the HIT of a key, never an identity's:
    // a storing peer on this host takes them here, before relaying would.
    JipHIT::ConstPtr myHIT = link ? link->refMyHITPtr() : JipHIT::ConstPtr();
    if (!myHIT && mqDHT) myHIT = mqDHT->refXClosestMyHITPtr(*inner->refRcvrHITPtr());
    const JipMyHostID::ConstPtr me = myHIT ? JipMyHostID::find(myHIT) : JipMyHostID::ConstPtr();
    return me && mJdbHook(inner, me);
}

int JpiRouter::check_TLV_LASTHOP_DSTADDR(const JipPacket::ConstPtr& packet) {
    const auto lasthop = packet->getParam(JtvTypes::LASTHOP_DSTADDR);
    if (!lasthop) return 0;
    if (const JioAddr::Ptr addr = lasthop->getJioAddr()) JprConfig::updateMyPhyAddrs(addr);
    return 1;
}

int JpiRouter::check_TLV_RELAYED(const JipPacket::ConstPtr& packet) {
    if (!packet->getParam(JtvTypes::RELAYED)) return 0;
    return mqRelay->checkRelayed(packet);
}

int JpiRouter::check_TLV_PEERS(const JipPacket::ConstPtr& packet) {
    const auto peers = packet->getParam(JtvTypes::PEERS);
    if (!peers) return 0;
    const JtvVal_PEERS::HITQListPtr hits = peers->getHITQListPtr();
    if (!hits) {
        JLOG_DROP(JLL_NOTICE, dropSource(packet), "parse error: no PEER info.");
        return 0;
    }
    int count = 0;
    for (const JipHIT::ConstPtr& hit : *hits) {
        if (!hit || isOwn(hit) || mqNodeMgr->hasNode(*hit)) continue;
        const JipHIT::ConstPtr& nominator = mqDHT ? mqDHT->refNominator(*hit) : JipHIT::srefNullPtr2Const();
        const JipMyHostID::ConstPtr me = nominator ? JipMyHostID::find(nominator) : JipMyHostID::ConstPtr();
        if (!me) continue;
        ++count;
        if (!mqNodeMgr->createNode(hit, me, kNodeFlagPeers, JipPacket::ConstPtr(), JpiNode::AddrList())) {
            JLOG_DROP(JLL_WARNING, dropSource(packet), "peer info not found: %s", hitText(hit));
        }
    }
    return count;
}

// ---- outbound -----------------------------------------------------------------------------

int JpiRouter::routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) {
    if (!packet) return -1;
    if (addr) {
        const auto& send = mServices.xmitAnswer ? mServices.xmitAnswer : mServices.xmit;
        const MruaFuncRetType r = send ? send(addr, packet) : MRUA_NO_ANSWER;
        if (r == MRUA_SENT) return 1;
        // Answers to unverified addresses may be refused for room, one per packet: bounded.
        JLOG_DROP(JLL_NOTICE, addrText(addr), "drect-send failed (%d); try relay node", static_cast<int>(r));
    }
    if (!isOwn(packet->refRcvrHITPtr())) return mqRelay->routeLocalOutbHIPP(packet);
    if (packet->setOutbTLVs2InbParsed() != 0) return -1;
    handle_input_HipPkt(packet);
    return 0;
}

int JpiRouter::recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr& packet) {
    const JscEventFactory::EventPtr event = JscEventFactory::createRecvEvent(packet);
    if (!event) return -1;  // not a JCMP packet (logged by the factory)
    return mqNodeMgr->postNodeFsmEvent(packet->refSndrHITPtr(), packet->refRcvrHITPtr(), *event);
}

int JpiRouter::recvJcmpError4JcmpQuery(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& peerHIT,
                                       const JipHIT::ConstPtr& myHIT) {
    const JscEventFactory::EventPtr event = JscEventFactory::createRecvEvent(packet);
    if (!event) return -1;
    return mqNodeMgr->postNodeFsmEvent(peerHIT, myHIT, *event);
}

int JpiRouter::handleOutbSack(const JioSack::ConstPtr& sack) {
    if (!isOwn(sack->refRcvrHITPtr())) {
        mqNodeMgr->routeOutbSack(sack);
        return 0;
    }
    if (sack->getSubType() == kJioSubTypeData) {
        deliverInbData(std::static_pointer_cast<const JioData>(sack));
        return 0;
    }
    if (sack->getSubType() == kJioSubTypeMeta) return handle_inb_Meta(std::static_pointer_cast<const JioMeta>(sack));
    return -1;
}

int JpiRouter::linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT, const AddrList& addrs) {
    const JipMyHostID::ConstPtr me = JipMyHostID::find(myHIT);
    if (!me) {
        JLOG_RETURN_ERROR("cannot find MyHI for '%s'", hitText(myHIT));
        return -1;
    }
    // A seed list (from DNS, or an operator node's own) may name this host.
    if (!seedHIT || isOwn(seedHIT)) {
        JLOG_NOTICE("seed %s is not linked: it is an own identity", hitText(seedHIT));
        return -2;
    }
    const bool known = mqNodeMgr->hasNode(*seedHIT);
    const JpiNode::Ptr node = mqNodeMgr->createNode(seedHIT, me, kNodeFlagSeed, JipPacket::ConstPtr(), addrs);
    if (!node) return -2;
    if (!known) return 0;  // its new link has started the base exchange
    // The seed is known already. The join links it again when the overlay
    // is lost, typically right after the association with it failed: the
    // link then waits, unassociated, to be dropped. Start it over instead.
    const JpiNode::LinkPtr link = node->findLink(*myHIT);
    if (link) {
        mqNodeMgr->dropDeferredSeed(*seedHIT);
        if (link->getFsmState() == JscLinkFSM::FSM_STATE_JstUnassoc) {
            JLOG_DEBUG("seed %s linked again", hitText(seedHIT));
            link->postFsmEvent(JscLinkFSM::EventPtr(JevAppOPEN::create()));
        }
    } else {
        // Its link is gone and the node is on its way out (its removal is
        // queued on this thread, however many steps away): link the seed
        // once it has left the table.
        JLOG_DEBUG("seed %s is linked once its old node has gone", hitText(seedHIT));
        mqNodeMgr->deferSeedLink(seedHIT, me, addrs);
    }
    return 0;
}

bool JpiRouter::isSeedLinked(const JipHIT& seedHIT, const JipHIT& myHIT) const {
    const JpiNode::Ptr& node = mqNodeMgr->ref_NodePtr_Used4MGR(seedHIT);
    const JpiNode::LinkPtr link = node ? node->findLink(myHIT) : JpiNode::LinkPtr();
    return link && link->getStatus() == LINK_STATUS_UP;
}

int JpiRouter::buddyNodeControl(int type, const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID) {
    switch (type) {
        case BCTL_ENABLE:
            if (!peerHIT || isOwn(peerHIT)) return -1;
            return mqNodeMgr->promoteOrCreateBuddyNode(peerHIT, myHostID) ? 1 : 0;
        case BCTL_DISABLE:
            return mqNodeMgr->demoteOrDeleteBuddyNode(peerHIT, myHostID);
        case BCTL_VIPUPDATE:
            JLOG_ERROR("BCTL_VIPUPDATE should have been filtered by Caller (ofJviBuddyAdm etc) [P:%s,M;%s]",
                       hitText(peerHIT), hitText(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr()));
            return -1;
        default:
            JLOG_WARNING("unknown BuddyNodeControl code: %d (%s)", type, hitText(peerHIT));
            return -1;
    }
}

}  // namespace jelvan
