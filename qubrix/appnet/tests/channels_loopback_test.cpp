// App channels between two managers over real sockets on loopback: open,
// accept, refuse, data, close, abort, the access-list policies and the
// user's answers, the errors the plug-ins hear, and the tie-break of two
// hosts that connect to each other at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "JprLogCapture.h"
#include "TwoHosts.h"

using namespace jelvan;
using namespace jelvan::appnettest;

namespace {

const std::string kConnect = "connect";
const std::string kErrRefused = "error:" + std::to_string(ECONNREFUSED);
const std::string kErrReset = "error:" + std::to_string(ECONNRESET);
const std::string kErrShutdown = "error:" + std::to_string(ESHUTDOWN);
const std::string kErrUnreach = "error:" + std::to_string(EHOSTUNREACH);
const std::string kErrNotAsked = "error:" + std::to_string(ENOMSG);

// On 127.0.0.1 and 127.0.0.2, as a user's two machines would be on their VIPs.
TEST(AppChannels, AutoAllowedOpenDataAndClose) {
    testsupport::JprLogCapture log;
    TwoHosts h(false, "127.0.0.");
    if (!h.ok() && log.contains("Address already in use")) GTEST_SKIP() << "127.0.0.1/2:5277 in use by another program";
    ASSERT_TRUE(h.ok());
    h.aclB->setDefault(QasAclView::kAllow);
    Calls a, b;
    ASSERT_TRUE(h.listenB(b));
    QaiSocket::Ptr s = h.connectA(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->refSessIdStr().substr(0, 5), "04010");
    ASSERT_TRUE(a.waitFor("connect"));
    EXPECT_EQ(b.count("accept"), 1u);

    // The two progress events of the request: one key, one title.
    ASSERT_TRUE(waitFor([&] { return h.frontends->eventsOf(8).size() == 2; }, std::chrono::seconds(20)));
    const auto prog = h.frontends->eventsOf(8);
    EXPECT_EQ(prog[0].text, "0::Wait for approval from Buddy bob");
    EXPECT_EQ(prog[1].text, "100::Buddy bob has approved this Request.");
    EXPECT_EQ(prog[0].title, prog[1].title);
    const std::string key = prog[0].title.substr(0, prog[0].title.find("::"));
    EXPECT_EQ(key, QasSockImpl::sessIdHex(s->refSessIdStr()));
    EXPECT_EQ(prog[0].title, key + "::Outgoing request for Remote Desktop Service:");
    EXPECT_EQ(prog[0].code, static_cast<EventAnswerCode>(8));
    EXPECT_TRUE(prog[0].answer);  // two-way
    EXPECT_FALSE(prog[1].answer);

    EXPECT_EQ(h.sendOn(h.threadA, s, "ping", a.sentCB()), 0);
    ASSERT_TRUE(b.waitFor("recv:ping"));
    ASSERT_TRUE(a.waitFor("sent:59"));  // the bytes written: header and payload
    QaiSocket::Ptr bs = b.accepted(0);
    ASSERT_TRUE(bs);
    EXPECT_EQ(*bs->refRemoteHITPtr(), *h.hitA);
    EXPECT_EQ(h.sendOn(h.threadB, bs, "pong"), 0);
    ASSERT_TRUE(a.waitFor("recv:pong"));

    EXPECT_EQ(h.closeOn(h.threadA, s), 0);
    ASSERT_TRUE(a.waitFor("close"));
    ASSERT_TRUE(b.waitFor("close"));
    EXPECT_TRUE(waitFor([&] { return h.socketsA() == 0 && h.socketsB() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(a.count("close"), 1u);
    EXPECT_EQ(b.count("close"), 1u);
}

// Policy of the access list, and the user's answer when it says "ask".
TEST(AppChannels, PolicyAndAnswers) {
    struct Case {
        const char* name;
        int policy;
        std::int64_t answer;  // -1: nobody is asked
        const std::string& heard;  // what the requesting end hears
        const char* progress;      // the request's last progress line
    } cases[] = {
        {"allow", QasAclView::kAllow, -1, kConnect, "100::Buddy bob has approved this Request."},
        {"deny", QasAclView::kDeny, -1, kErrRefused, "100::Buddy bob has rejected this Request."},
        {"ask, allowed", QasAclView::kAsk, EAC_ALLOW, kConnect, "100::Buddy bob has approved this Request."},
        {"ask, denied", QasAclView::kAsk, EAC_DENY, kErrRefused, "100::Buddy bob has rejected this Request."},
        // No front end of bob's could answer: he never saw the question.
        {"ask, expired", QasAclView::kAsk, static_cast<std::int64_t>(EAC_EXPIRED), kErrNotAsked,
         "100::Buddy bob could not be asked: no Qubrix window of the buddy's was open to answer."},
        {"ask, odd answer", QasAclView::kAsk, 1, kErrNotAsked,
         "100::Buddy bob could not be asked: no Qubrix window of the buddy's was open to answer."},
        {"unknown machine, allowed", QasAclView::kUnknownMachine, EAC_ALLOW, kConnect,
         "100::Buddy bob has approved this Request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::JprLogCapture log;
        TwoHosts h;
        ASSERT_TRUE(h.ok());
        h.aclB->setPolicy(h.atid, h.hitA, c.policy);
        if (c.answer >= 0) h.frontends->autoAnswer(3, static_cast<EventAnswerCode>(c.answer));
        Calls a, b;
        ASSERT_TRUE(h.listenB(b));
        ASSERT_TRUE(h.connectA(a));
        ASSERT_TRUE(waitFor([&] { return a.has(kConnect) || a.has(kErrRefused) || a.has(kErrNotAsked); },
                            std::chrono::seconds(20)));
        EXPECT_TRUE(a.has(c.heard)) << c.heard;
        const bool opened = &c.heard == &kConnect;
        EXPECT_EQ(b.count("accept"), opened ? 1u : 0u);
        ASSERT_TRUE(waitFor([&] { return h.frontends->eventsOf(8).size() == 2; }, std::chrono::seconds(20)));
        EXPECT_EQ(h.frontends->eventsOf(8)[1].text, c.progress);
        const auto asked = h.frontends->eventsOf(3);
        ASSERT_EQ(asked.size(), c.answer >= 0 ? 1u : 0u);
        if (!asked.empty()) {
            EXPECT_EQ(asked[0].title, "Qubrix: Incoming App Service Request");
            EXPECT_EQ(asked[0].code, static_cast<EventAnswerCode>(6));
            EXPECT_NE(asked[0].text.find(": Buddy alice is requesting for App Service of 'Remote Desktop'.\n\n"
                                         "Would you like to run this App Service?"),
                      std::string::npos)
                << asked[0].text;
            // "2010-Jan-05 14:03:12: Buddy ..."
            EXPECT_EQ(asked[0].text.find(": Buddy"), 20u) << asked[0].text;
        }
        if (c.answer == static_cast<std::int64_t>(EAC_EXPIRED)) {
            EXPECT_TRUE(log.contains("unknown answer code: -2147483647"));
        }
        // A refused end stays until it is closed.
        EXPECT_EQ(h.socketsA(), 1u);
    }
}

TEST(AppChannels, NoListenerRefuses) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a;
    ASSERT_TRUE(h.connectA(a, false));
    ASSERT_TRUE(a.waitFor(kErrRefused));
    EXPECT_TRUE(log.contains("No listener socket for ppOpenReq: ATID="));
}

// The buddy's back end goes: its transport connection ends, and every
// channel toward it hears ECONNRESET; its own ends hear ESHUTDOWN.
TEST(AppChannels, ErrorsWhenEitherSideGoes) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    h.aclB->setDefault(QasAclView::kAllow);
    Calls a, b;
    ASSERT_TRUE(h.listenB(b));
    QaiSocket::Ptr s1 = h.connectA(a, false);
    QaiSocket::Ptr s2 = h.connectA(a, false);
    ASSERT_TRUE(a.waitFor("connect", 2));
    h.dropB();
    EXPECT_EQ(b.count(kErrShutdown), 2u);
    ASSERT_TRUE(a.waitFor(kErrReset, 2));
    EXPECT_EQ(h.socketsA(), 0u);

    // Nobody listens there now: the connect fails and the new request hears it.
    Calls c;
    ASSERT_TRUE(h.connectA(c, false));
    ASSERT_TRUE(c.waitFor(kErrReset));
    EXPECT_TRUE(log.contains("error connecting to Peer Node : "));
}

// The own manager goes: the ends it had hear ESHUTDOWN, using them after
// that is answered the same way, and the buddy's ends hear ECONNRESET.
TEST(AppChannels, ShutdownOfTheOwnManager) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a, b;
    QaiSocket::Ptr s = h.openChannel(a, b);
    ASSERT_TRUE(s);
    h.dropA();
    EXPECT_EQ(a.count(kErrShutdown), 1u);
    EXPECT_EQ(s->send("late", nullptr), 0);
    EXPECT_EQ(s->close(), 0);
    EXPECT_EQ(a.count(kErrShutdown), 3u);
    EXPECT_TRUE(log.contains("Network object is freed"));
    ASSERT_TRUE(b.waitFor(kErrReset));
    EXPECT_EQ(h.socketsB(), 0u);
}

// A request that cannot be sent (no VIP for that HIT) fails at once, on the
// manager's thread, and leaves nothing behind.
TEST(AppChannels, UnsendableRequestFails) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a;
    ASSERT_TRUE(h.connectA(a, true, hitOf(0x20, 0x77)));
    ASSERT_TRUE(a.waitFor(kErrUnreach));
    EXPECT_EQ(h.socketsA(), 0u);
    EXPECT_TRUE(log.contains("no Receiver IP address found"));
    ASSERT_TRUE(waitFor([&] { return h.frontends->eventsOf(8).size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(h.frontends->eventsOf(8)[1].text, "100::Buddy nobody cannot be reached.");
}

// The user cancels the progress display while the buddy's user is still
// being asked: the request ends here; when the buddy then allows, its new
// end is closed again rather than left open.
TEST(AppChannels, CancelWhileAsked) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a, b;
    ASSERT_TRUE(h.listenB(b));
    ASSERT_TRUE(h.connectA(a, true));
    ASSERT_TRUE(waitFor([&] { return h.frontends->eventsOf(3).size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(h.frontends->answer(8, EAC_USER_CANCELLED));
    ASSERT_TRUE(a.waitFor("close"));
    EXPECT_EQ(h.socketsA(), 0u);
    ASSERT_TRUE(h.frontends->answer(3, EAC_ALLOW));
    ASSERT_TRUE(b.waitFor("accept"));
    ASSERT_TRUE(b.waitFor("close"));
    EXPECT_TRUE(waitFor([&] { return h.socketsB() == 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(a.has("connect"));
    // A logs the late answer on its own thread, after B has closed its end.
    EXPECT_TRUE(waitFor([&] { return log.contains("socket not found: ATID="); }, std::chrono::seconds(20)));
}

// Any other answer to the progress display leaves the request alone.
TEST(AppChannels, OtherProgressAnswersChangeNothing) {
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a, b;
    ASSERT_TRUE(h.listenB(b));
    ASSERT_TRUE(h.connectA(a, true));
    ASSERT_TRUE(waitFor([&] { return h.frontends->eventsOf(3).size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(h.frontends->answer(8, EAC_NONE));
    ASSERT_TRUE(h.frontends->answer(3, EAC_ALLOW));
    ASSERT_TRUE(a.waitFor("connect"));
    EXPECT_FALSE(a.has("close"));
}

TEST(AppChannels, BothCloseAtOnce) {
    testsupport::JprLogCapture log;
    TwoHosts h(true);
    ASSERT_TRUE(h.ok());
    Calls a, b;
    QaiSocket::Ptr s = h.openChannel(a, b);
    ASSERT_TRUE(s);
    QaiSocket::Ptr bs = b.accepted(0);
    ASSERT_TRUE(bs);
    onThread(h.threadA, [&] {
        s->close();
        bs->close();
        return 0;
    });
    ASSERT_TRUE(a.waitFor("close"));
    ASSERT_TRUE(b.waitFor("close"));
    ASSERT_TRUE(waitFor([&] { return log.count("socket not found: ATID=") >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(a.count("close"), 1u);
    EXPECT_EQ(b.count("close"), 1u);
    EXPECT_EQ(h.socketsA() + h.socketsB(), 0u);
}

TEST(AppChannels, LargestPayloadAndOversized) {
    testsupport::JprLogCapture log;
    TwoHosts h;
    ASSERT_TRUE(h.ok());
    Calls a, b;
    QaiSocket::Ptr s = h.openChannel(a, b);
    ASSERT_TRUE(s);
    EXPECT_EQ(h.sendOn(h.threadA, s, std::string(5001, 'x'), a.sentCB()), -1);
    EXPECT_TRUE(log.contains("payload too large: 5001 bytes (max 5000)"));
    const std::string big(5000, 'y');
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.sendOn(h.threadA, s, big, a.sentCB()), 0);
    ASSERT_TRUE(b.waitFor("recv:" + big, 5));
    EXPECT_EQ(a.count("sent:5055"), 5u);
    EXPECT_FALSE(a.has("sent:5056"));
}

// Both hosts open a connection to each other at the same moment (one
// thread runs both, so both connects are under way before either is
// accepted): both keep the one alice, the lower HIT, opened; nothing is
// lost or delivered twice.
TEST(AppChannels, SimultaneousConnectsKeepTheLowerHITs) {
    testsupport::JprLogCapture log;
    TwoHosts h(true);
    ASSERT_TRUE(h.ok());
    h.aclA->setDefault(QasAclView::kAllow);
    h.aclB->setDefault(QasAclView::kAllow);
    Calls a, b, la, lb;
    ASSERT_TRUE(h.listenB(lb));
    ASSERT_TRUE(onThread(h.threadA, [&] {
        return h.netA->createListener(h.atid, la.acceptCB(), la.recvCB(), la.closeCB(), la.errorCB());
    }));
    QaiSocket::Ptr sa, sb;
    onThread(h.threadA, [&] {
        sa = h.netA->connectSocket(h.atid, h.hitB, a.connectCB(), a.recvCB(), a.closeCB(), a.errorCB(), false);
        sb = h.netB->connectSocket(h.atid, h.hitA, b.connectCB(), b.recvCB(), b.closeCB(), b.errorCB(), false);
        for (int i = 0; i < 5; ++i) {
            sa->send("a" + std::to_string(i), nullptr);
            sb->send("b" + std::to_string(i), nullptr);
        }
        return 0;
    });
    ASSERT_TRUE(a.waitFor("connect"));
    ASSERT_TRUE(b.waitFor("connect"));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(lb.waitFor("recv:a" + std::to_string(i)));
        ASSERT_TRUE(la.waitFor("recv:b" + std::to_string(i)));
    }
    // Order per channel, and exactly once.
    std::vector<std::string> gotB;
    for (const auto& c : lb.all()) {
        if (c.rfind("recv:", 0) == 0) gotB.push_back(c);
    }
    EXPECT_EQ(gotB, (std::vector<std::string>{"recv:a0", "recv:a1", "recv:a2", "recv:a3", "recv:a4"}));
    EXPECT_EQ(la.count("recv:b4"), 1u);
    onThread(h.threadA, [&] {
        EXPECT_EQ(h.netA->refXport()->connCount(), 1u);
        EXPECT_EQ(h.netB->refXport()->connCount(), 1u);
        return 0;
    });
    EXPECT_EQ(log.count("replaces ours (lower HIT)"), 1u);
    EXPECT_TRUE(log.contains("connection from " + to_string(*h.hitA) + " replaces ours"));
    // The channels still work both ways afterwards.
    EXPECT_EQ(h.sendOn(h.threadA, sa, "after"), 0);
    ASSERT_TRUE(lb.waitFor("recv:after"));
    EXPECT_EQ(h.sendOn(h.threadA, sb, "after"), 0);
    ASSERT_TRUE(la.waitFor("recv:after"));
}

}  // namespace
