// The no-echo password prompt on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "JuiTerminal.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;

namespace {

TEST(JuiUtils, NoEchoPromptRefusesInputThatIsNotATerminal) {
    const std::string path = JprTestDir::fresh("tty") + "/in";
    std::ofstream(path) << "secret\n";
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(JuiUtils::getNoEchoInputStr("Enter password: ", f), "");
    std::fclose(f);
}

}  // namespace

#include <poll.h>
#include <chrono>
#include <thread>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What the terminal wrote back to its master side within a short grace.
std::string drainMaster(int master) {
    std::string out;
    for (int i = 0; i < 20; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(JuiUtils, NoEchoPromptReadsOneLineWithoutEchoAndRestoresTheTerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* in = ::fdopen(slave, "r");
    ASSERT_NE(in, nullptr);
    struct Case {
        std::string typed;
        std::string expected;
    } cases[] = {{"secret\n", "secret"},
                 {"\n", ""},
                 {"pa ss wd\n", "pa ss wd"},
                 {std::string(255, 'm') + "\n", std::string(255, 'm')},
                 // Longer than a line may be: refused whole, not cut short, and
                 // the next prompt starts on a fresh line.
                 {std::string(300, 'o') + "\n", ""},
                 {"after\n", "after"}};
    for (const Case& c : cases) {
        std::string got;
        std::thread reader([&] { got = JuiUtils::getNoEchoInputStr("Enter password: ", in); });
        // Typed only once the prompt has turned the echo off, as a user would.
        const bool quiet = jelvan::testsupport::waitFor(
            [&] {
                struct termios t;
                return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) == 0;
            },
            std::chrono::seconds(6));
        // Typed in any case, so that the reader always returns.
        const ssize_t typed = ::write(master, c.typed.data(), c.typed.size());
        reader.join();
        ASSERT_TRUE(quiet);
        ASSERT_EQ(typed, static_cast<ssize_t>(c.typed.size()));
        EXPECT_EQ(got, c.expected);
        const std::string echoed = drainMaster(master);
        EXPECT_NE(echoed.find('\n'), std::string::npos);
        if (!c.expected.empty()) {
            EXPECT_EQ(echoed.find(c.expected), std::string::npos) << echoed;
        }
        struct termios now;
        ASSERT_EQ(::tcgetattr(slave, &now), 0);
        EXPECT_NE(now.c_lflag & ECHO, 0u);
    }
    std::fclose(in);
    ::close(master);
}

}  // namespace
