/*
 * Turns the daemon's command line and the texts of its environment settings into checked values.
 * parseDaemonOptions walks argv with getopt_long and fills a QbxDaemonOptions, passing the port to
 * parseBusPort; an option that ends the run returns at once, so later arguments are not looked at.
 * The setting parsers treat an empty text as "not set" and leave the range check to
 * parseDecimalSetting. Nothing here logs or prints: failures go back to the caller as false, -1 or
 * exitNow with a text. getopt's global variables are shared state, so parseDaemonOptions must not
 * run on two threads at once.
 */
#include "QbxDaemonOptions.h"

#include <getopt.h>

namespace qubrix {

// The port numbers are written out here, so they must be changed together with kDefaultBusPort and
// kLowestBusPort, and the option list together with the switch in parseDaemonOptions.
const char* daemonUsageText() {
    return "usage: qubrix [OPTIONS]\n"
           "The qubrix back end; qubrix-gui and qubrix-cli start it and talk to it on 127.0.0.1.\n"
           "\n"
           "Options:\n"
           "  -p, --sbusport PORT  port of the management bus (default 7777, at least 1024)\n"
           "  -d, --verbose        log at debug level (the default)\n"
           "  -q                   log at notice level\n"
           "  -g, --tostdout       copy every log line to standard error\n"
           "  -f, --foreground     accepted; the daemon always stays in the foreground\n"
           "  -v, --version        print the version and exit\n"
           "  -h, --help           print this help and exit\n"
           "\n"
           "The log is ~/.qubrix/qubrix.log.\n";
}

bool parseBusPort(const std::string& text, std::uint16_t& port) {
    // Five digits give at most 99999, which cannot overflow the 32-bit value before the range
    // check. Leading zeros count as digits: "00080" is 80, but "000080" is refused.
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return false;
    // Written on success alone. Ports below 1024 pass here; parseDaemonOptions refuses them with a
    // status of their own.
    port = static_cast<std::uint16_t>(value);
    return true;
}

namespace {

// A plain decimal number of at most 9 digits (no sign, no blanks).
bool parseSmallNumber(const char* text, long& value) {
    if (text == nullptr || *text == '\0') return false;
    value = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The tenth digit is refused before it is added, so the value stays at or below 999999999
        // and fits even a 32-bit long.
        if (*p < '0' || *p > '9' || ++digits > 9) return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

}  // namespace

int parseListenEnv(const char* listenPid, const char* listenFds, long myPid) {
    if (listenPid == nullptr && listenFds == nullptr) return 0;
    long pid = 0, fds = 0;
    // Both values are checked before the pid is compared, so malformed text gives -1 even when it
    // was meant for another process. If just one of the two is set, the null one fails here as
    // well. With "4711" and "1", process 4711 gets 1 and any other process 0.
    if (!parseSmallNumber(listenPid, pid) || !parseSmallNumber(listenFds, fds) || pid <= 0) return -1;
    if (pid != myPid) return 0;  // meant for the process that set it, not us
    // Descriptors from 3 on: a count that runs past any descriptor table is
    // not a hand-over.
    if (fds > 65536) return -1;
    return static_cast<int>(fds);
}

std::vector<std::string> splitUserList(const std::string& text) {
    std::vector<std::string> users;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            // Separators in a row, as in "u1, 1000,,u2", leave current empty and add nothing; the
            // result is u1, 1000, u2 in that order, with duplicates kept.
            if (!current.empty()) users.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last entry has no separator after it to push it.
    if (!current.empty()) users.push_back(current);
    return users;
}

namespace {
// A plain decimal number from min to max (at most 9 digits, so it cannot
// overflow before the range check).
bool parseDecimalSetting(const std::string& text, unsigned min, unsigned max, unsigned& out) {
    if (text.empty() || text.size() > 9) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // On false, out keeps its old value, so a caller can set its default before or after the call.
    if (value < min || value > max) return false;
    out = value;
    return true;
}
}  // namespace

bool parseKeptLogFiles(const std::string& text, unsigned& files) {
    if (text.empty()) {
        files = kDefaultKeptLogFiles;
        return true;
    }
    return parseDecimalSetting(text, 1, kMaxKeptLogFiles, files);
}

bool parsePresenceRenewMs(const std::string& text, unsigned& ms) {
    if (text.empty()) {
        // 0 lies below the accepted range, so it can stand for "not set": the text "0" itself is
        // refused, as is "999", while "1000" passes.
        ms = 0;
        return true;
    }
    return parseDecimalSetting(text, kMinPresenceRenewMs, kMaxPresenceRenewMs, ms);
}

bool parseJoiningLimitMs(const std::string& text, unsigned& ms) {
    if (text.empty()) {
        ms = 0;
        return true;
    }
    return parseDecimalSetting(text, kMinJoiningLimitMs, kMaxJoiningLimitMs, ms);
}

QbxDaemonOptions parseDaemonOptions(int argc, char* const argv[]) {
    // Each long option returns the letter of its short form, so one switch serves both. -q has no
    // long form, and the row of nulls ends the table.
    static const struct option kLongOptions[] = {
        {"sbusport", required_argument, nullptr, 'p'}, {"version", no_argument, nullptr, 'v'},
        {"verbose", no_argument, nullptr, 'd'},        {"tostdout", no_argument, nullptr, 'g'},
        {"foreground", no_argument, nullptr, 'f'},     {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    QbxDaemonOptions opts;
    opterr = 0;
    optind = 0;  // 0 also resets getopt's internal state for a fresh scan
    int c;
    while ((c = getopt_long(argc, argv, "p:vhdqgf", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'p': {
                const std::string arg = optarg ? optarg : "";
                std::uint16_t port = 0;
                // Two different failures: "99999" is no port at all and gives -3, while "80" is a
                // valid number below the limit and gives -2.
                if (!parseBusPort(arg, port)) {
                    opts.exitNow = true;
                    opts.exitStatus = -3;
                    opts.errorText = "Error: bad port #: " + arg + "\n";
                    return opts;
                }
                if (port < QbxDaemonOptions::kLowestBusPort) {
                    opts.exitNow = true;
                    opts.exitStatus = -2;
                    opts.errorText = "Error: bad port number (<1024): " + arg + "\n";
                    return opts;
                }
                opts.busPort = port;
                break;
            }
            case 'v':
                opts.showVersion = true;
                opts.exitNow = true;
                opts.exitStatus = 0;
                return opts;
            case 'h':
                opts.showHelp = true;
                opts.exitNow = true;
                opts.exitStatus = 0;
                return opts;
            case 'd': opts.logLevel = 500; break;
            case 'q': opts.logLevel = 300; break;
            case 'g': opts.toStdErr = true; break;
            // Has no effect, but without this case -f would fall into default and end the daemon.
            case 'f': break;
            // getopt_long returns '?' for an unknown option and also for -p without its argument,
            // so both end here.
            default: {
                opts.exitNow = true;
                opts.exitStatus = -1;
                const int bad = optind - 1 < argc && optind - 1 >= 0 ? optind - 1 : 0;
                opts.errorText = std::string("unknown parameter: ") + (argv[bad] ? argv[bad] : "") + "\n";
                return opts;
            }
        }
    }
    // By default glibc moves plain arguments behind the options, so what remains from optind on
    // are words that no option took. For "qubrix -d x y", argc is 4 and optind 2, which reports 2.
    if (optind < argc) {
        opts.exitNow = true;
        opts.exitStatus = -1;
        opts.errorText = "unknown arguments: " + std::to_string(argc - optind) + "\n";
    }
    return opts;
}

}  // namespace qubrix
