/*
 * Starts a program as the leader of a new process group and later waits for it, polls it or
 * signals it. The pid from the spawn serves two purposes: waitpid takes it as the child, killpg as
 * the group, so a signal also reaches what the program started in that group.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "detail/JuiChildProc.h"

extern char** environ;

namespace jelvan {

int juiSpawnChild(const std::string& program, const std::vector<std::string>& argv, pid_t& pid) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    // The bus socket and the log stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    // A group of its own, led by the child (its pid is the group's id).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const bool onPath = program.find('/') == std::string::npos;
    // Both calls return the error number itself and do not report through errno, so the result is
    // passed on as it is.
    const int r = onPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ)
                         : ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

int juiWaitChild(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? 0 : 1;
        if (WIFSIGNALED(status)) return 1;
    }
}

int juiChildEnded(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // The first such call reaps the child; a later one gets ECHILD and still answers 1.
    if (r == pid && (WIFEXITED(status) || WIFSIGNALED(status))) return 1;
    // Not our child (any more): nothing left to wait for.
    if (r < 0 && errno == ECHILD) return 1;
    return 0;
}

namespace {
int signalGroup(pid_t pid, int sig) {
    // Group 0 would mean the caller's own group, so the signal would hit the front end itself.
    if (pid <= 0) return EINVAL;
    return ::killpg(pid, sig) == 0 ? 0 : errno;
}
}  // namespace

int juiKillChild(pid_t pid) { return signalGroup(pid, SIGKILL); }

int juiTermChild(pid_t pid) { return signalGroup(pid, SIGTERM); }

// Signal 0 delivers nothing and only tests that the group can be signalled.
bool juiChildGroupLeft(pid_t pid) { return pid > 0 && ::killpg(pid, 0) == 0; }

}  // namespace jelvan
