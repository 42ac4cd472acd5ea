/*
 * Chooses how the GUI starts from three facts about back ends and session file, stops an orphan by
 * one signal and repeated looks, and holds the texts for these cases. Processes and time are
 * reached only through the functions passed in.
 */
#include "JgaStartup.h"

#include "JgdDialogTexts.h"

namespace jelvan {

const char* const JgaStartTexts::kTapCaption = "Qubrix Need Privilege to Configure TAP";
const char* const JgaStartTexts::kWarningCaption = "Qubrix System Warning";
const char* const JgaStartTexts::kErrorCaption = "Qubrix System Error";
const char* const JgaStartTexts::kOrphanQuestion =
    "Orphaned Qubrix process is detected.\n\nDo you want to kill it and start a new session?";
const char* const JgaStartTexts::kOrphanKillFailed =
    "unable to terminate existing qubrix process\n\nPlease stop it manually before restarting new Qubrix session";
const char* const JgaStartTexts::kForeignOrphan =
    "A qubrix process of another user is running on this machine.\n\n"
    "Only one user's Qubrix session can run on a machine at a time: please ask its owner or the administrator "
    "to stop it before starting a new Qubrix session.";

JgaStartMode jgaChooseStartMode(bool ownRuns, bool otherRuns, bool sessInfoExists) {
    // The processes are tested first, so a session-info file left behind without a back end still
    // leads to Launch. With the file present, Attach is chosen whoever owns the process; without
    // it, a back end of our own takes precedence over a foreign one.
    if (!ownRuns && !otherRuns) return JgaStartMode::Launch;
    if (sessInfoExists) return JgaStartMode::Attach;
    return ownRuns ? JgaStartMode::AskOrphan : JgaStartMode::ForeignOrphan;
}

JgaStopResult jgaStopOrphan(const std::function<bool(bool)>& checkOrKill, const std::function<bool()>& anyRuns,
                            const std::function<void(int)>& sleepMs, const JgaStopLimits& limits) {
    if (!checkOrKill(true)) return JgaStopResult::NotSignalled;
    // A back end takes a moment to leave (it logs out and removes its pid
    // file): launching before it has gone would put two on one machine.
    for (int i = 0; i < limits.checks; ++i) {
        if (!anyRuns()) return JgaStopResult::Stopped;
        sleepMs(limits.pauseMs);
    }
    // Looks once more after the last pause: 2 checks of 200 ms look at about 0, 200 and 400 ms. As
    // anyRuns covers all users, another user's back end also yields StillRunning.
    return anyRuns() ? JgaStopResult::StillRunning : JgaStopResult::Stopped;
}

std::string JgaStartTexts::proxyFailure(bool attach, const std::string& sessInfoPath, const std::string& reason) {
    std::string text = "Cannot attach to Qubrix main system\n\n";
    if (attach) {
        text += "stale Qubrix session file : \n" + sessInfoPath +
                "\n\nPlease kill residue Qubrix process before restarting.";
    } else {
        text += std::string("Error launching Qubrix main process.\n\nPlease contact ") +
                JgdDialogTexts::kSupportContact + ".";
    }
    if (!reason.empty()) text += "\n\n(" + reason + ")";
    return text;
}

}  // namespace jelvan
