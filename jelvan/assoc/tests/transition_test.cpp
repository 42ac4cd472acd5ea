// The association's transition table: each state reached with a real peer
// in stepped time, then one event handed to it through the fake link.
#include <gtest/gtest.h>

#include "AssocTestKit.h"
#include "JprLogCapture.h"
#include "JscConstants.h"
#include "JscParams.h"

using namespace assoctest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const gTransitionEnv = ::testing::AddGlobalTestEnvironment(new Env);

using S = JscLinkFSM;

// Brings a pair into a state; returns the link under test (its peer muted
// or frozen so nothing else happens meanwhile).
FakeLink* reach(Pair& p, int state, std::uint32_t genus) {
    // The peer is cut off only once the wanted state is reached or needs nothing more from it: too
    // early and the exchange stops short, too late and it moves on. The link returned is A's,
    // except for R2-SENT and CLOSED, which only the answering side B reaches here.
    switch (state) {
        // No open is posted, so the link just sits on its first wait. A loose link goes when that
        // wait ends, so the caller must fire its event before stepping the clock that far.
        case S::FSM_STATE_JstUnassoc:
            p.net.frozen.insert(p.B->name);
            return &p.A->link(p.B->me->refHITPtr(), genus);
        // Opening sends the first I1 at once, so this state needs no stepped time; the freeze
        // comes first so that no R1 can answer.
        case S::FSM_STATE_JstI1Sent:
            p.net.frozen.insert(p.B->name);
            return &p.open(genus);
        // B has to answer the I1 before A can send an I2, so it is frozen only afterwards.
        case S::FSM_STATE_JstI2Sent: {
            FakeLink& a = p.open(genus);
            p.sched().runUntil([&]() { return a.state() == state; }, 5 * kSec);
            p.net.frozen.insert(p.B->name);
            return &a;
        }
        case S::FSM_STATE_JstR2Sent:
            p.open(genus);
            p.sched().runUntil([&]() { return p.sb() == state; }, 5 * kSec);
            // Anything more from A could move B on to ESTABLISHED, so A is the one frozen here.
            p.net.frozen.insert(p.A->name);
            return p.lb();
        case S::FSM_STATE_JstEstablished:
            p.establish(genus);
            p.net.frozen.insert(p.B->name);
            return p.la();
        case S::FSM_STATE_JstClosing:
            p.establish(genus);
            // Frozen before the CLOSE is posted: a CLOSE_ACK from B would take A out of CLOSING.
            p.net.frozen.insert(p.B->name);
            p.la()->genus &= ~JscLinkIf::LINK_STATIC;  // as the node does before closing
            p.la()->fsm.postFsmEvent(*JevAppCLOSE::create());
            return p.la();
        case S::FSM_STATE_JstClosed:
            p.establish(genus);
            // Muted, not frozen: B must still receive A's CLOSE to enter CLOSED, while its
            // CLOSE_ACK is lost.
            p.net.mute.insert(p.B->name);
            p.la()->genus &= ~JscLinkIf::LINK_STATIC;
            p.la()->fsm.postFsmEvent(*JevAppCLOSE::create());
            p.sched().runUntil([&]() { return p.sb() == state; }, 5 * kSec);
            // A is still repeating its unanswered CLOSE, and each repeat that arrived would make B
            // send another CLOSE_ACK.
            p.net.frozen.insert(p.A->name);
            return p.lb();
        // Needs a loose link, since a sticky one re-sends its I1 without end. The unanswered I1s
        // give up after 15.5 s, within the 20 s allowed here.
        case S::FSM_STATE_JstEFailed: {
            p.net.frozen.insert(p.B->name);
            FakeLink& a = p.open(genus);
            p.sched().runUntil([&]() { return a.state() == state; }, 20 * kSec);
            return &a;
        }
        default:
            // A state with no recipe, such as DELETE, gives null, which the callers assert
            // against.
            return nullptr;
    }
}

// Timeout replays the link's own armed timer, while Forced hands the machine the reserved timeout
// values directly. The two differ: in I1-SENT on a loose link the first re-sends the I1 and the
// second gives up to EFAILED.
enum class Ev { Timeout, Forced, Open, Close, Sack, I1 };

const char* evName(Ev e) {
    switch (e) {
        case Ev::Timeout: return "timeout";
        case Ev::Forced: return "forced timeout";
        case Ev::Open: return "JevAppOPEN";
        case Ev::Close: return "JevAppCLOSE";
        case Ev::Sack: return "JevRecvSack";
        case Ev::I1: return "I1";
    }
    return "?";
}

// Hands over one event without stepping the clock, so what a row sees afterwards is the direct
// result of that event. Timeout needs a link that has armed its timer at least once.
void fire(FakeLink& l, Ev e) {
    switch (e) {
        case Ev::Timeout: {
            // The expiry of the timer as last armed, with its current number.
            const auto armed = l.armed.back();
            // Goes through the timer, which drops an expiry whose number is not the current one;
            // the wait and retry count are those last armed, so the machine carries on its
            // schedule from there.
            l.timer.onExpiry(JEvTimeout::create(armed.first, armed.second, l.timer.currentEventId()));
            break;
        }
        case Ev::Forced:
            // Posted straight to the machine, so the timer's check of event numbers plays no part.
            l.fsm.postFsmEvent(*JEvTimeout::create(kForcedTimeoutMs, kForcedTimeoutCount, kForcedTimeoutId));
            break;
        case Ev::Open: l.fsm.postFsmEvent(*JevAppOPEN::create()); break;
        case Ev::Close: l.fsm.postFsmEvent(*JevAppCLOSE::create()); break;
        case Ev::Sack: l.fsm.postFsmEvent(*JevRecvSack::create()); break;
        case Ev::I1: {
            // The sender's HIT comes first and the receiver's second, so this is an I1 from the
            // peer to this link.
            const auto i1 = JipPacket::createBlank(JipPacket::pktype_I1, l.mPeer, l.node.me->refHITPtr());
            l.fsm.postFsmEvent(JscEventFactory::createRecvEvent(JipPacket::ConstPtr(i1)));
            break;
        }
    }
}

// One line of the table. A null check means that only the resulting state matters; sentBefore is
// the number of packets sent before the event, and so also the index of the first packet the event
// caused.
struct Row {
    int from;
    Ev ev;
    int to;
    // What else must have happened (sent packets by type, up calls, ...).
    std::function<void(FakeLink&, std::size_t sentBefore)> check;
};

// Counts packets of every type, so an extra packet of another kind fails too. A failed ASSERT
// leaves only this helper, before back() is read; the caller's later checks still run.
void sentOneMore(FakeLink& l, std::size_t before, int type) {
    ASSERT_EQ(l.sent.size(), before + 1);
    EXPECT_EQ(l.sent.back().type, type);
}

}  // namespace

TEST(TransitionTable, LooseLink) {
    // For example, I1-SENT with Timeout: opening has sent one I1, so before is 1; the expiry
    // re-sends it, sent grows to 2, its last entry is an I1 and the state stays the same.
    const std::vector<Row> rows = {
        {S::FSM_STATE_JstUnassoc, Ev::Timeout, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstUnassoc, Ev::Forced, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstUnassoc, Ev::Open, S::FSM_STATE_JstI1Sent,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_I1); }},
        {S::FSM_STATE_JstUnassoc, Ev::Close, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstUnassoc, Ev::Sack, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstUnassoc, Ev::I1, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstI1Sent, Ev::Timeout, S::FSM_STATE_JstI1Sent,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_I1); }},
        {S::FSM_STATE_JstI1Sent, Ev::Forced, S::FSM_STATE_JstEFailed, nullptr},
        {S::FSM_STATE_JstI1Sent, Ev::Open, S::FSM_STATE_JstI1Sent,
         [](FakeLink& l, std::size_t n) { EXPECT_EQ(l.sent.size(), n); }},
        {S::FSM_STATE_JstI1Sent, Ev::Close, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstI1Sent, Ev::I1, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstI2Sent, Ev::Timeout, S::FSM_STATE_JstI2Sent,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_I2); }},
        {S::FSM_STATE_JstI2Sent, Ev::Forced, S::FSM_STATE_JstEFailed, nullptr},
        {S::FSM_STATE_JstI2Sent, Ev::Open, S::FSM_STATE_JstI2Sent, nullptr},
        {S::FSM_STATE_JstI2Sent, Ev::Close, S::FSM_STATE_JstClosing,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_CLOSE); }},
        {S::FSM_STATE_JstI2Sent, Ev::Sack, S::FSM_STATE_JstI2Sent, nullptr},
        {S::FSM_STATE_JstR2Sent, Ev::Timeout, S::FSM_STATE_JstEstablished,
         [](FakeLink& l, std::size_t) { EXPECT_EQ(l.ups, 1); }},
        {S::FSM_STATE_JstR2Sent, Ev::Forced, S::FSM_STATE_JstEstablished, nullptr},
        {S::FSM_STATE_JstR2Sent, Ev::Open, S::FSM_STATE_JstR2Sent, nullptr},
        {S::FSM_STATE_JstR2Sent, Ev::Close, S::FSM_STATE_JstClosing, nullptr},
        {S::FSM_STATE_JstR2Sent, Ev::Sack, S::FSM_STATE_JstEstablished, nullptr},
        {S::FSM_STATE_JstEstablished, Ev::Timeout, S::FSM_STATE_JstEstablished,
         [](FakeLink& l, std::size_t n) {
             sentOneMore(l, n, JipPacket::pktype_UPDATE);  // a heartbeat
             EXPECT_TRUE(l.sent.back().inMeta);
         }},
        {S::FSM_STATE_JstEstablished, Ev::Forced, S::FSM_STATE_JstUnassoc,
         [](FakeLink& l, std::size_t) { EXPECT_EQ(l.downs, 1); }},
        {S::FSM_STATE_JstEstablished, Ev::Open, S::FSM_STATE_JstEstablished,
         [](FakeLink& l, std::size_t) { EXPECT_EQ(l.ups, 2); }},
        {S::FSM_STATE_JstEstablished, Ev::Close, S::FSM_STATE_JstClosing,
         [](FakeLink& l, std::size_t n) {
             sentOneMore(l, n, JipPacket::pktype_CLOSE);
             // The down call comes on leaving ESTABLISHED, not when the close completes.
             EXPECT_EQ(l.downs, 1);
         }},
        {S::FSM_STATE_JstEstablished, Ev::Sack, S::FSM_STATE_JstEstablished, nullptr},
        {S::FSM_STATE_JstEstablished, Ev::I1, S::FSM_STATE_JstDelete, nullptr},
        {S::FSM_STATE_JstClosing, Ev::Timeout, S::FSM_STATE_JstClosing,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_CLOSE); }},
        {S::FSM_STATE_JstClosing, Ev::Forced, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstClosing, Ev::Open, S::FSM_STATE_JstClosing,
         [](FakeLink& l, std::size_t n) {
             // The open sends an I1 but leaves the CLOSE as the packet kept for re-sending, so a
             // later timeout still repeats the CLOSE.
             sentOneMore(l, n, JipPacket::pktype_I1);
             EXPECT_EQ(l.fsm.refLastSentPkt()->getPktType(), JipPacket::pktype_CLOSE);  // the I1 is not kept
         }},
        {S::FSM_STATE_JstClosing, Ev::Close, S::FSM_STATE_JstClosing,
         [](FakeLink& l, std::size_t n) {
             sentOneMore(l, n, JipPacket::pktype_CLOSE);
             // Index n is the packet this event caused. Equal bytes show that the first CLOSE was
             // sent again, not a new one built.
             EXPECT_EQ(l.sent[n].bytes, l.sentOf(JipPacket::pktype_CLOSE).front().bytes);
         }},
        {S::FSM_STATE_JstClosed, Ev::Timeout, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstClosed, Ev::Forced, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstClosed, Ev::Open, S::FSM_STATE_JstClosed,
         [](FakeLink& l, std::size_t n) { sentOneMore(l, n, JipPacket::pktype_I1); }},
        {S::FSM_STATE_JstClosed, Ev::Close, S::FSM_STATE_JstClosed, nullptr},
        {S::FSM_STATE_JstEFailed, Ev::Timeout, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstEFailed, Ev::Forced, S::FSM_STATE_JstUnassoc, nullptr},
        {S::FSM_STATE_JstEFailed, Ev::Open, S::FSM_STATE_JstI1Sent, nullptr},
        {S::FSM_STATE_JstEFailed, Ev::Close, S::FSM_STATE_JstDelete, nullptr},
    };
    // Each row gets a fresh pair, so no timer, packet or state carries over from the row before.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(S::stateName(r.from)) + " + " + evName(r.ev));
        Pair p;
        FakeLink* l = reach(p, r.from, JscLinkIf::LINK_ORDINARY);
        ASSERT_TRUE(l);
        // The results of runUntil in reach are not looked at, so a state missed there is caught
        // here. This ends the whole test, whereas a failed EXPECT below lets the next row run.
        ASSERT_EQ(l->state(), r.from);
        const std::size_t before = l->sent.size();
        fire(*l, r.ev);
        EXPECT_EQ(l->state(), r.to);
        if (r.check) r.check(*l, before);
        if (r.to == S::FSM_STATE_JstDelete) {
            // Read before the clock moves: the link may be gone once time is stepped, so nothing
            // uses l after that.
            EXPECT_EQ(l->drops, 1);
            p.sched().runFor(1 * kMs);
        }
    }
}

// Holds just the rows where a sticky link differs: a loose one would go to DELETE from the first
// and to EFAILED from the second.
TEST(TransitionTable, StickyLinkRetriesInsteadOfGoing) {
    const std::vector<Row> rows = {
        {S::FSM_STATE_JstUnassoc, Ev::Timeout, S::FSM_STATE_JstI1Sent, nullptr},
        {S::FSM_STATE_JstI1Sent, Ev::Forced, S::FSM_STATE_JstI1Sent,
         [](FakeLink& l, std::size_t n) {
             sentOneMore(l, n, JipPacket::pktype_I1);
             // The waits double from 500 ms through 1000, 2000 and 4000 to 8000; the next would be
             // 16000, so the cap of 15000 applies.
             EXPECT_EQ(l.armed.back().first, 15000u);  // capped
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(S::stateName(r.from)) + " + " + evName(r.ev));
        Pair p;
        FakeLink* l = reach(p, r.from, JscLinkIf::LINK_STATIC);
        ASSERT_TRUE(l);
        const std::size_t before = l->sent.size();
        fire(*l, r.ev);
        EXPECT_EQ(l->state(), r.to);
        if (r.check) r.check(*l, before);
    }
    // A close is obeyed, with an error line while the link is still sticky.
    Pair p;
    FakeLink* l = reach(p, S::FSM_STATE_JstI1Sent, JscLinkIf::LINK_STATIC);
    JprLogCapture log;
    // The STATIC bit is left set on purpose, unlike in reach, which clears it before closing.
    fire(*l, Ev::Close);
    EXPECT_EQ(l->state(), S::FSM_STATE_JstDelete);
    EXPECT_TRUE(log.contains("caller must set JpiLink to non-STATIC before JevAppCLOSE is posted"));
    EXPECT_TRUE(log.contains("sticky FSM should keep retry & not deleted."));
}

// The UPDATE takes B out of R2-SENT and is queued again behind that change. Both steps are over
// when postFsmEvent returns, so the checks need no stepped time.
TEST(TransitionTable, EventsRaisedDuringAnEventAreHandledAfterIt) {
    // R2-SENT re-queues a META-carried UPDATE: it is handled once established.
    Pair p;
    p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == S::FSM_STATE_JstR2Sent; }, 5 * kSec));
    FakeLink& b = *p.lb();
    // An UPDATE from A as it would come out of A's META sack.
    auto upd = JipPacket::createBlank(JipPacket::pktype_UPDATE, Env::a->refHITPtr(), Env::b->refHITPtr());
    upd->appendParam(JscParams::createSEQ(5, 0));
    // Written to bytes and parsed back, so the machine gets a packet in the form a received one
    // has.
    auto buf = std::make_shared<Bytes>(upd->toBytes());
    const JipPacket::ConstPtr rx = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
    b.fsm.postFsmEvent(*JevRecvSackedHipPkt::create(rx));
    EXPECT_EQ(b.state(), S::FSM_STATE_JstEstablished);
    // The id from the SEQ above is noted as owed an acknowledgement. It is still there because
    // ACKs wait 200 ms and the clock has not moved.
    EXPECT_EQ(b.fsm.refUpdateMgr().refUID2Acks(), (std::set<std::uint32_t>{5}));
}

TEST(TransitionTable, PacketsWithoutAReactionChangeNothing) {
    Pair p;
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    // The clock is not stepped from here on, so no heartbeat can add to this count.
    const std::size_t sent = a.sent.size();
    // Types the machine never reacts to, and CLOSE_ACK and R1 when established.
    for (int type : {67, 68, 70, 71, 72, 73, 74, 19, 2}) {
        SCOPED_TRACE(type);
        const auto pkt = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), Ids::b->refHITPtr(),
                                                Ids::a->refHITPtr());
        auto buf = std::make_shared<Bytes>(pkt->toBytes());
        const JipPacket::ConstPtr rx = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
        // Without a parsed packet, an unchanged state would prove nothing.
        ASSERT_TRUE(rx);
        a.fsm.postFsmEvent(JscEventFactory::createRecvEvent(rx));
        EXPECT_EQ(a.state(), S::FSM_STATE_JstEstablished);
    }
    // Checked once after the loop, so it covers all nine types together.
    EXPECT_EQ(a.sent.size(), sent);
    EXPECT_EQ(a.drops, 0);
}
