// The log-in's steps as both front ends show them, and the seeds a front end
// reads back from the back end's progress lines.
#include <gtest/gtest.h>

#include <string>

#include "JcsLoginSteps.h"

using namespace jelvan;

namespace {

TEST(LoginSteps, OneTextPerReportedState) {
    EXPECT_EQ(JcsLoginSteps::ofPercent(20), "joining the network ...");
    EXPECT_EQ(JcsLoginSteps::ofPercent(40), "network joined; logging in ...");
    EXPECT_EQ(JcsLoginSteps::ofPercent(60), "logged in; opening the virtual network interface ...");
    EXPECT_EQ(JcsLoginSteps::ofPercent(80), "pairing with buddies ...");
    // The loop covers values next to the reported states and at both ends of the scale: each gives
    // an empty string instead of the nearest step's text. The streamed p names the failing value.
    for (int p : {-1, 0, 10, 100}) EXPECT_EQ(JcsLoginSteps::ofPercent(p), "") << p;
}

// The cases that seedOf must accept are built with contactingSeed, so writer and reader are
// checked against each other. The refused ones are near misses: no address between the words, or
// an address without the closing " ...".
TEST(LoginSteps, TheSeedsOfAContactingLine) {
    struct Case {
        std::string line;
        bool seed;
        std::string addrs;
    } cases[] = {
        {JcsLoginSteps::contactingSeed({"198.51.100.1:443/udp"}), true, "198.51.100.1:443/udp"},
        {JcsLoginSteps::contactingSeed({"198.51.100.1:443/udp", "198.51.100.1:443/tcp"}), true,
         "198.51.100.1:443/udp, 198.51.100.1:443/tcp"},
        {"contacting seed  ...", false, ""},
        {"contacting seed 198.51.100.1:443/udp", false, ""},
        {JcsLoginSteps::noSeedAnswerYet(), false, ""},
        {"[20%] joining the network ...", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string addrs;
        EXPECT_EQ(JcsLoginSteps::seedOf(c.line, addrs), c.seed) << c.line;
        // On a refused line the content of addrs is left open; only the return value counts there.
        if (c.seed) {
            EXPECT_EQ(addrs, c.addrs) << c.line;
        }
    }
    // The round trips above would still pass if writer and reader changed together, so this pins
    // the literal text.
    EXPECT_EQ(JcsLoginSteps::contactingSeed({"198.51.100.1:443/udp"}), "contacting seed 198.51.100.1:443/udp ...");
}

}  // namespace
