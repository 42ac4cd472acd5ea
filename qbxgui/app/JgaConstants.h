#pragma once
// Tunables and fixed texts of qubrix-gui's application object.
namespace jelvan {

// The back end's program name, as the process table shows it.
constexpr const char* kBackendName = "qubrix";
// The built-in splash image.
constexpr int kSplashWidth = 200;
constexpr int kSplashHeight = 73;
// A stopped orphan gets this long to leave (its log-out and exit take up to
// 3 + 5 + 3 s by the session's own limits): 75 x 200 ms = 15 s.
constexpr int kOrphanEndChecks = 75;
constexpr int kOrphanEndPauseMs = 200;
// A launched back end that never held a session, asked to end with the GUI,
// gets as long as an orphan (its log-out and exit by the session's own
// limits, then a second to tell the front ends): 300 x 50 ms = 15 s. Looked
// at often, as it usually ends within a fraction of a second.
constexpr int kLaunchedEndChecks = 300;
constexpr int kLaunchedEndPauseMs = 50;
// Killed after that, it is gone at once: 5 s more at most.
constexpr int kLaunchedKillChecks = 100;
// An exit request gives the back end this long to answer before the GUI ends anyway.
constexpr int kExitWaitMs = 3000;

constexpr const char* kKeepSessionQuestion =
    "Would you like to keep current Qubrix session running as Unattended (Daemon) Service after exit from this "
    "Window ?";

}  // namespace jelvan
