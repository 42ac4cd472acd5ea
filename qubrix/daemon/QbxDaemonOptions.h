#pragma once
// The daemon's command line: -p/--sbusport PORT, -v/--version, -h/--help,
// -d/--verbose, -q, -g/--tostdout, -f/--foreground. Options take effect in
// the order given.
#include <cstdint>
#include <string>
#include <vector>

namespace qubrix {

struct QbxDaemonOptions {
    static constexpr std::uint16_t kDefaultBusPort = 7777;
    static constexpr std::uint16_t kLowestBusPort = 1024;

    std::uint16_t busPort = kDefaultBusPort;
    int logLevel = 500;       // the daemon logs at debug level until told otherwise
    bool toStdErr = false;
    bool showVersion = false;  // -v: print the version and exit 0 at once
    bool showHelp = false;     // -h: print daemonUsageText() and exit 0 at once
    // Set when the command line ends the process: the status and the line
    // for standard error (empty for -v and -h).
    bool exitNow = false;
    int exitStatus = 0;
    std::string errorText;
};

// Reads argv with getopt_long (its own messages off). Restartable: resets
// optind, so tests may call it many times.
QbxDaemonOptions parseDaemonOptions(int argc, char* const argv[]);

// What --help prints on standard output.
const char* daemonUsageText();

// A management-bus port: a plain decimal number 0..65535 (no sign, no
// blanks, no other base). False otherwise.
bool parseBusPort(const std::string& text, std::uint16_t& port);

// The hand-over of listening sockets by the process that started us (the
// socket-activation convention): LISTEN_PID names the process meant,
// LISTEN_FDS how many descriptors from 3 on are its sockets. The count
// handed to this process (myPid); 0 when there is none or it is meant for
// another process; -1 when the values are malformed. Absent values are null.
int parseListenEnv(const char* listenPid, const char* listenFds, long myPid);

// The users allowed on the management bus besides root and the daemon's
// own (names or numbers), from the setting's text: separated by commas or
// blanks; empty entries are skipped.
std::vector<std::string> splitUserList(const std::string& text);

// The rotated log files the daemon keeps (the setting QUBRIX_LOG_FILES):
// a plain decimal number 1..kMaxKeptLogFiles; unset or empty gives the
// default. False for anything else (the caller keeps the default and says so).
constexpr unsigned kDefaultKeptLogFiles = 10;   // 10 MiB of history beside the live file
constexpr unsigned kMaxKeptLogFiles = 10000;
bool parseKeptLogFiles(const std::string& text, unsigned& files);

// A benchmark and test knob, the setting QUBRIX_PRESENCE_RENEW_MS: the
// period of the buddies' presence renewal in ms, so that a benchmark sees
// renewal rounds without waiting five minutes for each. Only shortening is
// possible: the presence datums live 600 s and the renewal must come before
// they lapse. Unset or empty gives 0 (the built-in 300 s); false for
// anything but a plain decimal number in the range (the caller keeps the
// built-in period and says so).
constexpr unsigned kMinPresenceRenewMs = 1000;    // a round must end before the next begins
constexpr unsigned kMaxPresenceRenewMs = 300000;  // the built-in period
bool parsePresenceRenewMs(const std::string& text, unsigned& ms);

// A test knob, the setting QUBRIX_JOINING_LIMIT_MS: how long a log-in waits
// for the network's join before it fails ("Timeout waiting for connecting to
// network"), so that a test of an operator node that does not answer need
// not wait the built-in 40 s. Only shortening is possible. Unset or empty
// gives 0 (the built-in limit); false for anything but a plain decimal
// number in the range (the caller keeps the built-in limit and says so).
constexpr unsigned kMinJoiningLimitMs = 1000;   // a join on a quiet loopback takes well under it
constexpr unsigned kMaxJoiningLimitMs = 40000;  // the built-in limit
bool parseJoiningLimitMs(const std::string& text, unsigned& ms);

}  // namespace qubrix
