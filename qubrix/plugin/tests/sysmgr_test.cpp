// The system manager's look-ups and dispatch, the plug-in base's sessions
// with their jobs, and the job ids and event titles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "JfsPLUGIN.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "QaiNet.h"
#include "JprLogCapture.h"
#include "QasAppJobs.h"
#include "QasSysMgr.h"
#include "QbxFrontendsRecorder.h"
#include "QasAppEvents.h"
#include "detail/QbxChildProc.h"
#include "plugin_fixture.h"
#include "plugin_test_util.h"
#include "test_socket.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::QbxFrontendsRecorder;

namespace {

// The front ends of the process, recorded for one test.
struct RecordedFrontends {
    std::shared_ptr<QbxFrontendsRecorder> rec = std::make_shared<QbxFrontendsRecorder>();
    RecordedFrontends() { QasFrontPort::set(rec); }
    // The front port is global, so the recorder must be taken out at the end, or a later test's
    // events would still land in it.
    ~RecordedFrontends() { QasFrontPort::set(QbxFrontends::Ptr()); }
};

QasSysMgr::Ptr buddies() {
    auto sys = QasSysMgr::create(JpsThread::Ptr());
    // The order matters: a machine belongs to the user record before it, so 0x11 and 0x12 are
    // user1's and user2 has none.
    sys->refreshAmigoList(
        {userRec(0x10, "user1"), machineRec(0x11, "office"), machineRec(0x12, "home"), userRec(0x20, "user2")});
    return sys;
}

TEST(SysMgr, BuddyLookUps) {
    auto sys = buddies();
    // A machine's name is put together from its user's and its own; a user has its name alone, and
    // an unknown id gives an empty string.
    EXPECT_EQ(sys->getBuddyName(hitOf(0x11)), "user1-at-office");
    EXPECT_EQ(sys->getBuddyName(hitOf(0x12)), "user1-at-home");
    EXPECT_EQ(sys->getBuddyName(hitOf(0x10)), "user1");
    EXPECT_EQ(sys->getBuddyName(hitOf(0x99)), "");
    EXPECT_TRUE(sys->isPal(hitOf(0x10)));
    EXPECT_FALSE(sys->isPal(hitOf(0x11)));
    EXPECT_FALSE(sys->isPal(hitOf(0x99)));
    ASSERT_TRUE(sys->getUidHIT4Mid(hitOf(0x12)));
    EXPECT_EQ(*sys->getUidHIT4Mid(hitOf(0x12)), *hitOf(0x10));
    JprLogCapture log;
    // 0x20 is in the list, but as a user, and only machine records count for this look-up.
    EXPECT_FALSE(sys->getUidHIT4Mid(hitOf(0x20)));
    EXPECT_TRUE(log.contains("MID " + qasHitStr(hitOf(0x20)) + " not fund (4)"));
}

TEST(SysMgr, AMachineWithoutItsUserHasNoUser) {
    auto sys = QasSysMgr::create(JpsThread::Ptr());
    // The user stands after the machine here, so the machine has none: the look-up must not take
    // the next user for it.
    sys->refreshAmigoList({machineRec(0x11, "office"), userRec(0x10, "user1")});
    JprLogCapture log;
    EXPECT_FALSE(sys->getUidHIT4Mid(hitOf(0x11)));
    EXPECT_TRUE(log.contains("UID for MID office not fund (" + qasHitStr(hitOf(0x11)) + ", 2)"));
    // There is no half name: without a user the result is empty even though "office" is known.
    EXPECT_EQ(sys->getBuddyName(hitOf(0x11)), "");
}

TEST(SysMgr, DispatchByAppTypeId) {
    auto sys = buddies();
    auto ok = std::make_shared<TestApp>(hitOf(0xA1), "ok", 0);
    auto two = std::make_shared<TestApp>(hitOf(0xA2), "two", 2);
    auto three = std::make_shared<TestApp>(hitOf(0xA3), "three", 3);
    // Added out of order, so that the listing below shows the sorting by type id.
    ASSERT_TRUE(sys->addPlugin(three));
    ASSERT_TRUE(sys->addPlugin(ok));
    ASSERT_TRUE(sys->addPlugin(two));
    EXPECT_FALSE(sys->addPlugin(std::make_shared<TestApp>(hitOf(0xA1), "again")));
    JprLogCapture log;
    EXPECT_EQ(sys->dispatch2App(hitOf(0xA1), "CMD=launchClient, PARAM=byUserClick", hitOf(0x10), hitOf(0x11)), 0);
    EXPECT_EQ(ok->lastHead, "CMD=launchClient, PARAM=byUserClick");
    ASSERT_TRUE(ok->lastBuddy);
    EXPECT_EQ(*ok->lastBuddy, *hitOf(0x11));
    // The plug-in's return value decides: 2 is logged as bad but still counts as dispatched, while
    // 3 is logged as an error and turns into -1.
    EXPECT_EQ(sys->dispatch2App(hitOf(0xA2), "h", hitOf(0x10), hitOf(0x11)), 0);
    EXPECT_TRUE(log.contains("bad return value: 2"));
    EXPECT_EQ(sys->dispatch2App(hitOf(0xA3), "h", hitOf(0x10), hitOf(0x11)), -1);
    EXPECT_TRUE(log.contains("error calling Plugin Obj: 3 (three," + qasHitStr(hitOf(0xA3)) + ")"));
    // A null buddy is refused before the plug-in is called, so its click count stays at 1 from the
    // first dispatch.
    EXPECT_EQ(sys->dispatch2App(hitOf(0xA1), "h", hitOf(0x10), JcsHitPtr()), -1);
    EXPECT_EQ(ok->clicks, 1);
    EXPECT_EQ(sys->dispatch2App(hitOf(0xEE), "h", hitOf(0x10), hitOf(0x11)), -1);
    EXPECT_TRUE(log.contains("Plugin App not found: " + qasHitStr(hitOf(0xEE))));
    // Apps in the order of their type ids.
    const auto apps = sys->listAppInfos();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps.front().refNameStr(), "ok");
    EXPECT_EQ(apps.back().refNameStr(), "three");
    EXPECT_EQ(sys->listAppInfoPtrs().size(), 3u);
    EXPECT_EQ(sys->getAppName(hitOf(0xA2)), "two");
    EXPECT_EQ(sys->getAppName(hitOf(0xEE)), "");
}

TEST(AppBase, SessionsKillTheirJobsWhenTheyGo) {
    RecordedFrontends fe;
    JprLogCapture log;
    TestApp app(hitOf(0xA1), "app");
    auto s1 = std::make_shared<TestSocket>("s1");
    auto s2 = std::make_shared<TestSocket>("s2");
    EXPECT_EQ(app.addSession(s1), 0);
    EXPECT_EQ(app.addSession(s1), 0);  // a second one is dropped
    EXPECT_EQ(app.addSession(s2), 0);
    EXPECT_EQ(app.getNumSessions(), 2u);
    // 1 means the job was newly noted, 0 that this session already had it, so a job noted twice is
    // killed only once.
    EXPECT_EQ(app.addJob2Session(0xFE000011, s1), 1);
    EXPECT_EQ(app.addJob2Session(0xFE000012, s1), 1);
    EXPECT_EQ(app.addJob2Session(0xFE000012, s1), 0);
    EXPECT_EQ(app.addJob2Session(0xFE000013, s2), 1);

    // Ending s1 posts one kill for each of its two jobs, 0xFE000011 before 0xFE000012, and leaves
    // the job of s2 alone.
    EXPECT_EQ(app.removeSession(s1), 1);
    const auto events = fe.rec->eventsOf(7);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].title, "0xfe000011::killnow");
    EXPECT_EQ(events[1].title, "0xfe000012::killnow");
    EXPECT_EQ(app.getNumSessions(), 1u);

    EXPECT_EQ(app.removeSession(s1), 0);
    EXPECT_TRUE(log.contains("orphaned socket: sock<s1>"));
    // The session is gone, yet 1 comes back: the return value does not tell whether a session was
    // found, only the log does. No kill goes out either, as the event count stays at 2.
    EXPECT_EQ(app.addJob2Session(0xFE000005, s1), 1);
    EXPECT_TRUE(log.contains("Session not found:  Socket=sock<s1>, JobId=0xfe000005"));
    EXPECT_EQ(fe.rec->eventsOf(7).size(), 2u);
}

TEST(AppBase, ASessionStartsAFewJobsAtMost) {
    RecordedFrontends fe;
    TestApp app(hitOf(0xA1), "app");
    auto s = std::make_shared<TestSocket>("s");
    EXPECT_FALSE(app.mayStartJob(s));  // no session
    app.addSession(s);
    // Four jobs, 0xFE000031 to 0xFE000034, are allowed; once they are noted a fifth is refused.
    // mayStartJob only asks, and it is addJob2Session that uses up a place.
    for (std::uint32_t id = 0xFE000031; id < 0xFE000035; ++id) {
        EXPECT_TRUE(app.mayStartJob(s));
        app.addJob2Session(id, s);
    }
    EXPECT_FALSE(app.mayStartJob(s));
}

TEST(AppBase, ASessionsEndRemovesItsOneTimeFiles) {
    TestHome home;
    TestApp app(hitOf(0xA1), "app");
    auto s = std::make_shared<TestSocket>("s");
    app.addSession(s);
    const std::string file = qbxWriteSecretFile(home.confDir(), ".t-", "secret");
    ASSERT_FALSE(file.empty());
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must let the owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readAll(file), "secret");
    app.findSession(s)->addFile(file);
    app.removeSession(s);
    EXPECT_NE(::stat(file.c_str(), &st), 0);
}

TEST(AppBase, BackendJobsOfASessionGoToTheFacade) {
    RecordedFrontends fe;
    JprLogCapture log;
    TestApp app(hitOf(0xA1), "app");
    auto s = std::make_shared<TestSocket>("s");
    app.addSession(s);
    // The top byte picks the way: a 0xBE job is killed through the facade, a 0xFE job by an event
    // to the front ends. The log line below shows that the facade was tried.
    app.addJob2Session(0xBE000021, s);
    app.removeSession(s);
    // Not a front end's: no event; the facade is not running here.
    EXPECT_TRUE(fe.rec->eventsOf(7).empty());
    EXPECT_TRUE(log.contains("Plugin subsystem is not started."));
}

TEST(Jobs, IdsShareOneCounterAndWrap) {
    RecordedFrontends fe;
    JpsThread::Ptr thread = JpsThread::create("answers");
    Answers answers(thread);
    // The counter is global, so the test sets it to know the ids. Both kinds draw from it: 1
    // becomes 0xBE000001 and 2 becomes 0xFE000002.
    QasJobCounter::global().setNext(1);
    EXPECT_EQ(launchBackendJob("/bin/true", {}, false, false, answers.make("be")), 0xBE000001u);
    EXPECT_EQ(launchFrontendJob("vncviewer", {"203.0.113.7", "-passwordfile", "/x"}, true, answers.make("fe")),
              0xFE000002u);
    // Without a running facade the back-end job is answered as not started;
    // the recorder has no front end to answer the other.
    ASSERT_TRUE(waitFor([&] { return answers.got().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers.has("be", EAC_JOB_NOT_STARTED));
    EXPECT_TRUE(answers.has("fe", EAC_EXPIRED));
    const auto events = fe.rec->eventsOf(7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "0xfe000002::launch2wait");
    EXPECT_EQ(events[0].text, "vncviewer\n203.0.113.7\n-passwordfile\n/x");

    // The counter fills the low three bytes of an id. After 0xFFFFFE it starts again at 1, so
    // neither 0xFFFFFF nor 0 is handed out here and the top byte stays untouched.
    QasJobCounter::global().setNext(0xFFFFFE);
    EXPECT_EQ(launchFrontendJob("qbxapp-proxy-browser", {}, false, QasAnswerCB()), 0xFEFFFFFEu);
    EXPECT_EQ(fe.rec->eventsOf(7).back().title, "0xfefffffe::launch2go");
    EXPECT_EQ(QasJobCounter::global().next(), 1u);
    EXPECT_EQ(QasJobCounter::global().next(), 2u);

    // No job with this id was launched here: killJob goes by the top byte and posts the event all
    // the same.
    EXPECT_EQ(killJob(0xFE00000A, answers.make("unused")), 0);
    EXPECT_EQ(fe.rec->eventsOf(7).back().title, "0xfe00000a::killnow");
    thread->join();
}

TEST(Jobs, EventTitles) {
    struct Case {
        std::uint32_t id;
        int command;
        const char* title;
    } cases[] = {
        {0xFE00000A, 1, "0xfe00000a::launch2go"},
        {0xBE000001, 3, "0xbe000001::killnow"},
        {0xFE000001, 2, "0xfe000001::launch2wait"},
        {0xFE000001, 0, "0xfe000001::"},
        {0xFE000001, 9, "0xfe000001::"},
    };
    // The id is written as eight hex digits in lower case. Commands 1, 2 and 3 have a word; 0 and
    // 9 leave the part after the colons empty.
    for (const Case& c : cases) EXPECT_EQ(QbxUtils::buildProcJobEvtTitle(c.id, c.command), c.title);
}

TEST(Facade, NothingIsQueuedWhileNotStarted) {
    JprLogCapture log;
    // The rest holds only in this state, so the test stops here if an earlier one left the facade
    // running.
    ASSERT_EQ(JfsPLUGIN::getCurrState(), PLUGIN_ST_NONE);
    EXPECT_EQ(JfsPLUGIN::post2refreshAmigoList({userRec(0x10, "u")}), -1);
    EXPECT_EQ(JfsPLUGIN::post4UserClick(hitOf(0xA1), hitOf(0x10), hitOf(0x11)), -1);
    EXPECT_EQ(JfsPLUGIN::post2displayAclTable(), -1);
    EXPECT_EQ(JfsPLUGIN::post2replaceAclTable(JcsAclList::create({}, {}, false)), -1);
    EXPECT_EQ(JfsPLUGIN::post2removeConn(hitOf(0x11), hitOf(0x00)), -1);
    EXPECT_EQ(JfsPLUGIN::post2killProc(0xBE000001, QasAnswerCB()), -1);
    EXPECT_EQ(JfsPLUGIN::post2doneProc(EAC_DONE, 1), -1);
    EXPECT_EQ(JfsPLUGIN::pipe2getBuddyName(hitOf(0x11)), "");
    EXPECT_TRUE(JfsPLUGIN::pipe2getAppInfoQs().empty());
    EXPECT_FALSE(JfsPLUGIN::pipe2getVipByHIT(hitOf(0x11)));
    EXPECT_FALSE(JfsPLUGIN::pipe2connectSocket(hitOf(0xA1), hitOf(0x11), nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(JfsPLUGIN::pipe2createListener(hitOf(0xA1), QaiAcceptCB(), nullptr, nullptr, nullptr));
    // Seven posts and five pipe calls, each logging once; getCurrState logs nothing.
    EXPECT_EQ(log.count("Plugin subsystem is not started."), 12u);
}

}  // namespace

namespace {

TEST(QaiNetMyVIP, TheConfiguredOwnVIP) {
    JprCrypto::setupOpenSSL();
    JprLogCapture log;
    JprConfig::cleanup();
    EXPECT_EQ(QaiNet::getMyVIP().to_string(), "0.0.0.0");
    EXPECT_TRUE(log.contains("My VIP not found"));
    ASSERT_EQ(JprConfig::initDefault("lan", "passphrase", 1), 0);
    // A configuration alone is not enough: until an own VIP is set the answer stays 0.0.0.0.
    EXPECT_EQ(QaiNet::getMyVIP().to_string(), "0.0.0.0");
    JprConfig::replaceMyVIPs(boost::asio::ip::make_address_v4("203.0.113.5"));
    EXPECT_EQ(QaiNet::getMyVIP().to_string(), "203.0.113.5");
    JprConfig::appendMyVIPs(boost::asio::ip::make_address_v4("203.0.113.9"));
    // With several VIPs the first is used, and the log gives their count with the first and the
    // last.
    EXPECT_EQ(QaiNet::getMyVIP().to_string(), "203.0.113.5");
    EXPECT_TRUE(log.contains("multiple myVIPs found: 2 (203.0.113.5, ..., 203.0.113.9)"));
    // Leaves no configuration behind for tests that run later in this process.
    JprConfig::cleanup();
}

}  // namespace
