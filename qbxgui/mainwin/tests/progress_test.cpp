// App-service progress without windows: the event texts, and one view per
// progress id with every event answered as the back end expects.
#include <gtest/gtest.h>

#include <map>

#include "JgmProgTracker.h"
#include "JprLogCapture.h"
#include "QbxUpdProg.h"
#include "mainwin_fixtures.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// Checks how progress events are split at their first "::" and how the tracker turns them into
// views and answers. In the fixture, updateProgress takes a title, a message, a code that decides
// about Cancel, and an event id. Percent 0 for an id that is not open calls the factory, which
// builds a View and files it under that id; later events change or close it. The Recorder collects
// the answers as text, code first and event id after the @. The expected lists are ordered, so the
// calls within a test must keep their order.
TEST(UpdProgText, Titles) {
    EXPECT_EQ(QbxUtils::parseUpdProgEvtTitle("abc::Outgoing request"),
              (std::pair<std::string, std::string>{"abc", "Outgoing request"}));
    EXPECT_EQ(QbxUtils::parseUpdProgEvtTitle("a::b::c"), (std::pair<std::string, std::string>{"a", "b::c"}));
    JprLogCapture log;
    EXPECT_EQ(QbxUtils::parseUpdProgEvtTitle("plain"), (std::pair<std::string, std::string>{"", "plain"}));
    EXPECT_TRUE(log.contains("NO percentage found for Progress Event Title: plain"));
}

TEST(UpdProgText, Percents) {
    struct Case {
        const char* text;
        int percent;
        const char* message;
    };
    // The number is narrowed to eight bits after parsing: 300 becomes 300 - 256 = 44 and -300
    // becomes -300 + 256 = -44, while 120 fits and stays. No digits, trailing junk, a leading
    // space, a number too large to parse and a missing separator give -1, but the message still
    // comes through.
    const Case cases[] = {
        {"0::Waiting", 0, "Waiting"},       {"40::x", 40, "x"},      {"100::done", 100, "done"},
        {"-1::failed", -1, "failed"},       {"300::wrap", 44, "wrap"}, {"120::big", 120, "big"},
        {"-300::neg", -44, "neg"},          {"::empty", -1, "empty"}, {"4x::junk", -1, "junk"},
        {" 5::space", -1, "space"},         {"+5::plus", 5, "plus"},
        {"99999999999999999999999::huge", -1, "huge"},
        {"no separator", -1, "no separator"},
    };
    JprLogCapture log;
    for (const auto& c : cases) {
        const auto r = QbxUtils::parseUpdProgEvtMsg(c.text);
        // Cast to int so that a failure prints a number; gtest shows an eight-bit value as a
        // character.
        EXPECT_EQ(static_cast<int>(r.first), c.percent) << c.text;
        EXPECT_EQ(r.second, c.message) << c.text;
    }
    EXPECT_TRUE(log.contains("Bad percentage string for Progress Event Msg: 4x::junk (2) : "));
    EXPECT_TRUE(log.contains("NO percentage found for Progress Event Msg: no separator"));
}

// Low values are raised to 5 and the range ends at 100: 4 gives 5, 40 stays 40, and 120 gives -1
// just as a negative percent does.
TEST(UpdProgText, GaugeValue) {
    EXPECT_EQ(jgmGaugeValue(0), 5);
    EXPECT_EQ(jgmGaugeValue(4), 5);
    EXPECT_EQ(jgmGaugeValue(40), 40);
    EXPECT_EQ(jgmGaugeValue(100), 100);
    EXPECT_EQ(jgmGaugeValue(-1), -1);
    EXPECT_EQ(jgmGaugeValue(120), -1);
}

// A view that records what it was shown.
struct View : JgmProgView {
    int gauge = 0;
    std::string message, title;
    bool closed = false;
    // The flag alone could not reveal a second close; the cancel test expects exactly one.
    int closes = 0;
    // A percent without a gauge value returns before anything is stored, so gauge, message and
    // title keep their last good state.
    void update(std::int8_t p, const std::string& m, const std::string& t) override {
        if (jgmGaugeValue(p) < 0) return;
        gauge = jgmGaugeValue(p);
        message = m;
        if (!t.empty()) title = t;
    }
    void close() override {
        closed = true;
        ++closes;
    }
};

class TrackerTest : public ::testing::Test {
protected:
    TrackerTest()
        : rec(std::make_shared<mwtest::Recorder>()),
          tracker(rec, [this](const std::string& id, std::int32_t, const std::string& title, const std::string& msg,
                              bool cancel) {
              auto v = std::make_shared<View>();
              v->update(5, msg, title);
              // Opening an id again replaces its entry, so a test that reuses an id looks at the
              // newest view.
              views[id] = v;
              cancels[id] = cancel;
              return v;
          }) {}
    std::shared_ptr<mwtest::Recorder> rec;
    std::map<std::string, std::shared_ptr<View>> views;
    std::map<std::string, bool> cancels;
    // Declared last: its initialiser uses rec, which must be constructed by then, and it is
    // destroyed first, while the maps its callback writes to still exist.
    JgmProgTracker tracker;
};

TEST_F(TrackerTest, OpenStepCompleteIsAnsweredInOrder) {
    ASSERT_EQ(tracker.updateProgress("abc::Outgoing request", "0::Waiting", 8, 11), 0);
    ASSERT_TRUE(views.count("abc"));
    EXPECT_TRUE(cancels["abc"]);
    EXPECT_EQ(views["abc"]->gauge, 5);
    EXPECT_EQ(views["abc"]->title, "Outgoing request");
    EXPECT_EQ(views["abc"]->message, "Waiting");
    EXPECT_TRUE(rec->calls.empty());  // the opening event waits for the end
    EXPECT_EQ(tracker.updateProgress("abc::", "40::Half", 0, 12), 0);
    EXPECT_EQ(views["abc"]->gauge, 40);
    EXPECT_EQ(views["abc"]->title, "Outgoing request");  // empty title keeps the label
    EXPECT_EQ(tracker.updateProgress("abc::Done", "100::Approved", 0, 13), 0);
    // Events 12 and 13 are each answered with 0x90000001 as they arrive. The opening event 11 gets
    // its final 0x90000000 only after the answer to the 100 percent event that ended it.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"done:0x90000001@12", "done:0x90000001@13",
                                                    "done:0x90000000@11"}));
    EXPECT_TRUE(views["abc"]->closed);
    EXPECT_FALSE(tracker.isOpen("abc"));
}

TEST_F(TrackerTest, WithoutMayCancelNoCancelButton) {
    tracker.updateProgress("x::t", "0::m", 0, 1);
    EXPECT_FALSE(cancels["x"]);
}

TEST_F(TrackerTest, FailureEndsWithFailedAnswer) {
    // Three ways to the same failure: -1 as sent, 120 parsed but beyond the gauge, and a text
    // without a separator, which parses as -1. Each round opens "p" anew, which works only because
    // the failure before it removed the id.
    for (const char* msg : {"-1::rejected", "120::odd", "no percent at all"}) {
        rec->calls.clear();
        tracker.updateProgress("p::t", "0::m", 0, 20);
        tracker.updateProgress("p::t", msg, 0, 21);
        EXPECT_EQ(rec->calls, (std::vector<std::string>{"done:0x90000001@21", "done:0x80000005@20"})) << msg;
        EXPECT_EQ(views["p"]->message, "m") << msg;  // labels unchanged
        EXPECT_TRUE(views["p"]->closed) << msg;
        EXPECT_EQ(tracker.openCount(), 0u);
    }
}

TEST_F(TrackerTest, UpdateOfUnknownIdIsAnsweredAndOpensNothing) {
    JprLogCapture log;
    // Only percent 0 opens a view. 40 for an unknown id returns -1, and event 30 is still
    // answered, with 0x80000006.
    EXPECT_EQ(tracker.updateProgress("nope::t", "40::m", 0, 30), -1);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"done:0x80000006@30"}));
    EXPECT_TRUE(views.empty());
    EXPECT_TRUE(log.contains("updating non-exist Progress Dialog: nope 40-pct (t,m)"));
}

TEST_F(TrackerTest, CancelAnswersTheOpeningEventOnce) {
    tracker.updateProgress("c::t", "0::m", 8, 40);
    EXPECT_EQ(tracker.cancel("c"), 1);
    EXPECT_EQ(tracker.cancel("c"), 0);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"done:0x90000002@40"}));
    EXPECT_EQ(views["c"]->closes, 1);
    // Cancelling forgets the id, so a late update is handled like one for an id that was never
    // opened.
    EXPECT_EQ(tracker.updateProgress("c::t", "50::m", 0, 41), -1);
    EXPECT_EQ(rec->calls.back(), "done:0x80000006@41");
}

TEST_F(TrackerTest, PercentZeroForAnOpenIdOnlyUpdates) {
    tracker.updateProgress("z::t", "0::one", 0, 50);
    auto first = views["z"];
    tracker.updateProgress("z::t", "0::two", 0, 51);
    EXPECT_EQ(views["z"], first);
    EXPECT_EQ(first->message, "two");
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"done:0x90000001@51"}));
}

TEST_F(TrackerTest, TitlesWithoutSeparatorShareOneView) {
    tracker.updateProgress("first", "0::a", 0, 60);
    // Without "::" the id is the empty string for both titles, so this call finds the view opened
    // by "first" and updates it instead of opening another.
    tracker.updateProgress("second", "0::b", 0, 61);
    EXPECT_EQ(tracker.openCount(), 1u);
    EXPECT_EQ(views[""]->message, "b");
}

TEST_F(TrackerTest, EventIdZeroIsNeverAnswered) {
    tracker.updateProgress("q::t", "0::m", 0, 0);
    tracker.updateProgress("q::t", "100::m", 0, 0);
    EXPECT_TRUE(rec->calls.empty());
    EXPECT_FALSE(tracker.isOpen("q"));
}

// Uses its own tracker rather than the fixture's, because the destructor has to run before the
// checks. The view is held outside the block and so can still be read afterwards.
TEST(Tracker, DestructionClosesOpenViewsUnanswered) {
    auto rec = std::make_shared<mwtest::Recorder>();
    auto view = std::make_shared<View>();
    {
        JgmProgTracker t(rec, [&](const std::string&, std::int32_t, const std::string&, const std::string&, bool) {
            return view;
        });
        t.updateProgress("d::t", "0::m", 0, 70);
    }
    EXPECT_TRUE(view->closed);
    EXPECT_TRUE(rec->calls.empty());
}

}  // namespace
