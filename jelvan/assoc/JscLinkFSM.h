#pragma once
// The HIP association of one link: the state machine that runs the base
// exchange (I1/R1/I2/R2), keeps the association up (with its UPDATE
// manager) and closes it (CLOSE/CLOSE_ACK).
//
//   JstHIP (outer)                                   JstDelete (final)
//     JstUnassoc   2  --open-->  JstI1Sent 3  --R1-->  JstI2Sent 4 --R2--> JstEstablished 7
//                  --I2-->  JstR2Sent 5  --sack/UPDATE/3 s-->  JstEstablished 7
//     JstEstablished --close--> JstClosing 8 --CLOSE_ACK--> JstUnassoc
//                    --CLOSE--> JstClosed 9  --23 s-->  JstUnassoc
//     a failed exchange step --> JstEFailed 10 --1 s--> JstUnassoc
//     JstUnassoc --1 s--> JstDelete (or, sticky, JstI1Sent again)
//
// A Boost.Statechart machine: each state's entry action is its
// constructor, its exit action its exit(); events go to the innermost state
// first and then to JstHIP. The link (JscLinkIf) hands every event over with
// postFsmEvent on the association's thread; an event raised while one is
// being handled is queued (post_event) and handled right after it. An
// exception from any reaction or entry action ends the association in
// JstDelete, which asks the link to drop itself: never the process.
//
// The packets (buildPacket, sendPacket) and the checks of received ones
// (processR1/I2/R2, handleClose/CloseAck, returning RcvStatus) are the
// base exchange's; they live in JscBaseExchange.cpp and JscProcess.cpp.
#include <boost/intrusive_ptr.hpp>
#include <boost/statechart/event_base.hpp>
#include <boost/statechart/exception_translator.hpp>
#include <boost/statechart/state_machine.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "JevAssoc.h"
#include "JioMRUAddrs.h"
#include "JipDH.h"
#include "JipHostID.h"
#include "JipKeyVault.h"
#include "JipPacket.h"
#include "JipR1GenCounter.h"
#include "JscHostIf.h"
#include "JscLinkIf.h"
#include "JscRcvStatus.h"
#include "JscUpdateMgr.h"
#include "JtvVal_SOLUTION.h"

namespace jelvan {

struct JstHIP;
class JscPuzzleJob;
class JtvVal_DHT_JOIN;

class JscLinkFSM
    : public boost::statechart::state_machine<JscLinkFSM, JstHIP, std::allocator<boost::statechart::none>,
                                              boost::statechart::exception_translator<>> {
public:
    enum FsmStateCode : int {
        FSM_STATE_JstDelete = 1,
        FSM_STATE_JstUnassoc = 2,
        FSM_STATE_JstI1Sent = 3,
        FSM_STATE_JstI2Sent = 4,
        FSM_STATE_JstR2Sent = 5,
        FSM_STATE_JstEstablished = 7,
        FSM_STATE_JstClosing = 8,
        FSM_STATE_JstClosed = 9,
        FSM_STATE_JstEFailed = 10,
    };
    using EventPtr = boost::intrusive_ptr<const boost::statechart::event_base>;
    using HITQListPtr = JscLinkIf::HITQListPtr;
    using TlvQList = JscUpdateMgr::TlvQList;
    using TlvQListPtr = JscUpdateMgr::TlvQListPtr;

    // Made inside the link's constructor; nothing runs until start.
    JscLinkFSM(JscLinkIf& link, JscHostIf& host);
    JscLinkFSM(const JscLinkFSM&) = delete;
    JscLinkFSM& operator=(const JscLinkFSM&) = delete;
    // Destroys without exit actions: the link calls terminateFsm first.
    ~JscLinkFSM() override;

    // Enters JstUnassoc (its timer armed). Called by the link's create once
    // the link is registered with its node.
    void start();
    // Leaves the current state with its exit actions (the link's
    // destructor calls it first).
    void terminateFsm();

    // Handles the event now; returns when it and every event it queued are
    // done. From inside a reaction (a link call made by the machine) the
    // event is queued instead and handled right after the current one.
    void postFsmEvent(const boost::statechart::event_base& ev);
    void postFsmEvent(const EventPtr& ev);
    // Runs association code that is not a reaction (an update request's
    // timer, a certificate look-up's answer): an exception it throws ends
    // the association as an exception in a reaction does.
    void runGuarded(const std::function<void()>& work);
    // An event no state reacts to (Boost.Statechart calls it): a peer's
    // packet of no use in this state is dropped with a line, never silently.
    void unconsumed_event(const boost::statechart::event_base& ev);

    int getState() const { return mStateCode; }
    static const char* stateName(int code);

    // ---- forwards to the link and its node ----
    bool isSticky() const;
    bool isSeedLink() const;
    bool setNextTimeout(std::uint32_t ms, std::uint32_t count = 1);
    void stopTimer();
    void linkUp();
    void linkDown();
    void dropLink();
    void resetSendQueue();
    void setPeerDCProxyHIT(const JipHIT::ConstPtr& hit);
    bool hasLivePeerAddress() const;
    HITQListPtr getMyLeafSet();
    HITQListPtr getPeerLeafSet(const JipHIT::ConstPtr& hit);
    // 19000 - (r mod 2000) ms, r the host's random number, with retry count 0:
    // 1, or -1 when arming failed.
    int startIDLETimer();
    // An UPDATE in a META sack of this association; 1 (a sack that cannot
    // be made is a broken invariant).
    int sendMetaMsg(const JipPacket::ConstPtr& packet, bool lastHop);
    // The own DC proxy changed: an UPDATE at once when established, else a
    // queued update request.
    void handleAddrChange(const TlvQListPtr& params);

    // ---- the base exchange ----
    JipPacket::Ptr buildPacket(int pktType);
    // 1 when something went to the link, -101 when nothing did.
    int sendPacket(int pktType, int retry);
    void enterAndSend(int pktType, std::uint32_t ms);
    bool retryOnTimeout(int pktType, const JEvTimeout& ev, std::int32_t limit);
    int processR1(const JipPacket::ConstPtr& r1);
    int processI2(const JipPacket::ConstPtr& i2);
    int processR2(const JipPacket::ConstPtr& r2);
    // Crossed exchanges: both sides sent an I2 and the greater HIT (this
    // side) answered the peer's. Our own I2 may still reach the peer after
    // it has taken our R2; it then answers that I2 too and holds its keys.
    // keepOwnExchange() copies our exchange before the peer's I2 replaces
    // it. answerCrossedI2() is processI2() that keeps our own exchange;
    // crossedExchangeAnswered() on an R2 that verifies with what it kept
    // makes that the association again (RCV_OK), else changes nothing.
    int answerCrossedI2(const JipPacket::ConstPtr& i2);
    int crossedExchangeAnswered(const JipPacket::ConstPtr& r2);
    bool hasCrossedExchange() const { return static_cast<bool>(mqCrossed); }
    // Once established: a byte-exact copy of the accepted I2 gets the R2
    // that answered it, to the address the copy came from (the ordinary way
    // when it came without one), at most once per kI2CopyAnswerEveryUs;
    // nothing of the association changes. True when the R2 went out.
    bool answerCopyOfAcceptedI2(const JipPacket::ConstPtr& i2);
    // The I2 that the next R2 answers (an accepted one, or a repeat of it
    // with the same keys while the R2 is out): its copies get that R2.
    void keepAnsweredI2(const JipPacket& i2);
    // Whether i2 is byte for byte an I2 this link answered or checked in
    // full before (the accepted one, one a crossed exchange or a rebuilt I2
    // superseded): known without any crypto.
    bool isCopyOfKnownI2(const JipPacket& i2) const;
    // While the R2 is out: whether a copy of a known I2 may have a fresh R2,
    // at most once per kR2SentCopyAnswerEveryUs since the last R2.
    bool mayRepeatR2() const;
    int handleClose(const JipPacket::ConstPtr& close);
    int handleCloseAck(const JipPacket::ConstPtr& closeAck);
    // A puzzle job came back: the processR1 status of its R1, or
    // RCV_PUZZLE_PENDING when there is nothing to examine.
    int recvPuzzleSolved(const JevPuzzleSolved& ev);
    // An UPDATE (from inside this association's META sack): RcvStatus or
    // the UPDATE manager's result (0, 1, 38).
    int recvUpdate(const JipPacket::ConstPtr& update);
    void recvMeta(const JipPacket::ConstPtr& meta);
    bool isInbPacket4Me(const JipPacket& packet) const;
    bool isLocalHITGreater() const;

    // ---- what the link and the UPDATE manager read ----
    const JipKeyVault::Ptr& refKeyVaultPtr() const { return mqKeyVault; }
    const HITQListPtr& refReplyRoutePtr() const { return mqReplyRoute; }
    const JipHostID::ConstPtr& refPeerHostIDPtr() const { return mqPeerHostID; }
    const JipPacket::ConstPtr& refLastSentPkt() const { return mqLastSentPkt; }
    const JipR1GenCounter& refR1GenCounter() const { return mR1GenCounter; }
    const JipDH::Ptr& refDHPtr() const { return mqDH; }
    std::uint8_t getDhGroupId() const { return mDhGroupId; }
    JioMRUAddrs& refPeerTrialAddrs() { return mPeerTrialAddrs; }
    std::int64_t getPeerCertExpiry() const { return mPeerCertExpiry; }
    void setPeerCertExpiry(std::int64_t us) { mPeerCertExpiry = us; }
    JscUpdateMgr& refUpdateMgr() { return mUpdateMgr; }
    JscLinkIf& refLink() { return mLink; }
    JscHostIf& refHost() { return mHost; }
    const JipHIT::ConstPtr& refMyHITPtr() const;
    const JipHIT::ConstPtr& refPeerHITPtr() const;
    bool isPuzzlePending() const { return static_cast<bool>(mqPuzzleJob); }
    // Forgets the pending puzzle job when it is this one.
    void dropPuzzleJob(const std::shared_ptr<JscPuzzleJob>& job);

    // Believes a peer's EPOCH_TIME only from a configured seed or server,
    // and only for a step the host allows (after the first adoption, at most
    // one day); anything else is a debug line.
    void adoptPeerEpoch(std::int64_t deltaUs);
    // "L:<own HIT>,R:<peer HIT>" for log lines.
    std::string hitsText() const;
    std::string peerText() const;
    static std::string utcText(std::int64_t usSinceEpoch);
    // The machine's part of the link's debug dump.
    void toStream(std::ostream& os) const;

    // Used by the states.
    // Each move is logged at debug level: "[L:..,R:..] state 3 -> 4".
    void setStateCode(int code);
    void dropReplyRoute() { mqReplyRoute.reset(); }

private:
    int startPuzzleJob(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle);
    // The peer's certificate datum examined by the certificate service:
    // 0 with its expiry, or 36 / 37.
    int examinePeerCert(const JipPacket& packet, const char* who, std::int64_t& expiry);
    int checkProtocolVersion(const JipPacket& packet, const JtvVal_DHT_JOIN& join);
    // What a verified R2 teaches: the peer's DC proxy and epoch.
    int verifyR2(const JipPacket& r2, std::int64_t epochDelta, bool hasEpoch);
    // A verified R2 of the exchange under way: addresses, SPIs, certificate.
    int takeR2(const JipPacket& r2);
    JipPacket::Ptr buildI2();
    JipPacket::Ptr buildR2();
    JipPacket::Ptr buildCloseOrAck(int pktType);

    JscLinkIf& mLink;
    JscHostIf& mHost;
    JipHostID::ConstPtr mqPeerHostID;
    JipR1GenCounter mR1GenCounter;
    JtvVal_SOLUTION::Ptr mqTlvSolution;
    std::uint8_t mDhGroupId = 0;
    std::vector<std::uint8_t> mPeerDhPublic;
    // The SOLUTION (its bytes) of the peer's I2 whose keys are in use; empty
    // when our own I2 made them.
    std::vector<std::uint8_t> mPeerI2Solution;
    JipDH::Ptr mqDH;
    JipKeyVault::Ptr mqKeyVault;
    // The keys of one base exchange and what made them.
    struct Exchange {
        JipKeyVault::Ptr vault;
        JtvVal_SOLUTION::Ptr solution;
        std::uint8_t dhGroupId = 0;
        std::vector<std::uint8_t> peerDhPublic;
        JipDH::Ptr dh;
        std::int64_t keptUs = 0;
    };
    Exchange takeExchange();
    void putExchange(Exchange&& x);
    // Our own exchange after we answered the peer's crossing I2.
    std::unique_ptr<Exchange> mqCrossed;
    JscUpdateMgr mUpdateMgr;
    JipPacket::ConstPtr mqLastSentPkt;
    JioMRUAddrs mPeerTrialAddrs;
    HITQListPtr mqReplyRoute;
    // The I2 that the last R2 answered, as it came (its bytes), that R2, and
    // when a copy of that I2 was last answered once established.
    using I2Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    I2Bytes mqAcceptedI2;
    JipPacket::ConstPtr mqR2ForI2;
    // The I2s this link answered or checked in full, newest first (at most
    // kKnownI2s): a copy of one is old news, never a new exchange (the peer's
    // I2 we answered before our crossed exchange took over, one the peer
    // rebuilt under the same keys, the accepted one).
    std::deque<I2Bytes> mKnownI2s;
    void rememberI2(const I2Bytes& bytes);
    std::optional<std::int64_t> mI2CopyAnsweredUs;
    // When the last R2 was built and sent.
    std::optional<std::int64_t> mR2SentUs;
    std::int64_t mPeerCertExpiry = 0;
    int mStateCode = FSM_STATE_JstUnassoc;
    // The puzzle search under way for an R1, if any.
    std::shared_ptr<JscPuzzleJob> mqPuzzleJob;
    // True while an event is being handled (events raised then are queued).
    bool mDispatching = false;
};

}  // namespace jelvan
