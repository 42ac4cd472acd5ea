/*
 * Keeps a mutex-guarded map of send routes, keyed by the local and peer HIT, so that a sending
 * thread can seal and queue DATA itself. Both send calls go through take(), which copies the route
 * and settles its lease under the lock; sealing and queueing then work on that copy with the lock
 * released. Any refusal comes back as NOT_SENT or a short count, which leaves those frames to the
 * caller. Withdrawals compare the owner first, so a link cannot remove a route that another has
 * published since.
 */
#include "JpiSendRoutes.h"

#include <algorithm>

#include "JioData.h"
#include "JioEndpoint.h"
#include "JioXportConstants.h"
#include "JpiConstants.h"

namespace jelvan {

JpiSendRoutes& JpiSendRoutes::instance() {
    // Never deleted, so a thread still sending while the process exits does not meet a destroyed
    // map or mutex.
    static JpiSendRoutes* const routes = new JpiSendRoutes();
    return *routes;
}

JpiSendRoutes::Key JpiSendRoutes::key(const JipHIT& myHIT, const JipHIT& peerHIT) {
    Key k{};
    std::copy(myHIT.bytes().begin(), myHIT.bytes().end(), k.begin());
    // The order matters: own HIT first, peer second, so the two directions between a pair have
    // different keys.
    std::copy(peerHIT.bytes().begin(), peerHIT.bytes().end(), k.begin() + JipHIT::kBytes);
    return k;
}

bool JpiSendRoutes::udpDestination(const JioAddr& addr, boost::asio::ip::udp::endpoint& dst) {
    if (addr.type() != kJioTypeUdp) return false;
    const auto* ep = dynamic_cast<const JioUdpEndpoint*>(&addr);
    // dst is written only on success; a false return leaves the caller's value as it was.
    if (ep == nullptr || !ep->refAsioEndpoint()) return false;
    dst = *ep->refAsioEndpoint();
    return true;
}

void JpiSendRoutes::publish(const JipHIT& myHIT, const JipHIT& peerHIT, const Route& route) {
    const std::lock_guard<std::mutex> g(mLock);
    // Replaces a route already there, whoever owns it; the former owner's later withdraw then
    // finds another owner and does nothing.
    mRoutes[key(myHIT, peerHIT)] = route;
}

void JpiSendRoutes::withdraw(const JipHIT& myHIT, const JipHIT& peerHIT, const void* owner) {
    Route gone;  // released outside the lock
    const std::lock_guard<std::mutex> g(mLock);
    const auto it = mRoutes.find(key(myHIT, peerHIT));
    if (it == mRoutes.end() || it->second.owner != owner) return;
    gone = std::move(it->second);
    mRoutes.erase(it);
}

void JpiSendRoutes::withdrawUnlessTo(const JipHIT& myHIT, const JipHIT& peerHIT, const void* owner,
                                     const JioAddr& addr) {
    boost::asio::ip::udp::endpoint heard;
    const bool udp = udpDestination(addr, heard);
    const std::lock_guard<std::mutex> g(mLock);
    const auto it = mRoutes.find(key(myHIT, peerHIT));
    if (it == mRoutes.end() || it->second.owner != owner) return;
    // Endpoints compare by address and port, so a peer heard at a new port alone loses the route,
    // as does one heard at a non-UDP address.
    if (udp && it->second.dst == heard) return;
    mRoutes.erase(it);
}

bool JpiSendRoutes::has(const JipHIT& myHIT, const JipHIT& peerHIT) {
    const std::lock_guard<std::mutex> g(mLock);
    return mRoutes.count(key(myHIT, peerHIT)) > 0;
}

bool JpiSendRoutes::take(const JipHIT& myHIT, const JipHIT& peerHIT, std::uint64_t nowMs, Route& route,
                         bool& renew) {
    renew = false;
    const std::lock_guard<std::mutex> g(mLock);
    if (mRoutes.empty()) return false;
    const auto it = mRoutes.find(key(myHIT, peerHIT));
    if (it == mRoutes.end()) return false;
    // Sacks the PIF thread sent are not yet with the UDP sender: this
    // one goes that way too, behind them.
    if (it->second.gate->endpointQueued()) return false;
    // With leaseEndMs 5000, a call at 5000 already counts as lapsed: it moves the end to 5000 +
    // kSendRouteLeaseMs and gets renew. Under the lock, one caller per lapse gets it.
    if (nowMs >= it->second.leaseEndMs) {
        it->second.leaseEndMs = nowMs + kSendRouteLeaseMs;
        renew = true;
    }
    // The copy shares ownership of the vault, so a withdrawal during sealing does not free the
    // keys.
    route = it->second;
    return true;
}

namespace {

// A frame of len bytes that the route's peer gets in fragments: those are
// cut on the PIF thread.
bool goesInPieces(const JpiSendRoutes::Route& route, std::size_t len) {
    return route.peerReassembles && JioSack::fragmentSize(route.vault->espSuite(), len) != 0;
}

}  // namespace

JpiSendRoutes::SendResult JpiSendRoutes::trySend(const JioSack::ConstPtr& sack, std::uint64_t nowMs) {
    // The subtype check is what makes the static_cast to JioData below valid.
    if (!sack || sack->getSubType() != kJioSubTypeData || !sack->refSndrHITPtr() || !sack->refRcvrHITPtr()) {
        return NOT_SENT;
    }
    Route route;
    bool renew = false;
    if (!take(*sack->refSndrHITPtr(), *sack->refRcvrHITPtr(), nowMs, route, renew)) return NOT_SENT;
    const auto& data = static_cast<const JioData&>(*sack);
    if (goesInPieces(route, data.getPktLength())) return NOT_SENT;
    const JioBytesPtr sealed = data.sealWith(*route.vault);
    if (!sealed || !route.gate->queue(sealed, route.dst, sack->refSndrHITPtr(), sack->refRcvrHITPtr())) {
        return NOT_SENT;
    }
    return renew ? SENT_RENEW : SENT;
}

std::size_t JpiSendRoutes::trySendFrames(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                                         const std::vector<JioBytesPtr>& frames, std::uint64_t nowMs, bool& renew) {
    renew = false;
    if (!myHIT || !peerHIT || frames.empty()) return 0;
    Route route;
    if (!take(*myHIT, *peerHIT, nowMs, route, renew)) return 0;
    // Only the frames before the first the peer gets in fragments.
    std::size_t whole = 0;
    while (whole < frames.size() && frames[whole] && !goesInPieces(route, frames[whole]->size())) ++whole;
    static thread_local std::vector<JioBytesPtr> sealed;
    sealed.clear();
    // If the third of five frames needs fragments, whole is 2 and just the first two are sealed.
    JioData::sealFrames(*route.vault, frames.data(), whole, sealed);
    const std::size_t sent = route.gate->queueAll(sealed, route.dst, myHIT, peerHIT);
    // Drops the buffer references now, not at this thread's next call; the vector keeps its
    // capacity for reuse.
    sealed.clear();
    return sent;
}

}  // namespace jelvan
