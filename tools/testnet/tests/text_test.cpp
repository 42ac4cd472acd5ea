// What the test network reads in qubrix-cli's lines of a log-in.
#include <gtest/gtest.h>

#include "QtnText.h"

using namespace qtn;

TEST(CliLines, EachLineOfALogInIsAStep) {
    struct Case {
        const char* line;
        CliStep step;
        const char* text;
    } cases[] = {
        {"Enter password for alice.testnet: ", CliStep::None, ""},
        {"logging in Qubrix as 'alice.testnet' at Location 'MyComputer' ...\r", CliStep::None, ""},
        {"[20%] joining the network ...\r", CliStep::Joining, ""},
        {"[40%] network joined; logging in ...", CliStep::Joined, ""},
        {"[60%] logged in; opening the virtual network interface ...", CliStep::LoggedIn, ""},
        {"NOTICE: Welcome\r", CliStep::Notice, "Welcome"},
        {"ERROR: cannot open the virtual network interface: it is not part of this build yet (-3)",
         CliStep::NoInterface, "cannot open the virtual network interface: it is not part of this build yet (-3)"},
        {"WARNING: Cannot Sign In:", CliStep::Reply, "Cannot Sign In:"},
        {"ERROR: Timeout waiting for connecting to network", CliStep::Reply,
         "Timeout waiting for connecting to network"},
        {"CRITICAL ERROR: x", CliStep::Reply, "x"},
        {"timeout error", CliStep::Reply, "timeout error"},
        {"Error: cannot start qubrix process (-2)", CliStep::Reply, "Error: cannot start qubrix process (-2)"},
        {"Wrong Username or Password for user", CliStep::None, ""},
    };
    for (const Case& c : cases) {
        const CliLine l = classifyCliLine(c.line);
        EXPECT_EQ(l.step, c.step) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}
