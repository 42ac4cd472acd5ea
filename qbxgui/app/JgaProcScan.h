#pragma once
// Whether a process of a name runs on this machine, of any user (to wait
// for an orphan's end). Another user's back end is
// JprProcess::otherUsersRunning's: only one of this installation counts.
#include <string>

namespace jelvan {

// A live process named exactly name, of any user.
bool jgaAnyProcessRuns(const std::string& name);

}  // namespace jelvan
