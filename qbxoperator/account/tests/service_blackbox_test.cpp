// `qubrix-operator run` serving accounts over HTTPS on a loopback address,
// driven by curl (and openssl s_client for bytes curl will not send): the
// three requests and their refusals, what a client without the network's
// CA or with another host name does, the limits of a connection, and what
// the node's log and store hold afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JprNetLab.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "JtvVal_DHT_DATUM.h"
#include "QopAccountConstants.h"
#include "QopFiles.h"
#include "QopSlowClients.h"
#include "QopSqliteStore.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace {

// An address of this process's own (CTest runs shards and cases side by
// side, each with its node), so the fixed ports never collide.
std::string kAddr;
const char* const kHost = "acct.lab.test";
const int kPort = 18443;

std::string readAll(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AccountService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        JprCrypto::setupOpenSSL();
        if (runShell("command -v curl && command -v openssl").status != 0) {
            skip = "curl or openssl missing";
            return;
        }
        const pid_t me = ::getpid();
        kAddr = "127.83." + std::to_string((me >> 8) & 255) + "." + std::to_string(1 + me % 254);
        dir = freshDir("acct-run");
        log = dir + "/node.log";
        const Ran init = runShell(std::string(QOP_PROGRAM) + " init --dir " + dir + " --network lab --address " + kAddr +
                                  " --udp-port 4483 --key-bits 1024 --account-port " + std::to_string(kPort) +
                                  " --account-host " + kHost);
        ASSERT_EQ(init.status, 0) << init.out;
        ASSERT_NE(init.out.find(std::string("account service https://") + kHost + ":" + std::to_string(kPort) + "/"),
                  std::string::npos)
            << init.out;
        ca = dir + "/domains/lab/account-ca.pem";
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(QOP_PROGRAM, QOP_PROGRAM, "run", "--dir", dir.c_str(), "--log", log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        jelvan::testsupport::waitFor(
            [&] { return readAll(log).find("account service on https://") != std::string::npos; },
            std::chrono::seconds(60));
        ASSERT_NE(readAll(log).find("account service on https://"), std::string::npos) << readAll(log);
    }
    static void TearDownTestSuite() {
        if (child > 0) {
            ::kill(child, SIGTERM);
            int st = 0;
            ::waitpid(child, &st, 0);
            child = -1;
        }
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_GT(child, 0);
    }

    struct Reply {
        int curlStatus = -1;
        std::string body;
        int http = 0;
    };
    // One request with curl; extra holds more curl options.
    static Reply post(const std::string& path, const std::string& form, const std::string& extra = "",
                      const std::string& host = kHost) {
        const std::string cmd = "curl -sS --max-time 30 --resolve " + host + ":" + std::to_string(kPort) + ":" +
                                kAddr + " -w '\\n%{http_code}' " + extra + " --data-raw '" + form + "' https://" +
                                host + ":" + std::to_string(kPort) + path;
        const Ran r = runShell(cmd);
        Reply out;
        out.curlStatus = r.status;
        const std::size_t nl = r.out.rfind('\n');
        if (nl != std::string::npos) {
            out.body = r.out.substr(0, nl);
            out.http = std::atoi(r.out.c_str() + nl + 1);
        }
        return out;
    }
    static Reply ask(const std::string& path, const std::string& form, const std::string& extra = "") {
        return post(path, form, "--cacert " + ca + " " + extra);
    }

    static std::string dir, log, ca, skip;
    static pid_t child;
};
std::string AccountService::dir, AccountService::log, AccountService::ca, AccountService::skip;
pid_t AccountService::child = -1;

// A TCP connection to the service from the address from (empty: the
// system's choice); -1 when it cannot be made.
int tcpConnect(const std::string& from = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!from.empty()) {
        ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
    }
    a.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kAddr.c_str(), &a.sin_addr);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect() too
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// True when the service closed fd at once: the end of the stream arrives
// and the log tells why (a connection the service took would be closed only
// at its deadline, with no such line).
bool refusedAtOnce(int fd, const std::string& logFile, const std::string& line, std::size_t logFrom) {
    char b;
    return ::recv(fd, &b, 1, 0) == 0 && jelvan::testsupport::NetLab::waitFor(
                                             [&] { return readAll(logFile).find(line, logFrom) != std::string::npos; },
                                             jelvan::testsupport::scaledMs(10000));
}

}  // namespace

// The host name stands for this node: the network keeps which address it
// names, so that the service's file, rewritten with the registry, does not
// name the node a second time by its address.
TEST_F(AccountService, TheNetworkKeepsWhichNodeItsHostNameNames) {
    const std::string xml = readAll(dir + "/operator.xml");
    EXPECT_NE(xml.find(std::string(" account-host=\"") + kHost + "\" account-host-address=\"" + kAddr + "\""),
              std::string::npos)
        << xml;
}

TEST_F(AccountService, CreateChangeResetAndTheirRefusals) {
    const std::string create = "/users/create";
    const std::string change = "/users/passchange";
    Reply r = ask(create, "domain=lab&email=alice%40mail.example&pass=p%26ss%3D1+x&pass2=p%26ss%3D1+x&user=alice");
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(r.body, "0:account alice.lab created");
    r = ask(create, "domain=lab&email=alice%40mail.example&pass=other-pw&pass2=other-pw&user=Alice");
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(r.body.substr(0, 2), "5:") << r.body;
    r = ask(change, "domain=lab&newpass=second-pw&oldpass=wrong-pw&user=alice");
    EXPECT_EQ(r.body, "6:wrong user name, password or token");
    r = ask(change, "domain=lab&newpass=second-pw&oldpass=p%26ss%3D1+x&user=alice");
    EXPECT_EQ(r.body, "0:password of alice.lab changed");
    r = ask(change, "domain=lab&newpass=third-pw&oldpass=p%26ss%3D1+x&user=alice");
    EXPECT_EQ(r.body.substr(0, 2), "6:") << "the old password is retired: " << r.body;
    // The shortest password the clients' dialogs send makes an account.
    r = ask(create, "domain=lab&email=fay%40mail.example&pass=five5&pass2=five5&user=fay");
    EXPECT_EQ(r.body, "0:account fay.lab created");
    r = ask(change, "domain=lab&newpass=four&oldpass=five5&user=fay");
    EXPECT_EQ(r.body.substr(0, 2), "4:") << "shorter is refused: " << r.body;
    r = ask(change, "domain=lab&newpass=5five&oldpass=five5&user=fay");
    EXPECT_EQ(r.body, "0:password of fay.lab changed");

    r = ask("/users/passreset", "domain=lab&email=alice%40mail.example&user=alice");
    EXPECT_EQ(r.body.substr(0, 2), "0:") << r.body;
    const std::string spool = readAll(dir + "/mail.spool");
    EXPECT_EQ(qopFileMode(dir + "/mail.spool"), 0600);
    const std::size_t at = spool.find("Token: ");
    ASSERT_NE(at, std::string::npos) << spool;
    const std::string token = spool.substr(at + 7, 2 * kResetTokenBytes);
    r = ask(change, "domain=lab&newpass=reset-pw&oldpass=" + token + "&user=alice");
    EXPECT_EQ(r.body, "0:password of alice.lab changed");
    r = ask(change, "domain=lab&newpass=again-pw&oldpass=" + token + "&user=alice");
    EXPECT_EQ(r.body.substr(0, 2), "6:") << "single use: " << r.body;

    // What a log-in finds under the account's name after the node stopped:
    // the last password opens its record, no earlier one opens any.
    TearDownTestSuite();
    std::string why;
    auto store = QopSqliteStore::open(dir + "/store.db", false, why);
    ASSERT_TRUE(store) << why;
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKey(*JipHostID::getKeyStrQ_4PrivKeyDtm("alice.lab"), rows));
    std::map<std::string, int> opens;
    for (const QopRow& row : rows) {
        if (row.isRemoval() || row.hidden) continue;
        const auto d = JtvVal_DHT_DATUM::create(row.datum);
        for (const char* pw : {"reset-pw", "p&ss=1 x", "second-pw", "other-pw"}) {
            if (d && JipMyHostID::createFromPrivKeyStr("alice.lab", d->getValue(), false, pw)) ++opens[pw];
        }
    }
    EXPECT_EQ(opens, (std::map<std::string, int>{{"reset-pw", 1}}));
    // No password or token reached the node's log.
    const std::string text = readAll(log);
    for (const std::string& secret : {std::string("p&ss"), std::string("p%26ss"), std::string("second-pw"),
                                      std::string("wrong-pw"), std::string("reset-pw"), token}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log";
    }
    EXPECT_NE(text.find("account service: 127.0.0.1 POST /users/passchange -> 200 6"), std::string::npos) << text;
    SetUpTestSuite();
}

TEST_F(AccountService, MalformedRequestsGetTheirAnswer) {
    struct Case {
        const char* name;
        std::string path, form, extra;
        int http;
        std::string bodyStart;
    };
    const std::string big(kMaxBodyBytes + 1, 'x');
    std::string manyHeaders;
    for (std::size_t i = 0; i <= kMaxHeaderFields; ++i) manyHeaders += " -H 'X-F" + std::to_string(i) + ": 1'";
    const Case cases[] = {
        {"bad escape", "/users/create", "domain=lab&user=%zz", "", 200, "1:"},
        {"missing fields", "/users/passreset", "domain=lab&user=bob", "", 200, "1:field 'email' is missing"},
        {"other network", "/users/passreset", "domain=elsewhere&email=a%40b.example&user=bob", "", 200, "2:"},
        {"bad user", "/users/passreset", "domain=lab&email=a%40b.example&user=b.ob", "", 200, "3:"},
        {"fields in the URL", "/users/create?user=bob&pass=secret1", "domain=lab", "", 400, "1:fields belong"},
        {"GET", "/users/create", "", "-G", 405, "1:use POST"},
        {"unknown path", "/users/delete", "user=bob", "", 404, "1:no such request"},
        {"not a form", "/users/create", "{\"user\":\"bob\"}", "-H 'Content-Type: application/json'", 415, "1:"},
        {"body too large", "/users/create", big, "", 413, "1:request too large"},
        {"too many header fields", "/users/create", "user=bob", manyHeaders, 431, "1:too many header fields"},
    };
    for (const Case& c : cases) {
        const Reply r = ask(c.path, c.form, c.extra);
        EXPECT_EQ(r.curlStatus, 0) << c.name;
        EXPECT_EQ(r.http, c.http) << c.name << ": " << r.body;
        EXPECT_EQ(r.body.substr(0, c.bodyStart.size()), c.bodyStart) << c.name << ": " << r.body;
    }
    // Bytes that are no HTTP at all, inside TLS.
    const Ran raw = runShell("printf 'NOT HTTP AT ALL\\r\\n\\r\\n' | timeout 30 openssl s_client -quiet -CAfile " + ca +
                             " -connect " + kAddr + ":" + std::to_string(kPort));
    EXPECT_NE(raw.out.find("HTTP/1.1 400"), std::string::npos) << raw.out;
    // The service still serves.
    EXPECT_EQ(ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob").http, 200);
}

TEST_F(AccountService, AClientThatCannotCheckTheServerSendsNothing) {
    const std::string before = readAll(log);
    const std::string form = "domain=lab&email=c%40d.example&pass=carol-pw&pass2=carol-pw&user=carol";
    Reply r = post("/users/create", form);  // the system's CAs only
    EXPECT_EQ(r.curlStatus, 60) << r.body;
    r = post("/users/create", form, "--cacert " + ca, "other.lab.test");
    EXPECT_EQ(r.curlStatus, 60) << "another host name: " << r.body;
    const std::string after = readAll(log).substr(before.size());
    EXPECT_EQ(after.find("/users/create"), std::string::npos) << "no request arrived: " << after;
    EXPECT_EQ(ask("/users/passchange", "domain=lab&newpass=x123456&oldpass=carol-pw&user=carol").body.substr(0, 2),
              "6:")
        << "no account was made";
}

TEST_F(AccountService, SilentAndSurplusConnectionsAreCutOff) {
    // A connection that sends nothing is closed by the service's deadline.
    const int silent = tcpConnect();
    ASSERT_GE(silent, 0);
    char b;
    EXPECT_EQ(::recv(silent, &b, 1, 0), 0) << "closed, not timed out here";
    ::close(silent);
    // Beyond the limit of one address a connection from it is closed at
    // once, while the others stay and another address is still taken.
    std::vector<int> held;
    const std::string one = "127.0.0.4";
    for (int i = 0; i < kMaxConnectionsPerClient; ++i) {
        held.push_back(tcpConnect(one));
        ASSERT_GE(held.back(), 0);
    }
    std::size_t logFrom = readAll(log).size();
    int extra = tcpConnect(one);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(refusedAtOnce(extra, log, std::to_string(kMaxConnectionsPerClient) + " connections open from " + one,
                              logFrom));
    ::close(extra);
    EXPECT_EQ(::recv(held.front(), &b, 1, MSG_DONTWAIT), -1) << "a held connection is still open";
    const Reply other = ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob", "--interface 127.0.0.3");
    EXPECT_EQ(other.http, 200) << other.body;
    for (int fd : held) ::close(fd);
    held.clear();
    // Every connection held, idle, from several addresses of several
    // networks: one from yet another address takes the place of the oldest,
    // and is served.
    const int perNetwork = kMaxConnectionsPerPrefix / kMaxConnectionsPerClient;
    for (int i = 0; i < kMaxConnections; ++i) {
        const int address = i / kMaxConnectionsPerClient;
        held.push_back(tcpConnect("127.0." + std::to_string(10 + address / perNetwork) + "." +
                                  std::to_string(1 + address % perNetwork)));
        ASSERT_GE(held.back(), 0);
    }
    // All taken: the last one's address is at its share.
    extra = tcpConnect("127.0." + std::to_string(10 + (kMaxConnections - 1) / kMaxConnectionsPerClient / perNetwork) +
                       "." + std::to_string(1 + (kMaxConnections - 1) / kMaxConnectionsPerClient % perNetwork));
    ASSERT_GE(extra, 0);
    EXPECT_EQ(::recv(extra, &b, 1, 0), 0);
    ::close(extra);
    logFrom = readAll(log).size();
    const Reply served = ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob", "--interface 127.0.2.1");
    EXPECT_EQ(served.http, 200) << served.body;
    EXPECT_EQ(::recv(held.front(), &b, 1, 0), 0) << "the oldest held connection made room";
    EXPECT_EQ(::recv(held.back(), &b, 1, MSG_DONTWAIT), -1) << "a newer held connection is still open";
    EXPECT_NE(readAll(log).find("the oldest idle connection (from 127.0.10.1) closed for one from 127.0.2.1", logFrom),
              std::string::npos);
    for (int fd : held) ::close(fd);
    // Once they are gone the service serves again.
    Reply r;
    testsupport::waitFor(
        [&] {
            r = ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob");
            return r.http == 200;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(r.http, 200);
}

// One address that holds 200 connections open, silent or stopped half-way
// through their TLS hello, and opens a new one for each the service closes,
// gets its share of the service only: another address is answered
// meanwhile, each time within a second.
TEST_F(AccountService, OneAddressHoldingManyConnectionsLeavesTheServiceToOthers) {
    const std::string attacker = "127.0.0.2";
    long reopened = 0;
    bool flooding = false;
    {
        SlowClients flood({attacker}, 200, [](const std::string& from) { return tcpConnect(from); });
        // The service holds the address's share and closes its other connections
        // as they come.
        flooding = jelvan::testsupport::NetLab::waitFor([&] { return flood.reopened() >= 400; },
                                                        jelvan::testsupport::scaledMs(30000));
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%.3f", jelvan::testsupport::scaledMs(1000) / 1000.0);
        for (int i = 0; flooding && i < 3; ++i) {
            const Reply r = ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob",
                                std::string("--interface 127.0.0.3 --max-time ") + seconds);
            EXPECT_EQ(r.curlStatus, 0) << "request " << i << " not answered within " << seconds << " s: " << r.body;
            EXPECT_EQ(r.http, 200) << r.body;
        }
        reopened = flood.reopened();
    }
    EXPECT_TRUE(flooding) << reopened << " connections closed by the service";
    EXPECT_NE(readAll(log).find(std::to_string(kMaxConnectionsPerClient) + " connections open from " + attacker),
              std::string::npos);
}

// Sixteen addresses of one network, each holding its share of connections
// open and opening a new one for each the service closes, leave the service
// to another address of that network: 19 of its 20 requests at least are
// answered, each within a second.
TEST_F(AccountService, SlowClientsOfSixteenAddressesLeaveAnotherAddressServed) {
    std::vector<std::string> attackers;
    for (int a = 0; a < 16; ++a) attackers.push_back("127.0.3." + std::to_string(10 + a));
    SlowClients flood(attackers, kMaxConnectionsPerClient, [](const std::string& from) { return tcpConnect(from); });
    // More than the service holds of them: it has closed some already.
    ASSERT_TRUE(jelvan::testsupport::NetLab::waitFor([&] { return flood.reopened() >= 128; },
                                                     jelvan::testsupport::scaledMs(30000)))
        << "the service never closed the attackers' connections";
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.3f", jelvan::testsupport::scaledMs(1000) / 1000.0);
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const Reply r = ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob",
                            std::string("--interface 127.0.3.99 --max-time ") + seconds);
        if (r.curlStatus == 0 && r.http == 200) ++answered;
    }
    EXPECT_GE(answered, 19) << "of 20 requests within " << seconds << " s each, " << flood.reopened()
                            << " attacker connections closed by the service";
}

// What travels on the wire: the host name of the TLS hello is there in
// clear (so the capture saw the request), the password is not.
TEST_F(AccountService, ACaptureHoldsNoPasswordInClear) {
    JPR_SKIP_UNLESS_ROOT();
    JPR_SKIP_UNLESS_INSTALLED("dumpcap", "wireshark-common");
    const std::string pcap = dir + "/wire.pcap", out = dir + "/dumpcap.out";
    const pid_t cap = ::fork();
    ASSERT_GE(cap, 0);
    if (cap == 0) {
        if (!::freopen(out.c_str(), "w", stderr)) ::_exit(127);
        const std::string filter = std::string("host ") + kAddr + " and tcp port " + std::to_string(kPort);
        ::execlp("dumpcap", "dumpcap", "-i", "lo", "-f", filter.c_str(), "-w", pcap.c_str(), "-P",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    jelvan::testsupport::waitFor([&] { return readAll(out).find("Capturing on") != std::string::npos; },
                                 std::chrono::seconds(30));
    ASSERT_NE(readAll(out).find("Capturing on"), std::string::npos) << readAll(out);
    // "Capturing on" may come before the filter is in place, and dumpcap
    // writes its file a block at a time: requests without a password go
    // until the file shows one of them, before and after the one that has it.
    const auto pumpUntil = [&](std::size_t size) {
        return jelvan::testsupport::waitFor(
            [&] {
                const std::string seen = readAll(pcap);
                if (seen.size() >= size && seen.find(kHost) != std::string::npos) return true;
                ask("/users/passreset", "domain=lab&email=a%40b.example&user=bob");
                return false;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(pumpUntil(0)) << "the capture never saw a request";
    const std::size_t before = readAll(pcap).size();
    const std::string pw = "Clear-Text-Canary-42";
    const Reply r = ask("/users/create", "domain=lab&email=erin%40mail.example&pass=" + pw + "&pass2=" + pw +
                                             "&user=erin");
    EXPECT_EQ(r.body, "0:account erin.lab created");
    EXPECT_TRUE(pumpUntil(before + 4000)) << "the capture stopped growing";
    ::kill(cap, SIGINT);
    int st = 0;
    ::waitpid(cap, &st, 0);
    const std::string wire = readAll(pcap);
    EXPECT_NE(wire.find(kHost), std::string::npos) << "the capture saw the hello (" << wire.size() << " bytes)";
    EXPECT_EQ(wire.find(pw), std::string::npos) << "the password travelled in clear";
    EXPECT_EQ(wire.find("pass="), std::string::npos);
}

// Accounts made from one address are limited; the others are not held back.
TEST_F(AccountService, OneAddressMakesALimitedNumberOfAccounts) {
    // A fresh node: the budget is the service's, per client address.
    TearDownTestSuite();
    SetUpTestSuite();
    for (int i = 0; i < kCreatesPerClient; ++i) {
        const std::string u = "many" + std::to_string(i);
        EXPECT_EQ(ask("/users/create", "domain=lab&email=m%40mail.example&pass=many-pw&pass2=many-pw&user=" + u).body,
                  "0:account " + u + ".lab created");
    }
    const Reply r = ask("/users/create", "domain=lab&email=m%40mail.example&pass=many-pw&pass2=many-pw&user=onemore");
    EXPECT_EQ(r.http, 429);
    EXPECT_EQ(r.body.substr(0, 2), "7:") << r.body;
    EXPECT_EQ(ask("/users/passchange", "domain=lab&newpass=other-pw&oldpass=many-pw&user=many0").body,
              "0:password of many0.lab changed")
        << "other requests still pass";
    // The next cases get a node with its budget whole.
    TearDownTestSuite();
    SetUpTestSuite();
}
