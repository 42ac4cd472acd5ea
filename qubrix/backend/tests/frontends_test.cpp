// What happens to a report when no front-end agent runs: it is refused, and
// an event that waits for an answer still gets exactly one, EAC_EXPIRED.
#include <gtest/gtest.h>

#include "JfsPxy2F.h"
#include "PipeTObj.h"
#include "QbxFrontends.h"

using namespace jelvan;

TEST(Frontends, WithoutAnAgentReportsAreRefusedAndAnswersExpireOnce) {
    ASSERT_FALSE(JfsPxy2F::isStarted());
    auto thread = JpsThread::create("answers");
    struct Case {
        const char* name;
        QbxFrontends::Ptr frontends;
    } cases[] = {
        {"nobody", QbxFrontends::none()},
        {"the agent, not running", JfsPxy2F::frontends()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QbxFrontends& fe = *c.frontends;
        EXPECT_LT(fe.post2updateStatus(QBX_ST_JOINING, ""), 0);
        EXPECT_LT(fe.post2notify(kEventCatAlert, "one-way"), 0);
        EXPECT_LT(fe.post2setSessInfo("d", "u", "p", "l"), 0);
        EXPECT_LT(fe.post2publishAmigoList(nullptr), 0);

        auto answers = PipeTObj<int>::create(-1);
        auto answer = JprAsFunc1<EventAnswerCode>::create(
            thread, [answers](EventAnswerCode code) { answers->write(static_cast<int>(code)); });
        EXPECT_LT(fe.post2sendEvent(kEventCatAlert, "two-way", kQbxEventTitle, EventAnswerCode(6), answer), 0);
        // Any answer was posted to the thread before the call returned, so
        // it comes before this marker.
        thread->post([answers] { answers->write(0); });
        EXPECT_EQ(answers->read(20), static_cast<int>(EAC_EXPIRED));
        EXPECT_EQ(answers->read(20), 0);  // once only
    }
    thread->join();
}
