#include "QbxDaemonOptions.h"

#include <getopt.h>

namespace qubrix {

bool parseBusPort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

QbxDaemonOptions parseDaemonOptions(int argc, char* const argv[]) {
    static const struct option kLongOptions[] = {
        {"sbusport", required_argument, nullptr, 'p'}, {"version", no_argument, nullptr, 'v'},
        {"verbose", no_argument, nullptr, 'd'},        {"tostdout", no_argument, nullptr, 'g'},
        {"foreground", no_argument, nullptr, 'f'},     {nullptr, 0, nullptr, 0},
    };
    QbxDaemonOptions opts;
    opterr = 0;
    optind = 0;  // 0 also resets getopt's internal state for a fresh scan
    int c;
    while ((c = getopt_long(argc, argv, "p:vdqgf", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'p': {
                const std::string arg = optarg ? optarg : "";
                std::uint16_t port = 0;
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
            case 'd': opts.logLevel = 500; break;
            case 'q': opts.logLevel = 300; break;
            case 'g': opts.toStdErr = true; break;
            case 'f': break;
            default: {
                opts.exitNow = true;
                opts.exitStatus = -1;
                const int bad = optind - 1 < argc && optind - 1 >= 0 ? optind - 1 : 0;
                opts.errorText = std::string("unknown parameter: ") + (argv[bad] ? argv[bad] : "") + "\n";
                return opts;
            }
        }
    }
    if (optind < argc) {
        opts.exitNow = true;
        opts.exitStatus = -1;
        opts.errorText = "unknown arguments: " + std::to_string(argc - optind) + "\n";
    }
    return opts;
}

}  // namespace qubrix
