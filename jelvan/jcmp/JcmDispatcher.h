#pragma once
// JCMP, the overlay's own control messages, carried outside any association
// in HIP packets of type 67 (a query, or its answer, the PONG) and 68 (an
// error about a packet the overlay could not deliver):
//
//   query  querier -> queried   PING_REQUEST [RECORD_ROUTE] [REPLY_ROUTE]
//   PONG   queried -> querier   [PEERS leaf set] PING_RESPONSE [RECORD_ROUTE + answerer]
//                               (nested in RELAYED layers along a REPLY_ROUTE)
//   error  reporter -> sender   [PEERS] [PING_REQUEST quoted] ORIG_HDR [ORIG_RELAYED]
//
// The router hands every inbound 67 and 68 here. This host's own pings wait
// in a table keyed by (own HIT, peer HIT), one per pair and at most
// kJcmMaxPingOps in all, each under a random id; each completes exactly
// once: PONG, unreachable, not sent, timed out, or cancelled when the
// dispatcher ends. An error ends a ping only when a host on the query's way
// can have made it: it came inside the overlay (never bare from the wire,
// where any source can be written) and quotes the query's PING_REQUEST.
// A query from the wire over UDP gets an answer there at most the bytes of
// the answerer's HIT and one RELAYED layer larger than itself, and each such
// source address few answers a second, so a forged source address cannot
// make this host an amplifier. A link's
// replies along a recorded reply route (R2, CLOSE, CLOSE_ACK) leave nested
// from here too. Runs on the "PIF Facade" thread; no locks.
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "JcmAnswerLimiter.h"
#include "JcmNet.h"
#include "JcmRelay.h"
#include "JipPacket.h"
#include "JprTuple.h"
#include "JtvVal_ORIG_RELAYED.h"

namespace jelvan {

// How one own ping ended.
struct JcmPingResult {
    enum Status { PONG = 0, UNREACHABLE = 1, NOT_SENT = 2, TIMED_OUT = 3, CANCELLED = 4 };
    using HITQListPtr = std::shared_ptr<std::list<JipHIT::ConstPtr>>;

    Status status = CANCELLED;
    std::uint16_t pingId = 0;
    JipHIT::ConstPtr myHIT, peerHIT;
    // PONG: microseconds from sending the query to handling the answer.
    std::int64_t rttUs = 0;
    // PONG: its RECORD_ROUTE (the hosts passed), empty without one.
    HITQListPtr route;
    // PONG or error: the leaf set it carried, empty without one.
    HITQListPtr leafSet;
};

// An outstanding own ping: its pair, and the PING_REQUEST it sent (id,
// flags, send stamp) that an error about it must quote.
class JcmPingOp {
public:
    using Ptr = std::shared_ptr<JcmPingOp>;
    using Callback = std::function<void(const JcmPingResult&)>;

    JcmPingOp(const JprTuple& tuple, std::uint16_t pingId, std::uint8_t flags, std::uint64_t stampMs,
              std::int64_t sentUs, const Callback& callback)
        : mTuple(tuple), mPingId(pingId), mFlags(flags), mStampMs(stampMs), mSentUs(sentUs), mCallback(callback) {}
    const JprTuple& refHitTuple() const { return mTuple; }
    std::uint16_t getPingId() const { return mPingId; }
    std::uint8_t getFlags() const { return mFlags; }
    std::uint64_t getStampMs() const { return mStampMs; }
    std::int64_t getSentUs() const { return mSentUs; }
    const Callback& refCallback() const { return mCallback; }

private:
    JprTuple mTuple;
    std::uint16_t mPingId;
    std::uint8_t mFlags;
    std::uint64_t mStampMs;
    std::int64_t mSentUs;
    Callback mCallback;
};

class JcmDispatcher {
public:
    using HITQListPtr = std::shared_ptr<std::list<JipHIT::ConstPtr>>;
    struct TUPLE {};
    using PingTable = boost::multi_index_container<
        JcmPingOp::Ptr,
        boost::multi_index::indexed_by<boost::multi_index::ordered_unique<
            boost::multi_index::tag<TUPLE>,
            boost::multi_index::const_mem_fun<JcmPingOp, const JprTuple&, &JcmPingOp::refHitTuple>>>>;
    // The clocks it reads: milliseconds since 2000-01-01 UTC (ping stamps) and
    // the monotonic boot clock in microseconds (round trips, deadlines).
    struct Clock {
        std::function<std::uint64_t()> y2kMs;
        std::function<std::int64_t()> bootUs;
    };
    static Clock systemClock();

    JcmDispatcher(JcmNet& net, JcmRelay& relay, const Clock& clock = systemClock());
    JcmDispatcher(const JcmDispatcher&) = delete;
    JcmDispatcher& operator=(const JcmDispatcher&) = delete;
    // Cancels the pings still outstanding.
    virtual ~JcmDispatcher();

    // 0 handled, -1 no answer could be sent (or none to an unverified
    // address: larger than the query and the bound, or past its rate).
    int handleInbJcmpQuery(const JipPacket::ConstPtr& packet);
    // Always 0.
    int handleInbJcmpError(const JipPacket::ConstPtr& packet);
    void handle_inbJcmpError4Data(const JipHIT::ConstPtr& origSndrHIT, const JipHIT::ConstPtr& origRcvrHIT,
                                  const JtvVal_ORIG_RELAYED& origRelayed);
    // JpiLink::check_and_send_per_ReplyRoute once the link holds a route:
    // true when the packet is taken (sent along the route, or dropped with a
    // log line when it cannot be nested); false: send it the normal way.
    bool sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet);

    // Sends a ping from myHIT to peerHIT (flags: JtvVal_PingBase::RESPONDER_XLS;
    // recordRoute: the relays record themselves). The ping id (random, not
    // 0), or -1 table full, -2 a ping to that pair outstanding, -3 no query
    // could be built; callback then never runs. Otherwise it runs exactly
    // once, on this thread.
    int sendPing(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT, std::uint8_t flags, bool recordRoute,
                 const JcmPingOp::Callback& callback);
    // Completes the pings sent kJcmPingTimeoutMs or longer before nowUs as
    // timed out; how many.
    std::size_t expirePings(std::int64_t nowUs);
    // The boot time at which the oldest outstanding ping times out; 0 when none.
    std::int64_t nextDeadlineUs() const;
    const PingTable& refPingOps() const { return mPingOps; }

private:
    // Takes the op of the tuple out of the table and runs its callback.
    void complete(PingTable::index<TUPLE>::type::iterator it, JcmPingResult result);
    static HITQListPtr leafSetOf(const JipPacket& packet);
    // Why error cannot be from a host on op's way (a text for the log), or
    // null when it can.
    static const char* forgedBecause(const JipPacket& error, const JcmPingOp& op);

    PingTable mPingOps;
    JcmNet& mNet;
    JcmRelay& mRelay;
    Clock mClock;
    // Answers to bare UDP sources, per address.
    JcmAnswerLimiter mUnverifiedAnswers;
};

}  // namespace jelvan
