#pragma once
// The file system calls of the operator node (platform/QopFiles_linux.cpp),
// its signals (platform/QopSignals_linux.cpp) and the running node's lock
// and bind checks (platform/QopServer_linux.cpp).
#include <cstdint>
#include <string>

namespace qbxop {

// Writes the whole file with exactly this mode (umask aside) as one durable
// step (jprWriteDurably: a reader never sees half of it); exclusive refuses
// an existing file. False with errorText on failure.
bool qopWriteFile(const std::string& path, const std::string& bytes, unsigned mode, bool exclusive,
                  std::string& errorText);
// Replaces the file as one durable step (a new file beside it, then a
// rename), so a reader never sees half of it.
bool qopReplaceFile(const std::string& path, const std::string& bytes, unsigned mode, std::string& errorText);
bool qopReadFile(const std::string& path, std::string& bytes, std::string& errorText);
// Makes the directory (and its parents) with this mode; true when it exists.
bool qopMakeDirs(const std::string& path, unsigned mode, std::string& errorText);
bool qopExists(const std::string& path);
// path made absolute against the working directory (unchanged when it is
// absolute or the directory cannot be read).
std::string qopAbsolutePath(const std::string& path);
// The permission bits of a file, or -1.
int qopFileMode(const std::string& path);
// A password from the terminal without echo (prompt on the terminal), or
// the first line of standard input when it is not a terminal. False when
// nothing could be read.
bool qopReadPassword(const std::string& prompt, std::string& password);

}  // namespace qbxop

namespace qbxop {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGUSR1 in the calling thread (call
// before starting threads, so every thread inherits it).
void qopBlockStopSignals();
// Waits up to timeoutMs for one of them: the signal number, or 0.
int qopWaitSignal(int timeoutMs);
// The same, but also ends when fd (>= 0) is readable (readable set); the
// signals are looked at once the wait ends, so a signal is seen within
// timeoutMs.
int qopWaitSignalOrReadable(int timeoutMs, int fd, bool& readable);
// Whether sig asks for the stats line (SIGUSR1) rather than a stop.
bool qopIsStatsSignal(int sig);
// Whether sig asks to reopen the log (SIGHUP, as logrotate sends it).
bool qopIsReopenSignal(int sig);
// Stops the whole process (SIGSTOP) until it is continued or killed: a
// fault point's stop, where a test takes over.
void qopStopHere();

// The running node's lock on its directory: a write lock on lockPath held
// until the process ends (the file then holds its pid, for people). 0 when
// this process holds it now; the pid of the process that holds it; -1 with
// errorText when the file cannot be used.
long qopLockDir(const std::string& lockPath, std::string& errorText);
// The pid of the process that holds the lock, 0 when none (also when the
// file is missing), -1 with errorText when it cannot be told.
long qopLockHolder(const std::string& lockPath, std::string& errorText);
// Why ipv4:port cannot be bound for UDP (tcp false) or TCP now: the system's
// reason ("Address already in use", "Permission denied"); empty when it can.
std::string qopBindProblem(const std::string& ipv4, std::uint16_t port, bool tcp);
// This process's id.
long qopOwnPid();

}  // namespace qbxop
