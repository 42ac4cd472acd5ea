#pragma once
// What the GUI's end does to the back end it launched: one that never held a
// session leaves with the GUI (an orderly end, waited for with a limit), so
// that the next start finds no orphan. A back end we attached to, or one
// that holds a session (our log-in got through, or its session-info record
// names its port), runs on. Pure but for the functions the caller passes in
// (the child's signals and reaping, a sleep), so tests step them.
#include <functional>

namespace jelvan {

// launchedPid: the back end we launched (0: we attached, or launched none);
// loggedIn: a log-in of ours got through; sessionOnItsPort: a session-info
// record names the launched back end's bus port.
bool jgaEndsLaunchedBackend(int launchedPid, bool loggedIn, bool sessionOnItsPort);

enum class JgaEndResult {
    Ended,         // it ended after the orderly request
    NotSignalled,  // it could not be asked (it had already gone)
    Killed,        // it was still there at the limit: killed and reaped
    StillRunning   // not even the kill ended it within the limit
};

struct JgaEndSteps {
    std::function<bool()> askToEnd;  // the orderly end: true when the request was delivered
    std::function<bool()> ended;     // whether it has ended (and is reaped)
    std::function<bool()> kill;      // the last resort
    std::function<void(int)> sleepMs;
};

struct JgaEndLimits {
    int checks;      // looks after the orderly request
    int pauseMs;     // between two looks
    int killChecks;  // looks after the kill
};

// Asks once, then waits until it has ended; a back end still there at the
// limit is killed (it never held a session: nothing of the user's is lost).
JgaEndResult jgaEndLaunchedBackend(const JgaEndSteps& steps, const JgaEndLimits& limits);

}  // namespace jelvan
