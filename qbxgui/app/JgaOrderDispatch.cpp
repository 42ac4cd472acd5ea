/*
 * Turns one order and three flags of the GUI's state into a JgaDispatch that tells the caller what
 * to do; nothing is shown or logged here. A pending exit is tested ahead of the command and so
 * overrides it. After that the command picks the case, and the two existence flags choose between
 * the main window, the log-in dialog and a mere log line. Fields that a case leaves alone keep
 * their defaults, so an empty log means no line.
 */
#include "JgaOrderDispatch.h"

#include <sstream>

#include "JcsLoginSteps.h"
#include "JprLog.h"

namespace jelvan {

namespace {
JgaDispatch logOnly(int level, const std::string& line) {
    JgaDispatch d;
    d.action = JgaAction::Log;
    d.logLevel = level;
    d.log = line;
    return d;
}
JgaDispatch progress(int value, const std::string& text) {
    JgaDispatch d;
    d.action = JgaAction::Progress;
    d.value = value;
    d.text = text;
    return d;
}
}  // namespace

std::string jgaLoginStepText(int percent, const std::string& message) {
    // A reported state has its step, as the command line shows it; its text
    // (why the front end has to wait) follows in brackets.
    const std::string step = JcsLoginSteps::ofPercent(percent);
    // With a step S, an empty message gives "S" and the message "waiting" gives "S (waiting)"; a
    // percentage without a step leaves the message as it is.
    if (step.empty()) return message;
    return message.empty() ? step : step + " (" + message + ")";
}

std::string jgaOrderText(const JuiOrder& order) {
    std::ostringstream os;
    order.toStream(os);
    // Trailing newlines are cut because callers put more text, such as a closing bracket, behind
    // this one.
    std::string text = os.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

JgaDispatch jgaDispatchOrder(const JuiOrder& order, const JgaDispatchState& st) {
    const int cmd = static_cast<int>(order.getCommand());
    const std::string& msg = order.refMessage();
    // Whatever the order is, it counts as the awaited answer. The exit code -1 tells this end from
    // the 0 of CMD_EXIT.
    if (st.exitPending) {
        JgaDispatch d;
        d.action = JgaAction::Finish;
        d.exitCode = -1;
        d.logLevel = JLL_INFO;
        d.log = "receive msg " + std::to_string(cmd) + " (" + msg + ").  exit now";
        return d;
    }
    switch (order.getCommand()) {
        case JuiOrder::CMD_ATTACH_FAILED:
            if (!st.holderExists) return logOnly(JLL_WARNING, "attach failed without a login dialog: " + msg);
            return progress(-1, msg);
        case JuiOrder::CMD_SESSION_FAILED:
            return logOnly(JLL_NOTICE, "Login Error received");
        case JuiOrder::CMD_LOGGED_IN: {
            // Without this test a repeated order would run the log-in's final steps again beside
            // an existing main window.
            if (st.frameExists) return logOnly(JLL_DEBUG, "execessive LoginOK event is ignored");
            JgaDispatch d;
            d.text = msg;
            if (!st.holderExists) {
                // The VIP text is still taken; no window can be made without credentials.
                d.action = JgaAction::Log;
                d.logLevel = JLL_ERROR;
                d.log = "Login Dialog not found (order=" + jgaOrderText(order) + ")";
                return d;
            }
            d.action = JgaAction::LoginOk;
            d.value = 100;
            return d;
        }
        case JuiOrder::CMD_USER_EVENT:
        case JuiOrder::CMD_APP_PROGRESS:
            // The main window takes precedence even while the holder is still kept.
            if (st.frameExists) {
                JgaDispatch d;
                d.action = JgaAction::ToFrame;
                return d;
            }
            // Must come before the progress call below: a notice has category 3, for which
            // jgaEventProgressValue returns -1, and that would end the log-in as failed. An event
            // of category 2 gives 0 and only changes the text.
            if (st.holderExists && jgaIsLoginNotice(order)) {
                JgaDispatch d;
                d.action = JgaAction::HoldNotice;
                d.text = msg;
                return d;
            }
            if (st.holderExists) return progress(jgaEventProgressValue(order.getCategory()), msg);
            return logOnly(JLL_WARNING, "orphaned Msg: " + jgaOrderText(order));
        case JuiOrder::CMD_PROGRESS:
            // The order's value serves twice, as the progress value and as the key to the step's
            // text.
            if (st.holderExists) return progress(order.getValue(), jgaLoginStepText(order.getValue(), msg));
            return logOnly(JLL_ERROR, "no login dialog found (" + std::to_string(order.getValue()) + "," + msg + ")");
        case JuiOrder::CMD_BUDDY_LIST: {
            JgaDispatch d;
            d.action = JgaAction::RefreshList;
            return d;
        }
        case JuiOrder::CMD_ERROR:
            // During the log-in an error ends the progress with -1 in the dialog already open; a
            // separate box is used only without a holder.
            if (st.holderExists) return progress(-1, msg);
            {
                JgaDispatch d;
                d.action = JgaAction::ErrorBox;
                d.text = "Got Error: " + msg;
                return d;
            }
        case JuiOrder::CMD_FATAL: {
            JgaDispatch d;
            d.action = JgaAction::FatalBox;
            d.text = msg;
            d.exitCode = 0;
            return d;
        }
        case JuiOrder::CMD_EXIT: {
            JgaDispatch d;
            d.action = JgaAction::Finish;
            d.exitCode = 0;
            return d;
        }
    }
    return logOnly(JLL_ERROR, "TODO: " + std::to_string(cmd));
}

}  // namespace jelvan
