#include "QopCommandLine.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qbxop {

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

bool number(const std::string& text, unsigned long maxValue, unsigned long& out) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    out = std::stoul(text);
    return out <= maxValue;
}

// The options each command takes (besides --dir and --help).
const std::set<std::string>& optionsOf(const std::string& cmd) {
    static const std::set<std::string> init = {"--network",     "--address",  "--udp-port", "--tcp-port",
                                               "--seed-domain", "--key-bits", "--vip-pool", "--account-port",
                                               "--account-host", "--store", "--store-file", "--join"};
    static const std::set<std::string> days = {"--days"};
    static const std::set<std::string> certify = {"--days", "--out"};
    static const std::set<std::string> run = {"--db",     "--log",          "--log-level", "--log-files",
                                              "--stderr", "--auto-certify", "--days",      "--log-target"};
    static const std::set<std::string> none;
    if (cmd == "init") return init;
    if (cmd == "certify") return certify;
    if (cmd == "news") return days;
    if (cmd == "run") return run;
    return none;
}

}  // namespace

QopCommand parseCommandLine(int argc, const char* const argv[]) {
    QopCommand c;
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        c.error = "no command given";
        return c;
    }
    if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        c.help = true;
        return c;
    }
    if (a[0] == "--version") {
        c.version = true;
        return c;
    }
    static const std::set<std::string> commands = {"init", "add-user", "certify", "news", "run", "status",
                                                   "remove-node"};
    if (!commands.count(a[0])) {
        c.error = "unknown command '" + a[0] + "'";
        return c;
    }
    c.name = a[0];
    const std::set<std::string>& allowed = optionsOf(c.name);
    bool explicitLogFiles = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (o == "--help" || o == "-h") {
            c.help = true;
            return c;
        }
        if (o == "--version") {
            c.version = true;
            return c;
        }
        if (o == "--password" || o.rfind("--password=", 0) == 0) {
            c.error = "passwords are never taken from the command line; add-user reads it from the terminal "
                      "or standard input";
            return c;
        }
        if (o.size() < 2 || o.compare(0, 2, "--") != 0) {
            c.args.push_back(o);
            continue;
        }
        if (o != "--dir" && !allowed.count(o)) {
            c.error = "unknown option '" + o + "' for " + c.name;
            return c;
        }
        if (o == "--stderr" || o == "--auto-certify") {
            (o == "--stderr" ? c.toStdErr : c.autoCertify) = true;
            continue;
        }
        if (i + 1 >= a.size()) {
            c.error = "option " + o + " needs a value";
            return c;
        }
        const std::string v = a[++i];
        unsigned long n = 0;
        if (o == "--dir") c.dir = v;
        else if (o == "--network") c.network = v;
        else if (o == "--address") c.address = v;
        else if (o == "--seed-domain") c.seedDomain = v;
        else if (o == "--vip-pool") c.vipPool = v;
        else if (o == "--account-host") c.accountHost = v;
        else if (o == "--store") c.store = v;
        else if (o == "--store-file") c.storeFile = v;
        else if (o == "--join") c.joinFrom = v;
        else if (o == "--db") c.dbPath = v;
        else if (o == "--out") c.outFile = v;
        else if (o == "--udp-port" || o == "--tcp-port" || o == "--account-port") {
            if (!number(v, 65535, n) || n == 0) {
                c.error = "bad port '" + v + "' for " + o;
                return c;
            }
            (o == "--udp-port" ? c.udpPort : o == "--tcp-port" ? c.tcpPort : c.accountPort) =
                static_cast<std::uint16_t>(n);
        } else if (o == "--key-bits") {
            if (!number(v, 4096, n) || n < 1024 || n % 64 != 0) {
                c.error = "bad key size '" + v + "': 1024 to 4096 bits, a multiple of 64";
                return c;
            }
            c.keyBits = static_cast<unsigned>(n);
        } else if (o == "--days") {
            if (!number(v, 100000, n) || n == 0) {
                c.error = "bad number of days '" + v + "'";
                return c;
            }
            c.days = static_cast<unsigned>(n);
        } else if (o == "--log-level") {
            if (!number(v, 500, n) || n < 100) {
                c.error = "bad log level '" + v + "': 100 (errors) to 500 (debug)";
                return c;
            }
            c.logLevel = static_cast<int>(n);
        } else if (o == "--log-target") {
            if (v != "file" && v != "journal") {
                c.error = "bad log target '" + v + "': file or journal";
                return c;
            }
            c.logToJournal = v == "journal";
        } else if (o == "--log-files") {
            if (!number(v, 10000, n) || n == 0) {
                c.error = "bad number of log files '" + v + "': 1 to 10000";
                return c;
            }
            c.logFiles = static_cast<unsigned>(n);
            explicitLogFiles = true;
        } else if (o == "--log") {
            c.logFile = v;
        }
    }
    if (c.dir.empty()) {
        c.error = c.name + " needs --dir DIR";
        return c;
    }
    const std::size_t wantArgs =
        (c.name == "add-user" || c.name == "certify" || c.name == "news" || c.name == "remove-node") ? 1 : 0;
    if (c.args.size() != wantArgs) {
        c.error = wantArgs ? c.name + " takes exactly one argument" : c.name + " takes no argument '" + c.args[0] + "'";
        return c;
    }
    if (c.name == "run" && c.days != 0 && !c.autoCertify) {
        c.error = "run takes --days only with --auto-certify";
        return c;
    }
    if (c.logToJournal && (!c.logFile.empty() || explicitLogFiles || c.toStdErr)) {
        c.error = "--log-target journal writes no file: it takes no --log, --log-files or --stderr";
        return c;
    }
    if (c.name == "init" && !c.store.empty() && !c.storeFile.empty()) {
        c.error = "init takes --store or --store-file, not both";
        return c;
    }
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
        return c;
    }
    if (c.name == "init" && (c.network.empty() || c.address.empty())) {
        c.error = "init needs --network NAME and --address IPV4";
        return c;
    }
    return c;
}

}  // namespace qbxop
