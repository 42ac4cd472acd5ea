// The qubrix-operator command line in-process: what each option sets, and
// the options each command refuses, one table of whole command lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QopCommandLine.h"

namespace {

// Splits on spaces (no quoting needed here) and parses as argv.
qbxop::QopCommand parse(const std::string& line) {
    // The program name fills argv[0], so the tables' lines can begin with the command itself.
    std::vector<std::string> words{"qubrix-operator"};
    std::istringstream in(line);
    // Extraction skips runs of whitespace, so a table line can't express an empty argument or a
    // value with a space in it.
    for (std::string w; in >> w;) words.push_back(w);
    // The pointers are taken only once words is complete: a push_back that reallocates would move
    // the strings and could leave earlier c_str() pointers dangling. No null pointer ends the
    // array, so argc alone bounds it.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return qbxop::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The fields that differ from a fresh command, in a fixed order.
std::string settings(const qbxop::QopCommand& c) {
    // Supplies the unset value of each number, so the parser's defaults aren't repeated here. An
    // option given its default value therefore leaves no trace in the result.
    const qbxop::QopCommand fresh;
    std::ostringstream out;
    // Written even when empty, which is why the expected text for a bare "help" starts with a
    // space.
    out << c.name;
    // Strings are held against empty, not against the fresh command: a field with a non-empty
    // default would show up in every row.
    auto text = [&out](const char* name, const std::string& v) {
        if (!v.empty()) out << ' ' << name << '=' << v;
    };
    auto count = [&out](const char* name, long v, long unset) {
        if (v != unset) out << ' ' << name << '=' << v;
    };
    auto flag = [&out](const char* name, bool v) {
        if (v) out << ' ' << name;
    };
    // This order, not the order on the command line, decides the expected text. "certify ABC --dir
    // /d --days 7 --out /m" gives "certify dir=/d days=7 outFile=/m arg=ABC". A new field goes
    // unchecked until it is added here.
    text("dir", c.dir);
    text("network", c.network);
    text("address", c.address);
    text("seedDomain", c.seedDomain);
    text("vipPool", c.vipPool);
    count("accountPort", c.accountPort, fresh.accountPort);
    text("accountHost", c.accountHost);
    text("store", c.store);
    text("storeFile", c.storeFile);
    text("joinFrom", c.joinFrom);
    count("udpPort", c.udpPort, fresh.udpPort);
    count("tcpPort", c.tcpPort, fresh.tcpPort);
    count("keyBits", c.keyBits, fresh.keyBits);
    count("days", c.days, fresh.days);
    text("dbPath", c.dbPath);
    text("logFile", c.logFile);
    text("outFile", c.outFile);
    count("logLevel", c.logLevel, fresh.logLevel);
    count("logFiles", c.logFiles, fresh.logFiles);
    flag("toStdErr", c.toStdErr);
    // Only the journal target shows: "--log-target file" parses without error and adds nothing to
    // the text.
    flag("logToJournal", c.logToJournal);
    flag("autoCertify", c.autoCertify);
    // One entry for each positional argument, in the order they are stored, ahead of help and
    // version.
    for (const std::string& a : c.args) out << " arg=" << a;
    flag("help", c.help);
    flag("version", c.version);
    return out.str();
}

// Since settings() prints each listed field that changed, a row also fails when an option touches
// a field it shouldn't. Several rows sit on the accepted limits: ports 1 and 65535, key size 4096,
// log levels 100 and 500, 100000 days. Key size 1088 is 17 * 64, a multiple that is no power of
// two. The row with --help before --bogus pins that help wins over the unknown option after it,
// and "status --version" needs no --dir.
TEST(QopCommandLine, EachOptionSetsItsField) {
    struct Case {
        const char* line;
        const char* sets;
    } cases[] = {
        {"init --dir /d --network lab.test --address 198.51.100.1",
         "init dir=/d network=lab.test address=198.51.100.1"},
        {"init --dir /d --network n --address 198.51.100.1 --udp-port 1 --tcp-port 65535 --account-port 8443",
         "init dir=/d network=n address=198.51.100.1 accountPort=8443 udpPort=1 tcpPort=65535"},
        {"init --dir /d --network n --address 198.51.100.1 --seed-domain s.test --key-bits 1088 --vip-pool "
         "203.0.113.0/24 --account-host a.test",
         "init dir=/d network=n address=198.51.100.1 seedDomain=s.test vipPool=203.0.113.0/24 accountHost=a.test "
         "keyBits=1088"},
        {"init --dir /d --network n --address 198.51.100.1 --store postgresql://q@h/d",
         "init dir=/d network=n address=198.51.100.1 store=postgresql://q@h/d"},
        {"init --dir /d --join /src --address 198.51.100.2 --store-file /f --key-bits 4096",
         "init dir=/d address=198.51.100.2 storeFile=/f joinFrom=/src keyBits=4096"},
        {"add-user --dir /d alice", "add-user dir=/d arg=alice"},
        {"certify ABC --dir /d --days 7 --out /m", "certify dir=/d days=7 outFile=/m arg=ABC"},
        {"news --dir /d hello --days 100000", "news dir=/d days=100000 arg=hello"},
        {"run --dir /d --db /s.db --log /o.log --log-level 500 --log-files 3 --stderr",
         "run dir=/d dbPath=/s.db logFile=/o.log logLevel=500 logFiles=3 toStdErr"},
        {"run --dir /d --log-target journal --auto-certify --days 2", "run dir=/d days=2 logToJournal autoCertify"},
        {"run --dir /d --log-target file --log-level 100", "run dir=/d logLevel=100"},
        {"status --dir /d", "status dir=/d"},
        {"remove-node --dir /d 0123", "remove-node dir=/d arg=0123"},
        {"run --dir /d --help --bogus", "run dir=/d help"},
        {"status --version", "status version"},
        {"help", " help"},
    };
    for (const Case& c : cases) {
        const qbxop::QopCommand cmd = parse(c.line);
        // EXPECT rather than ASSERT, so a failing row still shows its settings and the remaining
        // rows run; the streamed line tells which row failed.
        EXPECT_EQ(cmd.error, "") << c.line;
        EXPECT_EQ(settings(cmd), c.sets) << c.line;
    }
}

// Most numeric rows lie just past a limit: log levels 99 and 501, 10001 log files, 100001 days.
// The two key sizes fail for different reasons: 1030 is in range but leaves 6 over 16 * 64, while
// 4160 is 65 * 64 but above 4096. The message for --password=x must not repeat the value given.
TEST(QopCommandLine, OptionsOutsideTheirCommandOrRangeAreUsageErrors) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"status --dir /d --stderr", "unknown option '--stderr' for status"},
        {"add-user --dir /d alice --days 3", "unknown option '--days' for add-user"},
        {"remove-node --dir /d ABC --out /f", "unknown option '--out' for remove-node"},
        {"init --dir /d --network n --address 198.51.100.1 --auto-certify", "unknown option '--auto-certify' for init"},
        {"news --dir /d hi --out /f", "unknown option '--out' for news"},
        {"certify --dir /d ABC --db /x", "unknown option '--db' for certify"},
        {"run --dir /d --join /src", "unknown option '--join' for run"},
        {"run --dir /d --", "unknown option '--' for run"},
        {"init --dir /d --network n --address 198.51.100.1 --tcp-port 0", "bad port '0' for --tcp-port"},
        {"init --dir /d --network n --address 198.51.100.1 --udp-port x1", "bad port 'x1' for --udp-port"},
        {"init --dir /d --network n --address 198.51.100.1 --key-bits 1030",
         "bad key size '1030': 1024 to 4096 bits, a multiple of 64"},
        {"init --dir /d --network n --address 198.51.100.1 --key-bits 4160",
         "bad key size '4160': 1024 to 4096 bits, a multiple of 64"},
        {"run --dir /d --log-level 99", "bad log level '99': 100 (errors) to 500 (debug)"},
        {"run --dir /d --log-level 501", "bad log level '501': 100 (errors) to 500 (debug)"},
        {"run --dir /d --log-files 10001", "bad number of log files '10001': 1 to 10000"},
        {"news --dir /d hi --days 100001", "bad number of days '100001'"},
        {"certify --dir /d ABC --days 0", "bad number of days '0'"},
        {"run --dir /d --log", "option --log needs a value"},
        {"run --dir", "option --dir needs a value"},
        {"run --dir /d --log-target journal --stderr",
         "--log-target journal writes no file: it takes no --log, --log-files or --stderr"},
        {"add-user --dir /d --password=x alice",
         "passwords are never taken from the command line; add-user reads it from the terminal or standard input"},
        {"certify --dir /d A B", "certify takes exactly one argument"},
        {"run --dir /d extra", "run takes no argument 'extra'"},
        {"init --dir /d --join /src --address 198.51.100.2 --seed-domain s.test",
         "init --join takes the network's settings from the node it joins: no --network, --seed-domain, "
         "--vip-pool, --account-port or --account-host"},
    };
    // The whole message is compared, so rewording one in the parser means changing its row. The
    // other fields of a refused command are not looked at.
    for (const Case& c : cases) EXPECT_EQ(parse(c.line).error, c.error) << c.line;
}

}  // namespace
