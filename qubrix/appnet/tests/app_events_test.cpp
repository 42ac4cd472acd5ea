// Titles and messages of process-job and progress events, and the
// front-end port the app services send them through.
#include <gtest/gtest.h>

#include <string>

#include "QasAppEvents.h"
#include "QbxFrontendsRecorder.h"

using namespace jelvan;

namespace {

// A title is the id as "0x" and eight zero-padded lower-case hex digits, then "::" and the
// command's word. The commands 0 and 4 have no word, so their titles end at the separator instead
// of failing.
TEST(AppEvents, ProcJobTitles) {
    struct Case {
        std::uint32_t id;
        int command;
        const char* title;
    } cases[] = {
        {0xFE000001u, APJ_LAUNCH2WAIT, "0xfe000001::launch2wait"},
        {0xFE00000Au, APJ_LAUNCH2GO, "0xfe00000a::launch2go"},
        {0xBE000001u, APJ_KILLNOW, "0xbe000001::killnow"},
        {0xBE000002u, 0, "0xbe000002::"},
        {0xBE000002u, 4, "0xbe000002::"},
        {0x00000001u, APJ_LAUNCH2GO, "0x00000001::launch2go"},
    };
    for (const Case& c : cases) EXPECT_EQ(QbxUtils::buildProcJobEvtTitle(c.id, c.command), c.title);
}

TEST(AppEvents, ProgressTitleAndMessage) {
    // The code is written as signed decimal, and an empty message still leaves the "::" behind it.
    EXPECT_EQ(QbxUtils::buildUpdProgEvtMsg(100, "done"), "100::done");
    EXPECT_EQ(QbxUtils::buildUpdProgEvtMsg(-1, "x"), "-1::x");
    EXPECT_EQ(QbxUtils::buildUpdProgEvtMsg(-128, ""), "-128::");
    EXPECT_EQ(QbxUtils::buildUpdProgEvtTitle("04010ab", "Outgoing request for VNC Service:"),
              "04010ab::Outgoing request for VNC Service:");
}

TEST(AppEvents, PortDefaultsToNobodyAndCarriesEvents) {
    // The port is static state shared by the tests of this program, so it is cleared before and
    // after use. A cleared port yields none() rather than null, and sending through it reports a
    // negative result.
    QasFrontPort::set(nullptr);
    EXPECT_EQ(QasFrontPort::get(), QbxFrontends::none());
    EXPECT_LT(sendAppEvent("t", "title", EAC_NONE, nullptr), 0);

    auto rec = std::make_shared<testsupport::QbxFrontendsRecorder>();
    QasFrontPort::set(rec);
    EXPECT_EQ(sendAppEvent("question?", "Qubrix: Incoming App Service Request", static_cast<EventAnswerCode>(6),
                           nullptr),
              0);
    EXPECT_EQ(sendUpdProgEvent("k1", 0, "Wait", "Outgoing request for App Service:", true, nullptr), 0);
    const auto app = rec->eventsOf(3);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].text, "question?");
    const auto prog = rec->eventsOf(8);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].text, "0::Wait");
    EXPECT_EQ(prog[0].title, "k1::Outgoing request for App Service:");
    QasFrontPort::set(nullptr);
}

TEST(AppEvents, UserCancelPassesTheBus) {
    // 0x90000002 has its top bit set, so the conversion must keep all 32 bits for the answer to
    // compare equal to EAC_USER_CANCELLED.
    EXPECT_EQ(static_cast<std::uint32_t>(toEventAnswerCode(0x90000002u)), 0x90000002u);
    EXPECT_EQ(toEventAnswerCode(0x90000002u), EAC_USER_CANCELLED);
}

}  // namespace
