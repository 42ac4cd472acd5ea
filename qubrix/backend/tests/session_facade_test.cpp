// The session facade in this process, driven through its operations; the
// front-end agent is not running, so what it would publish goes nowhere.
#include <gtest/gtest.h>

#include <vector>

#include "JfsSESSION.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(JfsSESSION::startup(nullptr), 0);
        listener = JpsThread::create("state listener");
        auto pipe = states;
        auto cb = JpcAsFunc2<QubrixStateType, QubrixStateType>::create(
            listener, [pipe](QubrixStateType, QubrixStateType n) { pipe->write(n); });
        ASSERT_EQ(JfsSESSION::post2regStateUpdateCB(cb), 0);
        ASSERT_EQ(next(), QBX_ST_IDLE);  // the registration's own call
    }
    void TearDown() override {
        if (JfsSESSION::isStarted()) {
            JfsSESSION::post2logout(true);
            for (int i = 0; i < 20 && next(1) != QBX_ST_EXITED;) ++i;
        }
        listener->join();
    }
    int next(int seconds = 20) { return states->read(seconds); }
    template <class R>
    R onSession(std::function<R(const JfsSESSION::Ptr&)> f) {
        return JfsSESSION::pipe2run<R>(f, R(), 20);
    }

    JpsThread::Ptr listener;
    PipeTObj<int>::Ptr states = PipeTObj<int>::create(-1);
};

}  // namespace

TEST_F(SessionTest, AFailedJoinFallsBackToIdleAndDriverCodesOutOfPlaceChangeNothing) {
    const std::string domains = JprTestDir::fresh("domains");
    JprLogCapture log;
    ASSERT_EQ(JfsSESSION::post2attach(domains, "NoSuchDomain", "Home", false, "Alice", "pw"), 0);
    EXPECT_EQ(next(), QBX_ST_JOINING);
    EXPECT_EQ(next(), QBX_ST_IDLE);
    // Domain and user are kept in lower case.
    EXPECT_EQ(onSession<std::string>([](const JfsSESSION::Ptr& s) { return s->getConfig()->getDomain(); }),
              "nosuchdomain");
    EXPECT_EQ(onSession<std::string>([](const JfsSESSION::Ptr& s) { return s->getConfig()->getUserName(); }),
              "alice");
    // Codes that do not belong to the idle state are ignored.
    for (SessionDriverCode code : {SDC_NETWORK_UP, SDC_LOGIN_FINISHED, SDC_VIF_OPENED, SDC_NETWORK_DETACHED}) {
        EXPECT_EQ(onSession<int>([code](const JfsSESSION::Ptr& s) { return JfsSESSION::onDriverCode(s, code); }), 0);
    }
    EXPECT_EQ(JfsSESSION::getCurrState(), QBX_ST_IDLE);
    EXPECT_EQ(next(1), -1);  // no move was made
    EXPECT_TRUE(log.contains("Session init. error: cannot find network domain dir"));
}

TEST_F(SessionTest, AnExpiryOfAnEarlierArmingIsIgnored) {
    JprLogCapture log;
    // The current arming's expiry in a state without a time limit is an
    // error of its own; an older arming's expiry is dropped silently.
    onSession<int>([](const JfsSESSION::Ptr& s) {
        const std::uint64_t seq = s->getTimerSeq();
        JfsSESSION::onStateTimeout(s, seq + 7, boost::system::error_code());
        return 0;
    });
    EXPECT_FALSE(log.contains("timer shoudl be turned off"));
    onSession<int>([](const JfsSESSION::Ptr& s) {
        JfsSESSION::onStateTimeout(s, s->getTimerSeq(), boost::system::error_code());
        return 0;
    });
    EXPECT_TRUE(log.contains("timer shoudl be turned off at state 1"));
    EXPECT_EQ(JfsSESSION::getCurrState(), QBX_ST_IDLE);
}

TEST_F(SessionTest, OrdersThatNeedTheOnlineStateAreRefusedAndAnExitOrderEndsTheSession) {
    JprLogCapture log;
    EXPECT_EQ(JfsSESSION::post2doCARIS(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OpType(1), "bob")), -1);
    EXPECT_TRUE(log.contains("Backend Session is not online. (1)"));
    EXPECT_EQ(JfsSESSION::post2logout(true), 0);
    EXPECT_EQ(next(), QBX_ST_EXITING);
    EXPECT_EQ(next(), QBX_ST_LEAVING_FOR_EXIT);
    EXPECT_EQ(next(), QBX_ST_EXITED);
    ASSERT_TRUE(jelvan::testsupport::waitFor([] { return !JfsSESSION::isStarted(); }, std::chrono::seconds(10)));
}
