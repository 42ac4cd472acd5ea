#pragma once
// Child programs of process jobs: started directly (never through a shell)
// with the front end's environment and none of its other descriptors, each
// leading a process group of its own, so that a job's end reaches what the
// program started too (the launcher's browser, the wrapper's viewer).
#include <sys/types.h>

#include <string>
#include <vector>

namespace jelvan {

// 0 and the child's pid, or the error number. A program without a "/" is
// searched on PATH.
int juiSpawnChild(const std::string& program, const std::vector<std::string>& argv, pid_t& pid);
// Blocks until the child ends: 0 exit status 0, 1 any other end, -1 the wait failed.
int juiWaitChild(pid_t pid);
// 1 the child has ended (and is reaped), 0 it still runs or is not ours.
int juiChildEnded(pid_t pid);
// Ends the child's group at once (SIGKILL); 0 or the error number.
int juiKillChild(pid_t pid);
// Asks the child's group to end (SIGTERM); 0 or the error number.
int juiTermChild(pid_t pid);
// Whether any process of the child's group is left (a zombie counts).
bool juiChildGroupLeft(pid_t pid);

}  // namespace jelvan
