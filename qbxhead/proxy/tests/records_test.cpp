// The cookie record and the default-user record on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "JprCrypto.h"
#include "JprTestDir.h"
#include "JuiUtils.h"
#include "JzfCookie.h"
#include "JzfDefUser.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

class CryptoEnv : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CryptoEnv);

unsigned modeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// Saves under an open umask: the record must set its own mode.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m) : mSaved(::umask(m)) {}
    ~UmaskGuard() { ::umask(mSaved); }

private:
    mode_t mSaved;
};

TEST(JzfCookie, FileIsTheTypeIdAndOneStringItem) {
    UmaskGuard open(0);
    struct Case {
        std::string cookie;
        std::string bytes;
    } cases[] = {
        {"abc", std::string("\xDE\x20\x00\x03" "abc", 7)},
        {"", std::string("\xDE\x20\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        const std::string path = JprTestDir::fresh("cookie") + "/.qubrix-cookie";
        ASSERT_EQ(JzfCookie::create(c.cookie)->save2File(path), 0);
        EXPECT_EQ(readFile(path), c.bytes);
        EXPECT_EQ(modeOf(path), 0600u);
    }
}

TEST(JzfCookie, TwentyRawBytesWithZerosRoundTrip) {
    std::string cookie(20, '\0');
    for (int i = 0; i < 20; ++i) cookie[i] = static_cast<char>(i % 4 == 0 ? 0 : 0x80 + i * 5);
    const std::string path = JprTestDir::fresh("cookie") + "/c";
    ASSERT_EQ(JzfCookie(cookie).save2File(path), 0);
    const auto back = JzfCookie::load_fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refCookie().size(), 20u);
    EXPECT_EQ(back->refCookie(), cookie);
}

TEST(JzfCookie, ReplacingAFileKeepsItPrivate) {
    UmaskGuard open(0);
    const std::string path = JprTestDir::fresh("cookie") + "/c";
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(JzfCookie("new").save2File(path), 0);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(JzfCookie::load_fromFile(path)->refCookie(), "new");
}

TEST(JzfCookie, BadOrMissingFilesGiveNoRecord) {
    const std::string dir = JprTestDir::fresh("cookie");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"other type", std::string("\xDD\x20\x00\x03" "abc", 7)},
        {"truncated", std::string("\xDE\x20\x00\x09" "abc", 7)},
        {"empty", std::string()},
        {"not a string", std::string("\xDE\x05\x00\x03", 4)},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(JzfCookie::load_fromFile(path)) << c.name;
    }
    EXPECT_FALSE(JzfCookie::load_fromFile(dir + "/missing"));
}

TEST(JzfDefUser, RoundTripsWithTheStoredPasswordOnly) {
    UmaskGuard open(0);
    const std::string path = JprTestDir::fresh("defuser") + "/.qubrix-autouser";
    const auto rec = JzfDefUser::create("/opt/q/networks", "qubrix-default", "MyComputer", "alice", "s3cr3t-pass");
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->save2File(path), 0);
    EXPECT_EQ(modeOf(path), 0644u);
    const std::string bytes = readFile(path);
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0xDDu);
    EXPECT_EQ(bytes.find("s3cr3t-pass"), std::string::npos);

    const auto back = JzfDefUser::load_fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refDomainListPath(), "/opt/q/networks");
    EXPECT_EQ(back->refDomain(), "qubrix-default");
    EXPECT_EQ(back->refLocation(), "MyComputer");
    EXPECT_EQ(back->refUser(), "alice");
    EXPECT_NE(back->refStoredPassword(), "s3cr3t-pass");
    EXPECT_EQ(JprCrypto::decryptB64(back->refStoredPassword()), "s3cr3t-pass");
}

TEST(JzfDefUser, FieldsAreStringsInDeclarationOrder) {
    const std::string path = JprTestDir::fresh("defuser") + "/r";
    ASSERT_EQ(JzfDefUser("p", "d", "l", "u", "w").save2File(path), 0);
    const std::string item = std::string("\x20\x00\x01", 3);
    EXPECT_EQ(readFile(path), "\xDD" + item + "p" + item + "d" + item + "l" + item + "u" + item + "w");
}

TEST(JzfDefUser, IsMatchedComparesUserLocationAndDomainExactly) {
    const JzfDefUser rec("p", "qubrix-default", "MyComputer", "alice", "x");
    struct Case {
        const char* user;
        const char* location;
        const char* domain;
        bool expected;
    } cases[] = {
        {"alice", "MyComputer", "qubrix-default", true},
        {"alice", "mycomputer", "qubrix-default", false},
        {"Alice", "MyComputer", "qubrix-default", false},
        {"alice", "MyComputer", "other", false},
        {"alice", "MyComputer ", "qubrix-default", false},
        {"MyComputer", "alice", "qubrix-default", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rec.isMatched(c.user, c.location, c.domain), c.expected) << c.location;
}

TEST(JzfDefUser, APasswordThatCannotBeStoredMakesNoRecord) {
    EXPECT_FALSE(JzfDefUser::create("p", "d", "l", "u", std::string(2000, 'x')));
}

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
    } cases[] = {{"secret\n", "secret"}, {"\n", ""}, {"pa ss wd\n", "pa ss wd"}};
    for (const Case& c : cases) {
        std::string got;
        std::thread reader([&] { got = JuiUtils::getNoEchoInputStr("Enter password: ", in); });
        // Typed only once the prompt has turned the echo off, as a user would.
        bool quiet = false;
        for (int i = 0; i < 600 && !quiet; ++i) {
            struct termios t;
            quiet = ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) == 0;
            if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
