#pragma once
// What the test network asks of the operating system: commands run to their
// end, programs started in a network namespace, a machine's private mount
// and process namespaces, a pseudo-terminal, signals. The calls live in
// platform/ (processes, namespaces, terminals and descriptors, files); the
// rest of the tool only decides.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qtn {

// A command's exit status (0..255, 128 + signal, -1 when it could not be
// run or was killed at its deadline) and its output.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input, int deadlineMs);

// A started program; it is killed when the tool dies.
struct Started {
    pid_t pid = -1;
    int inFd = -1;   // its standard input (a pipe), or -1
    int ptyFd = -1;  // the master of its terminal, or -1
};

// Where and how a program runs: the network namespace (a name under
// /run/netns, or empty), else the namespaces of a machine's init (pid > 0);
// its environment; its output file (ignored with a terminal).
struct Placement {
    std::string netns;
    pid_t machineInit = -1;
    std::vector<std::string> env;
    std::string logPath;
    bool terminal = false;
    bool stdinPipe = false;
};
Started startProgram(const std::vector<std::string>& argv, const Placement& where);

// A machine: an init in the network namespace with a mount and a process
// namespace of its own, a private /run and /proc. Programs placed in it see
// only its processes; ending it (closing inFd) ends every one of them.
Started startMachineInit(const std::string& netns);

// Whether pid still runs (reaps it when it ended); its status once ended.
bool isRunning(pid_t pid, int* status = nullptr);
// SIGTERM, then SIGKILL after graceMs; reaps it.
void stopProcess(pid_t pid, int graceMs);
// SIGKILL at once, no grace (a node that dies without saving); reaps it.
void killNow(pid_t pid);
// SIGUSR1 to a running process (the operator node logs its stats line).
bool askForStats(pid_t pid);
// Up to waitMs for readable bytes on fd; appends them; false at the end of
// the stream (or an error).
bool readAvailable(int fd, std::string& into, int waitMs);
bool writeAll(int fd, const std::string& bytes);
void closeFd(int& fd);
// What the descriptors from 3 up of a process refer to ("pipe:[123]",
// "/dev/null", ...), as /proc shows them.
std::vector<std::string> descriptorsOf(pid_t pid);

// Processes whose command line mentions text (their pids).
std::vector<pid_t> processesMentioning(const std::string& text);
// The pids of the processes in the process namespace of init (init excluded).
std::vector<pid_t> processesInMachine(pid_t init);

bool isRoot();
// A fresh directory made from a template ending in XXXXXX; empty on failure.
std::string makeTempDir(const std::string& templ);
bool removeTree(const std::string& path);
bool copyExecutable(const std::string& from, const std::string& to);
// A regular file that may be run.
bool isExecutableFile(const std::string& path);
// A copy of its own (never a link: the mode is the copy's), owned by root,
// with the set-user-id bit: how the install step places the TAP helpers.
bool installSetuidRoot(const std::string& from, const std::string& to);
bool writeTextFile(const std::string& path, const std::string& text, unsigned mode);
std::string readTextFile(const std::string& path);
bool makeDir(const std::string& path, unsigned mode);
void setFileCreationMask(unsigned mask);

// Writes to a pipe whose reader died fail (EPIPE) instead of ending us:
// a program a test drives may crash.
void ignoreBrokenPipes();
// SIGINT and SIGTERM set a flag that the main loop reads.
void catchStopSignals();
bool stopRequested();
void sleepMs(int ms);
long long nowMs();

}  // namespace qtn
