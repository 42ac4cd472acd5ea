#pragma once
// The preamble of the tests of a qubrix network in namespaces: skipped
// without root or namespaces, a fresh folder, a machine and a password per
// user, the operator made, the virtual interface's tools when a test uses
// them, the node and every machine started; at the end every machine
// logged out and the network torn down (what is left stays for a failed
// test). For test programs built with QTN_OPERATOR_PATH and QTN_CLI_PATH
// (and the virtual interface's QTN_TAP_TOOL_PATH, QTN_DHCPC_PATH and
// QTN_MACHINE_KEY_PATH when they use it).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnTestNet.h"
#include "QtnText.h"

namespace qtn {

class QtnNetTest : public ::testing::Test {
protected:
    // The network wired for users, a password each. Callers return when
    // IsSkipped() or HasFatalFailure().
    void wireNet(const std::string& dirName, const std::vector<std::string>& users) {
        JPR_SKIP_UNLESS_ROOT();
        work = jelvan::testsupport::JprTestDir::fresh(dirName);
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire(users)) GTEST_SKIP() << net->why();
        for (std::size_t i = 0; i < users.size(); ++i) passwords.push_back(randomPassword());
    }

#ifdef QTN_TAP_TOOL_PATH
    // The virtual interface's programs of this build; the test sets the rest.
    static QtnTestNet::VifSetup vifTools() {
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        return vif;
    }
#endif

    // The operator (with the network's news items), its node and every
    // machine started, with virtual interfaces when vif is given. Each of
    // moreUsers gets an account (and a password in morePasswords) but no
    // machine of its own: it logs in on another user's.
    void startNet(const std::optional<QtnTestNet::VifSetup>& vif, const std::vector<std::string>& news = {},
                  const std::vector<std::string>& moreUsers = {}) {
        ASSERT_TRUE(net->makeOperator(passwords, news)) << net->why();
        for (const std::string& user : moreUsers) {
            morePasswords.push_back(randomPassword());
            const CommandResult r = net->operatorCommand({"add-user", user}, morePasswords.back() + "\n");
            ASSERT_EQ(r.status, 0) << "add-user " << user << ": " << r.output;
        }
        if (vif) {
            ASSERT_TRUE(net->setVif(*vif)) << net->why();
        }
        ASSERT_TRUE(net->startNode()) << net->why();
        for (std::size_t i = 0; i < net->machineCount(); ++i) ASSERT_TRUE(net->setUpMachine(i)) << net->why();
    }

    void TearDown() override {
        if (net) {
            for (std::size_t i = 0; i < net->machineCount(); ++i) net->logOut(i, jelvan::testsupport::scaledMs(30000));
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }

    std::string work;
    std::vector<std::string> passwords;
    std::vector<std::string> morePasswords;
    std::unique_ptr<QtnTestNet> net;
};

}  // namespace qtn
