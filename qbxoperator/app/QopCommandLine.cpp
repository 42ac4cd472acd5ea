/*
 * Turns the words of a command line into a QopCommand that says which command to run and with what
 * settings, and supplies the help text. The parser finds the first word in a table of commands,
 * then looks up each later option in a second table, whose setter checks the value and stores it
 * in the result. Checks that involve several options run after the loop, so the order in which
 * options are typed does not affect them. The first problem found ends the parse with its message
 * in the error field; nothing is printed or thrown for a usage error, and the fields set before it
 * stay set, so error must be read before the rest.
 */
#include "QopCommandLine.h"

#include <algorithm>
#include <cctype>

namespace qbxop {

// The text is written by hand, not built from kCommands and kOptions, so a change to either table
// or to a range in a setter has to be carried over here too. It is one string literal, so the
// pointer stays valid for the whole run.
const char* usageText() {
    return "Usage: qubrix-operator COMMAND --dir DIR [OPTIONS]\n"
           "\n"
           "The operator node of a qubrix network: seeds, storing peer, host certificates,\n"
           "accounts and news.\n"
           "\n"
           "Commands:\n"
           "  init --network NAME --address IPV4 [--udp-port N] [--tcp-port N]\n"
           "       [--seed-domain DOMAIN] [--key-bits N] [--vip-pool CIDR]\n"
           "       [--account-port N] [--account-host NAME]\n"
           "       [--store URI | --store-file FILE]\n"
           "                     make a network in DIR: the operator's identities, the\n"
           "                     datum store, DIR/domains/NAME/midcfg.xml for the daemons\n"
           "                     and, with a seed domain, DIR/dns/DOMAIN.zone; the node's\n"
           "                     DHCP leases the machines' VIPs from the pool (default\n"
           "                     10.77.0.0/16; the node's own VIP is its first address);\n"
           "                     the account service's certificates and its address\n"
           "                     https://NAME-or-IPV4:PORT/ (default port 8443) go into\n"
           "                     DIR/domains/NAME as account-ca.pem and account-service;\n"
           "                     --store keeps the datums in a PostgreSQL database that\n"
           "                     several nodes share (a postgresql:// URI without a\n"
           "                     password: that goes in ~/.pgpass), --store-file names a\n"
           "                     file readable by you only that holds the connection string\n"
           "  init --join SRCDIR --address IPV4 [--udp-port N] [--tcp-port N]\n"
           "       [--store URI | --store-file FILE] [--key-bits N]\n"
           "                     make another node of the network of the node directory\n"
           "                     SRCDIR over the same shared store: its own key, address,\n"
           "                     ports and VIP, the network's identities, time and pool;\n"
           "                     its domain files name every node as a seed and as the\n"
           "                     account service, which it serves too, with a certificate\n"
           "                     of its own signed by the network's account authority\n"
           "  add-user USER      add an account; the password is read from the terminal\n"
           "                     (or the first line of standard input), never from the\n"
           "                     command line\n"
           "  certify HIT [--days N] [--out FILE]\n"
           "                     sign a host certificate for a machine's HIT (default 30 days);\n"
           "                     with --out, also write it as the machine's mycert file\n"
           "  news TEXT [--days N]\n"
           "                     publish a news item shown at log-in (default 30 days)\n"
           "  run [--db PATH] [--log FILE] [--log-level N] [--log-files N] [--stderr]\n"
           "      [--log-target file|journal] [--auto-certify [--days N]]\n"
           "                     serve the network on its address in the foreground until\n"
           "                     SIGTERM or SIGINT, and the account service over HTTPS;\n"
           "                     prints one line with its addresses, log\n"
           "                     and database. The log is DIR/operator.log (or --log FILE,\n"
           "                     mode 0600), rotated at 1 MiB, --log-files N old files kept\n"
           "                     (default 10), reopened on SIGHUP (logrotate); with\n"
           "                     --log-target journal it goes to standard error in the\n"
           "                     journal's form instead (systemd). The database is\n"
           "                     DIR/store.db (or --db PATH, mode 0600). One node per\n"
           "                     directory: a second run names the pid that holds it.\n"
           "                     --auto-certify signs every machine that completes a base\n"
           "                     exchange with the node (test networks)\n"
           "  remove-node HIT    take a node that no longer runs out of the shared store's\n"
           "                     registry (the seeds the domain files name) and give its VIP\n"
           "                     back to the pool; a node with a recent heartbeat is refused\n"
           "  status             whether the node of DIR runs, its addresses, log and\n"
           "                     database, and the counts of datums, accounts, machines\n"
           "                     certified and associations\n"
           "\n"
           "Options:\n"
           "  --dir DIR          the operator directory (every command)\n"
           "  --help             this text\n"
           "  --version          the version of the program\n"
           "\n"
           "Exit status: 0 done, 1 failed, 2 usage error, 3 exists already.\n"
           "status exits 0 when the node runs and 4 when it does not.\n";
}

namespace {

// Digits only: this refuses the sign and leading blanks that std::stoul would take, as in "-1" or
// " 80". The cap of ten characters counts leading zeros, so "0000000080" is 80 but one more zero
// is refused. A value above maxValue has already been written to out when false comes back, so
// callers use out only after true.
bool number(const std::string& text, unsigned long maxValue, unsigned long& out) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    out = std::stoul(text);
    return out <= maxValue;
}

// The commands, as bits of the options' table.
enum : unsigned { kInit = 1u, kCertify = 2u, kNews = 4u, kRun = 8u, kEveryCommand = ~0u };

struct CommandSpec {
    const char* name;
    unsigned bit;            // 0: takes no option but --dir
    std::size_t argsWanted;  // positional arguments
};

// A new command needs a row here, and a bit of its own only if it takes options besides --dir.
const CommandSpec kCommands[] = {
    {"init", kInit, 0}, {"add-user", 0, 1}, {"certify", kCertify, 1}, {"news", kNews, 1},
    {"run", kRun, 0},   {"status", 0, 0},   {"remove-node", 0, 1},
};

// What the options set, with what the checks after them need to know.
struct Parse {
    // A reference to the result being built: setters write straight into it, so the QopCommand
    // must outlive the Parse.
    QopCommand& c;
    // Set by setLogFiles because the number alone cannot tell a typed --log-files 10 from the
    // default of 10, and the journal check must refuse the first only.
    bool explicitLogFiles = false;
};

// Sets what an option means from its value (empty for a flag); returns a
// usage error, or an empty string.
using Setter = std::string (*)(Parse& p, const std::string& option, const std::string& value);

// The field is a template argument, so each use in the table becomes a plain function that fits
// Setter, which could not carry captured state. Any text is accepted, even an empty one, which the
// later checks treat like an option not given.
template <std::string QopCommand::*Field>
std::string setText(Parse& p, const std::string&, const std::string& v) {
    p.c.*Field = v;
    return {};
}

template <bool QopCommand::*Field>
std::string setFlag(Parse& p, const std::string&, const std::string&) {
    p.c.*Field = true;
    return {};
}

// The limit of 65535 makes the narrowing cast lossless. Refusing 0 lets the --join check read a
// nonzero accountPort as one that was given.
template <std::uint16_t QopCommand::*Field>
std::string setPort(Parse& p, const std::string& o, const std::string& v) {
    unsigned long n = 0;
    if (!number(v, 65535, n) || n == 0) return "bad port '" + v + "' for " + o;
    p.c.*Field = static_cast<std::uint16_t>(n);
    return {};
}

std::string setKeyBits(Parse& p, const std::string&, const std::string& v) {
    unsigned long n = 0;
    // For example 2048 passes, being 32 times 64, while 2000 is in range but leaves 16 over and is
    // refused.
    if (!number(v, 4096, n) || n < 1024 || n % 64 != 0) {
        return "bad key size '" + v + "': 1024 to 4096 bits, a multiple of 64";
    }
    p.c.keyBits = static_cast<unsigned>(n);
    return {};
}

// Shared by certify, news and run. As 0 is refused, a days of 0 after parsing means that no --days
// was given.
std::string setDays(Parse& p, const std::string&, const std::string& v) {
    unsigned long n = 0;
    if (!number(v, 100000, n) || n == 0) return "bad number of days '" + v + "'";
    p.c.days = static_cast<unsigned>(n);
    return {};
}

std::string setLogLevel(Parse& p, const std::string&, const std::string& v) {
    unsigned long n = 0;
    if (!number(v, 500, n) || n < 100) return "bad log level '" + v + "': 100 (errors) to 500 (debug)";
    p.c.logLevel = static_cast<int>(n);
    return {};
}

std::string setLogTarget(Parse& p, const std::string&, const std::string& v) {
    if (v != "file" && v != "journal") return "bad log target '" + v + "': file or journal";
    // Both values assign the flag, so when the option is repeated the last one counts.
    p.c.logToJournal = v == "journal";
    return {};
}

std::string setLogFiles(Parse& p, const std::string&, const std::string& v) {
    unsigned long n = 0;
    if (!number(v, 10000, n) || n == 0) return "bad number of log files '" + v + "': 1 to 10000";
    p.c.logFiles = static_cast<unsigned>(n);
    p.explicitLogFiles = true;
    return {};
}

struct OptionSpec {
    const char* name;
    // When false, the parser does not consume the next word and hands the setter an empty value.
    bool takesValue;
    unsigned commands;  // the bits of the commands that take it
    Setter set;
};

// Names are compared whole, so --log and --log-level do not clash and the order of rows is free. A
// repeated option simply runs its setter again.
const OptionSpec kOptions[] = {
    {"--dir", true, kEveryCommand, setText<&QopCommand::dir>},
    {"--network", true, kInit, setText<&QopCommand::network>},
    {"--address", true, kInit, setText<&QopCommand::address>},
    {"--udp-port", true, kInit, setPort<&QopCommand::udpPort>},
    {"--tcp-port", true, kInit, setPort<&QopCommand::tcpPort>},
    {"--seed-domain", true, kInit, setText<&QopCommand::seedDomain>},
    {"--key-bits", true, kInit, setKeyBits},
    {"--vip-pool", true, kInit, setText<&QopCommand::vipPool>},
    {"--account-port", true, kInit, setPort<&QopCommand::accountPort>},
    {"--account-host", true, kInit, setText<&QopCommand::accountHost>},
    {"--store", true, kInit, setText<&QopCommand::store>},
    {"--store-file", true, kInit, setText<&QopCommand::storeFile>},
    {"--join", true, kInit, setText<&QopCommand::joinFrom>},
    {"--days", true, kCertify | kNews | kRun, setDays},
    {"--out", true, kCertify, setText<&QopCommand::outFile>},
    {"--db", true, kRun, setText<&QopCommand::dbPath>},
    {"--log", true, kRun, setText<&QopCommand::logFile>},
    {"--log-level", true, kRun, setLogLevel},
    {"--log-files", true, kRun, setLogFiles},
    {"--log-target", true, kRun, setLogTarget},
    {"--stderr", false, kRun, setFlag<&QopCommand::toStdErr>},
    {"--auto-certify", false, kRun, setFlag<&QopCommand::autoCertify>},
};

const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& cmd : kCommands) {
        if (name == cmd.name) return &cmd;
    }
    return nullptr;
}

// The option of that name if the command takes it.
const OptionSpec* findOption(const std::string& name, const CommandSpec& cmd) {
    for (const OptionSpec& o : kOptions) {
        // For --days the bits are 2 + 4 + 8 = 14: certify (2) shares one and gets the option, init
        // (1) shares none. A command whose bit is 0 can never match by bits, so --dir reaches it
        // only through the comparison with kEveryCommand.
        if (name == o.name) return (o.commands & cmd.bit) || o.commands == kEveryCommand ? &o : nullptr;
    }
    return nullptr;
}

}  // namespace

QopCommand parseCommandLine(int argc, const char* const argv[]) {
    QopCommand c;
    // Skips the program's name, so argc must be at least 1.
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        c.error = "no command given";
        return c;
    }
    // The bare word help counts only in this first place; later on it is an ordinary argument.
    if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        c.help = true;
        return c;
    }
    if (a[0] == "--version") {
        c.version = true;
        return c;
    }
    const CommandSpec* cmd = findCommand(a[0]);
    if (!cmd) {
        c.error = "unknown command '" + a[0] + "'";
        return c;
    }
    c.name = a[0];
    Parse p{c};
    for (std::size_t i = 1; i < a.size(); ++i) {
        const std::string& o = a[i];
        // Returns before the checks after the loop, so help works without --dir or the arguments.
        // An error in an earlier word still wins.
        if (o == "--help" || o == "-h") {
            c.help = true;
            return c;
        }
        if (o == "--version") {
            c.version = true;
            return c;
        }
        // Tested before the table lookup, whose error message quotes the whole word and would so
        // print the password given in --password=...
        if (o == "--password" || o.rfind("--password=", 0) == 0) {
            c.error = "passwords are never taken from the command line; add-user reads it from the terminal "
                      "or standard input";
            return c;
        }
        // Anything not starting with two dashes is positional, including "-x" and an empty word. A
        // bare "--" is looked up as an option and refused.
        if (o.size() < 2 || o.compare(0, 2, "--") != 0) {
            c.args.push_back(o);
            continue;
        }
        const OptionSpec* option = findOption(o, *cmd);
        if (!option) {
            c.error = "unknown option '" + o + "' for " + c.name;
            return c;
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= a.size()) {
                c.error = "option " + o + " needs a value";
                return c;
            }
            // The next word is taken whatever it looks like, so "--dir --help" sets the directory
            // to "--help". The form --dir=DIR is not split, and fails the lookup as an unknown
            // option.
            value = a[++i];
        }
        c.error = option->set(p, o, value);
        if (!c.error.empty()) return c;
    }
    if (c.dir.empty()) {
        c.error = c.name + " needs --dir DIR";
        return c;
    }
    const std::size_t wantArgs = cmd->argsWanted;
    if (c.args.size() != wantArgs) {
        // With no argument wanted, a mismatch means at least one was given, so args[0] exists.
        c.error = wantArgs ? c.name + " takes exactly one argument" : c.name + " takes no argument '" + c.args[0] + "'";
        return c;
    }
    if (c.name == "run" && c.days != 0 && !c.autoCertify) {
        c.error = "run takes --days only with --auto-certify";
        return c;
    }
    // Tested after the loop, so it holds whether --log comes before or after --log-target.
    if (c.logToJournal && (!c.logFile.empty() || p.explicitLogFiles || c.toStdErr)) {
        c.error = "--log-target journal writes no file: it takes no --log, --log-files or --stderr";
        return c;
    }
    if (c.name == "init" && !c.store.empty() && !c.storeFile.empty()) {
        c.error = "init takes --store or --store-file, not both";
        return c;
    }
    // The ports of the node itself, --key-bits and the store options remain allowed, since they
    // may differ from those of the node joined.
    if (c.name == "init" && !c.joinFrom.empty()) {
        // The network's settings come from the node joined.
        if (!c.network.empty() || !c.seedDomain.empty() || !c.vipPool.empty() || c.accountPort ||
            !c.accountHost.empty()) {
            c.error = "init --join takes the network's settings from the node it joins: no --network, --seed-domain, "
                      "--vip-pool, --account-port or --account-host";
            return c;
        }
        if (c.address.empty()) {
            c.error = "init --join needs --address IPV4";
            return c;
        }
        // Leaves here because the next check demands --network, which a join has just refused.
        return c;
    }
    if (c.name == "init" && (c.network.empty() || c.address.empty())) {
        c.error = "init needs --network NAME and --address IPV4";
        return c;
    }
    return c;
}

}  // namespace qbxop
