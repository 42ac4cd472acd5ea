// The association's smaller parts on their own: the UPDATE parameters'
// builders and readers (hostile bytes included), the retry timer, the
// router's stateless helpers, the puzzle job on a real worker thread, and
// R1 rules (counters, a later R1 of another DH group).
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "AssocTestKit.h"
#include "JhcPuzzle.h"
#include "JprLogCapture.h"
#include "JscActionTimer.h"
#include "JscParams.h"
#include "JtvValues.h"

using namespace assoctest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const gPartsEnv = ::testing::AddGlobalTestEnvironment(new Env);

// A received parameter over exactly its bytes (its own heap block, so ASan
// sees any read past them).
JtvValueBase::Ptr received(std::uint16_t type, const Bytes& value, std::shared_ptr<Bytes>& keep) {
    // The size from sizeFor must cover the four header bytes as well as the value, because the
    // value is copied in from offset 4; bytes past the value stay zero. The block goes back
    // through keep so that it outlives this call, and the next call with the same keep replaces
    // it, so a test finishes with one value before it builds another.
    keep = std::make_shared<Bytes>(JtvValueBase::sizeFor(static_cast<std::uint32_t>(value.size())), 0);
    (*keep)[0] = static_cast<std::uint8_t>(type >> 8);
    (*keep)[1] = static_cast<std::uint8_t>(type);
    (*keep)[2] = static_cast<std::uint8_t>(value.size() >> 8);
    (*keep)[3] = static_cast<std::uint8_t>(value.size());
    // The length written above is big-endian and counts the value alone, without header or
    // padding: a value of 20 bytes gives 0x00 0x14.
    std::copy(value.begin(), value.end(), keep->begin() + 4);
    // The result is null when the registry refuses the type and length, so callers check it before
    // they use a reader.
    return JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(type), keep->data(), keep->size());
}

// Byte 0 is overwritten with 0x80, so the seed shows only from byte 1 on: seed 3 gives 80 04 05
// and so on up to 12 (hex). Different seeds still give different HITs, and none is all zero.
Bytes hitBytes(std::uint8_t seed) {
    Bytes b(16);
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    b[0] = 0x80;
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Params, BuiltValuesHaveTheirWireLayout) {
    EXPECT_EQ(JscParams::createSEQ(0x01020304, 1)->bufLen(), 16u);
    const auto seq = JscParams::createSEQ(0x01020304, 1);
    // Type 385 is 0x0181. The length 0x0C covers four bytes of id, two of flags and six of zeros;
    // with the four-byte header that makes the 16 bytes of bufLen.
    EXPECT_EQ(Bytes(seq->buf(), seq->buf() + 16),
              (Bytes{0x01, 0x81, 0x00, 0x0C, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
    // The ids are given as 9, 2, 7 and must come out in ascending order. Three ids of four bytes
    // make the length 12, under type 449, which is 0x01C1.
    const auto ack = JscParams::createACK({9, 2, 7});
    EXPECT_EQ(Bytes(ack->buf(), ack->buf() + ack->bufLen()),
              (Bytes{0x01, 0xC1, 0x00, 0x0C, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}));
    // One id fills header plus value to exactly 8 bytes. An ACK of no ids is not built at all: the
    // result is null.
    const auto ack1 = JscParams::createACK({5});
    EXPECT_EQ(ack1->bufLen(), 8u);
    EXPECT_FALSE(JscParams::createACK({}));
    // Without a proxy the parameter still has its full size, four leading bytes and a 16-byte HIT,
    // all zero. getProxyHITPtr reads such a HIT as no proxy, which the reader test below checks.
    const auto none = JscParams::createMY_DCPROXY(nullptr);
    EXPECT_EQ(none->bufLen(), 24u);
    EXPECT_EQ(Bytes(none->buf() + 4, none->buf() + 24), Bytes(20, 0));
    for (const auto& v : {seq, ack, none}) EXPECT_EQ(v->bufStatus(), JtvValueBase::OUTB_INTBUF_READY);
    EXPECT_EQ(seq->getName(), "JtvVal_SEQ");
    EXPECT_EQ(ack->getName(), "JtvVal_ACK");
}

TEST(Params, ReadersStayInsideHostileBytes) {
    std::shared_ptr<Bytes> keep;
    struct SeqCase {
        const char* name;
        Bytes value;
        bool ok;
        std::uint32_t id;
        std::uint16_t flags;
    };
    // The id needs all four bytes or the read fails. Flags that are missing do not make it fail
    // and count as 0. In the first case the bytes 0, 0, 1, 0 are read big-endian as 256.
    const SeqCase seqs[] = {
        {"whole", {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}, true, 256, 1},
        {"id only", {0, 0, 0, 9}, true, 9, 0},
        {"three bytes", {0, 0, 9}, false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const auto& c : seqs) {
        SCOPED_TRACE(c.name);
        const auto v = received(385, c.value, keep);
        ASSERT_TRUE(v);
        std::uint32_t id = 0;
        std::uint16_t flags = 0;
        EXPECT_EQ(JscParams::readSEQ(*v, id, flags), c.ok);
        // The outputs are compared only after a successful read; a refused one promises nothing
        // about them.
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(flags, c.flags);
        }
    }
    struct AckCase {
        const char* name;
        Bytes value;
        std::set<std::uint32_t> ids;
    };
    // Ids are taken four bytes at a time: a remainder shorter than that is dropped without
    // spoiling the ids before it, and the set folds repeats into one.
    const AckCase acks[] = {
        {"two", {0, 0, 0, 1, 0, 0, 0, 2}, {1, 2}},
        {"a repeated id", {0, 0, 0, 4, 0, 0, 0, 4}, {4}},
        {"a partial id", {0, 0, 0, 3, 0, 0}, {3}},
        {"none", {}, {}},
    };
    for (const auto& c : acks) {
        SCOPED_TRACE(c.name);
        const auto v = received(449, c.value, keep);
        ASSERT_TRUE(v);
        EXPECT_EQ(*JscParams::getUpdateIdsPtr(*v), c.ids);
    }
    struct RouteCase {
        const char* name;
        Bytes value;
        std::size_t hits;
    };
    // Four bytes come before the list of 16-byte HITs, so 36 bytes hold (36 - 4) / 16 = 2 HITs and
    // 4 bytes hold none.
    const RouteCase routes[] = {
        {"two", cat({{0, 0, 0, 0}, hitBytes(1), hitBytes(2)}), 2},
        {"none", {0, 0, 0, 0}, 0},
    };
    for (const auto& c : routes) {
        SCOPED_TRACE(c.name);
        const auto v = received(64590, c.value, keep);
        ASSERT_TRUE(v);
        EXPECT_EQ(JscParams::getRpRHitQsPtr(*v)->size(), c.hits);
    }
    // Here 4 + 16 + 10 = 30 bytes do not end on a whole HIT, so no value is made and the reader is
    // never reached.
    EXPECT_FALSE(received(64590, cat({{0, 0, 0, 0}, hitBytes(1), Bytes(10, 7)}), keep));  // refused already
    const auto dcp = received(34504, cat({{0, 0, 0, 0}, hitBytes(3)}), keep);
    ASSERT_TRUE(dcp);
    const auto proxy = JscParams::getProxyHITPtr(*dcp);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(Bytes(proxy->data(), proxy->data() + 16), hitBytes(3));
    const auto zero = received(34504, Bytes(20, 0), keep);
    EXPECT_FALSE(JscParams::getProxyHITPtr(*zero));
    EXPECT_FALSE(received(34504, Bytes(19, 1), keep));  // the registry refuses it already
}

namespace {

// Records each attempt with the scheduler's time in milliseconds. An expiredAtMs of -1 means that
// the timer has not expired.
class Owner : public JscActionOwner {
public:
    explicit Owner(Sched& s) : sched(s) {}
    void timedAction(int attempt) override { attempts.push_back({attempt, sched.sinceStartUs() / kMs}); }
    void expiredAction() override { expiredAtMs = sched.sinceStartUs() / kMs; }
    Sched& sched;
    std::vector<std::pair<int, std::int64_t>> attempts;
    std::int64_t expiredAtMs = -1;
};

}  // namespace

TEST(ActionTimer, RetriesAtDoublingIntervalsThenExpires) {
    Sched s;
    auto owner = std::make_shared<Owner>(s);
    auto t = JscActionTimer::create(s.timerMaker(), 500, 5, owner);
    // Counting starts from 0, so the first action reports itself as attempt 1.
    t->setAttempts(0);
    t->timed_action(500);
    s.runFor(20 * kSec);
    // The waits are 500, 1000, 2000 and 4000 ms between the five attempts. The fifth is followed
    // by one more doubled wait of 8000 ms, and 7500 + 8000 = 15500 is the expiry. The 20 s run
    // leaves room for a sixth attempt to show itself.
    EXPECT_EQ(owner->attempts, (std::vector<std::pair<int, std::int64_t>>{
                                   {1, 0}, {2, 500}, {3, 1500}, {4, 3500}, {5, 7500}}));
    EXPECT_EQ(owner->expiredAtMs, 15500);
}

TEST(ActionTimer, StopsWhenClearedOrWhenItsOwnerIsGone) {
    Sched s;
    auto owner = std::make_shared<Owner>(s);
    // A late expiry (already queued when cleared) is dropped by the serial.
    auto t = JscActionTimer::create(s.lateTimerMaker(), 500, 5, owner);
    // The first attempt runs at once, so one is already recorded when the timer is cleared at 100
    // ms; the second would have been due at 500 ms.
    t->timed_action(500);
    s.runFor(100 * kMs);
    t->clear();
    s.runFor(10 * kSec);
    EXPECT_EQ(owner->attempts.size(), 1u);
    EXPECT_EQ(owner->expiredAtMs, -1);
    // The owner gone: nothing more runs.
    auto t2 = JscActionTimer::create(s.timerMaker(), 500, 5, owner);
    t2->timed_action(500);
    // This drops the test's own reference. The timers must not keep their owner alive, or the
    // object would survive here and the next expiry would call it.
    owner.reset();
    JprLogCapture log;
    s.runFor(2 * kSec);
    EXPECT_TRUE(log.contains("ActionTimer Owner object is freed."));
}

TEST(Responder, AnswersOnlyI1sForItsIdentityFromOthers) {
    const auto caches = Env::cachesFor(Env::b, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    const auto mine = [](const JipHIT& h) { return h == *Env::b->refHITPtr(); };
    const auto i1 = JipPacket::createBlank(JipPacket::pktype_I1, Env::a->refHITPtr(), Env::b->refHITPtr());
    // The answer goes back along the same pair with the roles swapped: the I1's sender becomes the
    // receiver of the R1.
    const auto r1 = JscResponder::answerI1(*caches, *i1, 0, mine);
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1->refRcvrHITPtr(), *Env::a->refHITPtr());
    EXPECT_EQ(*r1->refSndrHITPtr(), *Env::b->refHITPtr());
    // To someone else, or from the identity itself: no answer.
    const auto other = JipPacket::createBlank(JipPacket::pktype_I1, Env::a->refHITPtr(), Env::server->refHITPtr());
    EXPECT_FALSE(JscResponder::answerI1(*caches, *other, 0, mine));
    const auto self = JipPacket::createBlank(JipPacket::pktype_I1, Env::b->refHITPtr(), Env::b->refHITPtr());
    EXPECT_FALSE(JscResponder::answerI1(*caches, *self, 0, mine));
    // An I2 from another host passes the screen; from itself or to another, not.
    const auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, Env::a->refHITPtr(), Env::b->refHITPtr());
    EXPECT_TRUE(JscResponder::screenUnsolicitedI2(*i2, *Env::b, mine));
    const auto i2self = JipPacket::createBlank(JipPacket::pktype_I2, Env::b->refHITPtr(), Env::b->refHITPtr());
    EXPECT_FALSE(JscResponder::screenUnsolicitedI2(*i2self, *Env::b, mine));
    const auto i2other = JipPacket::createBlank(JipPacket::pktype_I2, Env::a->refHITPtr(), Env::server->refHITPtr());
    EXPECT_FALSE(JscResponder::screenUnsolicitedI2(*i2other, *Env::b, mine));
    // Without a predicate every identity of this process counts as own.
    EXPECT_FALSE(JscResponder::screenUnsolicitedI2(*i2, *Env::b));
}

namespace {

// The R1 B's router would send A, as A receives it.
JipPacket::ConstPtr r1ForA(const JipR1Cache& cache) {
    // Work on a copy, so that the receiver and puzzle set for A stay out of the cache's stock R1.
    // Both must be set before toBytes, since the parsed packet holds only what was serialized.
    const auto copy = cache.copyStockR1();
    copy->setOutbRcvrHIT(Env::a->refHITPtr());
    cache.setPuzzle4HITs(Env::a->refHITPtr(), Env::b->refHITPtr(), copy->getParam(JtvTypes::PUZZLE),
                         JipR1Asker::overlay(), 0);
    return parseBytes(copy->toBytes());
}

// Stores the solution in the packet's own puzzle parameter, so it must run on the same R1 object
// that is then given to processR1.
void solveHere(const JipPacket::ConstPtr& r1) {
    const auto puzzle = r1->getParam(JtvTypes::PUZZLE);
    puzzle->setCachedSolution(JhcPuzzle::solve(*r1, *puzzle));
}

}  // namespace

TEST(Puzzle, AJobRunsOnAnotherThreadAndItsAnswerDrivesTheExchange) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    a.puzzleDelayUs = -1;  // the jobs are taken over by the test's worker
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    p.sched().runFor(10 * kMs);
    ASSERT_EQ(a.jobs.size(), 1u);
    const auto job = a.jobs[0];
    EXPECT_FALSE(job->isDone());
    // The job is captured by value, so the thread shares its ownership. The join comes before the
    // results are read, which makes the worker's writes visible here.
    std::thread worker([job]() { job->run(); });
    worker.join();
    ASSERT_TRUE(job->isDone());
    ASSERT_TRUE(job->solution());
    // The worker never touches the state machine. Its answer comes in as an event posted from the
    // test's thread.
    a.fsm.postFsmEvent(*JevPuzzleSolved::create(job));
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI2Sent);
    EXPECT_FALSE(a.fsm.isPuzzlePending());
    // State 7 is JstEstablished, here reached on both sides.
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 5 * kSec));
    // An answer that comes again, or too late, changes nothing.
    a.fsm.postFsmEvent(*JevPuzzleSolved::create(job));
    EXPECT_EQ(a.state(), 7);
}

TEST(Puzzle, AJobIsRefusedAboveK28AndGivesUpWhenTimeRunsOut) {
    const auto cache29 = JipR1Cache::create(*Env::b, 29, JipDhGroups::refById(3), JipR1GenCounter(0, 168),
                                            {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(cache29);
    const auto r1 = r1ForA(*cache29);
    // One bit above the limit is refused at creation: the result is null and no search starts.
    EXPECT_FALSE(JscPuzzleJob::create(r1, *r1->getParam(JtvTypes::PUZZLE), 0));
    // The hardest puzzle taken. The clock's first look comes after 5000
    // tries, which find a solution once in some 50,000 runs: a job that was
    // that lucky is tried again with a new one.
    const auto cache28 = JipR1Cache::create(*Env::b, 28, JipDhGroups::refById(3), JipR1GenCounter(0, 168),
                                            {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(cache28);
    // One job finds a solution in its first 5000 tries with a chance of about 5000 / 2^28, or 1 in
    // 53,687. Three in a row is so unlikely that the failure after the loop points to a real
    // fault.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto hard = r1ForA(*cache28);
        const auto job = JscPuzzleJob::create(hard, *hard->getParam(JtvTypes::PUZZLE), 0);
        ASSERT_TRUE(job);
        // A clock that leaps: the search gives up at its first look.
        std::uint64_t fakeMs = 0;
        JprLogCapture log;
        // Each reading of this clock is 100 s later than the one before, so the time limit is
        // passed without any real waiting.
        job->run([&]() { return fakeMs += 100000; });
        EXPECT_TRUE(job->isDone());
        if (job->solution()) continue;
        EXPECT_TRUE(log.contains("cannot solve puzzle within")) << log.text();
        return;
    }
    ADD_FAILURE() << "every job found a solution before its clock's first look";
}

TEST(R1Rules, CountersAndALaterGroup) {
    const auto cache3 = Env::cachesFor(Env::b, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6})->find(5, 3);
    ASSERT_TRUE(cache3);
    // The counters 170 and 100 are chosen around each other: once 170 has been accepted, 100 is a
    // step back.
    const auto cache1 = JipR1Cache::create(*Env::b, 1, JipDhGroups::refById(1), JipR1GenCounter(0, 170),
                                           {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    const auto cache1old = JipR1Cache::create(*Env::b, 1, JipDhGroups::refById(1), JipR1GenCounter(0, 100),
                                              {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(cache1 && cache1old);
    Pair p;
    p.net.frozen.insert(p.B->name);
    FakeLink& a = p.open();
    const auto first = r1ForA(*cache3);
    solveHere(first);
    EXPECT_EQ(a.fsm.processR1(first), RCV_OK);
    EXPECT_EQ(a.fsm.getDhGroupId(), 3);
    EXPECT_EQ(a.fsm.refDHPtr(), JipDhGroups::refById(3).getLatestDH());
    // The same counter again is accepted.
    const auto again = r1ForA(*cache3);
    solveHere(again);
    EXPECT_EQ(a.fsm.processR1(again), RCV_OK);
    // A later R1 of group 1 starts afresh with group 1's key pair.
    const auto later = r1ForA(*cache1);
    solveHere(later);
    EXPECT_EQ(a.fsm.processR1(later), RCV_OK);
    EXPECT_EQ(a.fsm.getDhGroupId(), 1);
    EXPECT_EQ(a.fsm.refDHPtr(), JipDhGroups::refById(1).getLatestDH());
    EXPECT_EQ(a.fsm.refR1GenCounter().counter(), 170u);
    // A lower counter is refused, and the counter stays.
    const auto old = r1ForA(*cache1old);
    solveHere(old);
    // This R1 was solved like the others, so the refusal is due to its counter (100 after 170) and
    // not to a missing solution.
    EXPECT_EQ(a.fsm.processR1(old), RCV_OLD_R1_COUNTER);
    EXPECT_EQ(a.fsm.refR1GenCounter().counter(), 170u);
}

TEST(Dump, TheMachineDescribesItself) {
    Pair p;
    ASSERT_TRUE(p.establish());
    std::ostringstream os;
    p.la()->fsm.toStream(os);
    // The dump is matched literally, tabs and line end included, so a change to its wording or
    // layout has to be made here too.
    EXPECT_NE(os.str().find("JstEstablished(7)"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("\tPeer Trial (for NATT)"), std::string::npos);
    EXPECT_NE(os.str().find("\tNextUpdateId/4DCCheck: 0/16 Outb-UpdateReq-Qs: 0 UID2Acks: 0\n"), std::string::npos);
}
