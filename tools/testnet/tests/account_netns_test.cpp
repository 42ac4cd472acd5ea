// Accounts made and changed through the operator node's HTTPS account
// service, then used: a user made with curl from a machine's namespace logs
// in with `qubrix-cli start`; after a password change only the new password
// logs in, and after a reset by the mailed token only the password chosen
// with it. The real operator node, daemon and front end (the log-in counts
// once the account opened; the machines have no TAP device). Needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnTestNet.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using namespace qtn;

namespace {

const int kLoginDeadlineMs = scaledMs(150000);
const int kDaemonEndMs = scaledMs(30000);

class AccountLab : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if (runCommand({"sh", "-c", "command -v curl"}, "", 10000).status != 0) GTEST_SKIP() << "curl missing";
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
        const LoginResult r = net->logIn(0, password, kLoginDeadlineMs, nullptr, user);
        EXPECT_TRUE(r.joined) << r.transcript;
        // A refusal must be the password's, not some other failure.
        if (!r.loggedIn) {
            EXPECT_NE(r.transcript.find("Wrong Username or Password for user\r\n'" + user + ".testnet'"),
                      std::string::npos)
                << r.transcript;
        }
        net->logOut(0, kDaemonEndMs);
        return r.loggedIn;
    }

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
