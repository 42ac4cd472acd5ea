// Where each order of the back end goes in the GUI, in every state of the
// application that matters (an exit waiting, the main window made, the
// authentication dialog kept), against expectations written apart from the
// table.
#include <gtest/gtest.h>

#include <string>

#include "JgaOrderDispatch.h"
#include "JprLog.h"

using namespace jelvan;

namespace {

JuiOrder::Ptr plain(JuiOrder::CommandType cmd, const std::string& msg, int value = 0) {
    return JuiOrder::create(cmd, msg, value);
}
JuiOrder::Ptr event(JuiOrder::CommandType cmd, GSUCategoryType cat, const std::string& msg) {
    return JuiOrder::create(cat, cmd, "title", msg, static_cast<EventAnswerCode>(0), 7);
}

JuiOrder::Ptr question(GSUCategoryType cat, const std::string& msg) {
    return JuiOrder::create(cat, JuiOrder::CMD_USER_EVENT, "title", msg, EAC_ALLOW, 7);
}

JgaDispatchState state(bool exitPending, bool frame, bool holder) {
    JgaDispatchState s;
    s.exitPending = exitPending;
    s.frameExists = frame;
    s.holderExists = holder;
    return s;
}

TEST(GuiDispatch, AnyOrderEndsAWaitingExit) {
    for (int cmd = 1; cmd <= 10; ++cmd) {
        const auto o = plain(static_cast<JuiOrder::CommandType>(cmd), "m", 20);
        const JgaDispatch d = jgaDispatchOrder(*o, state(true, true, true));
        EXPECT_EQ(d.action, JgaAction::Finish) << cmd;
        EXPECT_EQ(d.exitCode, -1) << cmd;
        EXPECT_EQ(d.log, "receive msg " + std::to_string(cmd) + " (m).  exit now");
        EXPECT_EQ(d.logLevel, JLL_INFO);
    }
}

TEST(GuiDispatch, LoginProgressBeforeTheMainWindow) {
    struct Case {
        const char* name;
        JuiOrder::Ptr order;
        int value;
        const char* text;  // the progress window's text; null: the order's message
    };
    const Case cases[] = {
        {"attach failed", plain(JuiOrder::CMD_ATTACH_FAILED, "refused"), -1, nullptr},
        // Each reported state shows its step, as the command line does.
        {"progress 20", plain(JuiOrder::CMD_PROGRESS, "", 20), 20, "joining the network ..."},
        {"progress 40 with a text", plain(JuiOrder::CMD_PROGRESS, "wait for Qubrix", 40), 40,
         "network joined; logging in ... (wait for Qubrix)"},
        {"progress 60", plain(JuiOrder::CMD_PROGRESS, "", 60), 60,
         "logged in; opening the virtual network interface ..."},
        {"progress 80", plain(JuiOrder::CMD_PROGRESS, "", 80), 80, "pairing with buddies ..."},
        {"a progress line of the join", plain(JuiOrder::CMD_PROGRESS, "contacting seed 198.51.100.1:443/udp ...", 0),
         0, nullptr},
        {"progress line of category 1", event(JuiOrder::CMD_USER_EVENT, 1, "news"), 0, nullptr},
        {"progress line of category 2", event(JuiOrder::CMD_USER_EVENT, 2, "news"), 0, nullptr},
        {"a notice that asks ends the log-in", question(3, "allow bob?"), -1, nullptr},
        {"a user error ends it", event(JuiOrder::CMD_USER_EVENT, 4, "no account"), -1, nullptr},
        {"app progress ends it", event(JuiOrder::CMD_APP_PROGRESS, 8, "0::x"), -1, nullptr},
        {"an internal error ends it", event(JuiOrder::CMD_ERROR, 5, "broken"), -1, nullptr},
    };
    for (const Case& c : cases) {
        const JgaDispatch d = jgaDispatchOrder(*c.order, state(false, false, true));
        EXPECT_EQ(d.action, JgaAction::Progress) << c.name;
        EXPECT_EQ(d.value, c.value) << c.name;
        EXPECT_EQ(d.text, c.text ? std::string(c.text) : c.order->refMessage()) << c.name;
    }
}

TEST(GuiDispatch, TheNewsOfTheLogInWaitForTheMainWindow) {
    // A notice that asks nothing (the network's news, category 3) is kept
    // for a box over the main window; it neither ends nor changes the
    // log-in's progress.
    const auto news = event(JuiOrder::CMD_USER_EVENT, 3, "first news of the lab");
    JgaDispatch d = jgaDispatchOrder(*news, state(false, false, true));
    EXPECT_EQ(d.action, JgaAction::HoldNotice);
    EXPECT_EQ(d.text, "first news of the lab");
    // Once the main window is there, it has the notice (its caption).
    EXPECT_EQ(jgaDispatchOrder(*news, state(false, true, true)).action, JgaAction::ToFrame);
    // Without a dialog holder there is no log-in to wait for.
    EXPECT_EQ(jgaDispatchOrder(*news, state(false, false, false)).action, JgaAction::Log);
    // Only category 3 of a user event: app progress of that category, and
    // a question, still end the log-in.
    EXPECT_EQ(jgaDispatchOrder(*event(JuiOrder::CMD_APP_PROGRESS, 3, "0::x"), state(false, false, true)).action,
              JgaAction::Progress);
    EXPECT_EQ(jgaDispatchOrder(*question(3, "allow?"), state(false, false, true)).action, JgaAction::Progress);
}

TEST(GuiDispatch, TheFirstLoginOkMakesTheMainWindowOnce) {
    const auto ok = plain(JuiOrder::CMD_LOGGED_IN, "203.0.113.12");
    JgaDispatch d = jgaDispatchOrder(*ok, state(false, false, true));
    EXPECT_EQ(d.action, JgaAction::LoginOk);
    EXPECT_EQ(d.value, 100);
    EXPECT_EQ(d.text, "203.0.113.12");
    d = jgaDispatchOrder(*ok, state(false, true, true));
    EXPECT_EQ(d.action, JgaAction::Log);
    EXPECT_EQ(d.log, "execessive LoginOK event is ignored");
    d = jgaDispatchOrder(*ok, state(false, false, false));
    EXPECT_EQ(d.action, JgaAction::Log);
    EXPECT_EQ(d.logLevel, JLL_ERROR);
    EXPECT_EQ(d.log, "Login Dialog not found (order=C:3,D:3,T:,M:203.0.113.12,P1=0.)");
}

TEST(GuiDispatch, AfterTheMainWindowEventsGoToIt) {
    for (auto cmd : {JuiOrder::CMD_USER_EVENT, JuiOrder::CMD_APP_PROGRESS}) {
        const JgaDispatch d = jgaDispatchOrder(*event(cmd, 3, "hello"), state(false, true, true));
        EXPECT_EQ(d.action, JgaAction::ToFrame) << cmd;
    }
    // Progress and errors still go to the holder, whose dialog no longer shows them.
    EXPECT_EQ(jgaDispatchOrder(*plain(JuiOrder::CMD_PROGRESS, "x", 20), state(false, true, true)).action,
              JgaAction::Progress);
    EXPECT_EQ(jgaDispatchOrder(*event(JuiOrder::CMD_ERROR, 5, "x"), state(false, true, true)).action,
              JgaAction::Progress);
}

TEST(GuiDispatch, WithoutHolderOrWindow) {
    JgaDispatch d = jgaDispatchOrder(*event(JuiOrder::CMD_USER_EVENT, 3, "x"), state(false, false, false));
    EXPECT_EQ(d.action, JgaAction::Log);
    EXPECT_EQ(d.log.find("orphaned Msg: C:3,D:4,T:title,M:x"), 0u) << d.log;
    d = jgaDispatchOrder(*plain(JuiOrder::CMD_PROGRESS, "joining", 20), state(false, false, false));
    EXPECT_EQ(d.action, JgaAction::Log);
    EXPECT_EQ(d.log, "no login dialog found (20,joining)");
    d = jgaDispatchOrder(*event(JuiOrder::CMD_ERROR, 5, "disk full"), state(false, true, false));
    EXPECT_EQ(d.action, JgaAction::ErrorBox);
    EXPECT_EQ(d.text, "Got Error: disk full");
}

TEST(GuiDispatch, EndsAndListsInEveryState) {
    for (bool frame : {false, true}) {
        for (bool holder : {false, true}) {
            const JgaDispatchState s = state(false, frame, holder);
            JgaDispatch d = jgaDispatchOrder(*plain(JuiOrder::CMD_FATAL, "closed"), s);
            EXPECT_EQ(d.action, JgaAction::FatalBox);
            EXPECT_EQ(d.text, "closed");
            EXPECT_EQ(d.exitCode, 0);
            d = jgaDispatchOrder(*plain(JuiOrder::CMD_EXIT, "bye"), s);
            EXPECT_EQ(d.action, JgaAction::Finish);
            EXPECT_EQ(d.exitCode, 0);
            EXPECT_EQ(jgaDispatchOrder(*plain(JuiOrder::CMD_BUDDY_LIST, ""), s).action, JgaAction::RefreshList);
            d = jgaDispatchOrder(*plain(JuiOrder::CMD_SESSION_FAILED, "x"), s);
            EXPECT_EQ(d.action, JgaAction::Log);
            EXPECT_EQ(d.log, "Login Error received");
            EXPECT_EQ(d.logLevel, JLL_NOTICE);
        }
    }
}

}  // namespace
