/*
 * Settles the program path first, swaps in the bundle opener when the path has the bundle suffix,
 * then splits what is left as the argument line. The path goes into element 0 unsplit, so blanks
 * in an ordinary program path survive.
 */
#include "JprProcCmdLine.h"

#include <boost/token_functions.hpp>
#include <boost/tokenizer.hpp>

#include "JprLog.h"
#include "JprProcConstants.h"

namespace jelvan {

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first: for a text shorter than the suffix the subtraction would wrap
    // around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::vector<std::string> jprProcCmdLine(const std::string& command, const std::string& arguments) {
    const char first = command.at(0);
    std::string program = command;
    if (first == '"' || first == '\'') {
        const std::string::size_type close = command.find(first, 1);
        if (close == std::string::npos)
            JLOG_WARNING("bad cmd string: no matching quote found: %s", command);
        else
            program = command.substr(1, close - 1);
    }

    std::string line = arguments;
    if (endsWith(program, kJprProcBundleSuffix)) {
        line = program;
        program = kJprProcOpenProgram;
    }

    std::vector<std::string> argv{program};
    // Tokens are collected in full here, so a malformed escape is thrown
    // before anything is started.
    const boost::escaped_list_separator<char> separator('\\', ' ', '"');
    const boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
    // Two blanks in a row enclose an empty token, so "a  b" gives two arguments, not three.
    for (const std::string& t : tokens)
        if (!t.empty()) argv.push_back(t);
    return argv;
}

}  // namespace jelvan
