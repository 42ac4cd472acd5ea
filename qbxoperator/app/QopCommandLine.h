#pragma once
// The qubrix-operator command line: one command and its options.
#include <cstdint>
#include <string>
#include <vector>

namespace qbxop {

struct QopCommand {
    std::string name;  // init, add-user, certify, news, run, status; empty with help or version
    std::string dir;
    std::string network, address, seedDomain;
    std::string vipPool;  // init --vip-pool CIDR; empty: the default
    std::uint16_t accountPort = 0;  // init --account-port; 0: the default
    std::string accountHost;        // init --account-host: the service's host name
    std::string store;              // init --store: a PostgreSQL connection string without a password
    std::string storeFile;          // init --store-file: a file (mode 0600) holding the connection string
    std::string joinFrom;           // init --join: the operator directory of a node of the network
    std::uint16_t udpPort = 0, tcpPort = 0;
    unsigned keyBits = 0;
    unsigned days = 0;
    std::string dbPath, logFile;
    std::string outFile;  // certify --out: the machine's "mycert" file
    int logLevel = 400;
    unsigned logFiles = 10;  // run --log-files: rotated log files kept beside the live one
    bool toStdErr = false;
    bool logToJournal = false;  // run --log-target journal: standard error in the journal's form, no file
    bool autoCertify = false;  // run --auto-certify
    std::vector<std::string> args;  // positional arguments
    bool help = false;
    bool version = false;  // --version: the version line, exit 0
    std::string error;  // a usage error; the exit code is 2
};

QopCommand parseCommandLine(int argc, const char* const argv[]);
const char* usageText();

}  // namespace qbxop
