#pragma once
// Where each order of the back end goes in the GUI: the table of
// JelvanGUI::onH2UOrder, apart from the windows that carry it out. Before the
// main window exists the orders feed the log-in progress of the
// authentication dialog, and notices (the network's news, told during the
// log-in) wait to be shown over the main window; after, user events and app
// progress go to the main window; the exit orders end the GUI; while an exit request waits, any order
// ends it. Pure: the caller acts on the answer on the GUI thread.
#include <string>

#include "JuiOrder.h"

namespace jelvan {

struct JgaDispatchState {
    bool exitPending = false;  // an exit request waits for the back end
    bool frameExists = false;  // the main window was made
    bool holderExists = false; // the authentication dialog holder is kept
};

enum class JgaAction {
    Log,           // only the log line
    Finish,        // finishAndExit(exitCode)
    Progress,      // the holder's updateProgress(value, text)
    LoginOk,       // the VIP text and initial status become text; afterLoginOK; then progress (100, "login ok")
    ToFrame,       // the main window's handleOrder
    HoldNotice,    // kept, then shown in a box over the main window once the log-in's dialog is gone
    RefreshList,   // refreshAmigoList
    ErrorBox,      // a box without parent, caption "Qubrix", text
    FatalBox,      // a box "Qubrix - Exit Now" with text, then finishAndExit(0)
};

struct JgaDispatch {
    JgaAction action = JgaAction::Log;
    int value = 0;
    std::string text;
    int exitCode = 0;
    // The log line (empty: none) and its level.
    int logLevel = 0;
    std::string log;
};

JgaDispatch jgaDispatchOrder(const JuiOrder& order, const JgaDispatchState& state);

// The progress value of an event order before the main window exists: a
// progress line (category below 3) only changes the text; anything else ends
// the log-in as failed with its message.
inline int jgaEventProgressValue(GSUCategoryType category) { return category < 3 ? 0 : -1; }

// A notice of the log-in: a user event of category 3 that asks nothing (the
// network's news). It is no failure: ending the progress with it would fail
// a log-in that goes on, and its box, opened inside the progress wait, would
// keep the log-in dialog on screen beside the main window.
inline bool jgaIsLoginNotice(const JuiOrder& order) {
    return order.getCommand() == JuiOrder::CMD_USER_EVENT && order.getCategory() == 3 &&
           order.getAnswerCode() == EAC_NONE;
}

// The order's text form ("C:..,D:..,T:..,M:..,P1=..").
std::string jgaOrderText(const JuiOrder& order);
// What the log-in's progress window says for a progress order: the step of
// a reported state (20, 40, 60, 80) with its text in brackets, or the
// back end's progress line as it is.
std::string jgaLoginStepText(int percent, const std::string& message);

}  // namespace jelvan
