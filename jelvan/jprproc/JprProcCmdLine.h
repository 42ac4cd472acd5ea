#pragma once
// How a command and an argument line become a program path and its argument
// vector, without starting anything.
#include <string>
#include <vector>

namespace jelvan {

// The argument vector a child is started with; element 0 is the program path.
// A command that starts with a double quote or an apostrophe names the program
// between that quote and the next same one (the rest is ignored); otherwise the
// whole command is the path, blanks included. A path ending in ".app" is a
// bundle: "/usr/bin/open" runs with the bundle path's tokens instead of the
// argument line. The argument line is split at blanks, double quotes group and
// a backslash escapes; empty tokens are dropped.
// Throws std::out_of_range for an empty command and boost::escaped_list_error
// for a malformed escape.
std::vector<std::string> jprProcCmdLine(const std::string& command, const std::string& arguments);

}  // namespace jelvan
