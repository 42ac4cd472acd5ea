#pragma once
// The daemon's command line: -p/--sbusport PORT, -v/--version, -d/--verbose,
// -q, -g/--tostdout, -f/--foreground. Options take effect in the order given.
#include <cstdint>
#include <string>

namespace qubrix {

struct QbxDaemonOptions {
    static constexpr std::uint16_t kDefaultBusPort = 7777;
    static constexpr std::uint16_t kLowestBusPort = 1024;

    std::uint16_t busPort = kDefaultBusPort;
    int logLevel = 500;       // the daemon logs at debug level until told otherwise
    bool toStdErr = false;
    bool showVersion = false;  // -v: print the version and exit 0 at once
    // Set when the command line ends the process: the status and the line
    // for standard error (empty for -v).
    bool exitNow = false;
    int exitStatus = 0;
    std::string errorText;
};

// Reads argv with getopt_long (its own messages off). Restartable: resets
// optind, so tests may call it many times.
QbxDaemonOptions parseDaemonOptions(int argc, char* const argv[]);

// A management-bus port: a plain decimal number 0..65535 (no sign, no
// blanks, no other base). False otherwise.
bool parseBusPort(const std::string& text, std::uint16_t& port);

}  // namespace qubrix
