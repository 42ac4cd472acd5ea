#pragma once
// The start-up decisions of qubrix-gui, apart from its windows: launch a
// back end, attach to the running session, or deal with an orphan (a back
// end without a session-info file); the stop of an orphan, checked and
// waited for; the texts the start-up shows. Pure but for the functions the
// caller passes in (the process table, a sleep), so tests step them.
#include <functional>
#include <string>

namespace jelvan {

enum class JgaStartMode {
    Launch,        // no back end runs
    Attach,        // a back end runs and its session-info file is there
    AskOrphan,     // our own back end runs without a session-info file: offer to stop it
    ForeignOrphan  // only another user's back end runs, without a session: we cannot stop it
};

// ownRuns: a back end of this user runs; otherRuns: one of another user.
JgaStartMode jgaChooseStartMode(bool ownRuns, bool otherRuns, bool sessInfoExists);

enum class JgaStopResult {
    Stopped,      // signalled and gone within the limit
    NotSignalled, // none of ours could be signalled
    StillRunning  // signalled, but a back end still runs at the limit
};

struct JgaStopLimits {
    int checks;
    int pauseMs;
};

// checkOrKill(kill): JprProcess::checkOrKill of the back end's name (only the
// user's own processes); anyRuns(): whether a back end of any user runs;
// sleepMs: a pause. Signals once, then waits until none runs.
JgaStopResult jgaStopOrphan(const std::function<bool(bool)>& checkOrKill, const std::function<bool()>& anyRuns,
                            const std::function<void(int)>& sleepMs, const JgaStopLimits& limits);

// The cookie file is ours to remove only when we launch: in attach mode it
// belongs to the front end that holds the session.
inline bool jgaRemovesCookie(JgaStartMode mode) { return mode == JgaStartMode::Launch; }

struct JgaStartTexts {
    static const char* const kTapCaption;       // "Qubrix Need Privilege to Configure TAP"
    static const char* const kWarningCaption;   // "Qubrix System Warning"
    static const char* const kErrorCaption;     // "Qubrix System Error"
    static const char* const kOrphanQuestion;
    static const char* const kOrphanKillFailed;
    static const char* const kForeignOrphan;
    // "Cannot attach to Qubrix main system\n\n" and the mode's reason; reason:
    // what the proxy or the launch reported, added on a line of its own.
    static std::string proxyFailure(bool attach, const std::string& sessInfoPath, const std::string& reason);
};

}  // namespace jelvan
