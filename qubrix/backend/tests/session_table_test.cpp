// The session, state by state: every state the session can be put in, every
// input it takes (the nine driver codes, the time-out of its time limit, an
// attach for its domain and for another, a logout with and without exit), in
// and out of daemon mode, driven through the real entry points on the real
// session, with the real front-end agent publishing to a front end of ours
// on 127.0.0.1. Each case checks the state that follows and everything the
// front end hears, in order. Cases not listed below change nothing and say
// nothing.
//
// State 0 is never entered (no move leads to it), so its row is not run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "JfsPxy2F.h"
#include "JfsSESSION.h"
#include "JprTestDir.h"
#include "QbxTestFrontend.h"
#include "QbxTestHost.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using qbxtest::Frontend;

namespace {

bool gHostReady = false;
const char* gHostWhy = "";

enum Input { C1 = 1, C2, C3, C4, C5, C6, C7, C8, C9, TIMEOUT, ATTACH, ATTACH_OTHER, LOGOUT, LOGOUT_EXIT };
constexpr Input kInputs[] = {C1, C2, C3, C4, C5, C6, C7, C8, C9, TIMEOUT, ATTACH, ATTACH_OTHER, LOGOUT, LOGOUT_EXIT};

std::string inputName(Input in) {
    switch (in) {
        case TIMEOUT: return "time-out";
        case ATTACH: return "attach";
        case ATTACH_OTHER: return "attach for another domain";
        case LOGOUT: return "logout";
        case LOGOUT_EXIT: return "logout and exit";
        default: return "driver code " + std::to_string(static_cast<int>(in));
    }
}

using Heard = std::vector<std::string>;

Heard operator+(Heard a, const Heard& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The session ends: it leaves the network before exit, and its facade goes.
const Heard kEnds = {"status 10", "status 11", "status 12"};
const std::string kWait = ": login: wait for Qubrix to initialize";
const std::string kDomainMissing = "event 5: cannot find network domain dir (path{D}/alpha)";

// Entering a state whose work cannot start here (no user, no interface)
// is a failure of that state: back to 4, or the end in
// daemon mode.
struct Outcome {
    int state;
    Heard heard;
};
Outcome failsIn(int state, bool daemon) {
    const Heard entered = {"status " + std::to_string(state)};
    if (daemon) return {12, entered + kEnds};
    return {4, entered + Heard{"status 4"}};
}
// Entering 5: the log-in finds no DHT to ask (no overlay runs here) and
// says so, then fails as any state does.
Outcome logInFails(bool daemon) {
    const Heard entered = {"status 5", "event 4: Cannot Sign In:\nNetwork error while querying for 'alice.alpha'"};
    if (daemon) return {12, entered + kEnds};
    return {4, entered + Heard{"status 4"}};
}
// Entering 3: the domain's directory is missing, so the join fails.
Outcome joins(bool daemon, const std::string& domain = "alpha") {
    std::string missing = kDomainMissing;
    missing.replace(missing.find("alpha"), 5, domain);
    const Heard failed = {"status 3", missing};
    if (daemon) return {12, failed + kEnds};
    return {1, failed + Heard{"status 1"}};
}
// A failure that moves on at once: 10 in daemon mode, else `state`.
Outcome failsTo(int state, bool daemon, const Heard& before = {}) {
    if (daemon) return {12, before + kEnds};
    return {state, before + Heard{"status " + std::to_string(state)}};
}

// What each input does in each state, in and out of daemon mode.
Outcome expected(int from, Input in, bool daemon) {
    const Outcome nothing = {from, {}};
    if (in == LOGOUT_EXIT && from < 10) return {12, kEnds};
    switch (from) {
        case 1:
            switch (in) {
                case ATTACH: return joins(daemon);
                case ATTACH_OTHER: return joins(daemon, "beta");
                case LOGOUT: return {1, {"event 2: logoff: not logged in"}};
                default: return nothing;
            }
        case 2:
            switch (in) {
                case C2: case TIMEOUT: return joins(daemon);
                case C3: case LOGOUT: return {1, {"status 1"}};
                case ATTACH: case ATTACH_OTHER: return {2, {"status 2" + kWait}};
                default: return nothing;
            }
        case 3:
            switch (in) {
                case C1: return logInFails(daemon);
                case C2: case C3: return failsTo(1, daemon);
                case TIMEOUT: return failsTo(1, daemon, {"event 5: Timeout waiting for connecting to network"});
                case ATTACH: case ATTACH_OTHER: return {3, {"status 3" + kWait}};
                case LOGOUT: return {1, {"status 1"}};
                default: return nothing;
            }
        case 4:
            switch (in) {
                case C2: case C3: return {1, {"status 1"}};
                case ATTACH: return logInFails(daemon);
                case ATTACH_OTHER: return {2, {"status 2"}};  // leave, then join the other domain
                case LOGOUT: return {4, {"event 2: logoff: not logged in"}};
                default: return nothing;
            }
        case 5: case 6: case 7: {
            const std::string timeout = from == 5   ? "event 5: Timeout waiting for login to finish"
                                        : from == 6 ? "event 5: Timeout waiting for opening virtual interface"
                                                    : "event 5: Timeout waiting for connecting with buddies";
            switch (in) {
                // The network is gone: give up the log-in (4), then the network (1).
                case C2: case C3: return daemon ? Outcome{12, kEnds} : Outcome{1, {"status 4", "status 1"}};
                case TIMEOUT: return failsTo(4, daemon, {timeout});
                case ATTACH: case ATTACH_OTHER: return {from, {"status " + std::to_string(from) + kWait}};
                case LOGOUT: return {4, {"status 4"}};
                default: break;
            }
            if (from == 5 && in == C4) return failsIn(6, daemon);
            // Pairing needs the user's buddy manager, and there is no user here.
            if (from == 6 && in == C5) return failsIn(7, daemon);
            if (from == 6 && in == C6) return failsTo(4, daemon);
            if (from == 7 && in == C7) return {8, {"status 8"}};
            if (from == 7 && (in == C8 || in == C9)) return failsTo(4, daemon);
            return nothing;
        }
        case 8:
            switch (in) {
                case ATTACH: case ATTACH_OTHER: return {8, {"status 8"}};
                case LOGOUT: return failsIn(9, daemon);
                default: return nothing;
            }
        case 9:
            switch (in) {
                case C2: case C3: return {1, {"status 1"}};
                case C8: case TIMEOUT: return {4, {"status 4"}};
                case ATTACH: case ATTACH_OTHER: return {9, {"status 9: login: wait for Qubrix to re-login"}};
                case LOGOUT: return {9, {"event 2: logoff: in progress..."}};
                default: return nothing;
            }
        case 10: case 11: case 12:
            switch (in) {
                case C2: case C3: return from == 12 ? nothing : Outcome{12, {"status 12"}};
                case C8: case TIMEOUT:
                    if (from == 10) return {12, {"status 11", "status 12"}};
                    if (from == 11 && in == TIMEOUT) return {12, {"status 12"}};
                    return nothing;
                case ATTACH: case ATTACH_OTHER: return {from, {"event 5: cannot attach: Qubrix is shutting down"}};
                case LOGOUT: case LOGOUT_EXIT: return {from, {"event 3: logout: in progress"}};
                default: return nothing;
            }
        default:
            return nothing;
    }
}

class SessionTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!gHostReady) return;
        domains = new std::string(JprTestDir::fresh("domains"));
        startAgent();
    }
    // An agent that a front end of ours has attached to. The agent follows
    // one session for its life: once that session has exited (12), it
    // follows no other, so a case after such an end gets a new agent.
    static void startAgent() {
        delete front;
        front = nullptr;
        if (JfsPxy2F::isStarted()) JfsPxy2F::shutdown(true);
        // The agent needs a session to follow; each case then has its own.
        ASSERT_EQ(JfsSESSION::startup(nullptr, JfsPxy2F::frontends()), 0);
        JfsPxy2F::BusSettings bus;
        bus.listenFd = qbxtest::listeningSocket(port);
        ASSERT_GE(bus.listenFd, 0);
        ASSERT_EQ(JfsPxy2F::startup(nullptr, port, bus), 0);
        agent = JfsPxy2F::pipe2run<JfsPxy2F::WPtr>([](const JfsPxy2F::Ptr& a) { return JfsPxy2F::WPtr(a); },
                                                    JfsPxy2F::WPtr(), 20);
        front = new Frontend();
        ASSERT_TRUE(front->connect(port));
        // The first attach makes the cookie: from then on this front end
        // hears what the session says.
        front->attach(*domains, "alpha", false, "alice", "pw", "home", "");
        auto done = front->nextAttach();
        ASSERT_TRUE(done);
        cookie = done->refCookie();
        ASSERT_TRUE(front->waitStatus(QBX_ST_IDLE));
        JfsSESSION::shutdown(true);
    }
    static void TearDownTestSuite() {
        if (JfsSESSION::isStarted()) JfsSESSION::shutdown(true);
        delete front;
        front = nullptr;
        if (JfsPxy2F::isStarted()) JfsPxy2F::shutdown(true);
    }
    void SetUp() override {
        if (!gHostReady) GTEST_SKIP() << gHostWhy;
        ASSERT_TRUE(front && !cookie.empty()) << "the agent or its front end did not start";
    }
    void TearDown() override {
        if (JfsSESSION::isStarted()) JfsSESSION::shutdown(true);
    }

    // Everything the front end heard since the last call.
    static Heard heard() {
        const std::string marker = "marker " + std::to_string(++markers);
        JfsPxy2F::post2updateStatus(QBX_ST_NONE, marker);
        return front->heardUntil(marker);
    }

    // A fresh session that the agent follows, put in state `from` (and in
    // daemon mode) without running the entry actions on the way.
    static void startIn(int from, bool daemon) {
        // Whatever the agent was told before (the end of the last session
        // among it) is heard and done with first.
        heard();
        if (JfsPxy2F::getCurrState() == QBX_ST_EXITED) startAgent();
        ASSERT_TRUE(front) << "the agent or its front end did not start";
        ASSERT_EQ(JfsSESSION::startup(nullptr, JfsPxy2F::frontends()), 0);
        const JfsPxy2F::WPtr weak = agent;
        auto follow = JpcAsFunc2<QubrixStateType, QubrixStateType>::create(
            JfsPxy2F::sgetWorkThrdPtr(),
            [weak](QubrixStateType o, QubrixStateType n) { JfsPxy2F::onSessionStateUpdate(weak, o, n); });
        ASSERT_EQ(JfsSESSION::post2regStateUpdateCB(follow), 0);
        const std::string dir = *domains;
        const int reached = JfsSESSION::pipe2run<int>(
            [dir, from, daemon](const JfsSESSION::Ptr& s) {
                s->getConfig()->setInfo(dir, "alpha", "home", "alice", "pw");
                if (daemon) {
                    // Only an attach turns daemon mode on; in 2 it moves nothing.
                    s->update_MyState(QBX_ST_LEAVING);
                    s->attach("", "", "", true, "", "");
                    s->update_MyState(QBX_ST_IDLE);
                }
                if (from == 11 || from == 12) s->update_MyState(QBX_ST_EXITING);
                if (from != 1) s->update_MyState(static_cast<QubrixStateType>(from));
                return static_cast<int>(s->get_MyState()) + (s->isDaemonMode() == daemon ? 0 : 100);
            },
            -1, 20);
        ASSERT_EQ(reached, from);
        heard();
    }

    // Runs the input on the session thread; the state after it, 12 once
    // the session has ended.
    static int apply(Input in) {
        const std::string dir = *domains;
        JfsSESSION::pipe2run<int>(
            [in, dir](const JfsSESSION::Ptr& s) {
                switch (in) {
                    case TIMEOUT:
                        JfsSESSION::onStateTimeout(s, s->getTimerSeq(), boost::system::error_code());
                        return 0;
                    case ATTACH: return s->attach(dir, "alpha", "home", false, "alice", "pw");
                    case ATTACH_OTHER: return s->attach(dir, "beta", "home", false, "alice", "pw");
                    case LOGOUT: return s->logout(false);
                    case LOGOUT_EXIT: return s->logout(true);
                    default: return JfsSESSION::onDriverCode(s, static_cast<SessionDriverCode>(in));
                }
            },
            -1, 20);
        return JfsSESSION::isStarted() ? static_cast<int>(JfsSESSION::getCurrState()) : 12;
    }

    static Heard withDir(Heard items) {
        for (std::string& item : items) {
            const std::size_t at = item.find("{D}");
            if (at != std::string::npos) item.replace(at, 3, *domains);
        }
        return items;
    }

    static inline std::string* domains = nullptr;
    static inline std::string cookie;
    static inline Frontend* front = nullptr;
    static inline JfsPxy2F::WPtr agent;
    static inline int markers = 0;
    static inline std::uint16_t port = 0;
};

}  // namespace

TEST_F(SessionTable, EveryStateAndInput) {
    for (int from = 1; from <= 12; ++from) {
        for (bool daemon : {false, true}) {
            for (Input in : kInputs) {
                const std::string name = "state " + std::to_string(from) + (daemon ? " (daemon mode), " : ", ") +
                                         inputName(in);
                SCOPED_TRACE(name);
                startIn(from, daemon);
                if (HasFatalFailure()) return;
                const Outcome want = expected(from, in, daemon);
                EXPECT_EQ(apply(in), want.state);
                EXPECT_EQ(heard(), withDir(want.heard));
                if (JfsSESSION::isStarted()) JfsSESSION::shutdown(true);
            }
        }
    }
}

// Online is told only once the session-info file is saved: a session whose
// file cannot be saved (its name taken by a directory) is never told online;
// its front ends hear why, and it logs out for good, in and out of daemon
// mode.
TEST_F(SessionTable, ASessionInfoFileThatCannotBeSavedEndsTheSession) {
    const std::string path = JfsPxy2F::srefSessInfoFPathStr();
    for (bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon mode" : "not in daemon mode");
        boost::system::error_code ec;
        ASSERT_TRUE(boost::filesystem::create_directories(path + "/kept", ec)) << path << ": " << ec.message();
        startIn(7, daemon);
        apply(C7);
        EXPECT_TRUE(qbxtest::waitFor([] { return !JfsSESSION::isStarted(); }, std::chrono::seconds(30)));
        EXPECT_EQ(heard(), Heard{"event 5: cannot save the session-info file '" + path +
                                 "' (Is a directory): logging out"} + kEnds);
        boost::filesystem::remove_all(path, ec);
    }
}

// A driver code outside 1 to 9 is refused and changes nothing.
TEST_F(SessionTable, AnUnknownDriverCodeChangesNothing) {
    startIn(3, false);
    EXPECT_EQ(JfsSESSION::pipe2run<int>(
                  [](const JfsSESSION::Ptr& s) { return JfsSESSION::onDriverCode(s, SessionDriverCode(10)); }, 0, 20),
              -1);
    EXPECT_EQ(JfsSESSION::getCurrState(), QBX_ST_JOINING);
    EXPECT_EQ(heard(), Heard{});
}

// A front end that attaches to a running session (with its cookie) hears
// where the session stands exactly once, and so does the one already there.
TEST_F(SessionTable, AReattachHearsItsStateOnce) {
    struct Case {
        int state;
        Heard heard;
    } cases[] = {
        {2, {"status 2" + kWait}},
        {3, {"status 3" + kWait}},
        {7, {"status 7" + kWait}},
        {8, {"status 8"}},
        {9, {"status 9: login: wait for Qubrix to re-login"}},
        // While exiting there is no state to join, only the reason.
        {10, {"event 5: cannot attach: Qubrix is shutting down"}},
        {11, {"event 5: cannot attach: Qubrix is shutting down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        startIn(c.state, false);
        Frontend second;
        ASSERT_TRUE(second.connect(port));
        second.attach("", "", false, "", "", "", cookie);
        auto done = second.nextAttach();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->refCookie(), cookie);
        EXPECT_FALSE(done->isNewSession());
        // The agent hands the attach to the session before it answers, so
        // once the session thread is past it, so is its answer.
        JfsSESSION::pipe2run<int>([](const JfsSESSION::Ptr&) { return 0; }, 0, 20);
        const std::string marker = "re-attach " + std::to_string(c.state);
        JfsPxy2F::post2updateStatus(QBX_ST_NONE, marker);
        EXPECT_EQ(second.heardUntil(marker), c.heard);
        EXPECT_EQ(front->heardUntil(marker), c.heard);
        EXPECT_EQ(JfsSESSION::getCurrState(), c.state);
        JfsSESSION::shutdown(true);
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists. Online, the agent writes the session-info
    // file: root's under /var/run, into a /run of this program's own;
    // another user's in that user's ~/.qubrix.
    if (::geteuid() != 0) {
        gHostReady = true;
    } else {
        gHostReady = qbxtest::privateRun();
        gHostWhy = "cannot make a /run of our own (mount namespace)";
    }
    return RUN_ALL_TESTS();
}
