#pragma once
// The UPDATE traffic of an established association (RFC 5201 section 6.12,
// simplified): heartbeat requests that the peer must acknowledge, delayed
// acknowledgements of the peer's requests, the own addresses for NAT
// traversal, the own epoch time, the peer's leaf set as this host sees it,
// DC proxy changes, and the re-check of the peer's host certificate before
// it expires. UPDATEs carry no HMAC or signature: they travel only inside the
// association's META sacks, which the machine insists on.
//
// A request has an update id (its SEQ) and a retry timer: sent at 0, 0.5,
// 1.5, 3.5 and 7.5 s; unacknowledged at 15.5 s it ends the association (the
// forced timeout). At most three requests are in flight; the queue is
// bounded and unsent MY_DCPROXY requests coalesce. The association timer is
// shared with the machine: in Established it is the idle timer (17..19 s)
// or the delayed-ACK timer (200 ms).
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <set>

#include "JevAssoc.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JipPacket.h"
#include "JscActionTimer.h"
#include "JtvValueBase.h"

namespace jelvan {

class JscLinkFSM;
class JscUpdateMgr;
class JscCertRecheck;

// One update request: its SEQ id, its parameters (the SEQ appended) and its
// retry timer, which holds the request weakly.
class JscUpdateReq : public JscActionOwner, public std::enable_shared_from_this<JscUpdateReq> {
public:
    using Ptr = std::shared_ptr<JscUpdateReq>;
    using TlvQList = std::list<JtvValueBase::ConstPtr>;
    using TlvQListPtr = std::shared_ptr<TlvQList>;

    // Empty (logged) when the SEQ or the timer cannot be made.
    static Ptr create(std::uint32_t updateId, std::uint16_t flags, const TlvQListPtr& params, JscUpdateMgr& mgr);
    JscUpdateReq(std::uint32_t updateId, const TlvQListPtr& params, JscUpdateMgr& mgr);
    ~JscUpdateReq() override;

    std::uint32_t getUpdateId() const { return mUpdateId; }
    const TlvQListPtr& refParams() const { return mqParams; }
    const JscActionTimer::Ptr& refTimer() const { return mqTimer; }
    // Not sent yet (attempts 0 or below).
    bool isUnsent() const { return mqTimer->attempts() <= 0; }
    // Replaces the parameter of the value's type (the SEQ stays).
    void replaceParam(const JtvValueBase::ConstPtr& value);
    bool hasParam(std::uint16_t type) const;

    void timedAction(int attempt) override;
    void expiredAction() override;

private:
    std::uint32_t mUpdateId;
    TlvQListPtr mqParams;
    JscActionTimer::Ptr mqTimer;
    JscUpdateMgr& mMgr;
};

class JscUpdateMgr {
public:
    using TlvQList = JscUpdateReq::TlvQList;
    using TlvQListPtr = JscUpdateReq::TlvQListPtr;
    using IdSet = std::set<std::uint32_t>;

    explicit JscUpdateMgr(JscLinkFSM& fsm);
    JscUpdateMgr(const JscUpdateMgr&) = delete;
    JscUpdateMgr& operator=(const JscUpdateMgr&) = delete;
    ~JscUpdateMgr();

    // Entering Established: start queued requests, else arm the idle timer.
    void onEstablished();
    // Leaving Established: ids from 0, mark 16, requests and acknowledgements
    // dropped, the association timer stopped.
    void reset();
    // The association timer in Established (idle or delayed ACK).
    int handleIdleOrAckTimeout(const JEvTimeout& ev);
    // 0 (ACK or SEQ carried), 1 (neither), 38 (the peer's certificate expired).
    int recvUpdate(const JipPacket& update);
    int recvSack() { return 0; }

    int queueUpdate(const TlvQListPtr& params, std::uint16_t flags);
    int addRequest(const TlvQListPtr& params, std::uint16_t flags);
    int kickRequests();
    int ackRequests(const IdSet& ids);
    void addAck(std::uint32_t updateId);
    int sendUpdate(const TlvQListPtr& params);
    void expireRequest(const JscUpdateReq::Ptr& request);
    void certCheckDone(bool found, std::int64_t newExpiryUs);

    const JipHIT::ConstPtr& refPeerHIT() const;
    // The network identity that signs host certificates, or empty.
    JipHostID::ConstPtr refSignerHI() const;
    JscLinkFSM& refFsm() { return mFsm; }

    std::uint32_t getNextUpdateId() const { return mNextUpdateId; }
    std::uint32_t getAddrRefreshMark() const { return mAddrRefreshMark; }
    std::size_t requestCount() const { return mOutbReqQs.size(); }
    const std::list<JscUpdateReq::Ptr>& refRequests() const { return mOutbReqQs; }
    const IdSet& refUID2Acks() const { return mUID2Acks; }
    bool isCertCheckRunning() const { return static_cast<bool>(mqCertCheck); }
    void toStream(std::ostream& os) const;

private:
    void startCertCheck();
    void clearTrialAddrs();
    // The delayed-ACK timer: acknowledgements wait for a request to ride on.
    void armDelayedAck();

    std::uint32_t mNextUpdateId = 0;
    std::uint32_t mAddrRefreshMark;
    std::list<JscUpdateReq::Ptr> mOutbReqQs;
    IdSet mUID2Acks;
    std::shared_ptr<JscCertRecheck> mqCertCheck;
    JscLinkFSM& mFsm;
};

}  // namespace jelvan
