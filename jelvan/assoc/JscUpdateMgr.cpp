/*
 * Runs the UPDATE exchange of a link: numbered requests repeated until acknowledged, ACKs for the
 * peer's requests, and heartbeats when the link is quiet. queueUpdate() appends to one outbound
 * queue, kickRequests() starts the requests at its front, and a started request's own timer leads
 * through timedAction() to sendUpdate(). An ACK reaching recvUpdate() removes requests and lets
 * later ones start, while running out of attempts posts a forced timeout to the state machine. The
 * association timer is shared by the delayed ACK and the idle wait, so pending ACK ids decide
 * which one it serves.
 */
#include "JscUpdateMgr.h"

#include <algorithm>

#include "JioAddr.h"
#include "JioConstants.h"
#include "JprLog.h"
#include "JscCertRecheck.h"
#include "JscConstants.h"
#include "JscLinkFSM.h"
#include "JscParams.h"
#include "JtvTypes.h"
#include "JtvValues.h"

namespace jelvan {

// ---- a request ------------------------------------------------------------

JscUpdateReq::Ptr JscUpdateReq::create(std::uint32_t updateId, std::uint16_t flags, const TlvQListPtr& params,
                                       JscUpdateMgr& mgr) {
    // The request keeps its own list: the caller's stays as it was.
    auto list = params ? std::make_shared<TlvQList>(*params) : std::make_shared<TlvQList>();
    JPR_FA(list!=0, "unable to allocate ConstTLVQList object");
    // With null params the list holds nothing but this SEQ, which is the plain heartbeat. The id
    // is fixed here, so repeated attempts carry the same one and a late ACK still matches.
    const JtvValueBase::Ptr seq = JscParams::createSEQ(updateId, flags);
    if (!seq) {
        JLOG_WARNING("unable to create SEQ_TLV");
        JLOG_RETURN_ERROR("error creating Heartbeat Request");
        return {};
    }
    list->push_back(seq);
    auto req = std::make_shared<JscUpdateReq>(updateId, list, mgr);
    JscHostIf* host = &mgr.refFsm().refHost();
    // The host outlives the machine that owns the request and its timer.
    const JscActionTimer::Maker maker = [host](JasClock::Callback call) { return host->makeTimer(std::move(call)); };
    req->mqTimer = JscActionTimer::create(maker, host->timers().updateReqFirstMs, kUpdateReqMaxAttempts, req);
    if (!req->mqTimer) {
        JLOG_RETURN_ERROR("unable to allocate Timer object.");
        return {};
    }
    return req;
}

JscUpdateReq::JscUpdateReq(std::uint32_t updateId, const TlvQListPtr& params, JscUpdateMgr& mgr)
    : mUpdateId(updateId), mqParams(params), mMgr(mgr) {}

JscUpdateReq::~JscUpdateReq() {
    // The timer is null when create() gave up before obtaining one.
    if (mqTimer) mqTimer->clear();
}

bool JscUpdateReq::hasParam(std::uint16_t type) const {
    return std::any_of(mqParams->begin(), mqParams->end(),
                       [type](const JtvValueBase::ConstPtr& v) { return v->getTypeId() == type; });
}

void JscUpdateReq::replaceParam(const JtvValueBase::ConstPtr& value) {
    // Entries of other types stay, the SEQ among them, so the request keeps its update id. Without
    // an entry of the given type nothing changes.
    for (auto& v : *mqParams) {
        if (v->getTypeId() == value->getTypeId()) v = value;
    }
}

void JscUpdateReq::timedAction(int attempt) {
    // Runs from the request's own timer (outside any reaction) or from
    // kickRequests (inside one); either way a failure ends the association.
    const TlvQListPtr params = mqParams;
    // The manager and the list are taken into locals so that the guarded call uses nothing of this
    // request, which a failing send may drop from the queue.
    JscUpdateMgr& mgr = mMgr;
    JLOG_DEBUG("UPDATE %u attempt %d [%s]", mUpdateId, attempt, mgr.refFsm().hitsText());
    mgr.refFsm().runGuarded([&mgr, params]() { mgr.sendUpdate(params); });
}

void JscUpdateReq::expiredAction() {
    const Ptr self = shared_from_this();  // held across the forced timeout
    JscUpdateMgr& mgr = mMgr;
    mgr.refFsm().runGuarded([&mgr, self]() { mgr.expireRequest(self); });
}

// ---- the manager ------------------------------------------------------------

JscUpdateMgr::JscUpdateMgr(JscLinkFSM& fsm) : mAddrRefreshMark(kAddrRefreshEvery), mFsm(fsm) {}

JscUpdateMgr::~JscUpdateMgr() = default;

const JipHIT::ConstPtr& JscUpdateMgr::refPeerHIT() const { return mFsm.refPeerHITPtr(); }

JipHostID::ConstPtr JscUpdateMgr::refSignerHI() const {
    const JipMyHostID::ConstPtr& me = mFsm.refLink().refMyHostIDPtr();
    // No network identity yet (no certificate): the service answers "no signer".
    return me ? me->peekNetHIPtr() : JipHostID::ConstPtr();
}

void JscUpdateMgr::onEstablished() {
    // Requests added before the link was established are still waiting, since kickRequests()
    // starts nothing in other states. The idle wait is needed only if none of them goes out now.
    if (kickRequests() == 0) mFsm.startIDLETimer();
}

void JscUpdateMgr::reset() {
    mNextUpdateId = 0;
    mAddrRefreshMark = kAddrRefreshEvery;
    // The dropped requests stay alive to the end of this call: reset runs
    // when the forced timeout of one of them leaves Established, from inside
    // that request's own timer callback.
    std::list<JscUpdateReq::Ptr> dropped;
    dropped.swap(mOutbReqQs);
    // A queued request has a timer, because create() returns no request without one.
    for (const auto& req : dropped) req->refTimer()->clear();
    mUID2Acks.clear();
    mFsm.stopTimer();
}

int JscUpdateMgr::addRequest(const TlvQListPtr& params, std::uint16_t flags) {
    // A new own DC proxy replaces the one an unsent request still carries.
    if (params && params->size() == 1 && params->front()->getTypeId() == JtvTypeBase::n_MY_DCPROXY) {
        // Only an unsent request may be changed: once an attempt has gone out, the peer may have
        // acknowledged that id with the old proxy in it. Coalescing uses no new id and no queue
        // slot.
        for (const auto& req : mOutbReqQs) {
            if (req->isUnsent() && req->hasParam(JtvTypeBase::n_MY_DCPROXY)) {
                req->replaceParam(params->front());
                JLOG_DEBUG("MY_DCPROXY update coalesced into request %d [%s]", req->getUpdateId(), mFsm.hitsText());
                return 1;
            }
        }
    }
    // Checked before an id is taken, so a refused request leaves no gap in the numbering.
    if (mOutbReqQs.size() >= kUpdateReqQueueMax) {
        JLOG_WARNING("UPDATE request queue full (%d) [%s]; request dropped", static_cast<int>(mOutbReqQs.size()),
                     mFsm.hitsText());
        return -1;
    }
    const JscUpdateReq::Ptr req = JscUpdateReq::create(mNextUpdateId++, flags, params, *this);
    if (!req) {
        JLOG_WARNING("unable to add new Update Request.\n");
        return -1;
    }
    mOutbReqQs.push_back(req);
    // The address refresh needs the mark to equal the next id at a timeout. If requests have moved
    // past it, the mark is put just ahead again: with mark 5 and next id 6 it becomes 7, and one
    // more request makes them equal.
    if (mAddrRefreshMark < mNextUpdateId) mAddrRefreshMark = mNextUpdateId + 1;
    return 1;
}

// Starts the unstarted requests among the first kUpdateReqInFlight in the queue and returns how
// many. Zero tells callers that no packet went out from here, so pending ACKs or the idle wait
// still need the association timer.
int JscUpdateMgr::kickRequests() {
    if (mFsm.getState() != JscLinkFSM::FSM_STATE_JstEstablished) return 0;
    int started = 0;
    std::size_t seen = 0;
    // A copy: a first attempt may end the association and reset the queue.
    const std::list<JscUpdateReq::Ptr> head(mOutbReqQs.begin(), mOutbReqQs.end());
    for (const auto& req : head) {
        if (seen++ == kUpdateReqInFlight) break;
        // A request with attempts behind it is left to its own retry timer; starting it again
        // would restart its schedule.
        if (req->refTimer()->attempts() <= 0) {
            req->refTimer()->setAttempts(0);
            req->refTimer()->timed_action(req->refTimer()->baseIntervalMs());
            ++started;
        }
    }
    return started;
}

int JscUpdateMgr::queueUpdate(const TlvQListPtr& params, std::uint16_t flags) {
    if (addRequest(params, flags) < 1) {
        // A refused request sends no packet that could carry the pending ACKs, so they get their
        // own timeout.
        if (!mUID2Acks.empty()) armDelayedAck();
        return -1;
    }
    // A started request has already taken the pending ACKs along in sendUpdate(). If none started,
    // for example because the in-flight places are taken, the delayed ACK must be armed.
    if (kickRequests() == 0 && !mUID2Acks.empty()) armDelayedAck();
    return 1;
}

int JscUpdateMgr::ackRequests(const IdSet& ids) {
    std::list<JscUpdateReq::Ptr> acked;
    for (auto it = mOutbReqQs.begin(); it != mOutbReqQs.end();) {
        if (ids.count((*it)->getUpdateId())) {
            JLOG_DEBUG("UPDATE %u acknowledged [%s]", (*it)->getUpdateId(), mFsm.hitsText());
            (*it)->refTimer()->clear();
            acked.push_back(*it);
            it = mOutbReqQs.erase(it);
        } else {
            ++it;
        }
    }
    if (acked.empty()) return 0;
    if (!mOutbReqQs.empty()) {
        // Removing acknowledged requests moves later ones into the in-flight range.
        kickRequests();
    } else if (mUID2Acks.empty()) {
        // Started only with no ACK pending, because the same timer would otherwise be taken from
        // the delayed ACK.
        mFsm.startIDLETimer();
    }
    return static_cast<int>(acked.size());
}

void JscUpdateMgr::armDelayedAck() {
    mFsm.setNextTimeout(mFsm.refHost().timers().delayedAckMs, kDelayedAckRetryCount);
}

void JscUpdateMgr::addAck(std::uint32_t updateId) {
    const bool wasEmpty = mUID2Acks.empty();
    // The id is recorded without asking whether it was seen before, so a request repeated because
    // our ACK was lost is acknowledged again.
    mUID2Acks.insert(updateId);
    // Only the first pending id arms the timer. Re-arming for later ones would let a steady stream
    // of requests keep pushing the ACK back.
    if (wasEmpty) armDelayedAck();
}

int JscUpdateMgr::sendUpdate(const TlvQListPtr& params) {
    const JipPacket::Ptr qPkt =
        JipPacket::createBlank(JipPacket::pktype_UPDATE, mFsm.refMyHITPtr(), mFsm.refPeerHITPtr());
    JPR_FA(qPkt!=0, "unable to create HIP UPDATE packet.\n");
    if (params) {
        for (const auto& v : *params) qPkt->appendParam(std::const_pointer_cast<JtvValueBase>(v));
    }
    const JscLinkFSM::HITQListPtr leafSet = mFsm.getPeerLeafSet(mFsm.refPeerHITPtr());
    if (leafSet && !leafSet->empty()) {
        const JtvVal_PEERS::Ptr qValPeers = JtvVal_PEERS::create(*leafSet, JtvVal_PEERS::PEERS_UPDATE);
        JPR_FA(qValPeers!=0, "unable to create PEER TLV for Peer %s", mFsm.peerText());
        qPkt->appendParam(qValPeers);
    }
    // Whatever packet goes out next carries all pending ACK ids, which makes the delayed ACK timer
    // pointless.
    if (!mUID2Acks.empty()) {
        const JtvValueBase::Ptr qValAck = JscParams::createACK(mUID2Acks);
        JPR_FA(qValAck!=0, "unable to create ACK TLV.\n");
        qPkt->appendParam(qValAck);
        mUID2Acks.clear();
        mFsm.stopTimer();
    }
    // Must follow the stopTimer() above, which would otherwise end the idle wait just started.
    // While requests are queued, their retry timers keep the link active instead.
    if (mOutbReqQs.empty()) mFsm.startIDLETimer();
    if (const auto epoch = JtvVal_EPOCH_TIME::create(static_cast<std::uint64_t>(mFsm.refHost().epochNowUs()))) {
        qPkt->appendParam(epoch);
    }
    return mFsm.sendMetaMsg(qPkt, true) == 1 ? 1 : -1;
}

void JscUpdateMgr::expireRequest(const JscUpdateReq::Ptr& request) {
    // Keeps the request alive even if the caller's reference is to the queue entry erased below.
    const JscUpdateReq::Ptr keep = request;
    const std::uint32_t id = request->getUpdateId();
    JLOG_NOTICE("UPDATE %u unanswered after %d attempts [%s]", id, kUpdateReqMaxAttempts, mFsm.hitsText());
    std::size_t removed = 0;
    for (auto it = mOutbReqQs.begin(); it != mOutbReqQs.end();) {
        if ((*it)->getUpdateId() == id) {
            it = mOutbReqQs.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed != 1) {
        JLOG_ERROR("orphaned or twin UpdateReq Obj ??? (%d, 0x%08x)", static_cast<int>(removed),
                   static_cast<unsigned>(mOutbReqQs.size()));
    }
    // Comes last because the event can lead to reset(), which empties the queue and restarts the
    // ids.
    mFsm.postFsmEvent(*JEvTimeout::create(kForcedTimeoutMs, kForcedTimeoutCount, kForcedTimeoutId));
}

void JscUpdateMgr::clearTrialAddrs() {
    const std::int64_t now = mFsm.refHost().wallClockUs();
    mFsm.refPeerTrialAddrs().clear4AddrType(kJioTypeUdp, now);
    mFsm.refPeerTrialAddrs().clear4AddrType(kJioTypeTcp, now);
}

// One timeout serves two purposes, told apart by state: pending ids mean the delayed ACK is due,
// and an empty queue without them means a heartbeat. A due address refresh rides on either one.
int JscUpdateMgr::handleIdleOrAckTimeout(const JEvTimeout&) {
    TlvQListPtr qReqTlvQs;
    std::uint16_t flags = 0;
    if (mAddrRefreshMark == mNextUpdateId) {
        // The mark moves on even when a live peer address makes the refresh unnecessary, so the
        // question comes up again only after further ids are used.
        mAddrRefreshMark += kAddrRefreshEvery;
        if (!mFsm.hasLivePeerAddress() && mFsm.getState() == JscLinkFSM::FSM_STATE_JstEstablished) {
            // With ACKs pending this may be the answer to a peer that asked, so the flag is left
            // out and the two ends don't keep asking each other.
            if (mUID2Acks.empty()) {
                mAddrRefreshMark += kAddrRefreshAskExtra;
                flags = kSeqFlagAskAddrs;
            }
            qReqTlvQs = std::make_shared<TlvQList>();
            JPR_FA(qReqTlvQs!=0, "out of memory");
            JioAddr::QListPtr own = mFsm.refHost().getMyPhyAddrQs();
            if (!own) own = std::make_shared<JioAddr::QList>();
            const JtvVal_MY_SRCADDRS::Ptr qValAddrs = JtvVal_MY_SRCADDRS::create(own);
            JPR_FA(qValAddrs!=0, "unable to create MY_SRCADDRS TLV for NATT.\n");
            qReqTlvQs->push_back(qValAddrs);
        }
    }
    int retVal = 0;
    if (!mUID2Acks.empty()) {
        // Addresses need a numbered request so that they are repeated until acknowledged. A bare
        // ACK has no SEQ, so the peer does not acknowledge it in turn.
        retVal = qReqTlvQs ? queueUpdate(qReqTlvQs, flags) : sendUpdate(TlvQListPtr());
        clearTrialAddrs();
    } else if (!mOutbReqQs.empty()) {
        return 0;  // their own retry timers run
    } else {
        clearTrialAddrs();
        JLOG_DEBUG("UPDATE %u is a heartbeat [%s]", mNextUpdateId, mFsm.hitsText());
        retVal = queueUpdate(qReqTlvQs, flags);
    }
    JPR_FA(retVal>0, "handleIdleOrAckTimeout error: %d, mUID2Acks.size()=%d, mOutbReqQs.size()=%d.\n", retVal,
           static_cast<int>(mUID2Acks.size()), static_cast<int>(mOutbReqQs.size()));
    return retVal;
}

// Returns RCV_CERT_EXPIRED before any SEQ or ACK is handled, 0 when the packet held either of
// them, and 1 when it held neither.
int JscUpdateMgr::recvUpdate(const JipPacket& update) {
    JscHostIf& host = mFsm.refHost();
    if (const auto epoch = update.getParam(JtvTypes::EPOCH_TIME)) {
        mFsm.adoptPeerEpoch(epoch->getEpochDeltaInUSec(static_cast<std::uint64_t>(host.epochNowUs())));
    }
    if (host.hasJCertCheck()) {
        const std::int64_t now = host.epochNowUs();
        const std::int64_t expiry = mFsm.getPeerCertExpiry();
        const std::int64_t remainingSec = expiry == kNoCertExpiry ? kNoCertExpiry : (expiry - now) / 1000000;
        // The second test catches the last second: an expiry 500000 us in the past divides to 0
        // seconds, which is not negative.
        if (remainingSec < 0 || expiry < now) {
            JLOG_NOTICE("Peer JCert is expired: %s (now:%s) UTC", JscLinkFSM::utcText(expiry),
                        JscLinkFSM::utcText(now));
            return RCV_CERT_EXPIRED;
        }
        // A check still held in mqCertCheck blocks another, however many UPDATEs arrive meanwhile.
        if (remainingSec < kCertRecheckSec && !mqCertCheck) startCertCheck();
    }
    if (const auto dcp = update.getParam(JtvTypes::MY_DCPROXY)) mFsm.setPeerDCProxyHIT(JscParams::getProxyHITPtr(*dcp));
    const auto seq = update.getParam(JtvTypes::SEQ);
    std::uint16_t seqFlags = 0;
    if (seq) {
        std::uint32_t id = 0;
        // Recorded before the ACK below is handled, so a request started by ackRequests() can
        // already carry this id, and the idle wait does not replace the delayed ACK.
        if (JscParams::readSEQ(*seq, id, seqFlags)) addAck(id);
    }
    if (const auto addrs = update.getParam(JtvTypes::MY_SRCADDRS)) {
        mFsm.refPeerTrialAddrs().annex(addrs->getJioAddrs(), host.wallClockUs());
        if (seq && JscParams::seqLength(*seq) >= JscParams::kSeqValueBytes && (seqFlags & kSeqFlagAskAddrs)) {
            // Makes the refresh due at the next timeout, normally the delayed ACK armed for this
            // SEQ. Our addresses then go out with it, unless a live peer address exists.
            mAddrRefreshMark = mNextUpdateId;
        }
    }
    if (const auto ack = update.getParam(JtvTypes::ACK)) {
        const JscParams::IdSetPtr qAckUIDs = JscParams::getUpdateIdsPtr(*ack);
        JPR_FA(qAckUIDs!=0 && !qAckUIDs->empty(), "illegal ACK TLV with zero Peer Update ID.\n");
        ackRequests(*qAckUIDs);
        return 0;
    }
    return seq ? 0 : 1;
}

void JscUpdateMgr::startCertCheck() {
    JscCertIf* svc = mFsm.refHost().refCertService();
    if (!svc) {
        // Until a certificate service runs, the peer keeps the expiry it had.
        JLOG_DEBUG("no certificate service; JCert of %s not re-checked", mFsm.peerText());
        return;
    }
    mqCertCheck = JscCertRecheck::create(*this, *svc);
}

void JscUpdateMgr::certCheckDone(bool found, std::int64_t newExpiryUs) {
    mqCertCheck.reset();
    // Without a result the old expiry stays, and since the check was released above, a later
    // UPDATE can start a new one.
    if (found) mFsm.setPeerCertExpiry(newExpiryUs);
}

void JscUpdateMgr::toStream(std::ostream& os) const {
    // When the first two numbers are equal, the next timeout considers an address refresh.
    os << "\tNextUpdateId/4DCCheck: " << mNextUpdateId << "/" << mAddrRefreshMark
       << " Outb-UpdateReq-Qs: " << mOutbReqQs.size() << " UID2Acks: " << mUID2Acks.size() << "\n";
}

}  // namespace jelvan
