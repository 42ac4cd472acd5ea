// The transport's inbound path fed hostile bytes: each case says what must
// happen (connection kept or closed, what the channel ends saw, the logged
// reason); a good channel keeps working after every case that keeps the
// connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InboundRig.h"
#include "JprLogCapture.h"
#include "JprWaitFor.h"
#include "QasAppEvents.h"

using namespace jelvan;
using appnettest::InboundRig;

namespace {

std::string be16(unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

class InboundHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.net);
        // One open channel from the peer's port 2000.
        ASSERT_EQ(rig.feed(rig.toMe(2000, 0x02)), QasXport::kKeep);
        ASSERT_EQ(rig.ends.size(), 1u);
    }
    testsupport::JprLogCapture log;
    InboundRig rig;
};

TEST_F(InboundHostile, Table) {
    const std::string good = rig.toMe(2000, 0x00, "ok");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        QasXport::Verdict verdict;
        std::vector<std::string> received;  // by the open channel
        const char* logged;
    } cases[] = {
        {"truncated header", {good.substr(0, 30)}, QasXport::kKeep, {}, ""},
        {"one byte", {std::string(1, '\0')}, QasXport::kKeep, {}, ""},
        {"PktSize 0", {be16(0) + std::string(60, 'x')}, QasXport::kCloseConn, {}, "bad PktSize 0 "},
        {"PktSize 54", {be16(54) + std::string(60, 'x')}, QasXport::kCloseConn, {}, "bad PktSize 54 "},
        {"PktSize 5056", {be16(5056)}, QasXport::kCloseConn, {}, "bad PktSize 5056 "},
        {"PktSize 65535", {be16(65535) + std::string(10, 'x')}, QasXport::kCloseConn, {}, "bad PktSize 65535 "},
        {"bad flags", {rig.toMe(2000, 0x08, "zz")}, QasXport::kKeep, {}, "bad flags: 0x0008 (ATID="},
        {"unknown channel", {rig.toMe(2001, 0x00, "zz")}, QasXport::kKeep, {}, "socket not found: ATID="},
        {"unknown ATID", {InboundRig::packet(rig.peer, rig.peer, 2000, rig.me, 0, 0x00, "zz")}, QasXport::kKeep,
         {}, "socket not found: ATID="},
        {"refused answer to nothing", {rig.toMe(2001, 0x16, "no")}, QasXport::kKeep, {}, "socket not found"},
        {"wrong sender HIT",
         {InboundRig::packet(rig.atid, rig.stranger, 2000, rig.me, 0, 0x00, "forged") + good},
         QasXport::kCloseConn, {}, "is not the peer"},
        {"not for me", {InboundRig::packet(rig.atid, rig.peer, 2000, rig.stranger, 0, 0x00, "x") + good},
         QasXport::kKeep, {"ok"}, "is not for me"},
        {"many in one buffer", {good + good + rig.toMe(2000, 0x00, "3")}, QasXport::kKeep, {"ok", "ok", "3"}, ""},
        {"good then junk header", {good + be16(7) + "xxxxxxx"}, QasXport::kCloseConn, {"ok"}, "bad PktSize 7 "},
        {"largest payload", {rig.toMe(2000, 0x00, std::string(5000, 'L'))}, QasXport::kKeep,
         {std::string(5000, 'L')}, ""},
        {"two largest in halves",
         {rig.toMe(2000, 0x00, std::string(5000, 'a')).substr(0, 3000),
          rig.toMe(2000, 0x00, std::string(5000, 'a')).substr(3000) + rig.toMe(2000, 0x00, std::string(5000, 'b'))},
         QasXport::kKeep, {std::string(5000, 'a'), std::string(5000, 'b')}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InboundRig r;
        ASSERT_TRUE(r.net);
        ASSERT_EQ(r.feed(r.toMe(2000, 0x02)), QasXport::kKeep);
        testsupport::JprLogCapture caseLog;
        QasXport::Verdict v = QasXport::kKeep;
        for (const auto& chunk : c.chunks) {
            v = r.feed(chunk);
            if (v == QasXport::kCloseConn) break;
        }
        EXPECT_EQ(v, c.verdict);
        EXPECT_EQ(r.received, c.received);
        if (*c.logged) {
            EXPECT_TRUE(caseLog.contains(c.logged)) << caseLog.text();
        }
        if (v == QasXport::kKeep) {
            // The good channel is still served: a partial packet left behind
            // is completed first.
            if (c.name == std::string("truncated header")) {
                EXPECT_EQ(r.feed(good.substr(30)), QasXport::kKeep);
            } else if (c.name == std::string("one byte")) {
                continue;
            }
            const std::size_t before = r.received.size();
            EXPECT_EQ(r.feed(good), QasXport::kKeep);
            EXPECT_EQ(r.received.size(), before + 1);
        }
    }
}

// A data packet cut at every byte boundary is routed exactly once, whole.
TEST_F(InboundHostile, SplitAtEveryByte) {
    const std::string payload = "split-me-anywhere";
    const std::string p = rig.toMe(2000, 0x00, payload);
    for (std::size_t cut = 1; cut < p.size(); ++cut) {
        ASSERT_EQ(rig.feed(p.substr(0, cut)), QasXport::kKeep) << cut;
        ASSERT_EQ(rig.received.size(), cut - 1) << cut;
        ASSERT_EQ(rig.feed(p.substr(cut)), QasXport::kKeep) << cut;
        ASSERT_EQ(rig.received.size(), cut) << cut;
        EXPECT_EQ(rig.received.back(), payload) << cut;
    }
    EXPECT_EQ(rig.buf.size(), 0u);
}

// A repeated open request is dropped; Flags 0x05 closes like 0x01 and is
// answered; an abort ends a channel without an answer.
TEST_F(InboundHostile, HandshakeVariants) {
    EXPECT_EQ(rig.feed(rig.toMe(2000, 0x06)), QasXport::kKeep);
    EXPECT_TRUE(log.contains("dup'ed open request; drop it. (ATID="));
    EXPECT_EQ(rig.ends.size(), 1u);
    EXPECT_EQ(rig.feed(rig.toMe(2000, 0x05)), QasXport::kKeep);
    EXPECT_EQ(rig.closes, 1);
    EXPECT_EQ(appnettest::onThread(rig.thread, [&] { return rig.net->socketCount(); }), 0u);
    ASSERT_EQ(rig.feed(rig.toMe(2002, 0x02)), QasXport::kKeep);
    EXPECT_EQ(rig.feed(rig.toMe(2002, 0x14)), QasXport::kKeep);
    EXPECT_EQ(rig.closes, 2);
    EXPECT_EQ(rig.feed(rig.toMe(2002, 0x04)), QasXport::kKeep);
    EXPECT_EQ(rig.closes, 2);
}

// A request the user is asked about: a copy of it that comes while the
// question is open (the buddy's transport sent it again) asks nothing more;
// another request of the same buddy is asked on its own; once answered, the
// answer goes to the buddy and the session may be asked about again.
TEST(InboundAsk, ACopyOfAnOpenRequestIsNotAskedAgain) {
    InboundRig r;
    ASSERT_TRUE(r.net);
    r.acl->setDefault(QasAclView::kAsk);
    auto fe = std::make_shared<appnettest::AnsweringFrontends>();
    QasFrontPort::set(fe);
    testsupport::JprLogCapture log;
    const auto questions = [&] { return fe->eventsOf(kQasCatAppEvent).size(); };
    ASSERT_EQ(r.feed(r.toMe(2100, 0x02)), QasXport::kKeep);
    EXPECT_EQ(questions(), 1u);
    ASSERT_EQ(r.feed(r.toMe(2100, 0x02)), QasXport::kKeep);
    EXPECT_EQ(questions(), 1u);
    EXPECT_TRUE(log.contains("dup'ed open request; drop it. (ATID=")) << log.text();
    ASSERT_EQ(r.feed(r.toMe(2101, 0x02)), QasXport::kKeep);
    EXPECT_EQ(questions(), 2u);

    // Answers run on the manager's thread; the channel ends are read there too.
    const auto ends = [&] { return appnettest::onThread(r.thread, [&] { return r.ends.size(); }); };
    ASSERT_TRUE(fe->answer(kQasCatAppEvent, EAC_ALLOW));
    EXPECT_TRUE(testsupport::waitFor([&] { return ends() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(fe->answer(kQasCatAppEvent, EAC_DENY));
    EXPECT_EQ(ends(), 1u);
    // The denied session, asked for again later, is a new question.
    ASSERT_EQ(r.feed(r.toMe(2101, 0x02)), QasXport::kKeep);
    EXPECT_EQ(questions(), 3u);
    QasFrontPort::set(nullptr);
}

TEST_F(InboundHostile, PortsFrom1025AndTheLastPort) {
    auto ports = appnettest::onThread(rig.thread, [&] {
        std::vector<std::string> ids;
        for (int i = 0; i < 2; ++i) {
            auto s = rig.net->connectSocket(rig.atid, rig.peer, nullptr, nullptr, nullptr, nullptr, false);
            ids.push_back(s ? s->refSessIdStr().substr(0, 5) : std::string("none"));
        }
        rig.net->setPortCounter(0xFFFE);
        auto last = rig.net->connectSocket(rig.atid, rig.peer, nullptr, nullptr, nullptr, nullptr, false);
        ids.push_back(last ? last->refSessIdStr().substr(0, 5) : std::string("none"));
        auto none = rig.net->connectSocket(rig.atid, rig.peer, nullptr, nullptr, nullptr, nullptr, false);
        ids.push_back(none ? std::string("some") : std::string("none"));
        return ids;
    });
    EXPECT_EQ(ports, (std::vector<std::string>{"04010", "04020", "ffff0", "none"}));
    EXPECT_TRUE(log.contains("No connect port available: 65535"));
}

TEST_F(InboundHostile, DuplicateListener) {
    auto second = appnettest::onThread(rig.thread, [&] {
        return rig.net->createListener(rig.atid, [](const QaiSocketPtr&) { return 0; }, nullptr, nullptr, nullptr);
    });
    EXPECT_FALSE(second);
    EXPECT_TRUE(log.contains("duplicated Listener: ATID=" + to_string(*rig.atid)));
    // The first one still accepts.
    ASSERT_EQ(rig.feed(rig.toMe(2003, 0x02)), QasXport::kKeep);
    EXPECT_EQ(rig.ends.size(), 2u);
}

}  // namespace
