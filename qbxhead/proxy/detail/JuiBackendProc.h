#pragma once
// The launch of the back end: its management socket, bound and listening
// before the daemon exists, and the daemon's start in a session of its own.
// OS calls in JuiBackendProc_linux.cpp.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jelvan {

// A TCP socket bound to 127.0.0.1 at a port the kernel picks, listening,
// close-on-exec: 0 and the descriptor and port, or the error number.
int juiListenLoopback(int backlog, int& fd, std::uint16_t& port);

// Starts the program (argv[0] its name) detached from us: a session of its
// own without a terminal, its standard streams on /dev/null (its log is its
// record), listenFd (when >= 0) as its descriptor 3 with LISTEN_FDS=1 and
// LISTEN_PID=<its pid> added to our environment, and no other descriptor of
// ours. Returns 0 and the pid once the program runs; the error number of
// the fork; or 0 with execError set when the program could not be run.
int juiSpawnDetached(const std::string& program, const std::vector<std::string>& argv, int listenFd, pid_t& pid,
                     int& execError);

void juiCloseFd(int fd);

// Our effective user.
std::uint32_t juiOwnUid();

}  // namespace jelvan
