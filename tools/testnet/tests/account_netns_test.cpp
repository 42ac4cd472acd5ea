// Accounts made and changed through the operator node's HTTPS account
// service, then used: a user made from a machine's namespace (with curl, and
// with the front ends' own client qbxweb-client) logs in with `qubrix-cli
// start`; after a password change only the new password logs in, and after a
// reset by the mailed token only the password chosen with it. The client
// refuses a server its network's authority does not vouch for, or one that
// is not the host it asked for, before it sends anything; a capture of the
// machine's link holds no password. The real operator node, daemon and front
// end (the log-in counts once the account opened; the machines have no TAP
// device). Three nodes over one PostgreSQL store serve accounts alike: with
// the first killed, the client goes to the next, and a reset token mailed by
// one node works once at any. Needs root (and PostgreSQL's programs for the
// shared store).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnPgCluster.h"
#include "QtnTestNet.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

namespace {

const int kAccountLoginMs = scaledMs(150000);
const int kAccountDaemonEndMs = scaledMs(30000);
const int kClientMs = scaledMs(90000);

class AccountLab : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        JPR_SKIP_UNLESS_INSTALLED("curl");
        work = JprTestDir::fresh("acctlab");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice"})) GTEST_SKIP() << net->why();
        ASSERT_TRUE(net->makeOperator({randomPassword()}, {})) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        ASSERT_TRUE(net->setUpMachine(0)) << net->why();
        service = readTextFile(net->operatorDir() + "/domains/testnet/account-service");
        service = service.substr(0, service.find('\n'));
        ASSERT_EQ(service, "https://198.51.100.1:8443/");
    }
    void TearDown() override {
        if (net) {
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }
    // One request from the machine's namespace, the fields URL-encoded in
    // the body by curl: the answer body.
    std::string post(const std::string& path, const std::vector<std::string>& fields) {
        std::vector<std::string> argv = {"ip", "netns", "exec", net->machine(0).ns, "curl", "-sS", "--max-time", "60",
                                         "--cacert", net->operatorDir() + "/domains/testnet/account-ca.pem"};
        for (const auto& f : fields) {
            argv.push_back("--data-urlencode");
            argv.push_back(f);
        }
        argv.push_back(service + path.substr(1));
        const CommandResult r = runCommand(argv, "", 90000);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
    bool logsIn(const std::string& user, const std::string& password) {
        const LoginResult r = net->logIn(0, password, kAccountLoginMs, nullptr, user);
        EXPECT_TRUE(r.joined) << r.transcript;
        // A refusal must be the password's, not some other failure.
        if (!r.loggedIn) {
            EXPECT_NE(r.transcript.find("Wrong Username or Password for user\r\n'" + user + ".testnet'"),
                      std::string::npos)
                << r.transcript;
        }
        net->logOut(0, kAccountDaemonEndMs);
        return r.loggedIn;
    }

    // The front ends' client in the machine's network namespace, with the
    // network's directory of the machine's installation (or another one):
    // what it showed, and its exit status. Its log goes to the test's HOME.
    CommandResult client(const std::vector<std::string>& args, const std::string& input,
                         const std::string& networks = std::string()) {
        std::vector<std::string> argv = {"ip", "netns", "exec", net->machine(0).ns, "env", "HOME=" + work,
                                         QTN_WEB_CLIENT_PATH,
                                         "--networks", networks.empty() ? net->machine(0).dir + "/bin/networks" : networks,
                                         QtnTestNet::kNetwork};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, input, kClientMs);
    }
    // The access lines of the account service for requests from the machine.
    std::size_t requestsSeen() {
        const std::string from = QtnLab::addressOf(net->machine(0).host);
        return countOf(readTextFile(net->operatorDir() + "/operator.log"), "account service: " + from + " POST ");
    }
    // A network's directory of its own for the client: the service URL and
    // the authority it trusts.
    std::string networksWith(const std::string& name, const std::string& url, const std::string& caPem) {
        const std::string dir = work + "/" + name, domain = dir + "/" + QtnTestNet::kNetwork;
        EXPECT_TRUE(makeDir(dir, 0755) && makeDir(domain, 0755));
        EXPECT_TRUE(writeTextFile(domain + "/account-service", url + "\n", 0644));
        EXPECT_TRUE(writeTextFile(domain + "/account-ca.pem", caPem, 0644));
        return dir;
    }
    std::string caPem() { return readTextFile(net->operatorDir() + "/domains/testnet/account-ca.pem"); }

    std::string work, service;
    std::unique_ptr<QtnTestNet> net;
};

}  // namespace

TEST_F(AccountLab, MadeChangedAndResetOverTheWebThenUsedToLogIn) {
    const std::string first = "f1rst & = pw";
    EXPECT_EQ(post("/users/create", {"domain=testnet", "email=dave@mail.example", "pass=" + first,
                                     "pass2=" + first, "user=dave"}),
              "0:account dave.testnet created");
    EXPECT_TRUE(logsIn("dave", first));

    EXPECT_EQ(post("/users/passchange", {"domain=testnet", "newpass=second-pw", "oldpass=" + first, "user=dave"}),
              "0:password of dave.testnet changed");
    EXPECT_FALSE(logsIn("dave", first)) << "the old password is retired";
    EXPECT_TRUE(logsIn("dave", "second-pw"));

    EXPECT_EQ(post("/users/passreset", {"domain=testnet", "email=dave@mail.example", "user=dave"}).substr(0, 2), "0:");
    const std::string spool = readTextFile(net->operatorDir() + "/mail.spool");
    const std::size_t at = spool.find("Token: ");
    ASSERT_NE(at, std::string::npos) << spool;
    const std::string token = spool.substr(at + 7, 32);
    EXPECT_EQ(post("/users/passchange", {"domain=testnet", "newpass=third-pw", "oldpass=" + token, "user=dave"}),
              "0:password of dave.testnet changed");
    EXPECT_FALSE(logsIn("dave", "second-pw"));
    EXPECT_TRUE(logsIn("dave", "third-pw"));
}

// The same life of an account with the front ends' client: the answers as
// the user sees them, refusals included.
TEST_F(AccountLab, TheRealClientMakesChangesAndResetsAnAccountThatThenLogsIn) {
    const std::string first = "F1+rst & = %41pw";  // the form's own separators and escapes
    CommandResult r = client({"create", "erin", "erin@mail.example"}, first + "\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: account erin.testnet created\n"), std::string::npos) << r.output;
    EXPECT_TRUE(logsIn("erin", first));

    // Refusals reach the user as the service's code and text.
    r = client({"create", "erin", "erin@mail.example"}, "another-pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Error 5 : "), std::string::npos) << "a duplicate user: " << r.output;
    r = client({"change", "erin"}, "not-the-password\nsecond-pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Error 6 : wrong user name, password or token\n"), std::string::npos) << r.output;
    // The client never sends a malformed form; curl does, and is told so.
    EXPECT_EQ(post("/users/passchange", {"domain=testnet", "newpass=second-pw", "user=erin"}),
              "1:field 'oldpass' is missing");

    r = client({"change", "erin"}, first + "\nsecond-pw\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: password of erin.testnet changed\n"), std::string::npos) << r.output;
    EXPECT_FALSE(logsIn("erin", first)) << "the old password is retired";
    EXPECT_TRUE(logsIn("erin", "second-pw"));

    r = client({"reset", "erin", "erin@mail.example"}, "");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: "), std::string::npos) << r.output;
    const std::string spool = readTextFile(net->operatorDir() + "/mail.spool");
    const std::size_t at = spool.find("Token: ");
    ASSERT_NE(at, std::string::npos) << spool;
    const std::string token = spool.substr(at + 7, 32);
    r = client({"change", "erin"}, token + "\nthird-pw\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: password of erin.testnet changed\n"), std::string::npos) << r.output;
    r = client({"change", "erin"}, token + "\nfourth-pw\n");
    EXPECT_NE(r.output.find("Error 6 : "), std::string::npos) << "a token serves once: " << r.output;
    EXPECT_FALSE(logsIn("erin", "second-pw"));
    EXPECT_TRUE(logsIn("erin", "third-pw"));
}

// A server that is not the one asked for, or that no trusted authority
// vouches for, gets no request: the client ends the handshake first.
TEST_F(AccountLab, TheClientSendsNothingToAServerItCannotVerify) {
    JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    // Another address of the machine's network leads to the same server, so
    // only the name the client asked for differs from the certificate's.
    const std::string other = "198.51.100.77";
    const std::string rules = work + "/redirect.nft";
    ASSERT_TRUE(writeTextFile(rules,
                              "table ip qbxtest {\n chain out {\n  type nat hook output priority -100;\n"
                              "  ip daddr " + other + " tcp dport 8443 dnat to 198.51.100.1:8443\n }\n}\n",
                              0644));
    CommandResult r = runCommand({"ip", "netns", "exec", net->machine(0).ns, "nft", "-f", rules}, "", 10000);
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string strangerDir = work + "/stranger";
    ASSERT_TRUE(makeDir(strangerDir, 0755));
    r = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", strangerDir + "/ca.key", "-out", strangerDir + "/ca.pem", "-days", "1", "-subj",
                    "/CN=stranger-ca"},
                   "", 30000);
    ASSERT_EQ(r.status, 0) << r.output;

    struct Case {
        const char* what;
        std::string networks;
    };
    const std::vector<Case> cases = {
        {"a host the certificate does not name", networksWith("wrong-host", "https://" + other + ":8443/", caPem())},
        {"an authority the network does not use",
         networksWith("wrong-ca", service, readTextFile(strangerDir + "/ca.pem"))},
    };
    const std::string pw = "Never-Sent-Pw";
    for (const Case& c : cases) {
        const std::size_t before = requestsSeen();
        r = client({"create", "frank", "frank@mail.example"}, pw + "\n", c.networks);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.output.find("': the server's certificate could not be verified\n"), std::string::npos)
            << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find(pw), std::string::npos) << c.what << ": the password in the client's output";
        EXPECT_EQ(requestsSeen(), before) << c.what << ": the server received a request";
    }
    // The way to the server was open: a request that does not check the
    // certificate arrives there (and is refused as malformed).
    const std::size_t before = requestsSeen();
    EXPECT_EQ(runCommand({"ip", "netns", "exec", net->machine(0).ns, "curl", "-sS", "-k", "--max-time", "60",
                          "--data", "domain=testnet", "https://" + other + ":8443/users/passreset"},
                         "", 90000)
                  .output,
              "1:field 'email' is missing");
    EXPECT_EQ(requestsSeen(), before + 1);
    EXPECT_EQ(qtn::countOf(readTextFile(net->operatorDir() + "/operator.log"), "frank.testnet"), 0u) << "no account was made";
}

// What a listener on the machine's link sees of the client's requests: TLS,
// and no password.
TEST_F(AccountLab, ACaptureOfTheClientsRequestsHoldsNoPassword) {
    JPR_SKIP_UNLESS_INSTALLED("dumpcap", "wireshark-common");
    const std::string pcap = work + "/link.pcap", out = work + "/dumpcap.out";
    Placement where;
    where.netns = net->machine(0).ns;
    where.logPath = out;
    const Started cap = startProgram({"dumpcap", "-i", "eth0", "-f", "tcp port 8443", "-w", pcap, "-P"}, where);
    ASSERT_GT(cap.pid, 0);
    waitWithinMs([&] { return readTextFile(out).find("Capturing on") != std::string::npos; }, scaledMs(30000));
    ASSERT_NE(readTextFile(out).find("Capturing on"), std::string::npos) << readTextFile(out);

    const std::string first = "Canary-Create-Pw-42", second = "Canary-Change-Pw-43";
    CommandResult r = client({"create", "gina", "gina@mail.example"}, first + "\n");
    EXPECT_NE(r.output.find("OK: account gina.testnet created\n"), std::string::npos) << r.output;
    r = client({"change", "gina"}, first + "\n" + second + "\n");
    EXPECT_NE(r.output.find("OK: password of gina.testnet changed\n"), std::string::npos) << r.output;
    // Both answers are in; the capture hands on its packets a block at a
    // time, so wait until they reach the file.
    waitWithinMs([&] { return readTextFile(pcap).size() >= 4000; }, scaledMs(30000));
    stopProcess(cap.pid, 10000);

    const std::string wire = readTextFile(pcap);
    // Two connections' handshakes, requests and answers passed.
    EXPECT_GT(wire.size(), 4000u) << readTextFile(out);
    EXPECT_NE(wire.find(std::string("\x16\x03\x01", 3)), std::string::npos) << "no TLS hello in the capture";
    for (const std::string& secret : {first, second, std::string("pass="), std::string("oldpass")}) {
        EXPECT_EQ(wire.find(secret), std::string::npos) << secret << " travelled in clear";
    }
}

namespace {

// Three operator nodes over one PostgreSQL store (hosts 1-3, the database on
// a host of its own), one machine; every node serves accounts with a
// certificate of its own, and the machine's copy of the network names all
// three.
class SharedAccountLab : public ::testing::Test {
protected:
    static constexpr int kNodes = 3;
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        const std::string pgMissing = QtnPgCluster::missing();
        if (!pgMissing.empty()) GTEST_SKIP() << pgMissing;
        work = JprTestDir::fresh("acctshared");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice"}, kNodes)) GTEST_SKIP() << net->why();
        pg = std::make_unique<QtnPgCluster>(net->lab(), work);
        ASSERT_TRUE(pg->create()) << pg->why();
        net->setStoreFile(pg->connectionFile());
        ASSERT_TRUE(net->makeOperator({randomPassword()}, {})) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    }
    void TearDown() override {
        if (net) {
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
        pg.reset();
    }
    std::string url(std::size_t k) const { return "https://" + net->nodeAddress(k) + ":8443/"; }
    // The front ends' client in the machine's namespace, with the machine's
    // copy of the network or a directory naming node k alone.
    CommandResult client(const std::vector<std::string>& args, const std::string& input, int onlyNode = -1) {
        std::string networks = net->machine(0).dir + "/bin/networks";
        if (onlyNode >= 0) {
            networks = work + "/only" + std::to_string(onlyNode);
            const std::string domain = networks + "/" + QtnTestNet::kNetwork;
            EXPECT_TRUE(makeDir(networks, 0755) && makeDir(domain, 0755));
            EXPECT_TRUE(writeTextFile(domain + "/account-service", url(static_cast<std::size_t>(onlyNode)) + "\n", 0644));
            EXPECT_TRUE(writeTextFile(domain + "/account-ca.pem",
                                      readTextFile(net->operatorDir() + "/domains/testnet/account-ca.pem"), 0644));
        }
        std::vector<std::string> argv = {"ip", "netns", "exec", net->machine(0).ns, "env", "HOME=" + work,
                                         QTN_WEB_CLIENT_PATH, "--networks", networks, QtnTestNet::kNetwork};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, input, kClientMs);
    }
    // The token of the last reset mail in node k's spool.
    std::string lastToken(std::size_t k) {
        const std::string spool = readTextFile(net->operatorDir(k) + "/mail.spool");
        const std::size_t at = spool.rfind("Token: ");
        return at == std::string::npos ? std::string() : spool.substr(at + 7, 32);
    }
    std::size_t requestsAt(std::size_t k) {
        const std::string from = QtnLab::addressOf(net->machine(0).host);
        return countOf(readTextFile(net->nodeLog(k)), "account service: " + from + " POST ");
    }

    std::string work;
    std::unique_ptr<QtnTestNet> net;
    std::unique_ptr<QtnPgCluster> pg;
};

}  // namespace

// The first node killed with -9: an account is made, its password changed
// and a reset token used through the others, and the new password logs in;
// the token works once, whichever node it reaches.
TEST_F(SharedAccountLab, AccountsLiveOnWhenTheFirstNodeDies) {
    // The machine's copy names every node, the first node first; the client
    // falls back to the next in that order.
    std::istringstream words(readTextFile(net->domainDirOf(0) + "/account-service"));
    std::vector<std::string> urls;
    for (std::string w; words >> w;) urls.push_back(w);
    ASSERT_EQ(urls.size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(urls[0], url(0));
    const std::size_t next = urls[1] == url(1) ? 1 : 2, other = 3 - next;
    EXPECT_EQ(urls[1], url(next));
    EXPECT_EQ(urls[2], url(other));
    net->killNodeAt(0);

    // Made through the next node, which answers.
    CommandResult r = client({"create", "gina", "gina@mail.example"}, "first-pw\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: account gina.testnet created\n"), std::string::npos) << r.output;
    EXPECT_EQ(requestsAt(next), 1u) << "the next node answered";
    // Changed through the other node, which verifies with the network's authority.
    r = client({"change", "gina"}, "first-pw\nsecond-pw\n", static_cast<int>(other));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: password of gina.testnet changed\n"), std::string::npos) << r.output;
    // A reset mailed by the next node, its token used at the other, then
    // refused at the next.
    r = client({"reset", "gina", "gina@mail.example"}, "");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string token = lastToken(next);
    ASSERT_EQ(token.size(), 32u) << readTextFile(net->operatorDir(next) + "/mail.spool");
    r = client({"change", "gina"}, token + "\nthird-pw\n", static_cast<int>(other));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK: password of gina.testnet changed\n"), std::string::npos) << r.output;
    r = client({"change", "gina"}, token + "\nfourth-pw\n", static_cast<int>(next));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error 6 : wrong user name, password or token\n"), std::string::npos)
        << "a token serves once, across nodes: " << r.output;

    const LoginResult in = net->logIn(0, "third-pw", kAccountLoginMs, nullptr, "gina");
    EXPECT_TRUE(in.loggedIn) << in.transcript;
    net->logOut(0, kAccountDaemonEndMs);
}
