#pragma once
// Whether a back end of another user runs on this machine. Our own are
// JprProcess::checkOrKill's; a back end of another user (root's boot-time
// service, another desktop user) can be neither stopped nor ignored: a
// second back end beside it would fight it for the TAP device and the
// session files.
#include <string>

namespace jelvan {

// A live process named exactly name (the kernel's name) whose real user is
// not the caller's.
bool jgaOtherUsersProcessRuns(const std::string& name);
// A live process named exactly name, of any user.
bool jgaAnyProcessRuns(const std::string& name);

}  // namespace jelvan
