#pragma once
// What the test network reads in the output of the programs it runs: the
// command-line front end's lines of a log-in, as a person would want them
// told. Pure text logic.
#include <string>

namespace qtn {

// One line of `qubrix-cli start`, as a step of the log-in.
enum class CliStep {
    None,          // a line that tells nothing new (the prompt, the banner)
    Joining,       // state 3: joining the network
    Joined,        // state 5: the network is up, the log-in runs
    LoggedIn,      // state 6: the account record was found and opened
    Notice,        // a category-3 event: the network's news
    NoInterface,   // the reply: the virtual network interface cannot open (not built yet)
    Reply,         // any other reply: the log-in ended there
};

struct CliLine {
    CliStep step = CliStep::None;
    std::string text;  // the notice or the reply, without its prefix
};

CliLine classifyCliLine(const std::string& line);

}  // namespace qtn
