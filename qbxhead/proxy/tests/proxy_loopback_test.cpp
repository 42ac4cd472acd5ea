// The front-end proxy against a stand-in back end on 127.0.0.1: attach,
// requests with the cookie, orders from status updates, events and lists,
// and the failures of a start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "JfsPxy2B.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestNetns.h"
#include "JzfCookie.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"
#include "QbxFeConstants.h"
#include "qbx_test_backend.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::waitFor;
using qbxtest::Inbox;
using qbxtest::TestBackend;

namespace {

// Set once in ProxyEnv::SetUp, before the first test runs, and only read afterwards. It stays
// false unless both the private /run and the private network came up, and NEED_PRIVATE_RUN then
// takes the test out.
bool gPrivateRun = false;

// Before any thread: a private /run and network, and a HOME of the test program's own
// (the cookie file's path is fixed at its first use).
class ProxyEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // And a network of our own: a port picked for "nobody listens" stays so.
        gPrivateRun = qbxtest::privateRun() && jelvan::testsupport::enterPrivateNetwork();
        ::setenv("HOME", JprTestDir::fresh("home").c_str(), 1);
    }
};
// The initializer exists for its side effect: it registers the environment before main() starts
// the tests. Googletest owns the object and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ProxyEnv);

// Expands to more than one statement and ends in an if without a semicolon, so it belongs on a
// line of its own at the top of a test body, never under an unbraced if or before an else.
#define NEED_PRIVATE_RUN() \
    JPR_SKIP_UNLESS_ROOT();      \
    if (!gPrivateRun) JPR_SKIP_NO_NAMESPACES("a private /run and network")

// Bytes 0, 5, 10 and 15 are zero and the others are seed + i: seed 0x40 gives 00 41 42 43 44 00 46
// and so on, up to 0x53 at index 19. With a zero in front, code that treated the cookie as a C
// string would see it as empty, so a match proves that all 20 bytes were carried by length.
std::string twentyByteCookie(char seed) {
    std::string c(20, '\0');
    for (int i = 0; i < 20; ++i) c[i] = static_cast<char>(i % 5 == 0 ? 0 : seed + i);
    return c;
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. Its
// largest result is 0xFFF, so 0xFFFF for a failed stat cannot be mistaken for a real mode.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// Puts the port where an attaching proxy looks for it, so it must run before create(). It returns
// void because ASSERT_EQ needs that; a failed assertion leaves only this helper, and the calling
// test goes on.
void writeSessInfo(std::uint16_t port) {
    ASSERT_EQ(JzfSessInfo::create(port, "alice", "qubrix-default", "MyComputer")
                  ->save2File(JzfUtils::srefSessInfoFPathStr()),
              0);
}

// Collects what the proxy reports to its owner. The callback from func() holds a bare this and is
// called on the proxy's thread, so an Orders object must outlive that thread; the lock inside
// Inbox covers the access from two threads.
class Orders {
public:
    JfsPxy2B::NotifyFunc func() {
        return [this](const JuiOrder::Ptr& o) { mInbox.add(o); };
    }
    // True as soon as at least n orders are there, false after the default 30 seconds. Extra
    // orders do not fail it, so tests that want an exact number call flushProxyThread() and then
    // compare size().
    bool waitSize(std::size_t n) { return mInbox.waitSize(n); }
    std::size_t size() const { return mInbox.size(); }
    JuiOrder::Ptr at(std::size_t i) const { return mInbox.at(i); }

private:
    Inbox<JuiOrder::Ptr> mInbox;
};

// Everything queued on the proxy thread before this call has run.
void flushProxyThread() {
    JfsPxy2B::pipe2run<bool>([](const JfsPxy2B::Ptr&) { return true; }, false, 30);
    // The second round trip also covers work that was put on the proxy's queue by something that
    // ran ahead of the first one.
    JfsPxy2B::pipe2run<bool>([](const JfsPxy2B::Ptr&) { return true; }, false, 30);
}

class ProxyTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The test body's locals are gone by now, so a TestBackend has already closed its
        // connections, while orders, a fixture member, is still alive. The proxy has to be stopped
        // and joined here, before the fixture is destroyed.
        JfsPxy2B::shutdown(true);
        // A proxy that stopped itself (its back end went first) is not
        // joined by shutdown: its thread may still be calling into orders.
        JfsPxy2B::joinOwnThread();
        // Both files would otherwise leak into the next test, which may count on finding no
        // session or no cookie. The results are ignored because a test need not have written
        // either file.
        std::remove(JzfUtils::srefSessInfoFPathStr().c_str());
        std::remove(JzfUtils::srefCookieFPathStr().c_str());
    }
    // Attaches to backend with cookie file content `cookie` (none when empty).
    void attachTo(TestBackend& backend, const std::string& cookie) {
        ASSERT_TRUE(backend.ok());
        writeSessInfo(backend.port());
        if (!cookie.empty()) {
            ASSERT_EQ(JzfCookie(cookie).save2File(JzfUtils::srefCookieFPathStr()), 0);
        }
        // True attaches to the session named in the session file, false launches a back end. Both
        // files are written first so that the starting proxy can find them.
        ASSERT_EQ(JfsPxy2B::create(orders.func(), true), 0);
        // The back end sends only once it knows the proxy's five topics.
        ASSERT_TRUE(waitFor([&] { return backend.remoteSubscribers() >= 5; }, std::chrono::seconds(30)));
    }
    Orders orders;
};

TEST_F(ProxyTest, AttachWithoutASessionGivesOneFatalOrder) {
    NEED_PRIVATE_RUN();
    // No session file was written, so the start ends before any connection. The failure is told
    // twice, by the return value and by one order to the callback.
    EXPECT_EQ(JfsPxy2B::create(orders.func(), true), -2);
    ASSERT_TRUE(orders.waitSize(1));
    EXPECT_EQ(orders.at(0)->getCommand(), JuiOrder::CMD_FATAL);
    EXPECT_EQ(orders.at(0)->refMessage(), "Error: No existing session found");
    EXPECT_FALSE(JfsPxy2B::isStarted());
    EXPECT_EQ(orders.size(), 1u);
}

TEST_F(ProxyTest, LaunchWithoutTheBackendProgramThrowsAfterRemovingTheCookie) {
    // The test program's directory holds no qubrix program.
    ASSERT_EQ(JzfCookie("old").save2File(JzfUtils::srefCookieFPathStr()), 0);
    try {
        JfsPxy2B::create(orders.func(), false);
        // FAIL() returns from the test at once, so the checks after the catch block run only when
        // the exception came.
        FAIL() << "no exception";
    } catch (const JpcException& e) {
        EXPECT_NE(std::string(e.what()).find("qubrix' not exist !"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(JzfUtils::existsCookieFile());
    EXPECT_FALSE(JfsPxy2B::isStarted());
}

// Follows one cookie the whole way: read from the file, sent with the attach, replaced by the back
// end's answer, saved again, and then sent with each later kind of request.
TEST_F(ProxyTest, RequestsCarryTheCookieAndADoneAttachReplacesAStaleOne) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    TestBackend backend;
    attachTo(backend, "stale-cookie");
    EXPECT_EQ(JfsPxy2B::launchedBackend().pid, 0) << "an attach launches nothing the owner could end";

    ASSERT_EQ(JfsPxy2B::post2attach("qubrix-default", "alice", "pw", "MyComputer", true), 0);
    ASSERT_TRUE(backend.attaches.waitSize(1));
    const auto attach = backend.attaches.at(0);
    EXPECT_EQ(attach->refCookie(), "stale-cookie");
    // Not among the arguments of post2attach: the proxy fills in the path itself.
    EXPECT_EQ(attach->refDomainListPath(), JzfUtils::srefDomainListPath());
    EXPECT_EQ(attach->refUserName(), "alice");
    EXPECT_EQ(attach->refPassword(), "pw");
    EXPECT_TRUE(attach->isDaemonMode());

    const std::string fresh = twentyByteCookie('\x80');
    backend.doneAttach(fresh);
    // The answer is handled on another thread, so the file is polled. The null check lets the poll
    // go on while no cookie can be loaded.
    ASSERT_TRUE(waitFor(
        [&] {
            auto c = JzfCookie::load_fromFile(JzfUtils::srefCookieFPathStr());
            return c && c->refCookie() == fresh;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(modeOf(JzfUtils::srefCookieFPathStr()), 0600u);
    EXPECT_TRUE(capture.contains("stale cookie detected; overwrite it"));

    // The adopted cookie, all 20 bytes, goes with the next requests.
    ASSERT_EQ(JfsPxy2B::post2sunderPal("bob"), 0);
    ASSERT_EQ(JfsPxy2B::post2invitePeer("carol"), 0);
    ASSERT_TRUE(backend.buddyOps.waitSize(2));
    // Both requests travel as the same message type and are told apart by the op number: 4 for
    // post2sunderPal, 1 for post2invitePeer.
    EXPECT_EQ(backend.buddyOps.at(0)->getOp(), 4);
    EXPECT_EQ(backend.buddyOps.at(0)->refNameStr(), "bob");
    EXPECT_EQ(backend.buddyOps.at(0)->refCookie(), fresh);
    EXPECT_EQ(backend.buddyOps.at(1)->getOp(), 1);

    // Returns 0 like a request that was sent, so only the back end's count below can show that
    // nothing went out.
    EXPECT_EQ(JfsPxy2B::post2doneEvent(EAC_DONE, 0), 0);
    ASSERT_EQ(JfsPxy2B::post2doneEvent(EAC_ALLOW, 5), 0);
    ASSERT_EQ(JfsPxy2B::post2logout(true), 0);
    ASSERT_TRUE(backend.logouts.waitSize(1));
    EXPECT_TRUE(backend.logouts.at(0)->isExit());
    EXPECT_EQ(backend.logouts.at(0)->refCookie(), fresh);
    ASSERT_TRUE(backend.doneEvents.waitSize(1));
    // The call with id 0 came before the one with id 5, so a message from it would be in the box
    // ahead of that one by now.
    EXPECT_EQ(backend.doneEvents.size(), 1u) << "event id 0 sends nothing";
    EXPECT_EQ(backend.doneEvents.at(0)->refCBInfo().getEventId(), 5);
    EXPECT_EQ(backend.doneEvents.at(0)->refCBInfo().getCode(), 2);
    EXPECT_EQ(backend.doneEvents.at(0)->refCookie(), fresh);
    // The password went through post2attach while the log was captured at debug level, and must
    // not show up there.
    EXPECT_FALSE(capture.contains("pw"));
}

TEST_F(ProxyTest, ARefusedAttachGivesOneOrderAndKeepsTheCookie) {
    NEED_PRIVATE_RUN();
    TestBackend backend;
    attachTo(backend, "kept");
    // An empty cookie makes doneAttach() build the message that carries only an error text.
    backend.doneAttach("", "No cookie found.\n");
    ASSERT_TRUE(orders.waitSize(1));
    EXPECT_EQ(orders.at(0)->getCommand(), JuiOrder::CMD_ATTACH_FAILED);
    EXPECT_EQ(orders.at(0)->refMessage(), "Cannot re-connect to current Qubrix session: \n\nNo cookie found.\n");
    EXPECT_EQ(JzfCookie::load_fromFile(JzfUtils::srefCookieFPathStr())->refCookie(), "kept");
    // The refusal must leave the old cookie in use for sending as well as in the file, which the
    // back end's copy of this request shows.
    ASSERT_EQ(JfsPxy2B::post2logout(false), 0);
    ASSERT_TRUE(backend.logouts.waitSize(1));
    EXPECT_EQ(backend.logouts.at(0)->refCookie(), "kept");
}

// A log-in whose cookie cannot be saved has failed: no later command would
// reach the session. A session the log-in started is told to log out and
// end, nothing more of it reaches the owner, and the owner hears why once it
// has ended (its state "exited", or its connection closed); an attach to a
// session that ran already is only told.
TEST_F(ProxyTest, ACookieThatCannotBeSavedFailsTheLogIn) {
    NEED_PRIVATE_RUN();
    const std::string cookiePath = JzfUtils::srefCookieFPathStr();
    const std::string why = "Login failed: the session cookie cannot be saved to '" + cookiePath + "' (Is a directory)";
    struct Case {
        const char* name;
        bool newSession;
        bool endsByClosing;
    } cases[] = {
        {"a new session that reports its end", true, false},
        {"a new session that closes", true, true},
        {"a session that ran already", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own Orders, declared ahead of the back end so that it is destroyed
        // after it. The fixture's orders member stays unused in this test.
        Orders got;
        TestBackend backend;
        ASSERT_TRUE(backend.ok());
        writeSessInfo(backend.port());
        ASSERT_EQ(JfsPxy2B::create(got.func(), true), 0);
        ASSERT_TRUE(waitFor([&] { return backend.remoteSubscribers() >= 5; }, std::chrono::seconds(30)));
        // The cookie file's name taken by a directory: no cookie file can be written.
        boost::system::error_code ec;
        // The inner directory keeps the outer one from being empty, so a plain remove() cannot
        // clear it out of the way. It is made after create(), so the proxy starts normally and
        // fails only when it saves.
        ASSERT_TRUE(boost::filesystem::create_directories(cookiePath + "/kept", ec)) << ec.message();
        ASSERT_EQ(JfsPxy2B::post2attach("qubrix-default", "alice", "pw", "MyComputer", true), 0);
        ASSERT_TRUE(backend.attaches.waitSize(1));
        const std::string cookie = twentyByteCookie('\x40');
        backend.doneAttach(cookie, "", c.newSession);
        if (c.newSession) {
            // The test has posted no logout, so this one is the proxy's own. It carries the new
            // cookie even though that was never saved; without it the session could not be ended.
            ASSERT_TRUE(backend.logouts.waitSize(1));
            EXPECT_TRUE(backend.logouts.at(0)->isExit());
            EXPECT_EQ(backend.logouts.at(0)->refCookie(), cookie);
            // What the back end says on its way out is not for the owner.
            backend.status(QBX_ST_EXITING);
            backend.event(QBX_ST_EXITING, 5, "Qubrix", {"an alert on the way out"});
            if (c.endsByClosing) {
                backend.close();
            } else {
                backend.status(QBX_ST_EXITED, "bye");
            }
        } else {
            // Only our own logout, sent now, reaches the back end.
            ASSERT_TRUE(got.waitSize(1));
            ASSERT_EQ(JfsPxy2B::post2logout(false), 0);
            ASSERT_TRUE(backend.logouts.waitSize(1));
            EXPECT_FALSE(backend.logouts.at(0)->isExit());
        }
        ASSERT_TRUE(got.waitSize(1));
        flushProxyThread();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.at(0)->getCommand(), JuiOrder::CMD_ATTACH_FAILED);
        EXPECT_EQ(got.at(0)->refMessage(), why);
        // The fixture's TearDown would come too late: got is destroyed at the end of each round,
        // and the proxy thread calls into it until it is joined. The directory has to go too, or
        // the next round's proxy would start with it in place.
        JfsPxy2B::shutdown(true);
        JfsPxy2B::joinOwnThread();
        boost::filesystem::remove_all(cookiePath, ec);
    }
}

// Nine updates go in and six orders come out: QBX_ST_LEAVING, the value 40 and QBX_ST_EXITING give
// none. The four progress steps count 20, 40, 60, 80, and the text of each update passes through
// unchanged.
TEST_F(ProxyTest, StatusUpdatesBecomeProgressLoginAndExitOrders) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    TestBackend backend;
    attachTo(backend, "");
    backend.status(QBX_ST_JOINING, "joining");
    backend.status(QBX_ST_LOGGING_IN, "logging in");
    backend.status(QBX_ST_LEAVING, "refused by the table");
    backend.status(QBX_ST_OPENING_VIF, "vif");
    backend.status(QBX_ST_PAIRING, "pairing");
    backend.status(QBX_ST_ONLINE, "203.0.113.5");
    backend.status(static_cast<QubrixStateType>(40), "out of range");
    backend.status(QBX_ST_EXITING, "");
    backend.status(QBX_ST_EXITED, "bye");
    ASSERT_TRUE(orders.waitSize(6));
    flushProxyThread();
    struct Want {
        JuiOrder::CommandType cmd;
        int value;
        const char* text;
    } want[] = {{JuiOrder::CMD_PROGRESS, 20, "joining"},   {JuiOrder::CMD_PROGRESS, 40, "logging in"},
                {JuiOrder::CMD_PROGRESS, 60, "vif"},       {JuiOrder::CMD_PROGRESS, 80, "pairing"},
                {JuiOrder::CMD_LOGGED_IN, 0, "203.0.113.5"}, {JuiOrder::CMD_EXIT, 0, "bye"}};
    ASSERT_EQ(orders.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(orders.at(i)->getCommand(), want[i].cmd) << i;
        EXPECT_EQ(orders.at(i)->getValue(), want[i].value) << i;
        EXPECT_EQ(orders.at(i)->refMessage(), want[i].text) << i;
        EXPECT_EQ(orders.at(i)->getCategory(), 3) << i;
    }
    EXPECT_TRUE(capture.contains("backend new state skipped; UI is not notified: 2 (5)"));
    EXPECT_TRUE(capture.contains("backend new state skipped; UI is not notified: 0 (8)"));
}

TEST_F(ProxyTest, EventsBecomeOrdersByCategory) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    TestBackend backend;
    attachTo(backend, "");
    // Sets the state that later events are compared with. An event of category 3 that names
    // another state is dropped, while one of category 4 gets through.
    backend.status(QBX_ST_JOINING, "joining");           // order 0
    // Only the first line reaches the owner, and the title is left out: the order's message is
    // "progress line" and its title is empty.
    backend.event(QBX_ST_JOINING, 2, "t", {"progress line", "second"});  // order 1
    backend.event(QBX_ST_IDLE, 4, "Sign-in", {"wrong password"}, 0x80000006, 0);  // 2: other state, still delivered
    backend.event(QBX_ST_IDLE, 3, "Note", {"dropped"});   // other state: dropped
    backend.event(QBX_ST_JOINING, 3, "Question", {"allow?"}, 6, 12);  // 3
    backend.event(QBX_ST_JOINING, 5, "Internal", {"broke"}, 2, 13);   // 4
    backend.event(QBX_ST_JOINING, 8, "App", {"50::half"}, 8, 14);     // 5
    // Categories 0 and 9 lie just outside those that give orders here, and leave neither an order
    // nor a gap in the numbering.
    backend.event(QBX_ST_JOINING, 0, "nothing", {"x"});
    backend.event(QBX_ST_JOINING, 9, "too big", {"x"});
    // Going back to idle out of joining means that the attempt failed, so this gives
    // CMD_SESSION_FAILED instead of progress. From here on idle is the current state, so the next
    // two events match it.
    backend.status(QBX_ST_IDLE, "join failed");          // 6
    backend.event(QBX_ST_IDLE, 2, "t", {"late info"});   // logged only
    backend.event(QBX_ST_IDLE, 6, "Fatal", {});          // 7
    ASSERT_TRUE(orders.waitSize(8));
    flushProxyThread();
    ASSERT_EQ(orders.size(), 8u);
    struct Want {
        JuiOrder::CommandType cmd;
        int category;
        const char* title;
        const char* message;
        std::uint32_t answer;
        std::int32_t id;
    } want[] = {
        {JuiOrder::CMD_PROGRESS, 3, "", "joining", 0, 0},
        {JuiOrder::CMD_PROGRESS, 3, "", "progress line", 0, 0},
        {JuiOrder::CMD_USER_EVENT, 4, "Sign-in", "wrong password", 0, 0},
        {JuiOrder::CMD_USER_EVENT, 3, "Question", "allow?", 6, 12},
        {JuiOrder::CMD_ERROR, 5, "Internal", "broke", 2, 13},
        {JuiOrder::CMD_APP_PROGRESS, 8, "App", "50::half", 8, 14},
        {JuiOrder::CMD_SESSION_FAILED, 3, "", "join failed", 0, 0},
        {JuiOrder::CMD_FATAL, 6, "Fatal", "", 0, 0},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        const JuiOrder::Ptr o = orders.at(i);
        EXPECT_EQ(o->getCommand(), want[i].cmd) << i;
        EXPECT_EQ(o->getCategory(), want[i].category) << i;
        EXPECT_EQ(o->refTitle(), want[i].title) << i;
        EXPECT_EQ(o->refMessage(), want[i].message) << i;
        // An event with id 0 reports answer code 0 even when it was sent with one: the Sign-in
        // event went out with 0x80000006 and arrives with 0.
        EXPECT_EQ(static_cast<std::uint32_t>(o->getAnswerCode()), want[i].answer) << i;
        EXPECT_EQ(o->getEventId(), want[i].id) << i;
    }
    EXPECT_TRUE(capture.contains("receive event of mismatched state: 1 vs 3"));
    EXPECT_TRUE(capture.contains("ignored info (2): late info"));
}

TEST_F(ProxyTest, ProcessJobEventsAreAnsweredWithoutAnOrder) {
    NEED_PRIVATE_RUN();
    TestBackend backend;
    attachTo(backend, "job-cookie");
    // The proxy answers job events itself, with a done event that carries the cookie and the
    // event's own id. Event 21 is answered with 0x80000006 and the second with 0x80000004.
    backend.event(QBX_ST_IDLE, 7, "0xfe000009::killnow", {"vncviewer"}, 0, 21);
    backend.event(QBX_ST_IDLE, 7, "0xfe00000a::launch2go", {"/bin/touch", "/tmp/never"}, 0, 22);
    ASSERT_TRUE(backend.doneEvents.waitSize(2));
    EXPECT_EQ(static_cast<std::uint32_t>(backend.doneEvents.at(0)->refCBInfo().getCode()), 0x80000006u);
    EXPECT_EQ(backend.doneEvents.at(0)->refCBInfo().getEventId(), 21);
    EXPECT_EQ(backend.doneEvents.at(0)->refCookie(), "job-cookie");
    EXPECT_EQ(static_cast<std::uint32_t>(backend.doneEvents.at(1)->refCBInfo().getCode()), 0x80000004u);
    // There is no order to wait for, so the queue is flushed before the count of zero means
    // anything.
    flushProxyThread();
    EXPECT_EQ(orders.size(), 0u);
}

TEST_F(ProxyTest, BuddyAndAclListsAreStoredForTheOwner) {
    NEED_PRIVATE_RUN();
    TestBackend backend;
    attachTo(backend, "c");
    EXPECT_FALSE(JfsPxy2B::getAmigoListPtr());
    auto hit = std::make_shared<const JipHIT>();
    JcsAmigoList::Amigos first{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hit, "bob", {}, 0)};
    JcsAmigoList::Amigos second{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_OFFLINE, false, hit, "carol", {}, 0)};
    // Two lists in a row show that the stored one is replaced, not merged: there is one order per
    // list, and afterwards carol is at the front.
    backend.send(JcsAmigoList::create(first, "", 0, 0, false, hit, hit));
    backend.send(JcsAmigoList::create(second, "", 0, 0, false, hit, hit));
    ASSERT_TRUE(orders.waitSize(2));
    EXPECT_EQ(orders.at(0)->getCommand(), JuiOrder::CMD_BUDDY_LIST);
    EXPECT_EQ(orders.at(1)->getCommand(), JuiOrder::CMD_BUDDY_LIST);
    ASSERT_TRUE(JfsPxy2B::getAmigoListPtr());
    EXPECT_EQ(JfsPxy2B::getAmigoListPtr()->refAmigos().front().refNameStr(), "carol");

    backend.send(JcsAclList::create({}, {}, true));
    // An access list gives no order, so the getter is polled; the count of orders stays at the two
    // from the buddy lists.
    ASSERT_TRUE(waitFor([] { return static_cast<bool>(JfsPxy2B::getAclListPtr()); }, std::chrono::seconds(30)));
    flushProxyThread();
    EXPECT_EQ(orders.size(), 2u);

    // The empty lists need their types spelled out, because make_shared cannot deduce a type from
    // bare braces.
    auto mine = std::make_shared<JcsAclList>(JcsAclList::Cells{}, JcsAclList::Apps{}, false);
    ASSERT_EQ(JfsPxy2B::post2updateAclList(mine), 0);
    // The owner's list is stored by the time the call returns, as the same object and not a copy.
    // The back end gets it separately, with the cookie added.
    EXPECT_EQ(JfsPxy2B::getAclListPtr(), mine);
    ASSERT_TRUE(waitFor(
        [&] {
            // The back end sends and takes this message type, so the cookie, not the position,
            // marks the list that came from the proxy. items() returns a copy, so more may arrive
            // during the loop.
            for (const auto& l : backend.aclLists.items())
                if (l->refCookie() == "c") return true;
            return false;
        },
        std::chrono::seconds(30)));
}

TEST_F(ProxyTest, AClosedConnectionIsReportedOnce) {
    NEED_PRIVATE_RUN();
    TestBackend backend;
    attachTo(backend, "c");
    backend.close();
    ASSERT_TRUE(orders.waitSize(1));
    flushProxyThread();
    // Only for the failure message: it lists each order's command and text, so that an unexpected
    // extra one can be identified.
    std::string heard;
    for (std::size_t i = 0; i < orders.size(); ++i)
        heard += std::to_string(orders.at(i)->getCommand()) + " \"" + orders.at(i)->refMessage() + "\"\n";
    EXPECT_EQ(orders.size(), 1u) << heard;
    EXPECT_EQ(orders.at(0)->getCommand(), JuiOrder::CMD_FATAL);
    EXPECT_EQ(orders.at(0)->refMessage(), "System Message: \nConnection to local Qubrix Service is closed.");
}

TEST_F(ProxyTest, RequestsAfterShutdownAreNotSent) {
    NEED_PRIVATE_RUN();
    TestBackend backend;
    attachTo(backend, "c");
    ASSERT_EQ(JfsPxy2B::shutdown(true), 0);
    EXPECT_LT(JfsPxy2B::post2logout(true), 0);
    EXPECT_LT(JfsPxy2B::post2doneEvent(EAC_DONE, 3), 0);
    // A request sent now would arrive before this one from a second proxy.
    ASSERT_EQ(JfsPxy2B::create(orders.func(), true), 0);
    ASSERT_EQ(JfsPxy2B::post2invitePeer("x"), 0);
    ASSERT_TRUE(backend.buddyOps.waitSize(1));
    EXPECT_EQ(backend.logouts.size(), 0u);
    EXPECT_EQ(backend.doneEvents.size(), 0u);
}

TEST_F(ProxyTest, ABackendThatNeverSubscribesFailsTheStartAfterItsChecks) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    TestBackend backend(false);
    writeSessInfo(backend.port());
    EXPECT_EQ(JfsPxy2B::create(orders.func(), true), -1);
    // Unlike a start that finds no listener, this one leaves the proxy in place although create()
    // failed, and TearDown has to shut it down.
    EXPECT_TRUE(JfsPxy2B::isStarted());
    EXPECT_EQ(capture.count("wait for attachment subscription ("), 7u);
    EXPECT_TRUE(capture.contains("incomplete Main System: no backend subscription found"));
}

// A back end that subscribes late, after the proxy has looked more often
// than the start has checks, is taken at the proxy's next look.
TEST_F(ProxyTest, ALateSubscriptionIsTakenAtTheNextLook) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    TestBackend backend(false);
    writeSessInfo(backend.port());
    // create() blocks until the subscription is seen or it gives up, so it needs a thread of its
    // own; std::launch::async rules out a deferred call that would run only at get(). The future's
    // destructor waits for create() too, so a failed assertion cannot leave it running behind the
    // test.
    std::future<int> started = std::async(std::launch::async, [this] { return JfsPxy2B::create(orders.func(), true); });
    auto looks = [] {
        // The counter is read on the proxy's own thread. The 0 is what comes back when the
        // function could not be run, for instance before the proxy exists.
        return JfsPxy2B::pipe2run<int>([](const JfsPxy2B::Ptr& p) { return p->subscriptionLooks(); }, 0, 30);
    };
    ASSERT_TRUE(waitFor([&] { return looks() > kBackendSubscribeChecks; }, std::chrono::seconds(30))) << capture.text();
    // A zero wait only asks for the state: timeout means that create() has not returned yet.
    EXPECT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting";
    backend.subscribeRequests();
    // The look from which on the proxy's own router holds the subscription.
    int seenAt = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            // Subscription and count are read in one call on the proxy thread, so they belong to
            // the same moment. Minus one means not yet, as 0 would be a valid count.
            seenAt = JfsPxy2B::pipe2run<int>(
                [](const JfsPxy2B::Ptr& p) { return p->isBackendSubscribed() ? p->subscriptionLooks() : -1; }, -1, 30);
            return seenAt >= 0;
        },
        std::chrono::seconds(30)));
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(started.get(), 0);
    // The subscription may arrive just after a look. If it is first noticed with the count at 9,
    // look 10 may be the one that sees it, and an 11th would mean that the wait had gone on for no
    // reason.
    EXPECT_LE(looks(), seenAt + 1) << "the first look that could see it ended the wait";
    EXPECT_FALSE(capture.contains("incomplete Main System")) << capture.text();
}

TEST_F(ProxyTest, NobodyListeningFailsTheStartAfterItsTries) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    // pickPort() has closed its socket again, so connections to this port are refused. Each of the
    // seven tries leaves one line in the log.
    writeSessInfo(TestBackend::pickPort());
    EXPECT_EQ(JfsPxy2B::create(orders.func(), true), -3);
    EXPECT_FALSE(JfsPxy2B::isStarted());
    EXPECT_EQ(capture.count("waiting for Backend connection ... "), 7u);
    EXPECT_TRUE(capture.contains("error starting up Proxy-To-Backend"));
}

// An impostor on the session's port (a listener of another user, or not
// the back end at all) gets nothing: the start fails before any request.
TEST_F(ProxyTest, AnImpostorOnTheSessionsPortGetsNothing) {
    NEED_PRIVATE_RUN();
    JprLogCapture capture(JLL_DEBUG);
    // A listener whose connections nobody accepts: no process holds our
    // peer's socket.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io);
    silent.open(boost::asio::ip::tcp::v4());
    silent.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    // The kernel completes connections to a listening socket by itself, up to the backlog, so the
    // proxy's connect succeeds although accept() is never called. The acceptor must stay open
    // until create() has returned, or the case would turn into one where nobody listens.
    silent.listen(4);
    const std::uint16_t port = silent.local_endpoint().port();
    writeSessInfo(port);
    std::string failure;
    // This overload also hands the reason back in failure. The same text goes to the owner as a
    // fatal order, and to the log with the detail added.
    EXPECT_EQ(JfsPxy2B::create(orders.func(), true, failure), JfsPxy2B::kNotTheBackend);
    EXPECT_EQ(failure, "the process on port " + std::to_string(port) + " is not the qubrix service");
    EXPECT_TRUE(capture.contains(failure + ": no process has taken our connection")) << capture.text();
    ASSERT_TRUE(orders.waitSize(1));
    EXPECT_EQ(orders.at(0)->getCommand(), JuiOrder::CMD_FATAL);
    EXPECT_EQ(orders.at(0)->refMessage(), failure);
}

}  // namespace
