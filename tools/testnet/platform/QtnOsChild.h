#pragma once
// What a forked child of the test network does before it runs a program or
// becomes a machine's init: shared by the process and namespace units only.
// Everything here runs between fork and exec (or instead of exec), so it
// allocates nothing that another thread of the parent could have locked.
#include <initializer_list>
#include <string>
#include <vector>

namespace qtn::detail {

// The status of runCommand from a wait status.
int statusOf(int waitStatus);
// Joins the namespace at path; false on failure.
bool joinNamespace(const std::string& path, int type);
// The exec of argv with env (a default PATH when env has none); never returns.
[[noreturn]] void execProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Closes every descriptor from 3 up but those in keep (-1 entries are
// ignored). A child that does not exec at once would otherwise hold the
// parent's descriptors, among them the other machines' pipe ends, and keep
// those machines alive after the tool closed its end.
void closeInheritedFds(std::initializer_list<int> keep);
// The entries of dir whose names are numbers (0 and up).
std::vector<int> numericEntries(const std::string& dir);
// The process ids in /proc.
std::vector<int> allPids();

// A pseudo-terminal: the tool keeps the master, the program gets the slave.
struct Terminal {
    int master = -1;
    int slave = -1;
};
bool openTerminal(Terminal& term);
// In the child: a session of its own with the slave as its controlling
// terminal and standard streams.
void takeTerminal(int slave);

}  // namespace qtn::detail
