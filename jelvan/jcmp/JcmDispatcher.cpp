/*
 * Answers inbound JCMP queries, matches inbound answers and errors to this host's own pings, and
 * sends those pings. An own ping enters mPingOps in sendPing before its query is routed; a PONG, a
 * believed error, a failed send, expiry or the destructor later finds it there, and all of them
 * end in complete(), which erases the entry and then runs the callback. For a foreign query the
 * order is fixed: build the PONG, append its parameters, nest it along a reply route, apply the
 * bounds for UDP sources, send. No timer runs in here: the owner has to call expirePings, for
 * which nextDeadlineUs tells the time.
 */
#include "JcmDispatcher.h"

#include <vector>

#include "JasMyAge.h"
#include "JcmConstants.h"
#include "JioConstants.h"
#include "JprClock.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "detail/JcmText.h"

namespace jelvan {

using jcm_detail::hitText;
using jcm_detail::typeOf;

namespace {

// In microseconds because the ops keep their send time on the boot clock. The cast comes first so
// that the product is computed in 64 bits.
constexpr std::int64_t kPingTimeoutUs = static_cast<std::int64_t>(kJcmPingTimeoutMs) * 1000;

// A ping id nobody off the query's way can guess; false when the random
// source failed.
bool drawPingId(std::uint16_t& id) {
    // Zero is drawn again since sendPing's result is promised not to be 0. Four zeros in a row end
    // in false, as a failing random source does, so the loop cannot run on.
    for (int tries = 0; tries < 4; ++tries) {
        unsigned char b[2];
        if (!JprCrypto::randomBytes(b, sizeof b)) return false;
        // Bytes 0x12 and 0x34 give the id 0x1234.
        id = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
        if (id != 0) return true;
    }
    return false;
}

}  // namespace

// The two clocks are not interchangeable. The first yields the stamps that travel in PING_REQUEST
// and PING_RESPONSE; round trips, timeouts and the answer limiter take differences of the second,
// which a change of the wall clock must not disturb.
JcmDispatcher::Clock JcmDispatcher::systemClock() {
    return Clock{[] { return static_cast<std::uint64_t>(JasMyAge::milliSecondsSinceY2K()); },
                 [] { return static_cast<std::int64_t>(jprBootUs()); }};
}

JcmDispatcher::JcmDispatcher(JcmNet& net, JcmRelay& relay, const Clock& clock)
    : mNet(net),
      mRelay(relay),
      mClock(clock),
      mUnverifiedAnswers({kJcmUnverifiedAnswerBurst, kJcmUnverifiedAnswerEveryUs, kJcmUnverifiedAnswerSlots,
                          kJcmUnverifiedAnswerAllBurst, kJcmUnverifiedAnswerAllEveryUs}) {}

JcmDispatcher::~JcmDispatcher() {
    // Every own ping completes once, also when the packet interface ends.
    while (!mPingOps.empty()) {
        // begin() is looked up afresh each round: complete() erases the entry and runs a callback,
        // so no iterator may be kept across it.
        JcmPingResult r;
        r.status = JcmPingResult::CANCELLED;
        complete(mPingOps.get<TUPLE>().begin(), r);
    }
}

// A packet without PEERS gives an empty pointer, not an empty list; whoever reads leafSet has to
// test it.
JcmDispatcher::HITQListPtr JcmDispatcher::leafSetOf(const JipPacket& packet) {
    const auto peers = packet.getParam(JtvTypes::PEERS);
    return peers ? peers->getHITQListPtr() : HITQListPtr();
}

// The one way out of the table, and thereby what keeps a callback to a single run. The iterator is
// dead once this returns, so callers read what they need from the op beforehand, as the PONG
// branch does for the round trip.
void JcmDispatcher::complete(PingTable::index<TUPLE>::type::iterator it, JcmPingResult result) {
    // This copy keeps the op alive after the erase, for its HITs and its callback are still
    // needed. Erasing first lets the callback start a new ping to the same pair, which sendPing
    // would otherwise refuse with -2.
    const JcmPingOp::Ptr op = *it;
    mPingOps.get<TUPLE>().erase(it);
    result.pingId = op->getPingId();
    result.myHIT = op->refHitTuple().refLocalHITPtr();
    result.peerHIT = op->refHitTuple().refRemoteHITPtr();
    if (op->refCallback()) op->refCallback()(result);
}

// ---- inbound queries and answers -------------------------------------------------------

int JcmDispatcher::handleInbJcmpQuery(const JipPacket::ConstPtr& packet) {
    // The packet is addressed to this host, so its receiver is the own HIT and its sender the
    // peer. Table look-ups and the PONG both rely on that swap.
    const JipHIT::ConstPtr& myHIT = packet->refRcvrHITPtr();
    const JipHIT::ConstPtr& peerHIT = packet->refSndrHITPtr();
    if (!myHIT || !peerHIT) return -1;

    // One packet type carries queries and answers, so the parameters decide. The two halves of
    // this method are independent: a packet holding both completes a ping here and is answered
    // below.
    if (const auto response = packet->getParam(JtvTypes::PING_RESPONSE)) {
        if (response->wantsLeafSet() && mNet.recvJcmpQuery4JcmpQuery(packet) < 0) {
            JLOG_DROP(JLL_DEBUG, hitText(peerHIT), "no FSM found for inb. PING_RESPONSE w/ RESPONDER_XLS;  JcmpQuery S:%s R:%s",
                      hitText(peerHIT), hitText(myHIT));
        }
        // The key is own HIT first, as sendPing stored it. The id still has to match: if ping 7 to
        // a peer timed out and ping 9 is now waiting for the same pair, a late PONG with id 7
        // finds the entry of 9 and must leave it alone.
        auto& byTuple = mPingOps.get<TUPLE>();
        const auto it = byTuple.find(JprTuple(myHIT, peerHIT));
        if (it != byTuple.end() && (*it)->getPingId() == response->getPingId()) {
            JcmPingResult r;
            r.status = JcmPingResult::PONG;
            r.rttUs = mClock.bootUs() - (*it)->getSentUs();
            if (const auto route = packet->getParam(JtvTypes::RECORD_ROUTE)) r.route = route->getHITQListPtr();
            r.leafSet = leafSetOf(*packet);
            complete(it, r);
        }
    }

    // A mere PONG stops here with 0. Answering it as well would have two hosts send PONGs to each
    // other without end.
    const auto request = packet->getParam(JtvTypes::PING_REQUEST);
    if (!request) return 0;
    const JipPacket::Ptr pong = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, myHIT, peerHIT);
    if (!pong) {
        JLOG_NOTICE("unable to create JCMP w/ PONG.\n");
        return -1;
    }
    // A querier that asked for the leaf set gets it or no answer: without one the PONG is given up
    // and -1 returned, whereas an error packet in JcmRelay still goes out lacking it.
    if (request->wantsLeafSet()) {
        const JdhHITQListPtr leafSet = mRelay.myLeafSet(myHIT);
        if (!leafSet || leafSet->empty()) {
            JLOG_ERROR("unable to find My Leaf Set.\n");
            return -1;
        }
        const auto peers = JtvVal_PEERS::create(*leafSet, kJcmPeersLeafSet);
        if (!peers || !pong->appendParam(peers)) {
            JLOG_ERROR("unable to create PEER TLV.\n");
            return -1;
        }
    }
    // Built from the request, so that the querier finds its own ping id in the answer and can
    // match it against its table.
    const auto response = JtvVal_PING_RESPONSE::create(*request, mClock.y2kMs());
    if (!response || !pong->appendParam(response)) {
        JLOG_WARNING("unable to create PING_RESPONSE TLV.\n");
        return -1;
    }
    // A route is returned only if the query recorded one. This host's HIT goes on the end, so
    // hosts B and C passed on the way to D come back as B, C, D.
    if (const auto recorded = packet->getParam(JtvTypes::RECORD_ROUTE)) {
        const auto longer = JtvVal_RECORD_ROUTE::create(*recorded, *myHIT);
        if (!longer || !pong->appendParam(longer)) {
            JLOG_ERROR("unable to create RECORD_ROUTE object for PONG.\n");
            return -1;
        }
    }
    // Nesting replaces the answer but not the PONG inside it. It has to come before the size
    // check, which must measure what really leaves this host.
    JipPacket::ConstPtr answer = pong;
    const JioAddr::Ptr& source = packet->refSrcAddrPtr();
    if (const auto replyRoute = packet->getParam(JtvTypes::REPLY_ROUTE)) {
        const HITQListPtr route = replyRoute->getRpRHitQsPtr();
        if (route && !route->empty()) {
            answer = JtvVal_RELAYED::createRelayRoutedHipPkt(pong, *route);
            if (!answer) {
                JLOG_ERROR("unable to create relayed PONG based on REPLY_ROUTE.\n");
                return -1;
            }
        }
    }
    // Bare over UDP the source can be anyone's: the answer may exceed the
    // query only by what a route adds, and each address gets few of them.
    if (source && source->type() == kJioTypeUdp) {
        // The sum is the largest length let through. With an allowance of E bytes, a query of 100
        // bytes may draw an answer of 100 + E; one byte more is withheld.
        if (answer->getPktLen() > packet->getPktLen() + kJcmUnverifiedAnswerExtraBytes) {
            JLOG_DROP(JLL_DEBUG, source->toString(),
                      "JCMP answer to %s withheld: %d bytes for a query of %d from an unverified address",
                      source->toString(), static_cast<int>(answer->getPktLen()),
                      static_cast<int>(packet->getPktLen()));
            return -1;
        }
        // Asked last, after the size check, so that an answer withheld for its length does not use
        // up the address's share.
        if (!mUnverifiedAnswers.allow(source->getAddress(), mClock.bootUs())) {
            JLOG_DROP(JLL_DEBUG, source->toString(),
                      "JCMP answer to %s withheld: more answers than the rate of an unverified address",
                      source->toString());
            return -1;
        }
    }
    // With a source address the answer goes straight back there; without one, as for a query that
    // came through a relay, it is routed through the overlay by its receiver HIT.
    mNet.routeStatelessLocalOutbHipPkt(answer, source);
    return 0;
}

// ---- inbound errors ----------------------------------------------------------------------

const char* JcmDispatcher::forgedBecause(const JipPacket& error, const JcmPingOp& op) {
    // Errors of this system travel in sacks of associations or stay on this
    // host; a bare one from the wire can carry any source.
    if (error.refSrcAddrPtr()) return "came outside the overlay";
    // Only the hosts the query passed saw its ping; the header already names
    // the ping's pair and type.
    const auto quoted = error.getParam(JtvTypes::PING_REQUEST);
    // All four fields must equal what sendPing put into the request. The second byte is compared
    // with 0 because that is the constant written there, and the stamp with the very value the op
    // kept.
    if (!quoted || quoted->getPingId() != op.getPingId() || quoted->getFlags() != op.getFlags() ||
        quoted->getSecondByte() != 0 || quoted->getTimeMs() != op.getStampMs()) {
        return "does not quote the ping";
    }
    return nullptr;
}

// The error may come from a relay, so its own sender says nothing about which ping is meant. The
// pair is taken from ORIG_HDR, which repeats the header of the lost packet; without it the error
// cannot be assigned and is dropped.
int JcmDispatcher::handleInbJcmpError(const JipPacket::ConstPtr& packet) {
    const auto header = packet->getParam(JtvTypes::ORIG_HDR);
    if (!header) {
        JLOG_DROP(JLL_ERROR, hitText(packet->refSndrHITPtr()), "recv'ed JCMP_ERROR msg without ORIG_HDR TLV (%s -> %s).\n",
                  hitText(packet->refSndrHITPtr()), hitText(packet->refRcvrHITPtr()));
        return 0;
    }
    const JipHIT::ConstPtr origSndr = header->getOrigSndrHITPtr();
    const JipHIT::ConstPtr origRcvr = header->getOrigRcvrHITPtr();
    if (!origSndr || !origRcvr) return 0;
    switch (header->getOrigPktType()) {
        case JipPacket::pktype_JCMP_QUERY: {
            // The arguments are peer first, then own. In a lost query of this host the original
            // receiver is the peer, hence the swapped order compared with the key below.
            if (mNet.recvJcmpError4JcmpQuery(packet, origRcvr, origSndr) < 0) {
                JLOG_DROP(JLL_DEBUG, hitText(packet->refSndrHITPtr()), "no FSM found for inbound JCMP Error (from JCMP QUERY)\n");
            }
            auto& byTuple = mPingOps.get<TUPLE>();
            const auto it = byTuple.find(JprTuple(origSndr, origRcvr));
            if (it == byTuple.end()) break;
            // A refused error leaves the op waiting, so the true PONG or the timeout can still
            // complete it.
            if (const char* why = forgedBecause(*packet, **it)) {
                JLOG_DROP(JLL_DEBUG, hitText(packet->refSndrHITPtr()),
                          "JCMP error about ping %d (%s -> %s) from %s ignored: it %s", (*it)->getPingId(),
                           hitText(origSndr), hitText(origRcvr), hitText(packet->refSndrHITPtr()), why);
            } else {
                JcmPingResult r;
                r.status = JcmPingResult::UNREACHABLE;
                r.leafSet = leafSetOf(*packet);
                complete(it, r);
            }
            break;
        }
        case JipPacket::pktype_JCMP_ERROR:
            JLOG_DROP(JLL_ERROR, hitText(packet->refSndrHITPtr()),
                      "JCMP_ERROR should never be the response msg to another JCMP_ERROR.\n");
            break;
        case JipPacket::pktype_META:
            if (const auto relayed = packet->getParam(JtvTypes::ORIG_RELAYED)) {
                handle_inbJcmpError4Data(origSndr, origRcvr, *relayed);
            }
            break;
        default:
            break;
    }
    return 0;
}

void JcmDispatcher::handle_inbJcmpError4Data(const JipHIT::ConstPtr& sndrHIT, const JipHIT::ConstPtr&,
                                             const JtvVal_ORIG_RELAYED& origRelayed) {
    std::uint32_t firstWord = 0;
    if (!origRelayed.getFirstWord(firstWord)) return;
    // A DATA sack's SPI: the association that sent it is not told (yet).
    if (firstWord != 0 && (firstWord & 0x80000000u) == 0) {
        // Once per error a peer sends: bounded like every refusal of its input.
        JLOG_DROP(JLL_ERROR, sndrHIT ? to_string(*sndrHIT) : std::string(),
                  "TODO: get KeyVaultObj from Link/Node/NodeMgr::refKeyVaultPtr (rqOrigSndrHIT, rqOrigRcvrHIT)");
    }
}

// ---- replies along a reply route -------------------------------------------------------------

bool JcmDispatcher::sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet) {
    // False leaves the packet to the caller, who then sends it without a route.
    if (!route || route->empty() || !packet) return false;
    const int type = typeOf(*packet);
    // R2 and CLOSE_ACK answer I2 and CLOSE, for which JcmRelay adds a REPLY_ROUTE on the way out.
    // Other types are logged and left to the normal way.
    if (type != JipPacket::pktype_R2 && type != JipPacket::pktype_CLOSE && type != JipPacket::pktype_CLOSE_ACK) {
        JLOG_ERROR("unexpected usage of REPLY_ROUTE: pktype: %d (%s --> %s).\n", type,
                   hitText(packet->refSndrHITPtr()), hitText(packet->refRcvrHITPtr()));
        return false;
    }
    const JipPacket::ConstPtr nested = JtvVal_RELAYED::createRelayRoutedHipPkt(packet, *route);
    if (!nested) {
        JLOG_ERROR("unable to create RELAYED JipPacket.\n");
        return true;
    }
    mNet.post4statelessSend(nested);
    return true;
}

// ---- own pings ---------------------------------------------------------------------------------

int JcmDispatcher::sendPing(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT, std::uint8_t flags,
                            bool recordRoute, const JcmPingOp::Callback& callback) {
    if (!myHIT || !peerHIT) return -3;
    // Expiry is tried only when the table is full, and the size is tested again since it may free
    // nothing. Callbacks of timed-out pings can therefore run inside this call.
    if (mPingOps.size() >= kJcmMaxPingOps) expirePings(mClock.bootUs());
    if (mPingOps.size() >= kJcmMaxPingOps) {
        JLOG_NOTICE("ping to %s refused: %d pings outstanding", hitText(peerHIT), static_cast<int>(mPingOps.size()));
        return -1;
    }
    const JprTuple tuple(myHIT, peerHIT);
    // The index is unique, so a second op for the pair would not be inserted and its callback
    // would be lost. The test has to come before anything is built.
    if (mPingOps.get<TUPLE>().count(tuple) > 0) return -2;
    std::uint16_t id = 0;
    if (!drawPingId(id)) {
        JLOG_RETURN_ERROR("no random ping id for %s", hitText(peerHIT));
        return -3;
    }
    // Read once and used twice, in the request and in the op. Two readings could differ by a
    // millisecond, and forgedBecause would then refuse every genuine error about this ping.
    const std::uint64_t stampMs = mClock.y2kMs();
    const JipPacket::Ptr query = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, myHIT, peerHIT);
    const auto request = JtvVal_PING_REQUEST::create(id, flags, 0, stampMs);
    if (!query || !request || !query->appendParam(request) ||
        (recordRoute && !query->appendParam(JtvVal_RECORD_ROUTE::create()))) {
        JLOG_RETURN_ERROR("unable to create JCMP query for %s", hitText(peerHIT));
        return -3;
    }
    // The op must be in the table before the send: a packet for an own HIT is handed to this host,
    // and its answer may arrive before the routing call returns.
    const auto op = std::make_shared<JcmPingOp>(tuple, id, flags, stampMs, mClock.bootUs(), callback);
    mPingOps.insert(op);
    // Below -1 nothing went out and no error will come back.
    if (mNet.routeStatelessLocalOutbHipPkt(query, JioAddr::Ptr()) < -1) {
        auto& byTuple = mPingOps.get<TUPLE>();
        // Looked up again because the send may have completed this op, and its callback may even
        // have started another ping for the same pair. Comparing the pointers keeps NOT_SENT from
        // ending that newer one.
        const auto it = byTuple.find(tuple);
        if (it != byTuple.end() && *it == op) {
            JcmPingResult r;
            r.status = JcmPingResult::NOT_SENT;
            complete(it, r);
        }
    }
    // The id is returned even after NOT_SENT: the callback has run by then, and a negative result
    // would claim that it never will.
    return id;
}

std::size_t JcmDispatcher::expirePings(std::int64_t nowUs) {
    // The due pairs are collected first, since complete() erases from the table and its callback
    // may change it further, which would break a running iteration.
    std::vector<JprTuple> due;
    for (const JcmPingOp::Ptr& op : mPingOps) {
        // A ping is due at exactly its deadline, the time nextDeadlineUs returns, so a caller
        // waking at that moment finds it due and does not spin.
        if (nowUs - op->getSentUs() >= kPingTimeoutUs) due.push_back(op->refHitTuple());
    }
    std::size_t n = 0;
    for (const JprTuple& t : due) {
        auto& byTuple = mPingOps.get<TUPLE>();
        const auto it = byTuple.find(t);
        // An earlier callback in this loop may have taken the pair out already; then it is not
        // counted.
        if (it == byTuple.end()) continue;
        JcmPingResult r;
        r.status = JcmPingResult::TIMED_OUT;
        complete(it, r);
        ++n;
    }
    return n;
}

std::int64_t JcmDispatcher::nextDeadlineUs() const {
    std::int64_t oldest = 0;
    bool any = false;
    // The table is ordered by HIT pair, not by time, so all ops are scanned. Send times 500 and
    // 300 give 300 plus the timeout. The flag marks the first op, because 0 alone could not tell
    // "none yet" from a real time.
    for (const JcmPingOp::Ptr& op : mPingOps) {
        if (!any || op->getSentUs() < oldest) oldest = op->getSentUs();
        any = true;
    }
    return any ? oldest + kPingTimeoutUs : 0;
}

}  // namespace jelvan
