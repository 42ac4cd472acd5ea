// The association's states: entry actions (constructors), exit actions
// (exit()), and every reaction, state by state in the order of the
// transition table in detail/JscStates.h. Also the machine's life cycle and
// its event entry, which are where Boost.Statechart meets the link.
#include "detail/JscStates.h"

#include "JioConstants.h"
#include "JpcException.h"
#include "JprLog.h"
#include "JscConstants.h"

namespace jelvan {

namespace {

const char* kStickyClose = "[R:%s] caller must set JpiLink to non-STATIC before JevAppCLOSE is posted";

// Only logs: the calling reaction carries on with its close even when the link is still sticky.
void logIfStickyClose(JscLinkFSM& fsm) {
    if (fsm.isSticky()) JLOG_ERROR(kStickyClose, fsm.peerText());
}

// Logs the exception being handled (call only inside a catch handler).
void logCurrentException(const JscLinkFSM& fsm) {
    try {
        // Rethrowing lets one function sort the current exception by type for every catch (...) in
        // this file. With no exception being handled, a bare throw would call std::terminate.
        throw;
    } catch (const JpcException& e) {
        JLOG_DROP(JLL_WARNING, fsm.peerText(), "JpcException thrown [%s]: '%s' (%d).\n", fsm.hitsText(), e.what(),
                  e.line());
    } catch (const std::exception& e) {
        JLOG_DROP(JLL_WARNING, fsm.peerText(), "exception is thrown in State Machine [%s]: '%s'.\n", fsm.hitsText(),
                  e.what());
    } catch (...) {
        JLOG_DROP(JLL_WARNING, fsm.peerText(), "exception is thrown in State Machine [%s]: '%s'.\n", fsm.hitsText(),
                  "unknown exception");
    }
}

// Packets of the peer's that a state refuses: each with a line through the
// drop log, never in silence (spoofed ones come as fast as anyone sends).
void logIllegalI2(JscLinkFSM& fsm, int status) {
    JLOG_DROP(JLL_NOTICE, fsm.peerText(), "[%s]...illegal I2 received (%d): replay attack?.\n", fsm.hitsText(), status);
}
void logIllegalClose(JscLinkFSM& fsm) {
    JLOG_DROP(JLL_WARNING, fsm.peerText(), "F([%s] !!! illegal incoming CLOSE discarded !!! \n", fsm.hitsText());
}
void logRefused(JscLinkFSM& fsm, const char* packet, int status) {
    JLOG_DROP(JLL_NOTICE, fsm.peerText(), "[%s] %s refused in state %d (%d)", fsm.hitsText(), packet, fsm.getState(),
              status);
}

}  // namespace

// ---- the machine's life cycle and event entry --------------------------------

JscLinkFSM::~JscLinkFSM() = default;

void JscLinkFSM::start() {
    // Set while the initial state is entered, so an event raised by an entry action is queued by
    // postFsmEvent() instead of re-entering the machine. initiate() works through that queue
    // before it returns.
    mDispatching = true;
    try {
        initiate();
    } catch (...) {
        mDispatching = false;
        logCurrentException(*this);
        // The failed start may never have reached JstDelete's entry action, so the state code and
        // the dropping of the link are done by hand here.
        mStateCode = FSM_STATE_JstDelete;
        mLink.post2goDROP();
        return;
    }
    mDispatching = false;
}

void JscLinkFSM::terminateFsm() {
    if (terminated()) return;
    // Exit actions run inside terminate(). With the flag set, an event they raise is queued and
    // not processed by a machine that is being taken down.
    mDispatching = true;
    try {
        terminate();
    } catch (...) {
        logCurrentException(*this);
    }
    mDispatching = false;
}

void JscLinkFSM::postFsmEvent(const EventPtr& ev) {
    if (!ev) {
        JLOG_DROP(JLL_NOTICE, peerText(), "unable to create FSM event object.\n");
        return;
    }
    postFsmEvent(*ev);
}

// The one way into the machine for events. The outermost call processes the event; a nested call
// only queues, as Boost.Statechart's process_event() must not be re-entered from a reaction.
// Events for an ended machine are ignored.
void JscLinkFSM::postFsmEvent(const boost::statechart::event_base& ev) {
    if (terminated()) return;
    if (mDispatching) {
        // Raised while an event is being handled: handled right after it.
        post_event(ev);
        return;
    }
    mDispatching = true;
    try {
        process_event(ev);
    } catch (...) {
        // No state took the exception (it came from JstDelete's entry or
        // from an exit action): the machine has ended; the link goes too.
        mDispatching = false;
        logCurrentException(*this);
        mStateCode = FSM_STATE_JstDelete;
        // Dropping the link can throw as well. It is caught here so that nothing from this handler
        // reaches the code that posted the event.
        try {
            mLink.post2goDROP();
        } catch (...) {
            logCurrentException(*this);
        }
        return;
    }
    mDispatching = false;
}

namespace {

// The packet type of a received packet's event, 0 for any other event.
template <int... N>
int packetTypeOf(const boost::statechart::event_base& ev) {
    // The fold tries each N in turn and keeps the first match. For a JevRecvHipPkt<pktype_I2> the
    // casts for I1 and R1 leave 0, the one for I2 sets pktype_I2, and the remaining types are
    // skipped because type is no longer 0.
    int type = 0;
    ((type = type != 0 ? type : dynamic_cast<const JevRecvHipPkt<N>*>(&ev) ? N : 0), ...);
    return type;
}

}  // namespace

// Boost.Statechart calls this for an event that no active state reacted to. Only packets are
// logged; timeouts and application events that find no reaction pass without a line.
void JscLinkFSM::unconsumed_event(const boost::statechart::event_base& ev) {
    const int type = packetTypeOf<JipPacket::pktype_I1, JipPacket::pktype_R1, JipPacket::pktype_I2,
                                  JipPacket::pktype_R2, JipPacket::pktype_UPDATE, JipPacket::pktype_CLOSE,
                                  JipPacket::pktype_CLOSE_ACK, JipPacket::pktype_META>(ev);
    if (type == 0) return;
    JLOG_DROP(JLL_DEBUG, peerText(), "[%s] packet (%d) of no use in state %d dropped", hitsText(), type,
              mStateCode);
}

// Runs link work that may throw. Outside a reaction an exception is logged and turned into
// JevAbort, which JstHIP answers by going to JstDelete. Inside one it must pass through, so that
// the machine sees it and takes its own exception path.
void JscLinkFSM::runGuarded(const std::function<void()>& work) {
    if (mDispatching) {
        work();  // inside a reaction: the machine's own exception handling applies
        return;
    }
    try {
        work();
    } catch (...) {
        logCurrentException(*this);
        postFsmEvent(JevAbort());
    }
}

// ---- JstHIP ------------------------------------------------------------------

sc::result JstHIP::react(const sc::exception_thrown&) {
    logCurrentException(outermost_context());
    return transit<JstDelete>();
}

// No log line here: runGuarded() has already logged the exception behind the abort.
sc::result JstHIP::react(const JevAbort&) { return transit<JstDelete>(); }

sc::result JstHIP::react(const EvI1&) {
    JPR_FA(0, "I1/R1 is handled stateless in I/O thread for now.\n");
    return discard_event();
}

sc::result JstHIP::react(const EvUPDATE&) {
    // UPDATEs carry no HMAC or signature: only one that came inside this
    // association's META sack is the peer's.
    JLOG_DROP(JLL_NOTICE, outermost_context().peerText(), "drop UPDATE outside this association's META sack [%s]",
              outermost_context().hitsText());
    return discard_event();
}

// The fallback for a solution that comes too late. JstI1Sent, JstClosing and JstClosed have
// reactions of their own, which take precedence over this one; in other states the job is just let
// go.
sc::result JstHIP::react(const JevPuzzleSolved& ev) {
    JscLinkFSM& fsm = outermost_context();
    JLOG_DEBUG("puzzle solution dropped in state %d [%s]", fsm.getState(), fsm.hitsText());
    fsm.dropPuzzleJob(ev.refJob());  // its R1 is of no use here
    return discard_event();
}

// ---- JstUnassoc --------------------------------------------------------------

JstUnassoc::JstUnassoc(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstUnassoc);
    // One wait decides what becomes of an idle link: when it runs out, a sticky link tries an I1
    // again and any other is deleted. JevAppOPEN cuts the wait short.
    fsm().setNextTimeout(fsm().refHost().timers().unassocWaitMs, 1);
    fsm().dropReplyRoute();
}
void JstUnassoc::exit() { fsm().stopTimer(); }

sc::result JstUnassoc::react(const JEvTimeout&) {
    return fsm().isSticky() ? transit<JstI1Sent>() : transit<JstDelete>();
}
sc::result JstUnassoc::react(const JevAppOPEN&) { return transit<JstI1Sent>(); }
sc::result JstUnassoc::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    return transit<JstDelete>();
}
sc::result JstUnassoc::react(const EvI1&) {
    JPR_FA(0, "I1/R1 is handled stateless in I/O thread.\n");
    return discard_event();
}
// The link has no exchange of its own to protect here, so any status but RCV_OK, a duplicate
// included, leads to JstEFailed. JstI1Sent, by contrast, discards a bad I2 and keeps waiting for
// its R1.
sc::result JstUnassoc::react(const EvI2& ev) {
    return fsm().processI2(ev.refPacket()) == RCV_OK ? transit<JstR2Sent>() : transit<JstEFailed>();
}
sc::result JstUnassoc::react(const EvCLOSE&) {
    // Nothing to verify it with: a forged CLOSE must not end a link.
    JLOG_DROP(JLL_NOTICE, fsm().peerText(),
              "[R:%s] recv'ed CLOSE while in JstUnassoc; ignore it (no association to verify it).\n", fsm().peerText());
    return discard_event();
}

// ---- JstI1Sent ---------------------------------------------------------------

JstI1Sent::JstI1Sent(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstI1Sent);
    fsm().enterAndSend(JipPacket::pktype_I1, fsm().refHost().timers().i1FirstMs);
}
void JstI1Sent::exit() { fsm().stopTimer(); }

sc::result JstI1Sent::react(const JEvTimeout& ev) {
    // A sticky link repeats for ever, its interval capped (a negative limit).
    const std::int32_t stickyLimit = -static_cast<std::int32_t>(fsm().refHost().timers().i1StickyCapMs);
    const std::int32_t limit = fsm().isSticky() ? stickyLimit : kI1RetryLimit;
    // False means the limit is reached. With the negative limit of a sticky link the I1 goes on
    // being repeated, so this exit is for the others.
    if (!fsm().retryOnTimeout(JipPacket::pktype_I1, ev, limit)) return transit<JstEFailed>();
    // True when every bit of the mask is set in the count. Were the mask 3, the queue would be
    // cleared at counts 3, 7, 11 and so on, so data for a peer that stays silent does not pile up.
    if ((ev.mRetryCount & kI1QueueClearMask) == kI1QueueClearMask) fsm().resetSendQueue();
    return discard_event();
}
sc::result JstI1Sent::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    return transit<JstDelete>();
}
// Shared by the R1 and by the solution that follows it. A hard puzzle passes twice: processR1()
// gives RCV_PUZZLE_PENDING and the state stays, its timer still running; later recvPuzzleSolved()
// gives RCV_OK and the I2 goes out. Any other status fails the attempt.
sc::result JstI1Sent::afterR1(int status) {
    if (status == RCV_OK) return transit<JstI2Sent>();
    if (status == RCV_PUZZLE_PENDING) return discard_event();
    JLOG_DROP(JLL_DEBUG, fsm().peerText(), "[%s] R1 refused (%d)", fsm().hitsText(), status);
    return transit<JstEFailed>();
}
sc::result JstI1Sent::react(const EvR1& ev) { return afterR1(fsm().processR1(ev.refPacket())); }
sc::result JstI1Sent::react(const JevPuzzleSolved& ev) { return afterR1(fsm().recvPuzzleSolved(ev)); }
// The peer opened at the same time. A good I2 is answered and our own I1 given up; a bad one is
// discarded, so a forged I2 cannot stop the exchange we began.
sc::result JstI1Sent::react(const EvI2& ev) {
    const int status = fsm().processI2(ev.refPacket());
    if (status == RCV_OK) return transit<JstR2Sent>();
    JLOG_DROP(JLL_DEBUG, fsm().peerText(), "[%s] illegal incoming I2 discarded (%d).\n", fsm().hitsText(), status);
    return discard_event();
}
sc::result JstI1Sent::react(const EvCLOSE&) {
    JLOG_DROP(JLL_NOTICE, fsm().peerText(),
              "[R:%s] recv'ed CLOSE while in JstI1Sent; ignore it (no association to verify it).\n", fsm().peerText());
    return discard_event();
}

// ---- JstI2Sent ---------------------------------------------------------------

JstI2Sent::JstI2Sent(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstI2Sent);
    fsm().enterAndSend(JipPacket::pktype_I2, kI2FirstMs);
}
void JstI2Sent::exit() { fsm().stopTimer(); }

sc::result JstI2Sent::react(const JEvTimeout& ev) {
    return fsm().retryOnTimeout(JipPacket::pktype_I2, ev, kI2RetryLimit) ? discard_event() : transit<JstEFailed>();
}
// Closes by way of JstClosing and not straight to JstDelete as in JstI1Sent: the peer may already
// have accepted our I2 and hold an association that the CLOSE should end.
sc::result JstI2Sent::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    return transit<JstClosing>();
}
sc::result JstI2Sent::react(const EvI2& ev) {
    // Both sides sent I2: the greater HIT answers, the other waits for its R2.
    if (!fsm().isLocalHITGreater()) {
        JLOG_DROP(JLL_DEBUG, fsm().peerText(), "[%s] crossed I2 left to the peer: its HIT is the greater",
                  fsm().hitsText());
        return discard_event();
    }
    const int status = fsm().answerCrossedI2(ev.refPacket());
    if (status == RCV_OK) return transit<JstR2Sent>();
    logIllegalI2(fsm(), status);
    return discard_event();
}
// No second chance: an R2 that processR2() refuses ends the attempt, where a refused I2 or CLOSE
// in this state is merely discarded.
sc::result JstI2Sent::react(const EvR2& ev) {
    return fsm().processR2(ev.refPacket()) == RCV_OK ? transit<JstEstablished>() : transit<JstEFailed>();
}
sc::result JstI2Sent::react(const EvCLOSE& ev) {
    if (fsm().handleClose(ev.refPacket()) == RCV_OK) return transit<JstClosed>();
    logIllegalClose(fsm());
    return discard_event();
}

// ---- JstR2Sent ---------------------------------------------------------------

JstR2Sent::JstR2Sent(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstR2Sent);
    // The R2 is sent by entering the state, so each transit to JstR2Sent, even from itself, sends
    // one and starts the wait anew. When the wait ends without a word from the peer, the link
    // counts as established.
    fsm().enterAndSend(JipPacket::pktype_R2, fsm().refHost().timers().r2WaitMs);
}
void JstR2Sent::exit() { fsm().stopTimer(); }

sc::result JstR2Sent::react(const JEvTimeout& ev) {
    // The R2 is never repeated by the timer: its limit gives up at once.
    return fsm().retryOnTimeout(JipPacket::pktype_R2, ev, kR2RetryLimit) ? discard_event()
                                                                         : transit<JstEstablished>();
}
sc::result JstR2Sent::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    return transit<JstClosing>();
}
sc::result JstR2Sent::react(const EvI2& ev) {
    // Copies cost a byte comparison; a fresh R2 (a signature) goes at most
    // once per interval.
    if (ev.refPacket() && fsm().isCopyOfKnownI2(*ev.refPacket()) && !fsm().mayRepeatR2()) {
        JLOG_DROP(JLL_DEBUG, fsm().peerText(), "[%s] copy of a known I2 within %lld us of our R2: no R2",
                  fsm().hitsText(), static_cast<long long>(kR2SentCopyAnswerEveryUs));
        return discard_event();
    }
    const int status = fsm().processI2(ev.refPacket());
    if (status == RCV_DUPLICATE_I2) fsm().keepAnsweredI2(*ev.refPacket());
    // The self-transition destroys this state and builds it again; its constructor sends the R2
    // and restarts the wait. A duplicate counts as success here because the peer has probably
    // missed the earlier R2.
    if (status == RCV_OK || status == RCV_DUPLICATE_I2) return transit<JstR2Sent>();  // a fresh R2
    logIllegalI2(fsm(), status);
    return discard_event();
}
sc::result JstR2Sent::react(const EvR2& ev) {
    // The peer answered our crossed I2 as well and holds its keys now.
    const int status = fsm().crossedExchangeAnswered(ev.refPacket());
    if (status == RCV_OK) return transit<JstEstablished>();
    logRefused(fsm(), "R2", status);
    return discard_event();
}
// Traffic from the peer shows that it has the keys, so the wait is cut short. Unlike the next two
// reactions, this one does not post its event again.
sc::result JstR2Sent::react(const JevRecvSack&) { return transit<JstEstablished>(); }
sc::result JstR2Sent::react(const JevRecvSackedHipPkt& ev) {
    // Must come before the transit, which destroys this state object. The queued event is handled
    // after the transition, by JstEstablished.
    post_event(ev.intrusive_from_this());  // handled again once established
    return transit<JstEstablished>();
}
sc::result JstR2Sent::react(const EvMETA& ev) {
    post_event(ev.intrusive_from_this());
    return transit<JstEstablished>();
}
sc::result JstR2Sent::react(const EvCLOSE& ev) {
    if (fsm().handleClose(ev.refPacket()) == RCV_OK) return transit<JstClosed>();
    logIllegalClose(fsm());
    return discard_event();
}

// ---- JstEstablished ----------------------------------------------------------

JstEstablished::JstEstablished(my_context ctx) : JstBase(ctx) {
    JscLinkFSM& f = fsm();
    f.setStateCode(JscLinkFSM::FSM_STATE_JstEstablished);
    // One reading of the clock serves both calls, so the UDP and TCP trial addresses are cleared
    // as of the same moment.
    const std::int64_t now = f.refHost().wallClockUs();
    f.refPeerTrialAddrs().clear4AddrType(kJioTypeUdp, now);
    f.refPeerTrialAddrs().clear4AddrType(kJioTypeTcp, now);
    // Comes before linkUp(), which sends what has queued: the update manager is told of the
    // association before data flows on it.
    f.refUpdateMgr().onEstablished();
    f.linkUp();
    f.dropReplyRoute();
}
// Also runs when the state transits to itself for a late crossed R2: the link goes down, the
// update manager is reset, and the constructor brings both up again for the new keys.
void JstEstablished::exit() {
    fsm().linkDown();
    fsm().refUpdateMgr().reset();
}

sc::result JstEstablished::react(const JEvTimeout& ev) {
    // A forced timeout leaves the association at once, without a CLOSE to the peer; from
    // JstUnassoc a sticky link then opens again. Ordinary timeouts belong to the update manager
    // and do not change the state here.
    if (ev.isForced()) return transit<JstUnassoc>();
    fsm().refUpdateMgr().handleIdleOrAckTimeout(ev);
    return discard_event();
}
sc::result JstEstablished::react(const JevAppOPEN&) {
    fsm().linkUp();  // sends whatever queued meanwhile
    return discard_event();
}
sc::result JstEstablished::react(const JevAppCLOSE&) {
    if (fsm().isSticky()) {
        JLOG_ERROR("[%s] caller must set JpiLink to non-STATIC before JevAppCLOSE is posted", fsm().hitsText());
    }
    return transit<JstClosing>();
}
// A valid new I2 means the peer has started over, so the association is replaced by way of
// JstR2Sent. A copy of the accepted one gets its answer without leaving the state, and a bad one
// leaves the association as it was.
sc::result JstEstablished::react(const EvI2& ev) {
    const int status = fsm().processI2(ev.refPacket());
    if (status == RCV_OK) return transit<JstR2Sent>();
    if (status == RCV_DUPLICATE_I2) {
        JLOG_DROP(JLL_DEBUG, fsm().peerText(), "duplicated msg received (I2: [%s])", fsm().hitsText());
        fsm().answerCopyOfAcceptedI2(ev.refPacket());  // the peer may have missed our R2
    } else {
        logIllegalI2(fsm(), status);
    }
    return discard_event();
}
sc::result JstEstablished::react(const EvR2& ev) {
    // The peer answered our crossed I2 late: the association starts over
    // with those keys, as the peer's has.
    if (fsm().hasCrossedExchange() && fsm().crossedExchangeAnswered(ev.refPacket()) == RCV_OK) {
        return transit<JstEstablished>();
    }
    const int status = fsm().processR2(ev.refPacket());  // bookkeeping only
    if (status == RCV_R2_WHEN_ESTABLISHED) {
        JLOG_DROP(JLL_DEBUG, fsm().peerText(), "duplicated msg received (R2: [%s])", fsm().hitsText());
    } else if (status != RCV_OK) {
        logRefused(fsm(), "R2", status);
    }
    return discard_event();
}
sc::result JstEstablished::react(const EvMETA& ev) {
    fsm().recvMeta(ev.refPacket());
    return discard_event();
}
sc::result JstEstablished::react(const JevRecvSackedHipPkt& ev) {
    const JipPacket::ConstPtr& pkt = ev.refPacket();
    // Only an UPDATE is acted on when it comes inside the sack; other packet types and an empty
    // event are discarded without a line.
    if (!pkt || pkt->getPktType() != JipPacket::pktype_UPDATE) return discard_event();
    const int status = fsm().recvUpdate(pkt);
    if (status == RCV_OK) return discard_event();
    // The peer's certificate has run out, so the association is closed in the regular way, with a
    // CLOSE. Other failures only lose this UPDATE.
    if (status == RCV_CERT_EXPIRED) return transit<JstClosing>();
    JLOG_DROP(JLL_NOTICE, fsm().peerText(), "unknown return value for UPDATE msg: %d", status);
    return discard_event();
}
sc::result JstEstablished::react(const JevRecvSack&) {
    fsm().refUpdateMgr().recvSack();
    return discard_event();
}
sc::result JstEstablished::react(const EvCLOSE& ev) {
    if (fsm().handleClose(ev.refPacket()) == RCV_OK) return transit<JstClosed>();
    logIllegalClose(fsm());
    return discard_event();
}

// ---- JstClosing --------------------------------------------------------------

JstClosing::JstClosing(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstClosing);
    fsm().enterAndSend(JipPacket::pktype_CLOSE, kCloseFirstMs);
}
void JstClosing::exit() { fsm().stopTimer(); }

sc::result JstClosing::react(const JEvTimeout& ev) {
    // A peer that never acknowledges cannot hold the link here: at the limit it goes to
    // JstUnassoc, just as a good CLOSE_ACK would take it there.
    return fsm().retryOnTimeout(JipPacket::pktype_CLOSE, ev, kCloseRetryLimit) ? discard_event()
                                                                               : transit<JstUnassoc>();
}
// Opening again while closing does not change the state. The I1 goes out beside the running CLOSE
// timer, and it is the R1 in reply that leads on to JstI2Sent.
sc::result JstClosing::react(const JevAppOPEN&) {
    fsm().sendPacket(JipPacket::pktype_I1, -1);  // a fresh I1, not kept
    return discard_event();
}
sc::result JstClosing::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    fsm().sendPacket(JipPacket::pktype_CLOSE, 1);  // the kept CLOSE again
    return discard_event();
}
sc::result JstClosing::react(const EvR1& ev) {
    const int status = fsm().processR1(ev.refPacket());
    if (status == RCV_OK) return transit<JstI2Sent>();
    // A pending puzzle is no refusal, so it is not logged. Unlike in JstI1Sent, a refused R1 does
    // not lead to JstEFailed: the close in progress simply goes on.
    if (status != RCV_PUZZLE_PENDING) logRefused(fsm(), "R1", status);
    return discard_event();
}
// The second half of the R1's path. Any status but RCV_OK leaves the state closing, without a log
// line.
sc::result JstClosing::react(const JevPuzzleSolved& ev) {
    return fsm().recvPuzzleSolved(ev) == RCV_OK ? transit<JstI2Sent>() : discard_event();
}
sc::result JstClosing::react(const EvI2& ev) {
    const int status = fsm().processI2(ev.refPacket());
    if (status == RCV_OK) return transit<JstR2Sent>();
    logIllegalI2(fsm(), status);
    return discard_event();
}
// Both sides closed at once. Entering JstClosed sends the CLOSE_ACK the peer waits for, and our
// own CLOSE is no longer repeated.
sc::result JstClosing::react(const EvCLOSE& ev) {
    if (fsm().handleClose(ev.refPacket()) == RCV_OK) return transit<JstClosed>();
    logIllegalClose(fsm());
    return discard_event();
}
sc::result JstClosing::react(const EvCLOSE_ACK& ev) {
    const int status = fsm().handleCloseAck(ev.refPacket());
    if (status == RCV_OK) return transit<JstUnassoc>();
    logRefused(fsm(), "CLOSE_ACK", status);
    return discard_event();
}

// ---- JstClosed ---------------------------------------------------------------

JstClosed::JstClosed(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstClosed);
    // Entry acknowledges the CLOSE that led here, then stays for a while so that repeats of it can
    // still be answered if the CLOSE_ACK is lost.
    fsm().enterAndSend(JipPacket::pktype_CLOSE_ACK, kClosedWaitMs);
}
void JstClosed::exit() { fsm().stopTimer(); }

sc::result JstClosed::react(const JEvTimeout& ev) {
    return fsm().retryOnTimeout(JipPacket::pktype_CLOSE_ACK, ev, kClosedRetryLimit) ? discard_event()
                                                                                    : transit<JstUnassoc>();
}
// As in JstClosing, the state waits for the R1 before it moves; if none comes, the wait ends in
// JstUnassoc as usual.
sc::result JstClosed::react(const JevAppOPEN&) {
    fsm().sendPacket(JipPacket::pktype_I1, -1);
    return discard_event();
}
sc::result JstClosed::react(const EvR1& ev) {
    const int status = fsm().processR1(ev.refPacket());
    if (status == RCV_OK) return transit<JstI2Sent>();
    if (status != RCV_PUZZLE_PENDING) logRefused(fsm(), "R1", status);
    return discard_event();
}
sc::result JstClosed::react(const JevPuzzleSolved& ev) {
    return fsm().recvPuzzleSolved(ev) == RCV_OK ? transit<JstI2Sent>() : discard_event();
}
sc::result JstClosed::react(const EvI2& ev) {
    const int status = fsm().processI2(ev.refPacket());
    if (status == RCV_OK) return transit<JstR2Sent>();
    logIllegalI2(fsm(), status);
    return discard_event();
}
sc::result JstClosed::react(const EvCLOSE& ev) {
    // Each CLOSE gets a fresh CLOSE_ACK; the 23 s wait goes on unchanged.
    if (fsm().handleClose(ev.refPacket()) == RCV_OK) {
        // Sent directly and not by a transit to JstClosed, whose constructor would start the wait
        // afresh, so that a peer repeating its CLOSE could keep the link here.
        fsm().sendPacket(JipPacket::pktype_CLOSE_ACK, -1);
    } else {
        logIllegalClose(fsm());
    }
    return discard_event();
}
// Answers a CLOSE we sent before the peer's own arrived, as when both sides close together. It
// ends the wait early.
sc::result JstClosed::react(const EvCLOSE_ACK& ev) {
    const int status = fsm().handleCloseAck(ev.refPacket());
    if (status == RCV_OK) return transit<JstUnassoc>();
    logRefused(fsm(), "CLOSE_ACK", status);
    return discard_event();
}

// ---- JstEFailed --------------------------------------------------------------

JstEFailed::JstEFailed(my_context ctx) : JstBase(ctx) {
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstEFailed);
    // A pause before the next attempt. For a sticky link it adds to the one in JstUnassoc: with
    // waits of 1000 and 2000 ms, the next I1 would go out about 3000 ms after the failure, unless
    // JevAppOPEN comes first.
    fsm().setNextTimeout(kEFailedWaitMs, 1);
}
void JstEFailed::exit() { fsm().stopTimer(); }

sc::result JstEFailed::react(const JEvTimeout&) { return transit<JstUnassoc>(); }
sc::result JstEFailed::react(const JevAppOPEN&) { return transit<JstI1Sent>(); }
sc::result JstEFailed::react(const JevAppCLOSE&) {
    logIfStickyClose(fsm());
    return transit<JstDelete>();
}

// ---- JstDelete ---------------------------------------------------------------

JstDelete::JstDelete(my_context ctx) : JstBase(ctx) {
    // Set before dropLink(), so the link is let go by a machine that already reports JstDelete. A
    // sticky link is only logged and is dropped all the same.
    fsm().setStateCode(JscLinkFSM::FSM_STATE_JstDelete);
    if (fsm().isSticky()) JLOG_ERROR("sticky FSM should keep retry & not deleted.\n");
    fsm().dropLink();
}

}  // namespace jelvan
