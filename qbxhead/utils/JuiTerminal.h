#pragma once
// The terminal as the command-line front ends read it: a password typed
// without echo, and whether a person or a script is on the other end.
// The calls live in platform/JuiTerminal_linux.cpp.
#include <cstdio>
#include <string>

namespace jelvan {
namespace JuiUtils {

// Writes prompt to standard output and reads one line (at most 255
// characters, without its line end) from input with the terminal's echo
// off; the echo is restored afterwards. Empty when input is not a
// terminal or cannot be read, or the line is longer.
std::string getNoEchoInputStr(const std::string& prompt, std::FILE* input);
// Whether the stream is a terminal (a person reads it, not a script).
bool isTerminal(std::FILE* stream);

}  // namespace JuiUtils
}  // namespace jelvan
