/*
 * Checks the order of ids and that a callback runs once; the callbacks report their code through a
 * pipe, which the test reads back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "JprLogCapture.h"
#include "PipeTObj.h"
#include "QbxAsEvtMgr.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {
struct Answers {
    JpsThread::Ptr thread = JpsThread::create("answers");
    // 0xdead is what a read gives when nothing was written, so it must differ from the answer
    // codes.
    PipeTObj<std::uint32_t>::Ptr got = PipeTObj<std::uint32_t>::create(0xdeadu);
    QbxAsEvtMgr::AnswerCB make() {
        auto pipe = got;
        return JprAsFunc1<EventAnswerCode>::create(thread, [pipe](EventAnswerCode c) { pipe->write(c); });
    }
    // Members are destroyed after this body, so the pipe still exists while the thread is joined.
    ~Answers() { thread->join(); }
};
}  // namespace

TEST(QbxAsEvtMgr, IdsStartAtOneAndEachCallbackRunsOnce) {
    Answers a;
    auto mgr = QbxAsEvtMgr::create();
    const std::uint32_t first = mgr->registerAnsCB(a.make(), EAC_ALLOW);
    const std::uint32_t second = mgr->registerAnsCB(a.make(), EAC_DENY);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(mgr->executeAnsCB(second, EAC_DENY), 0);
    EXPECT_EQ(a.got->read(10), EAC_DENY);
    JprLogCapture log;
    EXPECT_EQ(mgr->executeAnsCB(second, EAC_DENY), -1);  // already answered
    EXPECT_TRUE(log.contains("Answer-Callback not found: 2 (4)"));
    // Only the first id is left, as the answer removed the second.
    EXPECT_EQ(mgr->expireAllAnsCB(), 1);
    EXPECT_EQ(a.got->read(10), EAC_EXPIRED);
    EXPECT_EQ(mgr->size(), 0u);
    EXPECT_EQ(mgr->expireAllAnsCB(), 0);
    EXPECT_EQ(a.got->read(0), 0xdeadu);  // nothing more ran
}
