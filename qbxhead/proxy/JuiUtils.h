#pragma once
// Front-end helpers that talk to the user's terminal.
#include <cstdio>
#include <string>

namespace jelvan {

class JuiUtils {
public:
    // Writes prompt to standard output and reads one line (at most 255
    // characters, without its line end) from input with the terminal's echo
    // off; the echo is restored afterwards. Empty when input is not a
    // terminal or cannot be read.
    static std::string getNoEchoInputStr(const std::string& prompt, std::FILE* input);
    // Whether the stream is a terminal (a person reads it, not a script).
    static bool isTerminal(std::FILE* stream);
};

}  // namespace jelvan
