// The cookie record and the default-user record on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "JprCrypto.h"
#include "JprTestDir.h"
#include "JprUmask.h"
#include "JzfCookie.h"
#include "JzfDefUser.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::JprUmask;
using jelvan::testsupport::readFile;

namespace {

// Tests write each record with save2File, compare the raw bytes and mode bits on disk, and read it
// back with load_fromFile. Malformed input is written directly, so that loading is tested apart
// from saving. This environment runs JprCrypto::setupOpenSSL once before the first test, because
// the default-user tests encrypt and decrypt a password. Each test asks JprTestDir for its own
// directory.
class CryptoEnv : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CryptoEnv);

// A failed stat gives 0xFFFF, which no real result can equal because modes are masked to 07777, so
// a missing file fails the 0600 comparison.
unsigned modeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

TEST(JzfCookie, FileIsTheTypeIdAndOneStringItem) {
    // With a umask of 0 nothing is stripped from new files, so the 0600 seen below has to come
    // from save2File itself.
    JprUmask open(0);
    struct Case {
        std::string cookie;
        // Built with explicit counts, since the bytes include zeros that would end a plain C
        // string early. The literal is split before "abc" because those letters are hex digits and
        // would extend the \x03 escape.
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
    // Zeros fall at 0, 4, 8, 12 and 16; the rest run from 0x85 (i = 1) to 0xDF (i = 19), so
    // neither string termination nor an ASCII assumption would survive the round trip.
    for (int i = 0; i < 20; ++i) cookie[i] = static_cast<char>(i % 4 == 0 ? 0 : 0x80 + i * 5);
    const std::string path = JprTestDir::fresh("cookie") + "/c";
    ASSERT_EQ(JzfCookie(cookie).save2File(path), 0);
    const auto back = JzfCookie::load_fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refCookie().size(), 20u);
    EXPECT_EQ(back->refCookie(), cookie);
}

TEST(JzfCookie, ReplacingAFileKeepsItPrivate) {
    JprUmask open(0);
    const std::string path = JprTestDir::fresh("cookie") + "/c";
    std::ofstream(path) << "old";
    // The old file is made readable by others first, so a save that kept the existing mode would
    // fail the check.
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
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the load.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(JzfCookie::load_fromFile(path)) << c.name;
    }
    EXPECT_FALSE(JzfCookie::load_fromFile(dir + "/missing"));
}

TEST(JzfDefUser, RoundTripsWithTheStoredPasswordOnly) {
    JprUmask open(0);
    const std::string path = JprTestDir::fresh("defuser") + "/.qubrix-autouser";
    const auto rec = JzfDefUser::create("/opt/q/networks", "qubrix-default", "MyComputer", "alice", "s3cr3t-pass");
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->save2File(path), 0);
    EXPECT_EQ(modeOf(path), 0600u);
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
    // Together with the inequality above, this shows that create encrypts the password and that
    // the record hands back the encrypted form.
    EXPECT_EQ(JprCrypto::decryptB64(back->refStoredPassword()), "s3cr3t-pass");
}

TEST(JzfDefUser, FieldsAreStringsInDeclarationOrder) {
    const std::string path = JprTestDir::fresh("defuser") + "/r";
    // The constructor, unlike create, takes the password field as already stored: "w" reaches the
    // file unchanged.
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
    // The last case swaps user and location, which catches arguments compared in the wrong order.
    for (const Case& c : cases) EXPECT_EQ(rec.isMatched(c.user, c.location, c.domain), c.expected) << c.location;
}

TEST(JzfDefUser, APasswordThatCannotBeStoredMakesNoRecord) {
    // A password of 2000 characters makes create return null rather than a record lacking a usable
    // password.
    EXPECT_FALSE(JzfDefUser::create("p", "d", "l", "u", std::string(2000, 'x')));
}

}  // namespace
