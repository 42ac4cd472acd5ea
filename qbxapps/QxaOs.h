#pragma once
// What the app programs ask of the operating system: children that die with
// their parent, private directories cleaned up however the program ends,
// descriptors and the interface list. Implemented in platform/QxaOs_linux.cpp.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qubrix {

// Starts argv[0] (an absolute path, no shell) with argv. The child is killed
// when this process ends in any way (SIGKILL included). inFd/outFd/errFd
// become its standard descriptors; -1 keeps ours. -1 when it cannot start.
pid_t qxaSpawnBound(const std::vector<std::string>& argv, int inFd, int outFd, int errFd);
// Blocks until the child has ended and reaps it: its exit status, 128 + the
// signal that ended it, or -1 when the wait failed.
int qxaWaitChild(pid_t pid);
// Replaces this program with argv[0] (same pid), its standard output and
// error on outFd when that is not -1. Returns only on failure, with the
// reason.
void qxaExecInPlace(const std::vector<std::string>& argv, int outFd, std::string& why);
// How long one look for a signal lasts while a child is awaited: the delay
// between a child's end and noticing it, when nothing else wakes the wait.
constexpr int kQxaWaitSliceMs = 50;
// SIGTERM, SIGINT and SIGHUP to this program are passed on to the child as
// SIGTERM, so its end is awaited and the private files removed. They are
// blocked from here on and taken by qxaAwaitForwarding (qxaWaitChild calls it).
void qxaForwardTermSignals(pid_t child);
// Waits at most waitMs for one of those signals and passes it on; true when
// one came.
bool qxaAwaitForwarding(int waitMs);
// Once the child is reaped its pid may be reused: signals take their
// default action again.
void qxaStopForwarding();

// A new directory only this user can enter: prefix + six random characters
// under the temporary directory ($TMPDIR or /tmp). Empty on failure.
std::string qxaMakePrivateDir(const std::string& prefix);
// Starts a process that removes dir (and what is in it) as soon as this
// program has ended, whichever way; it holds nothing else.
bool qxaStartJanitor(const std::string& dir);
// Runs argv (no shell) with input on its standard input and its standard
// output into a new file at outPath (mode 0600); its exit status, or -1.
int qxaRunFilter(const std::vector<std::string>& argv, const std::string& input, const std::string& outPath);
// Writes a new file only this user can read (mode 0600, never over an
// existing one). False on failure.
bool qxaWritePrivateFile(const std::string& path, const std::string& text);
// Opens a log file for appending, made 0600 when new; -1 on failure.
int qxaOpenAppend(const std::string& path);
// A descriptor, kept across exec, from which the text reads; -1 on failure.
int qxaTextDescriptor(const std::string& text);
// Names of the interfaces that are up and hold an IPv4 address.
std::vector<std::string> qxaIpv4Interfaces();
// Whether a TCP connection to ipv4:port is accepted within timeoutMs (the
// connection is closed at once).
bool qxaTcpAccepts(const std::string& ipv4, int port, int timeoutMs);

}  // namespace qubrix
