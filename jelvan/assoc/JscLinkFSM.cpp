// The machine's fields and its thin forwards to the link, the node and the
// host; the update-related reactions (recvUpdate, recvMeta, handleAddrChange)
// and the epoch rule.
#include "JscLinkFSM.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "JprLog.h"
#include "JscConstants.h"
#include "JscPuzzleJob.h"
#include "JtvTypes.h"

namespace jelvan {

// All three values must match, since an ordinary wait may carry one of them by chance, such as an
// event number that has counted that far.
bool JEvTimeout::isForced() const {
    return mTimeoutMS == kForcedTimeoutMs && mRetryCount == kForcedTimeoutCount && mEventID == kForcedTimeoutId;
}

JscLinkFSM::JscLinkFSM(JscLinkIf& link, JscHostIf& host)
    : mLink(link), mHost(host), mR1GenCounter(0u, std::uint64_t{0}), mUpdateMgr(*this) {}

const char* JscLinkFSM::stateName(int code) {
    switch (code) {
        case FSM_STATE_JstDelete: return "JstDelete";
        case FSM_STATE_JstUnassoc: return "JstUnassoc";
        case FSM_STATE_JstI1Sent: return "JstI1Sent";
        case FSM_STATE_JstI2Sent: return "JstI2Sent";
        case FSM_STATE_JstR2Sent: return "JstR2Sent";
        case FSM_STATE_JstEstablished: return "JstEstablished";
        case FSM_STATE_JstClosing: return "JstClosing";
        case FSM_STATE_JstClosed: return "JstClosed";
        case FSM_STATE_JstEFailed: return "JstEFailed";
        default: return "?";
    }
}

const JipHIT::ConstPtr& JscLinkFSM::refMyHITPtr() const {
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
    // The result is a reference, so without an own identity it refers to the shared null pointer,
    // not to a temporary that would be gone on return.
    return me ? me->refHITPtr() : JipHIT::srefNullPtr2Const();
}

const JipHIT::ConstPtr& JscLinkFSM::refPeerHITPtr() const { return mLink.refPeerHITPtr(); }

std::string JscLinkFSM::peerText() const {
    const JipHIT::ConstPtr& peer = refPeerHITPtr();
    return peer ? to_string(*peer) : std::string("(none)");
}

void JscLinkFSM::setStateCode(int code) {
    JLOG_DEBUG("[%s] state %d -> %d", hitsText(), mStateCode, code);
    mStateCode = code;
    // Only an association that our answer to the peer's I2 made can still be
    // taken over by our own crossed exchange.
    if (code != FSM_STATE_JstR2Sent && code != FSM_STATE_JstEstablished) mqCrossed.reset();
}

std::string JscLinkFSM::hitsText() const {
    const JipHIT::ConstPtr& me = refMyHITPtr();
    return "L:" + (me ? to_string(*me) : std::string("(none)")) + ",R:" + peerText();
}

// Microseconds since 1970 as UTC text: 86400000000 gives 1970-Jan-02 00:00:00.
std::string JscLinkFSM::utcText(std::int64_t usSinceEpoch) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return boost::posix_time::to_simple_string(epoch + boost::posix_time::microseconds(usSinceEpoch));
}

// Keys are shown only as present or not, so their contents stay out of the dump. The trial
// addresses are given the wall clock because address lifetimes are kept on it, not on the
// monotonic one.
void JscLinkFSM::toStream(std::ostream& os) const {
    os << "\tFSM: " << stateName(mStateCode) << "(" << mStateCode << ") R1 " << mR1GenCounter << " DH group "
       << static_cast<int>(mDhGroupId) << " keys " << (mqKeyVault ? "yes" : "no") << "\n";
    os << "\tPeer Trial (for NATT)";
    mPeerTrialAddrs.toStream(os, mHost.wallClockUs());
    os << "\n";
    mUpdateMgr.toStream(os);
}

// ---- forwards ------------------------------------------------------------------

bool JscLinkFSM::isSticky() const { return (mLink.getGenus() & JscLinkIf::LINK_STATIC) != 0; }
bool JscLinkFSM::isSeedLink() const { return (mLink.getGenus() & JscLinkIf::LINK_SEED) != 0; }

// Turns the link's 0 for success into true; a false means that no wait is armed, so no expiry will
// come to move the state on.
bool JscLinkFSM::setNextTimeout(std::uint32_t ms, std::uint32_t count) {
    return mLink.setNextFSMTimeout(ms, count) == 0;
}
void JscLinkFSM::stopTimer() { mLink.stopFSMTimer(); }
void JscLinkFSM::linkUp() { mLink.goUP(); }
void JscLinkFSM::linkDown() { mLink.goDOWN(); }
void JscLinkFSM::dropLink() { mLink.post2goDROP(); }
void JscLinkFSM::resetSendQueue() { mLink.clear_and_init_outbSQ(); }
void JscLinkFSM::setPeerDCProxyHIT(const JipHIT::ConstPtr& hit) { mLink.setPeerDCProxyHIT(hit); }
bool JscLinkFSM::hasLivePeerAddress() const { return mLink.hasLivePeerAddress(); }

// A null set is logged and still handed on, so the caller has to test for it.
JscLinkFSM::HITQListPtr JscLinkFSM::getMyLeafSet() {
    HITQListPtr leafSet = mLink.getMyLeafSet();
    if (!leafSet) JLOG_WARNING("Null DHT pointer for Node");
    return leafSet;
}

JscLinkFSM::HITQListPtr JscLinkFSM::getPeerLeafSet(const JipHIT::ConstPtr& hit) {
    HITQListPtr leafSet = mLink.getPeerLeafSet(hit);
    if (!leafSet) JLOG_WARNING("Null DHT pointer for Node");
    return leafSet;
}

int JscLinkFSM::startIDLETimer() {
    const JscTimers& t = mHost.timers();
    // A random number of 4500 with a spread of 2000 takes off 500, so a maximum of 19000 gives a
    // wait of 18500 ms. The spread must not be 0, as it is the divisor, and must not exceed the
    // maximum by more than 1, or the unsigned subtraction below could wrap.
    const std::uint32_t spread = mHost.randomNumber() % t.idleSpreadMs;
    return setNextTimeout(t.idleMaxMs - spread, kIdleRetryCount) ? 1 : -1;
}

// The trial addresses go along with the packet, for the link to use. A message that could not be
// made is reported through JPR_FA and has no return code of its own.
int JscLinkFSM::sendMetaMsg(const JipPacket::ConstPtr& packet, bool lastHop) {
    const bool made = mLink.sendMetaMsg4FSM(packet, lastHop, mPeerTrialAddrs);
    JPR_FA(made, "unable to create Meta msg (for UPDATE packet).\n");
    return 1;
}

// The link has a single association timer. In Established its pending wait is stopped before the
// update is queued; in any other state that wait belongs to the exchange or the closing under way,
// so the timer is left alone and the request is only added to the manager.
void JscLinkFSM::handleAddrChange(const TlvQListPtr& params) {
    if (mStateCode == FSM_STATE_JstEstablished) {
        stopTimer();
        mUpdateMgr.queueUpdate(params, 0);
    } else {
        mUpdateMgr.addRequest(params, 0);
    }
}

void JscLinkFSM::dropPuzzleJob(const std::shared_ptr<JscPuzzleJob>& job) {
    // Compared by identity, so an older job that reports late cannot clear a newer one started in
    // its place.
    if (job && job == mqPuzzleJob) mqPuzzleJob.reset();
}

// ---- packets of an established association ------------------------------------

bool JscLinkFSM::isInbPacket4Me(const JipPacket& packet) const {
    const JipHIT::ConstPtr& sender = packet.refSndrHITPtr();
    const JipHIT::ConstPtr& receiver = packet.refRcvrHITPtr();
    const JipHIT::ConstPtr& me = refMyHITPtr();
    const JipHIT::ConstPtr& peer = refPeerHITPtr();
    // All four HITs must be present before any is compared, and they are compared by value, since
    // the packet holds its own objects.
    return sender && receiver && me && peer && *sender == *peer && *receiver == *me;
}

// The comparison is strict, so of two ends with different HITs exactly one gets true, and both can
// settle a tie alike without another message. A missing HIT gives false.
bool JscLinkFSM::isLocalHITGreater() const {
    const JipHIT::ConstPtr& me = refMyHITPtr();
    const JipHIT::ConstPtr& peer = refPeerHITPtr();
    if (!me || !peer || me == peer) return false;
    return *peer < *me;
}

void JscLinkFSM::recvMeta(const JipPacket::ConstPtr& meta) {
    // A packet between other HITs must not prolong the life of this peer's address.
    if (!meta || !isInbPacket4Me(*meta)) return;
    if (meta->refSrcAddrPtr()) mLink.refreshPeerAddr(meta->refSrcAddrPtr(), kPeerAddrLifetimeMs);
}

int JscLinkFSM::recvUpdate(const JipPacket::ConstPtr& update) {
    // Checked first, so a packet for another association touches neither the peer's address nor
    // the update manager's state.
    if (!update || !isInbPacket4Me(*update)) return RCV_NOT_FOR_ME;
    if (update->refSrcAddrPtr()) mLink.refreshPeerAddr(update->refSrcAddrPtr(), kPeerAddrLifetimeMs);
    return mUpdateMgr.recvUpdate(*update);
}

// Two conditions guard the network clock: the peer must be a configured authority and the step
// must be within the host's bound. Failing either leaves the clock as it was.
void JscLinkFSM::adoptPeerEpoch(std::int64_t deltaUs) {
    const JipHIT::ConstPtr& peer = refPeerHITPtr();
    if (!peer || !mHost.isEpochAuthority(*peer)) {
        JLOG_DROP(JLL_DEBUG, peerText(), "EPOCH_TIME of %s ignored: not a configured seed or server", peerText());
        return;
    }
    // Asked anew on each call, because the host allows a large step only until the first adoption.
    const std::int64_t maxStep = mHost.maxEpochStepUs();
    // The bound holds in both directions and includes its end: with 86400000000 us, a step of
    // exactly one day either way passes and one microsecond more is ignored.
    if (deltaUs > maxStep || deltaUs < -maxStep) {
        JLOG_DROP(JLL_DEBUG, peerText(), "EPOCH_TIME of %s ignored: a step of %lld us is more than %lld us", peerText(),
                  static_cast<long long>(deltaUs), static_cast<long long>(maxStep));
        return;
    }
    mHost.updateEpochTime(deltaUs);
}

}  // namespace jelvan
